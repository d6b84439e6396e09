// The portal program's resident memory (VmRSS and VmHWM from /proc) under
// what its front holds for clients, and what it gives back: idle, at the
// peak of the load, and 5 s after the load ended (every connection closed,
// or every file gone). Each scenario's load lasts TANDREL_BENCH_SECONDS
// (default 20; the program prints what it will take at its start):
//
//   held_heads      130 addresses x 8 connections each send a ~56 KB head
//                   and 65,535 bytes of a declared 65,536-byte body, then
//                   hold (reconnecting within 10 ms of a close). Targets:
//                   peak at most idle + 128 MiB, 5 s after they close at
//                   most idle + 32 MiB.
//   tls_hellos      250 addresses x 8 connections (2,000: the cap of 8 a
//                   client address does not refuse them) drip TLS
//                   ClientHellos a byte a second to the portal serving
//                   HTTPS. Target: 5 s after they close, at most idle +
//                   32 MiB.
//   configurations  2,000 organisations' configurations of ~55 KB each,
//                   each served once, then their files deleted. Target: 5 s
//                   later at most idle + 32 MiB.
//
// Run against a release build; the figures are the counters.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "self_signed_certificate.hpp"
#include "support/drip_attack.hpp"
#include "support/loopback_clients.hpp"
#include "support/portal_process.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tandrel::bench::DripAttack;
using tandrel::bench::PortalProcess;

constexpr int kConfigurations = 2000;
constexpr std::size_t kConfigurationBytes = 55000;

// A head of about 56 KB (within the portal's 64 KiB), in lines of 8,000
// bytes, declaring a 65,536-byte body, and all of that body but its last
// byte: the most a connection may hold outside the body budget.
std::string held_head_and_body() {
  std::string text = "POST /api/evidence HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n";
  for (int i = 0; i < 7; ++i) {
    text += "X-Fill-" + std::to_string(i) + ": " + std::string(8000, 'f') + "\r\n";
  }
  return text + "\r\n" + std::string(65535, 'a');
}

struct Scenario {
  const char* name;
  const char* what;
  // The attackers (none: the configurations are served).
  std::optional<DripAttack> attack = {};
  std::optional<tandrel::bench::CertificateKey> portal_key = {};  // none: plain HTTP
  double peak_target_mib = 0;                                     // above idle; 0: none
  double after_target_mib = 32;                                   // above idle, 5 s after
};

std::string target_text(const Scenario& scenario) {
  std::string text;
  if (scenario.peak_target_mib > 0) {
    text = "peak at most idle + " + std::to_string(static_cast<int>(scenario.peak_target_mib)) +
           " MiB, ";
  }
  return text + "5 s after at most idle + " +
         std::to_string(static_cast<int>(scenario.after_target_mib)) + " MiB";
}

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {.name = "held_heads",
       .what = "130 addresses x 8 connections each send a ~56 KB head and 65,535 of a declared "
               "65,536-byte body and hold, reconnecting within 10 ms of a close",
       .attack = DripAttack{.addresses = 130,
                            .opening = held_head_and_body(),
                            .check = std::chrono::milliseconds(10)},
       .peak_target_mib = 128},
      {.name = "tls_hellos",
       .what = "250 addresses x 8 connections drip TLS ClientHellos a byte a second (HTTPS, EC)",
       .attack = DripAttack{.addresses = 250, .drip = tandrel::bench::client_hello()},
       .portal_key = tandrel::bench::CertificateKey::ec_p256},
      {.name = "configurations",
       .what = "2,000 configurations of ~55 KB each, each served once, then their files deleted"},
  };
  return all;
}

std::string organisation(int i) {
  return "org" + std::to_string(i);
}

void write_configurations(const PortalProcess& portal) {
  for (int i = 0; i < kConfigurations; ++i) {
    std::ofstream(portal.config_dir() / (organisation(i) + ".json"))
        << R"({"payload":")" << std::string(kConfigurationBytes, 'c') << R"("})";
  }
}

// Each configuration asked for by 4 clients side by side, each until it is
// answered in full (a connection the portal closed at once, its cap of 8 a
// client address still counting one just ended, is made again), until all
// are served or `end`; returns those served.
long serve_configurations(const PortalProcess& portal, Clock::time_point end) {
  std::atomic<int> next = 0;
  std::atomic<long> served = 0;
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", portal.port());
      client.set_read_timeout(15, 0);
      for (int i; (i = next++) < kConfigurations;) {
        while (Clock::now() < end) {
          const auto res = client.Get("/api/config/" + organisation(i));
          if (res && res->status == 200 && res->body.size() > kConfigurationBytes) {
            ++served;
            break;
          }
          std::this_thread::sleep_for(10ms);
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  return served;
}

// A check-in and a configuration GET, so that idle is of a portal that has
// answered.
bool warm_up(const PortalProcess& portal, bool over_tls) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (over_tls) {
    auto tls = std::make_unique<httplib::SSLClient>("127.0.0.1", portal.port());
    tls->enable_server_certificate_verification(false);
    client = std::move(tls);
  } else {
    client = std::make_unique<httplib::ClientImpl>("127.0.0.1", portal.port());
  }
  const auto checkin = client->Post("/api/checkin", tandrel::bench::kCheckin, "application/json");
  const auto config = client->Get("/api/config/acme");
  return checkin && checkin->status == 204 && config && config->status == 200;
}

void BM_FrontMemory(benchmark::State& state, const Scenario& scenario) {
  const std::size_t attackers = scenario.attack ? scenario.attack->connections() : 0;
  if (!tandrel::bench::raise_descriptor_limit(attackers * 2 + 200)) {
    state.SkipWithError("too few file descriptors for the attackers and the portal");
    return;
  }
  const fs::path certs = tandrel::bench::make_temp_folder("tandrel-portal-certs");
  std::vector<std::string> tls;
  if (scenario.portal_key) {
    const auto made = tandrel::bench::write_self_signed_certificate(certs, *scenario.portal_key);
    tls = {made.cert, made.key};
  }
  PortalProcess portal(tls);
  for (auto _ : state) {
    if (!warm_up(portal, scenario.portal_key.has_value())) {
      state.SkipWithError("the portal did not answer a check-in and a configuration GET");
      break;
    }
    if (!scenario.attack) write_configurations(portal);
    std::this_thread::sleep_for(1s);
    const long idle = portal.status_kib("VmRSS");
    tandrel::bench::PeakSampler sampler(portal);
    const auto end = Clock::now() + tandrel::bench::scenario_time();
    if (scenario.attack) {
      state.counters["attacker_reconnects"] =
          static_cast<double>(tandrel::bench::drip_attack(*scenario.attack, portal.port(), end));
    } else {
      state.counters["served"] = static_cast<double>(serve_configurations(portal, end));
      for (int i = 0; i < kConfigurations; ++i) {
        fs::remove(portal.config_dir() / (organisation(i) + ".json"));
      }
    }
    const long peak = sampler.stop();
    std::this_thread::sleep_for(5s);
    const long after = portal.status_kib("VmRSS");
    const double growth_mib = static_cast<double>(peak - idle) / 1024;
    const double kept_mib = static_cast<double>(after - idle) / 1024;
    state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
    state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
    state.counters["growth_MiB"] = growth_mib;
    state.counters["after_MiB"] = static_cast<double>(after) / 1024;
    state.counters["kept_MiB"] = kept_mib;
    const bool missed = (scenario.peak_target_mib > 0 && growth_mib > scenario.peak_target_mib) ||
                        kept_mib > scenario.after_target_mib;
    if (missed) state.SetLabel("misses its target (" + target_text(scenario) + ")");
  }
  std::error_code ec;
  fs::remove_all(certs, ec);
}

}  // namespace

int main(int argc, char** argv) {
  const auto& all = scenarios();
  for (const Scenario& scenario : all) {
    benchmark::RegisterBenchmark((std::string("BM_FrontMemory/") + scenario.name).c_str(),
                                 BM_FrontMemory, scenario)
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  const long seconds = tandrel::bench::scenario_time().count();
  const auto count = static_cast<long>(all.size());
  std::printf(
      "portal_front_memory: %ld scenarios, each a load of up to %ld s (TANDREL_BENCH_SECONDS) "
      "and 5 s after it, about %ld minutes in all with the portal's starts (fewer with "
      "--benchmark_filter). One line per scenario; its counters:\n"
      "  idle_MiB, peak_MiB, after_MiB  the portal's resident memory: idle, at the load's peak, "
      "5 s after the load ended\n"
      "  growth_MiB, kept_MiB  the peak and the figure 5 s after, above idle\n"
      "  attacker_reconnects  the attackers' new connections after the portal closed theirs; "
      "served  configurations answered in full\n"
      "A line that misses its target says so at its end. The scenarios and their targets:\n",
      count, seconds, (count * (seconds + 10) + 59) / 60);
  for (const Scenario& scenario : all) {
    std::printf("  %-16s %s\n  %-16s target: %s\n", scenario.name, scenario.what, "",
                target_text(scenario).c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
