// Many devices at once over HTTPS, each request on a new TLS connection, as
// devices make them: every one is answered, and a stop in the middle of
// such a load ends promptly. Also run under ThreadSanitizer (scripts/test):
// the front threads, the workers and the stop meet here most.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "running_portal.hpp"
#include "support/test_tls.hpp"

namespace tandrel::portal {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::options_in;
using test_support::RunningPortal;

std::string checkin_of(const std::string& enrolment) {
  return R"({"enrolment_id":")" + enrolment +
         R"(","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";
}

// One request on a new TLS connection: its status, -1 when none came.
int one_request(int port, const test::TestTls& tls, bool checkin, const std::string& enrolment) {
  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(tls.ca_file.c_str());
  client.enable_server_certificate_verification(true);
  client.set_keep_alive(false);
  client.set_connection_timeout(10s);
  client.set_read_timeout(10s);
  auto res = checkin ? client.Post("/api/checkin", checkin_of(enrolment), "application/json")
                     : client.Get("/api/config/acme");
  return res ? res->status : -1;
}

ServeOptions tls_options(const std::filesystem::path& dir, const test::TestTls& tls) {
  ServeOptions options = options_in(dir);
  options.tls_cert = tls.server_cert;
  options.tls_key = tls.server_key;
  // Every client comes from 127.0.0.1.
  options.limits.per_address = 0;
  // A configuration of some size, so answers are written in several parts.
  test::write_file(options.data_dir / "config" / "acme.json",
                   R"({"payload":")" + std::string(200 * 1024, 'x') + R"("})");
  return options;
}

TEST(PortalHttps, ManyDevicesEachOnANewConnectionAreAllAnswered) {
  test::TempDir dir;
  const test::TestTls tls = test::make_test_tls(dir.path() / "tls");
  ASSERT_FALSE(tls.ca_file.empty());
  RunningPortal portal(tls_options(dir.path(), tls));
  constexpr int kClients = 24;
  constexpr int kEach = 12;
  std::atomic<int> failed = 0;
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        const bool checkin = (i + n) % 2 == 0;
        const int status = one_request(portal.port(), tls, checkin, "td_" + std::to_string(i));
        if (status == (checkin ? 204 : 200)) {
          ++answered;
        } else {
          ++failed;
          ADD_FAILURE() << "client " << i << " request " << n << ": " << status;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(answered, kClients * kEach);
}

// Devices keep coming while the portal is stopped: the stop ends within its
// grace, with no client left hanging.
TEST(PortalHttps, AStopUnderLoadEndsPromptly) {
  test::TempDir dir;
  const test::TestTls tls = test::make_test_tls(dir.path() / "tls");
  ASSERT_FALSE(tls.ca_file.empty());
  RunningPortal portal(tls_options(dir.path(), tls));
  const int port = portal.port();
  std::atomic<bool> done = false;
  std::atomic<int> answered = 0;
  std::vector<std::thread> clients;
  for (int i = 0; i < 24; ++i) {
    clients.emplace_back([&, i] {
      for (int n = 0; !done; ++n) {
        if (one_request(port, tls, n % 2 == 0, "td_" + std::to_string(i)) > 0) ++answered;
      }
    });
  }
  const auto loaded_by = Clock::now() + 20s;
  while (answered < 48 && Clock::now() < loaded_by) std::this_thread::sleep_for(5ms);
  EXPECT_GE(answered, 48);
  const auto start = Clock::now();
  portal.stop();
  const auto took = Clock::now() - start;
  done = true;
  for (auto& t : clients) t.join();
  EXPECT_LT(took, 2s);
  // A client still waiting on a connection the stop left open would wait
  // out its 10 s read time-out.
  EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace tandrel::portal
