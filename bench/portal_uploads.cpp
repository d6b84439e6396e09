// Check-ins and evidence uploads that one portal takes on loopback, side by
// side with a floor server on the same HTTP library (bench/portal_floor.hpp)
// that only stores each body: each request on a new connection, as devices
// make them, with the evidence signature verified and every upload stored
// in SQLite. Every evidence upload is a report of its own (a device's key,
// a counter in its report), so none is a replay of another.
//
// An evidence upload is answered only once its commit is synced to disk,
// by the portal and by the floor alike (which syncs each INSERT); check-ins
// are synced by neither.
//
// The items-per-second figure divided into 900 seconds (one check-in and
// one evidence report per device every 15 minutes) is how many devices one
// portal serves. At the end, the portal's time per upload is printed as a
// multiple of the floor's, from the median of the repetitions.
//
// The portal here allows 64 connections per client address, since all the
// clients come from 127.0.0.1.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"
#include "crypto/sodium.hpp"
#include "floor_ratio_reporter.hpp"
#include "in_process_portal.hpp"
#include "json/json.hpp"
#include "portal/service/portal_server.hpp"
#include "portal_floor.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tandrel;

constexpr int kUploadsPerClient = 2000;
constexpr int kClientCounts[] = {1, 4, 16};

// One portal and one floor for the whole run, on free ports in a
// temporary folder.
class BenchServers {
 public:
  BenchServers() {
    if (!crypto::ensure_ready()) std::abort();
    dir_ = bench::make_temp_folder("tandrel-portal-bench");
    fs::create_directories(dir_ / "portal" / "config");
    std::FILE* envelope = std::fopen((dir_ / "portal" / "config" / "acme.json").c_str(), "w");
    std::fputs(R"({"payload":"{\"version\":1}","signature":""})", envelope);
    std::fclose(envelope);
    portal::ServeOptions options;
    options.data_dir = dir_ / "portal";
    portal_ = std::make_unique<bench::InProcessPortal>(options);
    floor_ = std::make_unique<bench::FloorServer>(dir_, options.limits.workers);
  }
  ~BenchServers() {
    floor_.reset();
    portal_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int portal_port() const { return portal_->port(); }
  int floor_port() const { return floor_->port(); }

 private:
  fs::path dir_;
  std::unique_ptr<bench::InProcessPortal> portal_;
  std::unique_ptr<bench::FloorServer> floor_;
};

BenchServers& servers() {
  static BenchServers s;
  return s;
}

std::atomic<int> next_device{0};

std::string device_id() {
  return "td_bench" + std::to_string(next_device++);
}

// A report like the agent's: five posture readings, one attestation, one
// notice receipt; `n` makes each of a device's reports its own.
std::string report(const std::string& enrolment, int n) {
  std::string text =
      R"({"enrolment_id":")" + enrolment +
      R"(","org_id":"acme","agent_version":"0.1.0","sent_at":"2026-12-17T01:00:00Z","sequence":)" +
      std::to_string(n) + R"(,"posture":[)";
  const char* names[] = {"disk_encryption_on", "firewall_enabled", "antivirus_present",
                         "os_patch_current", "screen_lock_enabled"};
  for (int i = 0; i < 5; ++i) {
    if (i) text += ',';
    text += R"({"name":")" + std::string(names[i]) +
            R"(","status":"ok","detail":"checked by the bench","read_at":"2026-12-17T01:00:00Z"})";
  }
  text +=
      R"(],"attestations":[{"id":"aup","acknowledged":true,"acknowledged_at":"2026-12-01T09:00:00Z"}],)"
      R"("comms_receipts":[{"message_id":"welcome","read_at":"2026-12-01T09:00:00Z","acknowledged":true}],)"
      R"("offboarding":null})";
  return text;
}

// `count` distinct reports of one new device, each signed by its key.
std::vector<std::string> evidence_envelopes(int count) {
  std::array<std::uint8_t, 32> seed{};
  if (!crypto::random_bytes(seed)) std::abort();
  auto key = crypto::Ed25519KeyPair::from_seed(seed);
  if (!key) std::abort();
  const std::string pubkey = json::quoted(crypto::base64_encode(key->public_key()));
  const std::string enrolment = device_id();
  std::vector<std::string> envelopes;
  envelopes.reserve(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    const std::string text = report(enrolment, n);
    envelopes.push_back(R"({"algorithm":"ed25519","pubkey":)" + pubkey + R"(,"payload":)" +
                        json::quoted(text) + R"(,"signature":)" +
                        json::quoted(crypto::base64_encode(key->sign(text))) + "}");
  }
  return envelopes;
}

enum class Target { portal, floor };

int port_of(Target target) {
  return target == Target::portal ? servers().portal_port() : servers().floor_port();
}

// Why an upload failed, in words: the HTTP library names its errors in one
// word ("Read"), which says little on its own.
std::string failure(const httplib::Result& res) {
  if (res) return "answered " + std::to_string(res->status);
  std::string text = httplib::to_string(res.error());
  if (res.error() == httplib::Error::Read) {
    text +=
        " (no answer: the connection closed, or nothing came within the client's 5 s read "
        "time-out, as when a synced commit waits on a disk busy with other writes)";
  }
  return text;
}

// Posts bodies[i % size] on iteration i. An upload that fails is counted
// in `failed` and left out of the items per second, and the first one's
// reason printed, rather than ending the run: a run that ends in an error
// cannot be set beside the others.
void post_each_iteration(benchmark::State& state, Target target, const std::string& path,
                         const std::vector<std::string>& bodies) {
  httplib::Client client("127.0.0.1", port_of(target));
  std::size_t i = 0;
  std::int64_t failed = 0;
  for (auto _ : state) {
    auto res = client.Post(path, bodies[i++ % bodies.size()], "application/json");
    if (!res || res->status != 204) {
      if (failed++ == 0) {
        std::fprintf(stderr,
                     "%s %s: an upload failed: %s; this run's \"failed\" column counts such "
                     "uploads\n",
                     target == Target::portal ? "portal" : "floor", path.c_str(),
                     failure(res).c_str());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() - failed);
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
}

void checkins(benchmark::State& state, Target target) {
  const std::string body = R"({"enrolment_id":")" + device_id() +
                           R"(","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";
  post_each_iteration(state, target, "/api/checkin", {body});
}

void evidence(benchmark::State& state, Target target) {
  // Made before the clock starts, which it does once every client is ready.
  post_each_iteration(state, target, "/api/evidence",
                      evidence_envelopes(static_cast<int>(state.max_iterations)));
}

constexpr int kRepetitions = 5;

// The portal's time per upload as a multiple of the floor's.
void print_ratios(const tandrel::bench::FloorRatioReporter& reporter) {
  std::printf("\nportal time per upload as a multiple of the floor's (median):\n");
  for (const char* kind : {"checkin", "evidence"}) {
    for (const int clients : kClientCounts) {
      const auto portal = reporter.per_second(std::string(kind) + "/portal", clients);
      const auto floor = reporter.per_second(std::string(kind) + "/floor", clients);
      if (!portal || !floor) continue;
      std::printf("  %-8s %2d clients: portal %8.0f/s, floor %8.0f/s, %.2fx\n", kind, clients,
                  *portal, *floor, *floor / *portal);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "portal_uploads: about 3 to 8 minutes (the evidence syncs weigh most). For each kind "
      "(checkin, evidence) and count of clients (1, 4, 16), the floor and then the portal take "
      "5 rounds of %d uploads per client, each on a new connection. A line "
      "KIND/SERVER/threads:N_median gives uploads a second (items_per_second) and failed "
      "uploads; the table at the end gives the portal's time per upload as a multiple of the "
      "floor's (target: at most 1.3x).\n\n",
      kUploadsPerClient);
  std::fflush(stdout);
  // Floor and portal one after the other for each count of clients, so
  // that both meet the same machine.
  for (const auto& [kind, run] : {std::pair{"checkin", &checkins}, {"evidence", &evidence}}) {
    for (const int clients : kClientCounts) {
      for (const auto& [name, target] :
           {std::pair{"floor", Target::floor}, {"portal", Target::portal}}) {
        benchmark::RegisterBenchmark((std::string(kind) + "/" + name).c_str(), run, target)
            ->Threads(clients)
            ->Iterations(kUploadsPerClient)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->UseRealTime();
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  tandrel::bench::FloorRatioReporter reporter(kRepetitions);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
