// Check-ins and evidence uploads that one tandrel-portal process takes on
// loopback: each request on a new connection, as devices make them, with
// the evidence signature verified and every upload stored in SQLite. The
// items-per-second figure divided into 900 seconds (one check-in and one
// evidence report per device every 15 minutes) is how many devices one
// portal serves.

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"
#include "crypto/sodium.hpp"
#include "json/json.hpp"
#include "portal/portal_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tandrel;

// One portal for the whole run, on a free port in a temporary folder.
class BenchPortal {
 public:
  BenchPortal() {
    if (!crypto::ensure_ready()) std::abort();
    std::string templ = (fs::temp_directory_path() / "tandrel-portal-bench-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) std::abort();
    dir_ = templ;
    fs::create_directories(dir_ / "config");
    std::FILE* envelope = std::fopen((dir_ / "config" / "acme.json").c_str(), "w");
    std::fputs(R"({"payload":"{\"version\":1}","signature":""})", envelope);
    std::fclose(envelope);
    log_ = std::fopen("/dev/null", "w");
    portal::ServeOptions options;
    options.data_dir = dir_;
    options.port = 0;
    auto started = portal::PortalServer::start(options, log_);
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().message().c_str());
      std::abort();
    }
    server_ = std::move(*started);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~BenchPortal() {
    server_->stop();
    thread_.join();
    server_.reset();
    std::fclose(log_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  int port() const { return server_->port(); }

 private:
  fs::path dir_;
  std::FILE* log_;
  std::unique_ptr<portal::PortalServer> server_;
  std::thread thread_;
};

BenchPortal& bench_portal() {
  static BenchPortal portal;
  return portal;
}

std::atomic<int> next_device{0};

std::string device_id() {
  return "td_bench" + std::to_string(next_device++);
}

// A report like the agent's: five posture readings, one attestation, one
// notice receipt; signed by a key of this device.
std::string evidence_envelope(const std::string& enrolment) {
  std::string report =
      R"({"enrolment_id":")" + enrolment +
      R"(","org_id":"acme","agent_version":"0.1.0","sent_at":"2026-12-17T01:00:00Z","posture":[)";
  const char* names[] = {"disk_encryption_on", "firewall_enabled", "antivirus_present",
                         "os_patch_current", "screen_lock_enabled"};
  for (int i = 0; i < 5; ++i) {
    if (i) report += ',';
    report +=
        R"({"name":")" + std::string(names[i]) +
        R"(","status":"ok","detail":"checked by the bench","read_at":"2026-12-17T01:00:00Z"})";
  }
  report +=
      R"(],"attestations":[{"id":"aup","acknowledged":true,"acknowledged_at":"2026-12-01T09:00:00Z"}],)"
      R"("comms_receipts":[{"message_id":"welcome","read_at":"2026-12-01T09:00:00Z","acknowledged":true}],)"
      R"("offboarding":null})";
  std::array<std::uint8_t, 32> seed{};
  if (!crypto::random_bytes(seed)) std::abort();
  auto key = crypto::Ed25519KeyPair::from_seed(seed);
  if (!key) std::abort();
  return R"({"algorithm":"ed25519","pubkey":)" +
         json::quoted(crypto::base64_encode(key->public_key())) + R"(,"payload":)" +
         json::quoted(report) + R"(,"signature":)" +
         json::quoted(crypto::base64_encode(key->sign(report))) + "}";
}

void post_each_iteration(benchmark::State& state, const std::string& path,
                         const std::string& body) {
  httplib::Client client("127.0.0.1", bench_portal().port());
  for (auto _ : state) {
    auto res = client.Post(path, body, "application/json");
    if (!res || res->status != 204) {
      state.SkipWithError("the portal refused an upload");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Checkin(benchmark::State& state) {
  const std::string body = R"({"enrolment_id":")" + device_id() +
                           R"(","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";
  post_each_iteration(state, "/api/checkin", body);
}
BENCHMARK(BM_Checkin)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_Evidence(benchmark::State& state) {
  post_each_iteration(state, "/api/evidence", evidence_envelope(device_id()));
}
BENCHMARK(BM_Evidence)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
