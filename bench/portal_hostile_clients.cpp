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
//                 lists (some with every place taken, one with the device
//                 on a 0.5 s round trip through a relay of the bench's own,
//                 one with the attackers posting signed reports); the
//                 figures are the device's failures and latencies (target:
//                 none failed, p99 under 1 s, 2 s for 200 KB reports and
//                 for the far device) and the portal's peak memory above
//                 idle.
//
// Run against a release build; the figures are the counters.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "support/delaying_relay.hpp"
#include "support/drip_attack.hpp"
#include "support/loopback_clients.hpp"
#include "support/portal_process.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tandrel::bench::client_hello;
using tandrel::bench::connect_from;
using tandrel::bench::declared_body_head;
using tandrel::bench::DripAttack;
using tandrel::bench::Dripper;
using tandrel::bench::kCheckin;
using tandrel::bench::kCheckinRequest;
using tandrel::bench::make_blocking;
using tandrel::bench::PeakSampler;
using tandrel::bench::PortalProcess;
using tandrel::bench::raise_descriptor_limit;
using tandrel::bench::receive_to_end;
using tandrel::bench::scenario_time;
using tandrel::bench::send_all;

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
  if (!raise_descriptor_limit(kDrippers + 200)) {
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

// A signed evidence envelope of about `bytes` bytes (report `n`).
std::string evidence_of_size(const tandrel::crypto::Ed25519KeyPair& key, std::size_t n,
                             std::size_t bytes) {
  const std::size_t bare = evidence_envelope(key, n).size();
  return evidence_envelope(key, n, bytes > bare ? bytes - bare : 0);
}

// What the device does in a scenario, every 100 ms after its last call
// ended.
enum class Device {
  // GET its configuration, check in, send a small evidence report, in turn.
  three_calls,
  // Check in, each on a connection of its own.
  checkins,
  // Check in with its head sent in two parts 0.5 s apart (a slow link).
  split_head_checkins,
  // Send evidence reports of 200 KB.
  large_reports,
};

// One scenario: the attackers, the portal they meet and the device.
struct Scenario {
  const char* name;
  const char* what;
  // The attackers' addresses and connections, and what they drip.
  DripAttack attack = {};
  // Instead of dripping, each attacking connection posts distinct evidence
  // reports of this many bytes back to back, each signed by a key of its
  // own (0: they drip).
  std::size_t evidence_posts = 0;
  // Clients that make new TLS connections one after another instead.
  int tls_clients = 0;
  std::optional<tandrel::bench::CertificateKey> portal_key = {};  // none: plain HTTP
  std::size_t config_size = 0;                                    // 0: a small configuration
  Device device = Device::three_calls;
  // The device's round trip to the portal (0: loopback's): its calls go
  // through a DelayingRelay holding each way for half of it.
  std::chrono::milliseconds round_trip{0};
  // The target for the device's 99th percentile.
  double p99_target_ms = 1000;
  // The target for the portal's memory above idle (0: none).
  double growth_target_mib = 0;
  // Why the p99 target is what it is, when it is not 1 s for that reason.
  const char* target_note = "";
};

// The target as the bench prints it (`why`: with the reason for its
// figure, where there is one).
std::string target_text(const Scenario& scenario, bool why = false) {
  if (scenario.growth_target_mib > 0) {
    return "growth under " + std::to_string(static_cast<int>(scenario.growth_target_mib)) + " MiB";
  }
  return "no failure, p99 under " + std::to_string(static_cast<int>(scenario.p99_target_ms)) +
         " ms" + (why ? scenario.target_note : "");
}

// `addresses` x 8 connections that each declare a body of `length` bytes
// and drip it at 1 KiB a second, reconnecting within 10 ms of a close.
DripAttack kilobyte_body_drip(int addresses, std::size_t length) {
  return {.addresses = addresses,
          .opening = declared_body_head(length),
          .drip = std::string(1024, 'a'),
          .drip_bytes = 1024,
          .check = std::chrono::milliseconds(10)};
}

const std::vector<Scenario>& scenarios() {
  using tandrel::bench::CertificateKey;
  static const std::vector<Scenario> all = {
      {.name = "silent",
       .what = "250 addresses x 8 connections send nothing",
       .attack = {.addresses = 250}},
      {.name = "heads",
       .what = "250 addresses x 8 connections drip their heads a byte a second",
       .attack = {.addresses = 250, .drip = kCheckinRequest}},
      {.name = "tls_hellos",
       .what = "250 addresses x 8 connections drip TLS ClientHellos a byte a second (HTTPS, EC)",
       .attack = {.addresses = 250, .drip = client_hello()},
       .portal_key = CertificateKey::ec_p256},
      {.name = "bodies",
       .what = "4 addresses x 8 connections drip declared 100 KB bodies a byte a second",
       .attack = {.addresses = 4, .opening = declared_body_head(100000), .drip = "a"}},
      {.name = "small_bodies",
       .what = "130 addresses x 8 connections send a whole head (Content-Length 1000), then a "
               "body byte every 4 s, reconnecting within 10 ms of a close",
       .attack = {.addresses = 130,
                  .opening = declared_body_head(1000),
                  .drip = "a",
                  .interval = std::chrono::milliseconds(4000),
                  .check = std::chrono::milliseconds(10)}},
      {.name = "idle_reconnect_split_head",
       .what = "130 addresses x 8 connections send nothing and reconnect within 10 ms of a "
               "close; the device's head comes in two parts 0.5 s apart (its figures include "
               "that 0.5 s)",
       .attack = {.addresses = 130, .check = std::chrono::milliseconds(10)},
       .device = Device::split_head_checkins},
      {.name = "rsa4096_handshakes",
       .what = "256 clients from 64 addresses make new TLS connections (each a GET of the "
               "configuration) to a portal with an RSA-4096 certificate",
       .tls_clients = 256,
       .portal_key = CertificateKey::rsa_4096},
      {.name = "large_bodies",
       .what = "5 addresses x 8 connections drip declared 1 MB bodies at 1 KiB a second while "
               "the device sends 200 KB evidence reports (reconnecting within 10 ms)",
       .attack = kilobyte_body_drip(5, 1000000),
       .device = Device::large_reports,
       .p99_target_ms = 2000},
      {.name = "unread_config",
       .what = "4 addresses x 40 clients GET a 3 MiB configuration and never read (reconnecting "
               "within 10 ms when closed before an answer); the figure is the portal's peak "
               "memory",
       .attack = {.addresses = 4,
                  .per_address = 40,
                  .opening = "GET /api/config/acme HTTP/1.1\r\nHost: x\r\n\r\n",
                  .check = std::chrono::milliseconds(10),
                  .small_receive_buffer = true},
       .config_size = std::size_t{3} << 20,
       .growth_target_mib = 64},
      // Every place taken all the time: 1,100 connections for 1,024 places,
      // each accept closing one.
      {.name = "full_places_split_head",
       .what = "1,100 addresses x 1 idle connection, each reconnecting within 10 ms of a close; "
               "the device's check-in head comes in two parts 0.5 s apart (its figures include "
               "that 0.5 s)",
       .attack = {.addresses = 1100, .per_address = 1, .check = std::chrono::milliseconds(10)},
       .device = Device::split_head_checkins},
      {.name = "full_places_tls_far_device",
       .what = "1,100 addresses x 1 idle connection, each reconnecting within 10 ms of a close, "
               "to a portal serving HTTPS (EC); the device checks in over TLS on a 0.5 s round "
               "trip (a relay holding each way 250 ms), a new connection each time",
       .attack = {.addresses = 1100, .per_address = 1, .check = std::chrono::milliseconds(10)},
       .portal_key = CertificateKey::ec_p256,
       .device = Device::checkins,
       .round_trip = std::chrono::milliseconds(500),
       .p99_target_ms = 2000,
       .target_note = " (the handshake and the request are two round trips, 1 s of the line's "
                      "own; 1 s more for the portal, as elsewhere)"},
      {.name = "signed_uploads",
       .what = "130 addresses x 8 connections post distinct signed 60 KB evidence reports back "
               "to back (a key of their own each); the device makes its three calls in turn",
       .attack = {.addresses = 130},
       .evidence_posts = 60000},
      {.name = "megabyte_bodies_8x8",
       .what = "8 addresses x 8 connections drip declared bodies of exactly 1,048,576 bytes at "
               "1 KiB a second (reconnecting within 10 ms) while the device sends 200 KB "
               "evidence reports",
       .attack = kilobyte_body_drip(8, 1048576),
       .device = Device::large_reports,
       .p99_target_ms = 2000},
      {.name = "megabyte_bodies_40x8",
       .what = "40 addresses x 8 connections drip declared bodies of exactly 1,048,576 bytes at "
               "1 KiB a second (reconnecting within 10 ms) while the device sends 200 KB "
               "evidence reports",
       .attack = kilobyte_body_drip(40, 1048576),
       .device = Device::large_reports,
       .p99_target_ms = 2000},
  };
  return all;
}

// The attackers of `scenario` that post signed evidence, a thread for each
// of their connections, until `end`: each report on a connection of its
// own (the portal answers one request a connection). Returns the reports
// the portal stored (answered 204); `refused` counts the others (closed at
// accept, for the address's cap or to make room, or answered otherwise).
long post_attack(const Scenario& scenario, int port, Clock::time_point end,
                 std::atomic<long>& refused) {
  std::atomic<long> stored = 0;
  std::vector<std::thread> posters;
  const auto per_address = static_cast<std::size_t>(scenario.attack.per_address);
  for (std::size_t i = 0; i < scenario.attack.connections(); ++i) {
    posters.emplace_back([&, i] {
      const std::string from = tandrel::bench::attacker_address(i / per_address);
      const auto key = device_key();
      for (std::size_t n = 0; Clock::now() < end; ++n) {
        const std::string body = evidence_of_size(key, n, scenario.evidence_posts);
        const std::string request =
            "POST /api/evidence HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        const int fd = connect_from(from.c_str(), port);
        if (fd < 0) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        make_blocking(fd, 15s);
        const bool ok = send_all(fd, request) && receive_to_end(fd).starts_with("HTTP/1.1 204");
        ::close(fd);
        ++(ok ? stored : refused);
        // Again within 10 ms, as the other attackers reconnect.
        if (!ok) std::this_thread::sleep_for(10ms);
      }
    });
  }
  for (auto& t : posters) t.join();
  return stored;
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
        make_blocking(fd, 5s);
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
  make_blocking(fd, 15s);  // the agent's own time-out
  const std::string_view request = kCheckinRequest;
  const std::size_t half = request.find("Content-Length");
  std::string answer;
  if (send_all(fd, request.substr(0, half))) {
    std::this_thread::sleep_for(500ms);
    if (send_all(fd, request.substr(half))) answer = receive_to_end(fd);
  }
  ::close(fd);
  return answer.starts_with("HTTP/1.1 204");
}

void BM_DeviceAmongManyAddresses(benchmark::State& state, const Scenario& scenario) {
  const std::size_t attackers =
      scenario.attack.connections() + static_cast<std::size_t>(scenario.tls_clients);
  if (!raise_descriptor_limit(attackers * 2 + 200)) {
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
    std::atomic<long> attackers_refused = 0;
    std::thread attack_thread([&] {
      attacker_figure = scenario.tls_clients > 0
                            ? tls_connection_storm(scenario.tls_clients, portal.port(), end)
                        : scenario.evidence_posts > 0
                            ? post_attack(scenario, portal.port(), end, attackers_refused)
                            : tandrel::bench::drip_attack(scenario.attack, portal.port(), end);
    });
    std::this_thread::sleep_for(3s);  // every attacker has connected
    std::vector<double> latencies_ms;
    long failures = 0;
    std::optional<tandrel::bench::DelayingRelay> relay;
    if (scenario.round_trip.count() > 0) relay.emplace(portal.port(), scenario.round_trip / 2);
    const int device_port = relay ? relay->port() : portal.port();
    std::unique_ptr<httplib::ClientImpl> device;
    if (over_tls) {
      auto tls_device = std::make_unique<httplib::SSLClient>("127.0.0.1", device_port);
      tls_device->enable_server_certificate_verification(false);
      device = std::move(tls_device);
    } else {
      device = std::make_unique<httplib::ClientImpl>("127.0.0.1", device_port);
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
        ok = split_head_checkin(device_port);
      } else {
        const bool get = scenario.device == Device::three_calls && call % 3 == 0;
        const bool checkin = scenario.device == Device::checkins ||
                             (scenario.device == Device::three_calls && call % 3 == 1);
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
    state.counters[scenario.tls_clients > 0      ? "attacker_answers"
                   : scenario.evidence_posts > 0 ? "attacker_stored"
                                                 : "attacker_reconnects"] =
        static_cast<double>(attacker_figure);
    if (scenario.evidence_posts > 0) {
      state.counters["attacker_refused"] = static_cast<double>(attackers_refused);
    }
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
    const double growth_mib = static_cast<double>(peak - idle) / 1024;
    state.counters["growth_MiB"] = growth_mib;
    const bool missed = scenario.growth_target_mib > 0
                            ? growth_mib >= scenario.growth_target_mib
                            : failures > 0 || p99 < 0 || p99 >= scenario.p99_target_ms;
    if (missed) state.SetLabel("misses its target (" + target_text(scenario) + ")");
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
  make_blocking(fd, 30s);
  std::string answer;
  if (send_all(fd, request)) answer = receive_to_end(fd);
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
      "attacker_answers  TLS connections that got an answer; attacker_stored, "
      "attacker_refused  the attackers' reports stored and not\n"
      "A line that misses its target says so at its end. The many_addresses scenarios and "
      "their targets:\n",
      count, seconds, (count * (seconds + 6) + 59) / 60);
  for (const Scenario& scenario : all) {
    std::printf("  %-26s %s\n  %-26s target: %s\n", scenario.name, scenario.what, "",
                target_text(scenario, true).c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
