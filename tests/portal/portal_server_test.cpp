// The portal server's connection handling: HTTPS with the organisation's
// certificate, and clients that are slow on purpose, which must be cut off
// at the connection's deadline instead of holding a worker.

#include "portal/service/portal_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "database_write_lock.hpp"
#include "portal/store/portal_db.hpp"
#include "running_portal.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"
#include "support/test_tls.hpp"

namespace tandrel::portal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using ::tandrel::test::RawConnection;
using test_support::options_in;
using test_support::RunningPortal;

TEST(PortalServer, ServesOverTlsWithTheGivenCertificate) {
  test::TempDir dir;
  const test::TestTls tls = test::make_test_tls(dir.path() / "tls");
  ServeOptions options = options_in(dir.path());
  options.tls_cert = tls.server_cert;
  options.tls_key = tls.server_key;
  RunningPortal portal(options);
  ASSERT_EQ(portal.url(), "https://127.0.0.1:" + std::to_string(portal.port()));

  httplib::SSLClient client("127.0.0.1", portal.port());
  client.set_ca_cert_path(tls.ca_file.c_str());
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/api/config/acme");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"payload":"{}"})");

  // Plain HTTP to the TLS port gets nothing served.
  httplib::Client plain("127.0.0.1", portal.port());
  plain.set_read_timeout(2, 0);
  auto refused = plain.Get("/api/config/acme");
  EXPECT_TRUE(!refused || refused->status != 200);
}

// A start refused for its TLS files names the file at fault, not only an
// OpenSSL code.
TEST(PortalServer, RefusesTlsFilesThatCannotServeNamingTheFile) {
  test::TempDir dir;
  const test::TestTls tls = test::make_test_tls(dir.path() / "tls");
  const test::TestTls other = test::make_test_tls(dir.path() / "other");
  const std::filesystem::path missing = dir.path() / "missing.pem";
  struct Case {
    const char* name;
    std::filesystem::path cert, key;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"a certificate, not the key", tls.server_cert, tls.ca_file,
       tls.ca_file.string() + " holds no PEM private key"},
      {"swapped", tls.server_key, tls.server_cert, "look swapped"},
      {"a key that belongs to another certificate", tls.server_cert, other.server_key,
       "the key " + other.server_key.string() + " does not belong to the certificate"},
      {"a certificate that cannot be read", missing, tls.server_key,
       "cannot read the TLS certificate " + missing.string()},
      {"a key that cannot be read", tls.server_cert, missing,
       "cannot read the TLS key " + missing.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServeOptions options = options_in(dir.path());
    options.tls_cert = c.cert;
    options.tls_key = c.key;
    auto started = PortalServer::start(options, stderr);
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().message().find(c.says), std::string::npos)
        << started.error().message();
  }
}

// Silent, dripping, and half-finished clients are all cut off at the
// deadline, and the portal keeps answering others meanwhile.
TEST(PortalServer, SlowClientsAreCutOffAtTheDeadline) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.deadline = 600ms;
  options.limits.idle = 300ms;
  options.limits.workers = 2;
  RunningPortal portal(options);

  struct Case {
    const char* name;
    std::chrono::milliseconds drip;  // 0: never sends
    std::string request;
  };
  const std::vector<Case> cases = {
      {"silent", 0ms, ""},
      {"dripping headers", 100ms,
       "GET /api/config/acme HTTP/1.1\r\nHost: x\r\nX-Pad: aaaaaaaaaaaaa"},
      {"dripping body", 100ms,
       "POST /api/checkin HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n{{{{{{{{{{{{{{{{{{"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two at once: every worker is taken.
    RawConnection first(portal.port());
    RawConnection second(portal.port());
    RawConnection* const both[] = {&first, &second};
    const auto start = Clock::now();
    std::atomic<bool> done = false;
    std::thread drip([&] {
      for (std::size_t i = 0; !done && c.drip.count() > 0 && i < c.request.size(); ++i) {
        for (RawConnection* conn : both) (void)conn->send_text(c.request.substr(i, 1));
        std::this_thread::sleep_for(c.drip);
      }
    });
    for (RawConnection* conn : both) {
      conn->receive_all(3s);
      EXPECT_TRUE(conn->closed());
    }
    EXPECT_LT(Clock::now() - start, 2s);
    done = true;
    drip.join();
  }

  httplib::Client client("127.0.0.1", portal.port());
  auto res = client.Get("/api/config/acme");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

long own_peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A fast client's request line or header that never ends is cut off at the
// head's cap, well within the deadline, instead of being held whole: the
// connection closes, peak memory stays flat, and others are still served.
TEST(PortalServer, AnEndlessRequestHeadIsCutOff) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.deadline = 60s;  // long enough for all of it to be read without the cap
  RunningPortal portal(options);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"request line", "GET /"},
      {"header", "GET /api/config/acme HTTP/1.1\r\nHost: x\r\nX-Pad: "},
  };
  const std::string chunk(std::size_t{1} << 20, 'a');
  constexpr int kSendMiB = 16;
  std::ofstream("/proc/self/clear_refs") << "5";  // peak memory back to the present figure
  const long before = own_peak_kib();
  ASSERT_GT(before, 0);
  for (const auto& [name, start] : cases) {
    SCOPED_TRACE(name);
    RawConnection flood(portal.port());
    int sent_mib = -1;
    bool open = flood.send_text(start);
    while (open && ++sent_mib < kSendMiB) open = flood.send_text(chunk);
    EXPECT_LT(sent_mib, kSendMiB);
  }
  const long after = own_peak_kib();
  ::testing::Test::RecordProperty("peak_growth_kib", std::to_string(after - before));
  EXPECT_LT(after - before, 8 * 1024) << "peak " << before << " KiB, then " << after << " KiB";

  httplib::Client client("127.0.0.1", portal.port());
  auto res = client.Get("/api/config/acme");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

// Another process holds a write on the database, and the only worker waits
// on it with one check-in: a device's configuration is still answered at
// once, and a second check-in, which no worker could take within the
// bound, is told to come back.
TEST(PortalServer, ConfigurationsAreAnsweredWhileUploadsWaitOnTheDatabase) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.workers = 1;
  RunningPortal portal(options);
  ASSERT_EQ(portal.post("/api/checkin", R"({"enrolment_id":"td_first","org_id":"acme",)"
                                        R"("agent_version":"0.1.0","platform":"macos"})"),
            204);
  std::optional<test_support::DatabaseWriteLock> lock(std::in_place,
                                                      options.data_dir / PortalDb::kFileName);
  ASSERT_TRUE(lock->held());

  struct Reply {
    int status = -1;
    std::string retry_after;
  };
  const auto upload = [&](const std::string& enrolment) {
    return std::async(std::launch::async, [&, enrolment] {
      httplib::Client client("127.0.0.1", portal.port());
      client.set_read_timeout(20s);
      auto res = client.Post("/api/checkin",
                             R"({"enrolment_id":")" + enrolment +
                                 R"(","org_id":"acme","agent_version":"0.1.0","platform":"macos"})",
                             "application/json");
      return res ? Reply{res->status, res->get_header_value("Retry-After")} : Reply{};
    });
  };
  auto one = upload("td_one");
  auto two = upload("td_two");
  // Whichever came second waits past the bound behind the other: that
  // answer means the worker is held now.
  std::future<Reply>* waited = nullptr;
  while (!waited) {
    for (auto* f : {&one, &two}) {
      if (!waited && f->wait_for(10ms) == std::future_status::ready) waited = f;
    }
  }
  const Reply told = waited->get();
  EXPECT_EQ(told.status, 503);
  EXPECT_EQ(told.retry_after, "2");
  std::future<Reply>& held = waited == &one ? two : one;

  EXPECT_EQ(portal.get("/api/config/acme"), 200);
  EXPECT_NE(held.wait_for(0s), std::future_status::ready);
  lock.reset();
  EXPECT_NE(held.get().status, -1);
  const std::string log = portal.stop();
  EXPECT_NE(log.find(" 127.0.0.1 - - 503 waited 2000 ms for a worker\n"), std::string::npos) << log;
}

TEST(PortalServer, OnlyPlainOrganisationNamesMapToFiles) {
  const std::filesystem::path data = "/srv/portal";
  EXPECT_EQ(config_path(data, "acme-2.eu_x"), data / "config" / "acme-2.eu_x.json");
  for (const std::string& id :
       std::vector<std::string>{"", ".hidden", "..", "../x", "a/b", "a\\b", "a b", "a%2Fb",
                                "caf\xc3\xa9", std::string(129, 'a'), std::string("a\0b", 3)}) {
    EXPECT_FALSE(config_path(data, id)) << id;
  }
}

}  // namespace
}  // namespace tandrel::portal
