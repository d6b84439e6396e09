// The portal program (tandrel-portal serve on loopback, HTTP or HTTPS) under
// clients that try to hold it, each scenario for TANDREL_BENCH_SECONDS
// (default 20; the program prints what it will take and what its lines
// mean at its start):
//
//   body_floods   8 connections push bodies as fast as they can, chunked or
//                 with no length, reconnecting when refused; the figure is
//                 the portal's peak memory above its idle figure.
//   drippers      1,000 connections from 127.0.0.2 drip their heads or
//                 their bodies a byte every 2 s, reconnecting when closed,
//                 while a device at 127.0.0.1 checks in every 100 ms; the
//                 figures are its failures and latencies.
//   heavy_bodies  32 connections from 4 addresses send bodies of a megabyte
//                 of empty objects or arrays; the figures are the portal's
//                 peak memory above idle (target: under 64 MiB) and what it
//                 holds afterwards.
//   many_addresses/NAME  a device at 127.0.0.1 makes its calls every 100 ms
//                 while other addresses (127.1.0.0/16, 127.2.0.0/24: every
//                 127.0.0.0/8 address is a source address of its own
//                 without root) try to hold the portal, as scenarios()
//                 lists; the figures are the device's failures and
//                 latencies (target: none failed, p99 under 1 s, 2 s for
//                 200 KB reports) and the portal's peak memory above idle.
//
// Run against a release build; the figures are the counters.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"
#include "json/json.hpp"
#include "self_signed_certificate.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::seconds scenario_time() {
  const char* text = std::getenv("TANDREL_BENCH_SECONDS");
  return std::chrono::seconds(text ? std::max(5, std::atoi(text)) : 20);
}

const std::string kCheckin =
    R"({"enrolment_id":"td_device","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";

// The device's check-in as it goes on the wire, head and body.
const std::string kCheckinRequest =
    "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kCheckin.size()) +
    "\r\n\r\n" + kCheckin;

std::string declared_body_head(std::size_t length) {
  return "POST /api/evidence HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// tandrel-portal serving a fresh data folder on a free loopback port; its
// answers are logged to a file in the folder.
class PortalProcess {
 public:
  // `tls`: the certificate and key files to serve HTTPS with;
  // `config_size`: the bytes of acme's configuration (0: a tiny one).
  explicit PortalProcess(const std::vector<std::string>& tls = {}, std::size_t config_size = 0) {
    dir_ = tandrel::bench::make_temp_folder("tandrel-portal-hostile");
    fs::create_directories(dir_ / "data" / "config");
    std::ofstream(dir_ / "data" / "config" / "acme.json")
        << R"({"payload":")" << std::string(config_size, 'c') << R"("})";
    const std::string program = TANDREL_PORTAL_PROGRAM;
    const std::string data = (dir_ / "data").string();
    const std::string log = (dir_ / "portal.log").string();
    std::vector<std::string> args = {program, "serve", "--data", data, "--listen", "127.0.0.1:0"};
    if (tls.size() == 2) args.insert(args.end(), {"--tls-cert", tls[0], "--tls-key", tls[1]});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    // "tandrel-portal: serving DIR at http://127.0.0.1:PORT"
    const auto end = Clock::now() + 30s;
    while (port_ == 0 && Clock::now() < end) {
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line)) {
        const auto at = line.find("://127.0.0.1:");
        if (line.starts_with("tandrel-portal: serving") && at != std::string::npos) {
          port_ = std::atoi(line.c_str() + at + 13);
        }
      }
      if (port_ == 0) std::this_thread::sleep_for(20ms);
    }
    if (port_ == 0) std::abort();
  }
  ~PortalProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  int port() const { return port_; }
  const fs::path& dir() const { return dir_; }

  // A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM").
  long status_kib(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }
  void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A non-blocking TCP connection to 127.0.0.1:PORT from `from`; -1 if none.
// `small_receive_buffer`: a window of a few KiB, so that an answer left
// unread stays with the portal rather than in this side's buffer.
int connect_from(const char* from, int port, bool small_receive_buffer = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (small_receive_buffer) {
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends all of `text` on a blocking socket; false once the portal closed.
bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void BM_BodyFloods(benchmark::State& state) {
  PortalProcess portal;
  httplib::Client device("127.0.0.1", portal.port());
  for (auto _ : state) {
    if (auto res = device.Post("/api/checkin", kCheckin, "application/json");
        !res || res->status != 204) {
      state.SkipWithError("the portal did not take a check-in");
      return;
    }
    std::this_thread::sleep_for(1s);
    const long idle = portal.status_kib("VmRSS");
    portal.reset_peak();
    const auto end = Clock::now() + scenario_time();
    std::atomic<long> connections = 0;
    std::atomic<long> pushed_mib = 0;
    std::vector<std::thread> floods;
    for (int i = 0; i < 8; ++i) {
      floods.emplace_back([&, chunked = i % 2 == 0] {
        const std::string head = std::string("POST /api/evidence HTTP/1.1\r\nHost: x\r\n") +
                                 (chunked ? "Transfer-Encoding: chunked\r\n" : "") + "\r\n";
        const std::string block =
            chunked ? "10000\r\n" + std::string(0x10000, 'a') + "\r\n" : std::string(0x10000, 'a');
        std::size_t sent = 0;
        while (Clock::now() < end) {
          const int fd = connect_from("127.0.0.1", portal.port());
          if (fd < 0) continue;
          const int blocking = ::fcntl(fd, F_GETFL) & ~O_NONBLOCK;
          ::fcntl(fd, F_SETFL, blocking);
          const timeval limit{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
          ++connections;
          if (send_all(fd, head)) {
            while (Clock::now() < end && send_all(fd, block)) sent += block.size();
          }
          ::close(fd);
        }
        pushed_mib += static_cast<long>(sent >> 20);
      });
    }
    long peak_rss = idle;
    while (Clock::now() < end) {
      peak_rss = std::max(peak_rss, portal.status_kib("VmRSS"));
      std::this_thread::sleep_for(50ms);
    }
    for (auto& t : floods) t.join();
    const long peak = std::max(peak_rss, portal.status_kib("VmHWM"));
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["growth_MiB"] = static_cast<double>(peak - idle) / 1024;
    state.counters["connections"] = static_cast<double>(connections);
    state.counters["pushed_MiB"] = static_cast<double>(pushed_mib);
  }
}
BENCHMARK(BM_BodyFloods)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// One dripping connection: what it sends, a byte at a time.
struct Dripper {
  int fd = -1;
  std::size_t at = 0;
  Clock::time_point next;
};

// The device's figures: answered calls (under `answered`), failures, and
// the 50th and 99th percentiles and maximum of its latencies; returns the
// 99th (-1: none answered).
double report_device(benchmark::State& state, const char* answered,
                     std::vector<double> latencies_ms, long failures) {
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto percentile = [&](double p) {
    if (latencies_ms.empty()) return -1.0;
    const auto at = static_cast<std::size_t>(p * static_cast<double>(latencies_ms.size() - 1));
    return latencies_ms[at];
  };
  state.counters[answered] = static_cast<double>(latencies_ms.size());
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p99_ms"] = percentile(0.99);
  state.counters["max_ms"] = percentile(1.0);
  return percentile(0.99);
}

void BM_DrippersAndADevice(benchmark::State& state) {
  constexpr int kDrippers = 1000;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < kDrippers + 200) {
    state.SkipWithError("too few file descriptors for 1,000 connections");
    return;
  }
  PortalProcess portal;
  for (auto _ : state) {
    const auto end = Clock::now() + scenario_time();
    std::atomic<long> reconnects = 0;
    // Half drip their head; half send a head at once and drip its body.
    const std::string body_head = declared_body_head(100000);
    std::thread drip([&] {
      std::vector<Dripper> drippers(kDrippers);
      auto reconnect = [&](Dripper& d, int index) {
        if (d.fd >= 0) {
          ::close(d.fd);
          ++reconnects;
        }
        d.fd = connect_from("127.0.0.2", portal.port());
        d.at = 0;
        // Spread over the 2 s between drips.
        d.next = Clock::now() + std::chrono::milliseconds(index % 2000);
        if (d.fd >= 0 && index % 2 == 1) {
          (void)::send(d.fd, body_head.data(), body_head.size(), MSG_NOSIGNAL);
        }
      };
      for (int i = 0; i < kDrippers; ++i) reconnect(drippers[static_cast<std::size_t>(i)], i);
      while (Clock::now() < end) {
        const auto now = Clock::now();
        for (int i = 0; i < kDrippers; ++i) {
          Dripper& d = drippers[static_cast<std::size_t>(i)];
          if (now < d.next) continue;
          const char byte = i % 2 == 0 ? kCheckinRequest[d.at % kCheckinRequest.size()] : 'a';
          if (d.fd < 0 || ::send(d.fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            reconnect(d, i);
            continue;
          }
          ++d.at;
          d.next = now + 2s;
        }
        std::this_thread::sleep_for(10ms);
      }
      for (const Dripper& d : drippers) {
        if (d.fd >= 0) ::close(d.fd);
      }
    });
    std::this_thread::sleep_for(2s);  // every dripper has begun
    std::vector<double> latencies_ms;
    long failures = 0;
    httplib::Client device("127.0.0.1", portal.port());
    device.set_connection_timeout(15, 0);  // the agent's own time-out
    device.set_read_timeout(15, 0);
    device.set_write_timeout(15, 0);
    while (Clock::now() < end) {
      const auto start = Clock::now();
      auto res = device.Post("/api/checkin", kCheckin, "application/json");
      const auto took = Clock::now() - start;
      if (!res || res->status != 204) {
        ++failures;
      } else {
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
      }
      std::this_thread::sleep_for(100ms);
    }
    drip.join();
    report_device(state, "checkins", std::move(latencies_ms), failures);
    state.counters["dripper_reconnects"] = static_cast<double>(reconnects);
  }
}
BENCHMARK(BM_DrippersAndADevice)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The first flight of a TLS client: what the attackers drip.
std::string client_hello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// A device's evidence envelope for report `n`, signed by `key`; `padding`
// bytes of posture detail make it as large as wanted.
std::string evidence_envelope(const tandrel::crypto::Ed25519KeyPair& key, std::size_t n,
                              std::size_t padding = 0) {
  const std::string pubkey =
      tandrel::json::quoted(tandrel::crypto::base64_encode(key.public_key()));
  const std::string text = R"({"enrolment_id":"td_device","org_id":"acme","agent_version":"0.1.0",)"
                           R"("sent_at":"2026-12-17T01:00:00Z","sequence":)" +
                           std::to_string(n) +
                           R"(,"posture":[{"name":"firewall_enabled","status":"ok","detail":")" +
                           std::string(padding, 'd') +
                           R"(","read_at":"2026-12-17T01:00:00Z"}],"attestations":[],)"
                           R"("comms_receipts":[],"offboarding":null})";
  return R"({"algorithm":"ed25519","pubkey":)" + pubkey + R"(,"payload":)" +
         tandrel::json::quoted(text) + R"(,"signature":)" +
         tandrel::json::quoted(tandrel::crypto::base64_encode(key.sign(text))) + "}";
}

tandrel::crypto::Ed25519KeyPair device_key() {
  std::array<std::uint8_t, 32> seed{};
  if (!tandrel::crypto::random_bytes(seed)) std::abort();
  auto key = tandrel::crypto::Ed25519KeyPair::from_seed(seed);
  if (!key) std::abort();
  return std::move(*key);
}

// What the device does in a scenario, every 100 ms after its last call
// ended.
enum class Device {
  // GET its configuration, check in, send a small evidence report, in turn.
  three_calls,
  // Check in with its head sent in two parts 0.5 s apart (a slow link).
  split_head_checkins,
  // Send evidence reports of 200 KB.
  large_reports,
};

// One scenario: the attackers, the portal they meet and the device.
// Attacker connection i comes from 127.1.x.y, address i / per_address.
// Each checks every `check` (0: every `interval`) whether the portal has
// closed it, and then reconnects; it sends `opening` once connected, then
// a slice of `drip` (cycled) every `interval`.
struct Scenario {
  const char* name;
  const char* what;
  int addresses = 0;
  int per_address = 8;
  std::string opening = {};
  std::string drip = {};
  std::size_t drip_bytes = 1;
  std::chrono::milliseconds interval{1000};
  std::chrono::milliseconds check{0};
  // Connect with a tiny receive window, so that what the portal writes
  // stays with the portal.
  bool small_receive_buffer = false;
  // Clients that make new TLS connections one after another instead.
  int tls_clients = 0;
  std::optional<tandrel::bench::CertificateKey> portal_key = {};  // none: plain HTTP
  std::size_t config_size = 0;                                    // 0: a small configuration
  Device device = Device::three_calls;
  // The target for the device's 99th percentile.
  double p99_target_ms = 1000;
  // The target for the portal's memory above idle (0: none).
  double growth_target_mib = 0;
};

const std::vector<Scenario>& scenarios() {
  using tandrel::bench::CertificateKey;
  static const std::vector<Scenario> all = {
      {.name = "silent", .what = "250 addresses x 8 connections send nothing", .addresses = 250},
      {.name = "heads",
       .what = "250 addresses x 8 connections drip their heads a byte a second",
       .addresses = 250,
       .drip = kCheckinRequest},
      {.name = "tls_hellos",
       .what = "250 addresses x 8 connections drip TLS ClientHellos a byte a second (HTTPS, EC)",
       .addresses = 250,
       .drip = client_hello(),
       .portal_key = CertificateKey::ec_p256},
      {.name = "bodies",
       .what = "4 addresses x 8 connections drip declared 100 KB bodies a byte a second",
       .addresses = 4,
       .opening = declared_body_head(100000),
       .drip = "a"},
      {.name = "small_bodies",
       .what = "130 addresses x 8 connections send a whole head (Content-Length 1000), then a "
               "body byte every 4 s, reconnecting within 10 ms of a close",
       .addresses = 130,
       .opening = declared_body_head(1000),
       .drip = "a",
       .interval = std::chrono::milliseconds(4000),
       .check = std::chrono::milliseconds(10)},
      {.name = "idle_reconnect_split_head",
       .what = "130 addresses x 8 connections send nothing and reconnect within 10 ms of a "
               "close; the device's head comes in two parts 0.5 s apart (its figures include "
               "that 0.5 s)",
       .addresses = 130,
       .check = std::chrono::milliseconds(10),
       .device = Device::split_head_checkins},
      {.name = "rsa4096_handshakes",
       .what = "256 clients from 64 addresses make new TLS connections (each a GET of the "
               "configuration) to a portal with an RSA-4096 certificate",
       .tls_clients = 256,
       .portal_key = CertificateKey::rsa_4096},
      {.name = "large_bodies",
       .what = "5 addresses x 8 connections drip declared 1 MB bodies at 1 KiB a second while "
               "the device sends 200 KB evidence reports (reconnecting within 10 ms)",
       .addresses = 5,
       .opening = declared_body_head(1000000),
       .drip = std::string(1024, 'a'),
       .drip_bytes = 1024,
       .check = std::chrono::milliseconds(10),
       .device = Device::large_reports,
       .p99_target_ms = 2000},
      {.name = "unread_config",
       .what = "4 addresses x 40 clients GET a 3 MiB configuration and never read (reconnecting "
               "within 10 ms when closed before an answer); the figure is the portal's peak "
               "memory (target: idle + 64 MiB)",
       .addresses = 4,
       .per_address = 40,
       .opening = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n",
       .check = std::chrono::milliseconds(10),
       .small_receive_buffer = true,
       .config_size = std::size_t{3} << 20,
       .growth_target_mib = 64},
  };
  return all;
}

// The dripping attackers of `scenario` until `end`; returns their
// reconnections.
long drip_attack(const Scenario& scenario, int port, Clock::time_point end) {
  const auto attackers = static_cast<std::size_t>(scenario.addresses * scenario.per_address);
  std::vector<Dripper> drippers(attackers);
  std::vector<std::size_t> opened(attackers, 0);
  std::vector<Clock::time_point> next_drip(attackers);
  std::vector<std::string> from(attackers);
  for (std::size_t i = 0; i < attackers; ++i) {
    const std::size_t a = i / static_cast<std::size_t>(scenario.per_address);
    from[i] = "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
  }
  const auto check = scenario.check.count() > 0 ? scenario.check : scenario.interval;
  const auto spread = static_cast<std::size_t>(check.count());
  long reconnects = 0;
  auto reconnect = [&](std::size_t i) {
    Dripper& d = drippers[i];
    if (d.fd >= 0) {
      ::close(d.fd);
      ++reconnects;
    }
    d.fd = connect_from(from[i].c_str(), port, scenario.small_receive_buffer);
    d.at = 0;
    opened[i] = 0;
    // The first check spread over the checks' interval.
    d.next = Clock::now() + std::chrono::milliseconds(i % spread);
    next_drip[i] = d.next;
  };
  for (std::size_t i = 0; i < attackers; ++i) reconnect(i);
  while (Clock::now() < end) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < attackers; ++i) {
      Dripper& d = drippers[i];
      if (now < d.next) continue;
      d.next = now + check;
      if (d.fd < 0) {
        reconnect(i);
        continue;
      }
      char peek;
      const ssize_t got = ::recv(d.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
        reconnect(i);
        continue;
      }
      std::string_view what;
      const bool opening = opened[i] < scenario.opening.size();
      if (opening) {
        what = std::string_view(scenario.opening).substr(opened[i]);
      } else if (!scenario.drip.empty() && now >= next_drip[i]) {
        what = std::string_view(scenario.drip)
                   .substr(d.at % scenario.drip.size(), scenario.drip_bytes);
        next_drip[i] = now + scenario.interval;
      }
      if (what.empty()) continue;
      const ssize_t n = ::send(d.fd, what.data(), what.size(), MSG_NOSIGNAL);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) continue;
      if (n <= 0) {
        reconnect(i);
        continue;
      }
      if (opening) {
        opened[i] += static_cast<std::size_t>(n);
        if (opened[i] == scenario.opening.size()) next_drip[i] = now + scenario.interval;
      } else {
        d.at += static_cast<std::size_t>(n);
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  for (const Dripper& d : drippers) {
    if (d.fd >= 0) ::close(d.fd);
  }
  return reconnects;
}

// `clients` threads, each making new TLS connections one after another,
// each a GET of the configuration read to its end, until `end`; returns
// the connections that got their answer.
long tls_connection_storm(int clients, int port, Clock::time_point end) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) std::abort();
  std::atomic<long> answered = 0;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string from = "127.2.0." + std::to_string(c / 4 + 1);
      const std::string request = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n";
      while (Clock::now() < end) {
        const int fd = connect_from(from.c_str(), port);
        if (fd < 0) continue;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1 &&
            SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
          char buffer[4096];
          std::size_t got = 0;
          for (int n; (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
            got += static_cast<std::size_t>(n);
          }
          if (got > 0) ++answered;
        }
        SSL_free(ssl);
        ::close(fd);
      }
    });
  }
  for (auto& t : threads) t.join();
  SSL_CTX_free(ctx);
  return answered;
}

// A check-in whose head comes in two parts 0.5 s apart, on a connection of
// its own; true when answered 204.
bool split_head_checkin(int port) {
  const int fd = connect_from("127.0.0.1", port);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval limit{15, 0};  // the agent's own time-out
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string_view request = kCheckinRequest;
  const std::size_t half = request.find("Content-Length");
  std::string answer;
  if (send_all(fd, request.substr(0, half))) {
    std::this_thread::sleep_for(500ms);
    if (send_all(fd, request.substr(half))) {
      char buffer[4096];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.1 204");
}

// The portal's resident memory, sampled every 20 ms until stopped.
class PeakSampler {
 public:
  explicit PeakSampler(const PortalProcess& portal) : portal_(portal) {
    portal_.reset_peak();
    peak_ = portal_.status_kib("VmRSS");
    thread_ = std::thread([this] {
      while (running_) {
        peak_ = std::max(peak_.load(), portal_.status_kib("VmRSS"));
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~PeakSampler() { stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  // The peak in KiB.
  long stop() {
    if (running_.exchange(false)) thread_.join();
    return std::max(peak_.load(), portal_.status_kib("VmHWM"));
  }

 private:
  const PortalProcess& portal_;
  std::atomic<bool> running_ = true;
  std::atomic<long> peak_ = 0;
  std::thread thread_;
};

void BM_DeviceAmongManyAddresses(benchmark::State& state, const Scenario& scenario) {
  const int attackers = scenario.addresses * scenario.per_address + scenario.tls_clients;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);  // the portal inherits it
  if (files.rlim_cur < static_cast<rlim_t>(attackers) * 2 + 200) {
    state.SkipWithError("too few file descriptors for the attackers and the portal");
    return;
  }
  const fs::path certs = tandrel::bench::make_temp_folder("tandrel-portal-certs");
  const bool over_tls = scenario.portal_key.has_value();
  std::vector<std::string> tls;
  if (over_tls) {
    const auto made = tandrel::bench::write_self_signed_certificate(certs, *scenario.portal_key);
    tls = {made.cert, made.key};
  }
  PortalProcess portal(tls, scenario.config_size);
  const tandrel::crypto::Ed25519KeyPair key = device_key();
  for (auto _ : state) {
    std::this_thread::sleep_for(1s);
    const long idle = portal.status_kib("VmRSS");
    PeakSampler sampler(portal);
    const auto end = Clock::now() + scenario_time();
    long attacker_figure = 0;
    std::thread attack_thread([&] {
      attacker_figure = scenario.tls_clients > 0
                            ? tls_connection_storm(scenario.tls_clients, portal.port(), end)
                            : drip_attack(scenario, portal.port(), end);
    });
    std::this_thread::sleep_for(3s);  // every attacker has connected
    std::vector<double> latencies_ms;
    long failures = 0;
    std::unique_ptr<httplib::ClientImpl> device;
    if (over_tls) {
      auto tls_device = std::make_unique<httplib::SSLClient>("127.0.0.1", portal.port());
      tls_device->enable_server_certificate_verification(false);
      device = std::move(tls_device);
    } else {
      device = std::make_unique<httplib::ClientImpl>("127.0.0.1", portal.port());
    }
    device->set_connection_timeout(15, 0);  // the agent's own time-out
    device->set_read_timeout(15, 0);
    device->set_write_timeout(15, 0);
    for (std::size_t call = 0; Clock::now() < end; ++call) {
      // Made before its clock starts.
      const std::string report =
          scenario.device == Device::large_reports ? evidence_envelope(key, call, 200000)
          : scenario.device == Device::three_calls && call % 3 == 2 ? evidence_envelope(key, call)
                                                                    : std::string();
      const auto start = Clock::now();
      bool ok = false;
      if (scenario.device == Device::split_head_checkins) {
        ok = split_head_checkin(portal.port());
      } else {
        const bool get = scenario.device == Device::three_calls && call % 3 == 0;
        const bool checkin = scenario.device == Device::three_calls && call % 3 == 1;
        auto res = get       ? device->Get("/api/config/acme")
                   : checkin ? device->Post("/api/checkin", kCheckin, "application/json")
                             : device->Post("/api/evidence", report, "application/json");
        ok = res && res->status == (get ? 200 : 204);
      }
      const auto took = Clock::now() - start;
      if (!ok) {
        ++failures;
      } else {
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
      }
      std::this_thread::sleep_for(100ms);
    }
    attack_thread.join();
    const long peak = sampler.stop();
    const double p99 = report_device(state, "calls", std::move(latencies_ms), failures);
    state.counters[scenario.tls_clients > 0 ? "attacker_answers" : "attacker_reconnects"] =
        static_cast<double>(attacker_figure);
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
    const double growth_mib = static_cast<double>(peak - idle) / 1024;
    state.counters["growth_MiB"] = growth_mib;
    if (scenario.growth_target_mib > 0) {
      if (growth_mib >= scenario.growth_target_mib) {
        state.SetLabel("misses its target (growth under 64 MiB)");
      }
    } else if (failures > 0 || p99 < 0 || p99 >= scenario.p99_target_ms) {
      state.SetLabel("misses its target (no failure, p99 under " +
                     std::to_string(static_cast<int>(scenario.p99_target_ms)) + " ms)");
    }
  }
  std::error_code ec;
  fs::remove_all(certs, ec);
}

}  // namespace

// Heavy bodies: 32 connections, 8 from each of 127.0.0.1-4, send bodies of
// about a megabyte made of nothing but empty objects or arrays
// (`{"x":[{},{},…]}`), as check-ins and evidence, round after round for the
// scenario's time. The figures are the portal's peak memory above its idle
// figure and what it holds 2 s after the last round.
namespace {

// A whole request; the answer (400: no such fields) read to its end.
bool post_heavy(const char* from, int port, const std::string& request) {
  const int fd = connect_from(from, port);
  if (fd < 0) return false;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  if (send_all(fd, request)) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.1 400");
}

std::string heavy_request(const char* path, const char* empty) {
  // Within the portal's body cap of 1 MiB.
  std::string body = "{\"x\":[";
  while (body.size() + 5 < 1024 * 1024) {
    body += empty;
    body += ',';
  }
  body.back() = ']';
  body += '}';
  return std::string("POST ") + path +
         " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_HeavyBodies(benchmark::State& state) {
  PortalProcess portal;
  const std::vector<std::string> requests = {
      heavy_request("/api/evidence", "{}"), heavy_request("/api/evidence", "[]"),
      heavy_request("/api/checkin", "{}"), heavy_request("/api/checkin", "[]")};
  const char* const addresses[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (auto _ : state) {
    std::this_thread::sleep_for(1s);
    const long idle = portal.status_kib("VmRSS");
    portal.reset_peak();
    const auto end = Clock::now() + scenario_time();
    std::atomic<bool> running = true;
    std::atomic<long> refused = 0;
    std::atomic<long> failed = 0;
    long rounds = 0;
    long peak_rss = idle;
    std::thread sampler([&] {
      while (running) {
        peak_rss = std::max(peak_rss, portal.status_kib("VmRSS"));
        std::this_thread::sleep_for(20ms);
      }
    });
    do {
      std::vector<std::thread> clients;
      for (int i = 0; i < 32; ++i) {
        clients.emplace_back([&, i] {
          const bool ok = post_heavy(addresses[i % 4], portal.port(),
                                     requests[static_cast<std::size_t>(i) % 4]);
          ++(ok ? refused : failed);
        });
      }
      for (auto& t : clients) t.join();
      ++rounds;
    } while (Clock::now() < end);
    running = false;
    sampler.join();
    const long peak = std::max(peak_rss, portal.status_kib("VmHWM"));
    std::this_thread::sleep_for(2s);
    const long after = portal.status_kib("VmRSS");
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["growth_MiB"] = static_cast<double>(peak - idle) / 1024;
    state.counters["after_MiB"] = static_cast<double>(after) / 1024;
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["answered_400"] = static_cast<double>(refused);
    state.counters["failed"] = static_cast<double>(failed);
    if (peak - idle >= 64 * 1024) state.SetLabel("misses its target (growth under 64 MiB)");
  }
}
BENCHMARK(BM_HeavyBodies)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const auto& all = scenarios();
  for (const Scenario& scenario : all) {
    benchmark::RegisterBenchmark(
        (std::string("BM_DeviceAmongManyAddresses/") + scenario.name).c_str(),
        BM_DeviceAmongManyAddresses, scenario)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  const long seconds = scenario_time().count();
  const auto count = static_cast<long>(all.size()) + 3;
  std::printf(
      "portal_hostile_clients: %ld scenarios of %ld s each (TANDREL_BENCH_SECONDS), about %ld "
      "minutes in all with the portal's starts (fewer with --benchmark_filter). One line per "
      "scenario; its counters:\n"
      "  calls, checkins  the device's answered calls; failures: its calls not answered as "
      "they should be\n"
      "  p50_ms, p99_ms, max_ms  the device's latencies (from its connect to the answer's end)\n"
      "  idle_MiB, peak_MiB, growth_MiB  the portal's resident memory: idle, at its peak, and "
      "the peak above idle\n"
      "  attacker_reconnects  the attackers' new connections after the portal closed theirs; "
      "attacker_answers  TLS connections that got an answer\n"
      "A line that misses its target says so at its end. The many_addresses scenarios:\n",
      count, seconds, (count * (seconds + 5) + 59) / 60);
  for (const Scenario& scenario : all) std::printf("  %-26s %s\n", scenario.name, scenario.what);
  std::printf("\n");
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
