// HTTPS requests that one portal answers on loopback, each on a new TLS
// connection with a full handshake (as devices make them), side by side
// with a floor: the HTTP library's own TLS server with 32 threads, each
// doing its connections' handshakes, answering the same calls trivially
// (bench/portal_floor.hpp). Both serve the same self-signed certificate,
// made at start, once with an EC P-256 key and once with an RSA-2048 key.
// The calls: a GET of the organisation's configuration (a signed envelope
// of 2 KiB, which the portal reads from its file and the floor from
// memory) and a check-in (which the portal stores and the floor does not).
//
// At the end the portal's time per request is printed as a multiple of the
// floor's, from the median of the repetitions, with the failed requests of
// all repetitions; the target is at most 1.3x and none failed.
//
// The portal here allows 64 connections per client address, since all the
// clients come from 127.0.0.1.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/sodium.hpp"
#include "floor_ratio_reporter.hpp"
#include "in_process_portal.hpp"
#include "portal/service/portal_server.hpp"
#include "portal_floor.hpp"
#include "self_signed_certificate.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tandrel;
using bench::CertificateKey;

constexpr int kClientCounts[] = {1, 4, 24};
constexpr CertificateKey kKeys[] = {CertificateKey::ec_p256, CertificateKey::rsa_2048};
constexpr int kRepetitions = 3;

// Requests each client makes in one repetition: about the same total work
// whatever the count of clients, and enough to fill every client's time.
int requests_per_client(int clients) {
  return clients == 1 ? 400 : clients == 4 ? 200 : 60;
}

const std::string kCheckin =
    R"({"enrolment_id":"td_bench","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";

// A configuration envelope of about 2 KiB, the size of a small real one;
// neither server checks its signature.
std::string envelope() {
  std::string payload = R"({\"version\":1,\"blocked_domains\":[)";
  for (int i = 0; i < 60; ++i) {
    if (i) payload += ',';
    payload += R"(\"blocked-)" + std::to_string(i) + R"(.example\")";
  }
  payload += "]}";
  return R"({"payload":")" + payload + R"(","signature":")" + std::string(88, 'A') + R"("})";
}

// One portal and one floor serving one certificate, on free ports.
class TlsServers {
 public:
  TlsServers(const fs::path& dir, CertificateKey kind) {
    const bench::CertificateFiles files = bench::write_self_signed_certificate(dir, kind);
    const fs::path data = dir / key_name(kind);
    fs::create_directories(data / "config");
    std::ofstream(data / "config" / "acme.json") << envelope();
    portal::ServeOptions options;
    options.data_dir = data;
    options.tls_cert = files.cert;
    options.tls_key = files.key;
    portal_ = std::make_unique<bench::InProcessPortal>(options);
    floor_ = std::make_unique<bench::TlsFloorServer>(files.cert, files.key, envelope());
  }
  ~TlsServers() {
    floor_.reset();
    portal_.reset();
  }
  TlsServers(const TlsServers&) = delete;
  TlsServers& operator=(const TlsServers&) = delete;

  int portal_port() const { return portal_->port(); }
  int floor_port() const { return floor_->port(); }

 private:
  std::unique_ptr<bench::InProcessPortal> portal_;
  std::unique_ptr<bench::TlsFloorServer> floor_;
};

// The servers of every key kind, made on first use in a temporary folder.
class AllServers {
 public:
  AllServers() {
    if (!crypto::ensure_ready()) std::abort();
    dir_ = bench::make_temp_folder("tandrel-portal-https");
    for (const CertificateKey kind : kKeys) {
      servers_.emplace(kind, std::make_unique<TlsServers>(dir_, kind));
    }
  }
  ~AllServers() {
    servers_.clear();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const TlsServers& of(CertificateKey kind) const { return *servers_.at(kind); }

 private:
  fs::path dir_;
  std::map<CertificateKey, std::unique_ptr<TlsServers>> servers_;
};

const AllServers& servers() {
  static AllServers s;
  return s;
}

enum class Call { config, checkin };
enum class Target { portal, floor };

// One request per iteration, each on a new connection (the client keeps
// none alive). A failed request is counted, and the first client's first
// failure's reason printed, rather than ending the run: a run that ends in an error cannot
// be set beside the others.
void requests(benchmark::State& state, CertificateKey kind, Call call, Target target) {
  const TlsServers& s = servers().of(kind);
  httplib::SSLClient client("127.0.0.1",
                            target == Target::portal ? s.portal_port() : s.floor_port());
  client.enable_server_certificate_verification(false);
  // A third of the agent's own time-out, so that a portal that hangs
  // still lets the run end in minutes.
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  client.set_write_timeout(5, 0);
  const int expected = call == Call::config ? 200 : 204;
  std::int64_t failed = 0;
  for (auto _ : state) {
    auto res = call == Call::config ? client.Get("/api/config/acme")
                                    : client.Post("/api/checkin", kCheckin, "application/json");
    if (!res || res->status != expected) {
      if (failed++ == 0 && state.thread_index() == 0) {
        std::fprintf(stderr, "%s %s: %s\n", target == Target::portal ? "portal" : "floor",
                     call == Call::config ? "config" : "checkin",
                     res ? ("answered " + std::to_string(res->status)).c_str()
                         : httplib::to_string(res.error()).c_str());
      }
    }
  }
  state.SetItemsProcessed(state.iterations() - failed);
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed));
}

// The portal's time per request as a multiple of the floor's, with the
// failures of all repetitions.
void print_ratios(const bench::FloorRatioReporter& reporter) {
  std::printf(
      "\nportal time per HTTPS request (new connection each) as a multiple of the floor's "
      "(median; target at most 1.3x, none failed):\n");
  for (const CertificateKey kind : kKeys) {
    for (const char* call : {"config", "checkin"}) {
      for (const int clients : kClientCounts) {
        const std::string name = std::string(key_name(kind)) + "/" + call;
        const auto portal = reporter.per_second(name + "/portal", clients);
        const auto floor = reporter.per_second(name + "/floor", clients);
        if (!portal || !floor) continue;
        const double ratio = *floor / *portal;
        const double portal_failed = reporter.failed(name + "/portal", clients);
        const double floor_failed = reporter.failed(name + "/floor", clients);
        std::printf(
            "  %-8s %-7s %2d clients: portal %6.0f/s, floor %6.0f/s, %.2fx; failed: portal "
            "%.0f, floor %.0f%s\n",
            key_name(kind), call, clients, *portal, *floor, ratio, portal_failed, floor_failed,
            ratio > 1.3 || portal_failed > 0 ? "  MISSES ITS TARGET" : "");
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::printf(
      "portal_https: about 2 minutes (more when requests fail: each waits up to 5 s). For each key "
      "(ec_p256, rsa_2048), call (config: GET the "
      "configuration; checkin: POST a check-in) and count of clients (1, 4, 24), the floor and "
      "then the portal answer %d rounds of HTTPS requests, each on a new connection. A line "
      "KEY/CALL/SERVER/threads:N_median gives requests a second (items_per_second) and failed "
      "requests; the table at the end gives the portal's time per request as a multiple of the "
      "floor's.\n\n",
      kRepetitions);
  std::fflush(stdout);
  // Floor and portal one after the other for each case, so that both meet
  // the same machine.
  for (const CertificateKey kind : kKeys) {
    for (const auto& [call_name, call] :
         {std::pair{"config", Call::config}, {"checkin", Call::checkin}}) {
      for (const int clients : kClientCounts) {
        for (const auto& [name, target] :
             {std::pair{"floor", Target::floor}, {"portal", Target::portal}}) {
          const std::string title = std::string(key_name(kind)) + "/" + call_name + "/" + name;
          benchmark::RegisterBenchmark(title.c_str(), requests, kind, call, target)
              ->Threads(clients)
              ->Iterations(requests_per_client(clients))
              ->Repetitions(kRepetitions)
              ->ReportAggregatesOnly(true)
              ->UseRealTime();
        }
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  bench::FloorRatioReporter reporter(kRepetitions);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
