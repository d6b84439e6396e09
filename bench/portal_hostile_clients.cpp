// The portal program (tandrel-portal serve on loopback, HTTP or HTTPS) under
// clients that try to hold it, each scenario for TANDREL_BENCH_SECONDS
// (default 30):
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
//                 peak memory above idle and what it holds afterwards.
//   many_addresses  a device at 127.0.0.1 makes its three calls (GET its
//                 configuration, check in, send evidence) in turn every
//                 100 ms while, in turn, 250 addresses x 8 connections send
//                 nothing (silent), drip their heads (heads), drip TLS
//                 ClientHellos to a TLS portal (tls_hellos), or 4 addresses
//                 x 8 connections drip declared bodies of 100 KB (bodies),
//                 each a byte a second, reconnecting when closed; the
//                 figures are the device's failures and latencies.
//
// Run against a release build; the figures are the counters.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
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
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"
#include "json/json.hpp"
#include "support/run_length.hpp"
#include "temp_folder.hpp"

namespace {

const tandrel::bench::RunLength kRunLength("about 4 minutes (7 runs of 30 s)");

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::chrono::seconds scenario_time() {
  const char* text = std::getenv("TANDREL_BENCH_SECONDS");
  return std::chrono::seconds(text ? std::max(1, std::atoi(text)) : 30);
}

const std::string kCheckin =
    R"({"enrolment_id":"td_device","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";

// tandrel-portal serving a fresh data folder on a free loopback port; its
// answers are logged to a file in the folder.
class PortalProcess {
 public:
  // `tls`: the certificate and key files to serve HTTPS with.
  explicit PortalProcess(const std::vector<std::string>& tls = {}) {
    dir_ = tandrel::bench::make_temp_folder("tandrel-portal-hostile");
    fs::create_directories(dir_ / "data" / "config");
    std::ofstream(dir_ / "data" / "config" / "acme.json") << R"({"payload":"{}"})";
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
int connect_from(const char* from, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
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
// the 50th and 99th percentiles and maximum of its latencies.
void report_device(benchmark::State& state, const char* answered, std::vector<double> latencies_ms,
                   long failures) {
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
    const std::string head_text = "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                                  std::to_string(kCheckin.size()) + "\r\n\r\n" + kCheckin;
    const std::string body_head =
        "POST /api/evidence HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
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
          const char byte = i % 2 == 0 ? head_text[d.at % head_text.size()] : 'a';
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

// A self-signed certificate for 127.0.0.1 and its key, written into `dir`
// as cert.pem and key.pem; the device does not check it.
std::vector<std::string> make_certificate(const fs::path& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) std::abort();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  if (X509_sign(cert, key, EVP_sha256()) == 0) std::abort();
  const std::string cert_file = (dir / "cert.pem").string();
  const std::string key_file = (dir / "key.pem").string();
  std::FILE* out = std::fopen(cert_file.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(key_file.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
  return {cert_file, key_file};
}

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

// A device's evidence envelopes, each a report of its own signed by its key.
std::vector<std::string> evidence_envelopes(int count) {
  std::array<std::uint8_t, 32> seed{};
  if (!tandrel::crypto::random_bytes(seed)) std::abort();
  auto key = tandrel::crypto::Ed25519KeyPair::from_seed(seed);
  if (!key) std::abort();
  const std::string pubkey =
      tandrel::json::quoted(tandrel::crypto::base64_encode(key->public_key()));
  std::vector<std::string> envelopes;
  for (int n = 0; n < count; ++n) {
    const std::string text =
        R"({"enrolment_id":"td_device","org_id":"acme","agent_version":"0.1.0",)"
        R"("sent_at":"2026-12-17T01:00:00Z","sequence":)" +
        std::to_string(n) +
        R"(,"posture":[{"name":"firewall_enabled","status":"ok","detail":"on",)"
        R"("read_at":"2026-12-17T01:00:00Z"}],"attestations":[],"comms_receipts":[],)"
        R"("offboarding":null})";
    envelopes.push_back(R"({"algorithm":"ed25519","pubkey":)" + pubkey + R"(,"payload":)" +
                        tandrel::json::quoted(text) + R"(,"signature":)" +
                        tandrel::json::quoted(tandrel::crypto::base64_encode(key->sign(text))) +
                        "}");
  }
  return envelopes;
}

enum Attack { kSilent, kHeads, kTlsHellos, kBodies };

void BM_DeviceAmongManyAddresses(benchmark::State& state) {
  const auto attack = static_cast<Attack>(state.range(0));
  const int addresses = attack == kBodies ? 4 : 250;
  constexpr int kPerAddress = 8;
  const int attackers = addresses * kPerAddress;
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);  // the portal inherits it
  if (files.rlim_cur < static_cast<rlim_t>(attackers) * 2 + 200) {
    state.SkipWithError("too few file descriptors for the attackers and the portal");
    return;
  }
  const fs::path certs = tandrel::bench::make_temp_folder("tandrel-portal-certs");
  const bool over_tls = attack == kTlsHellos;
  PortalProcess portal(over_tls ? make_certificate(certs) : std::vector<std::string>{});
  const std::string head = "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(kCheckin.size()) + "\r\n\r\n" + kCheckin;
  const std::string body_head =
      "POST /api/evidence HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
  const std::string hello = client_hello();
  const std::vector<std::string> envelopes = evidence_envelopes(2000);
  for (auto _ : state) {
    const auto end = Clock::now() + scenario_time();
    std::atomic<long> reconnects = 0;
    std::thread attack_thread([&] {
      std::vector<Dripper> drippers(static_cast<std::size_t>(attackers));
      std::vector<std::string> from(drippers.size());
      for (std::size_t i = 0; i < drippers.size(); ++i) {
        const std::size_t a = i / kPerAddress;
        from[i] = "127.1." + std::to_string(a / 250) + "." + std::to_string(a % 250 + 1);
      }
      auto reconnect = [&](std::size_t i) {
        Dripper& d = drippers[i];
        if (d.fd >= 0) {
          ::close(d.fd);
          ++reconnects;
        }
        d.fd = connect_from(from[i].c_str(), portal.port());
        d.at = 0;
        // Spread over the second between drips.
        d.next = Clock::now() + std::chrono::milliseconds(i % 1000);
        if (d.fd >= 0 && attack == kBodies) d.at = body_head.size();  // sent once connected
      };
      for (std::size_t i = 0; i < drippers.size(); ++i) reconnect(i);
      while (Clock::now() < end) {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < drippers.size(); ++i) {
          Dripper& d = drippers[i];
          if (now < d.next) continue;
          d.next = now + 1s;
          if (d.fd < 0) {
            reconnect(i);
            continue;
          }
          char peek;
          const ssize_t got = ::recv(d.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT);
          if (got == 0 ||
              (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
            reconnect(i);
            continue;
          }
          std::string_view what;
          if (attack == kHeads) what = std::string_view(head).substr(d.at % head.size(), 1);
          if (attack == kTlsHellos) what = std::string_view(hello).substr(d.at % hello.size(), 1);
          if (attack == kBodies) {
            what = d.at == body_head.size() ? std::string_view(body_head) : "a";
          }
          if (what.empty()) continue;
          const ssize_t n = ::send(d.fd, what.data(), what.size(), MSG_NOSIGNAL);
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN)) continue;
          if (n <= 0) {
            reconnect(i);
            continue;
          }
          d.at += attack == kBodies && d.at == body_head.size() ? 1 : static_cast<std::size_t>(n);
        }
        std::this_thread::sleep_for(10ms);
      }
      for (const Dripper& d : drippers) {
        if (d.fd >= 0) ::close(d.fd);
      }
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
      const auto start = Clock::now();
      const int expected = call % 3 == 0 ? 200 : 204;
      auto res = [&] {
        if (call % 3 == 0) return device->Get("/api/config/acme");
        if (call % 3 == 1) return device->Post("/api/checkin", kCheckin, "application/json");
        return device->Post("/api/evidence", envelopes[(call / 3) % envelopes.size()],
                            "application/json");
      }();
      const auto took = Clock::now() - start;
      if (!res || res->status != expected) {
        ++failures;
      } else {
        latencies_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
      }
      std::this_thread::sleep_for(100ms);
    }
    attack_thread.join();
    report_device(state, "calls", std::move(latencies_ms), failures);
    state.counters["attacker_reconnects"] = static_cast<double>(reconnects);
  }
  std::error_code ec;
  fs::remove_all(certs, ec);
}
BENCHMARK(BM_DeviceAmongManyAddresses)
    ->ArgName("silent_heads_tlshellos_bodies")
    ->DenseRange(kSilent, kBodies)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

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
  }
}
BENCHMARK(BM_HeavyBodies)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
