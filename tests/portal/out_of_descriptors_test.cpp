// A portal out of file descriptors never tells a device that its
// organisation is unknown: it could not look, and says so with 503 (or
// closes). `serve` fits its connection queue to the descriptors it has.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "portal_process.hpp"
#include "running_portal.hpp"
#include "signed_evidence.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::PortalProcess;
using test_support::ProcessStart;
using test_support::RunningPortal;

const std::string kCheckin =
    R"({"enrolment_id":"td_1","org_id":"acme","agent_version":"0.1.0","platform":"macos"})";

std::string request(const std::string& method, const std::string& path, const std::string& body) {
  return method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
         (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") + "\r\n" +
         body;
}

// Every descriptor of this process but `room` in use, until destroyed: the
// soft limit is lowered just above those open and the rest filled.
class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int room) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest_open() + 1 + 32);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
    for (int i = 0; i < room && !fillers_.empty(); ++i) {
      ::close(fillers_.back());
      fillers_.pop_back();
    }
  }
  ~DescriptorsUsedUp() {
    for (const int fd : fillers_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

 private:
  static int highest_open() {
    int highest = 2;
    DIR* dir = ::opendir("/proc/self/fd");
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr) {
      if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
    }
    if (dir) ::closedir(dir);
    return highest;
  }

  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST(OutOfDescriptors, AnOrganisationThatCouldNotBeLookedForIsNotUnknown) {
  const test::DeviceKey device(1);
  struct Case {
    const char* call;
    std::string request;
  };
  const std::vector<Case> cases = {
      {"config", request("GET", "/api/config/acme", "")},
      {"check-in", request("POST", "/api/checkin", kCheckin)},
      {"evidence", request("POST", "/api/evidence", device.envelope("td_1"))},
  };
  {
    // A configuration served once, by a portal of its own: the types met
    // on the way are known to the sanitizer below, while each portal there
    // has read nothing yet.
    ::tandrel::test::TempDir dir;
    RunningPortal portal(test_support::options_in(dir.path()));
    EXPECT_EQ(portal.get("/api/config/acme"), 200);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    ::tandrel::test::TempDir dir;
    // A portal that has not listed its organisations yet.
    RunningPortal portal(test_support::options_in(dir.path()));
    // The same kinds of exchange once before: the undefined-behaviour
    // sanitizer checks an object's type the first time it meets it with a
    // pipe of its own, which it could not make below.
    for (const auto& [path, body] : {std::pair{"/api/checkin", "{}"}, {"/api/evidence", "{}"}}) {
      ::tandrel::test::RawConnection warm_up(portal.port());
      ASSERT_TRUE(warm_up.send_text(request("POST", path, body)));
      EXPECT_TRUE(warm_up.receive_all(10s).starts_with("HTTP/1.1 400"));
    }
    std::string answer;
    {
      // One for the device's socket, one for the portal's end of it; none
      // for the configuration or its folder.
      DescriptorsUsedUp used_up(2);
      ::tandrel::test::RawConnection connection(portal.port());
      ASSERT_TRUE(connection.connected());
      ASSERT_TRUE(connection.send_text(c.request));
      answer = connection.receive_all(10s);
    }
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer;
    // With descriptors back, the same call is answered.
    ::tandrel::test::RawConnection again(portal.port());
    ASSERT_TRUE(again.send_text(c.request));
    const std::string served = again.receive_all(10s);
    EXPECT_TRUE(served.starts_with("HTTP/1.1 20")) << served;
    const std::string log = portal.stop();
    EXPECT_EQ(log.find("unknown organisation"), std::string::npos) << log;
    EXPECT_NE(log.find(" 503 "), std::string::npos) << log;
  }
}

// The program itself under a limit of 64 descriptors, with idle
// connections taking what they can: the device's calls are answered or
// refused for now, never with "unknown organisation".
TEST(OutOfDescriptors, ServeUnderALowLimitNeverAnswersUnknown) {
  ::tandrel::test::TempDir dir;
  fs::create_directories(dir / "data" / "config");
  ::tandrel::test::write_file(dir / "data" / "config" / "acme.json", R"({"payload":"{}"})");
  ProcessStart start;
  start.descriptors = 64;
  PortalProcess portal(dir / "data", dir / "portal.log", start);
  ASSERT_NE(portal.port(), 0) << portal.log_text();
  EXPECT_NE(portal.log_text().find("64 file descriptors allowed"), std::string::npos)
      << portal.log_text();

  std::vector<std::unique_ptr<::tandrel::test::RawConnection>> idle;
  for (int address = 2; address < 12; ++address) {
    const std::string from = "127.0.0." + std::to_string(address);
    for (int i = 0; i < 8; ++i) {
      idle.push_back(std::make_unique<::tandrel::test::RawConnection>(portal.port(), from.c_str()));
    }
  }
  std::this_thread::sleep_for(200ms);
  const test::DeviceKey device(1);
  httplib::Client client("127.0.0.1", portal.port());
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(10, 0);
  std::vector<int> statuses;
  for (int round = 0; round < 3; ++round) {
    const auto status = [](const httplib::Result& res) { return res ? res->status : -1; };
    statuses.push_back(status(client.Get("/api/config/acme")));
    statuses.push_back(status(client.Post("/api/checkin", kCheckin, "application/json")));
    statuses.push_back(
        status(client.Post("/api/evidence", device.envelope("td_1"), "application/json")));
  }
  for (const int status : statuses) {
    EXPECT_TRUE(status == -1 || status == 503 || status == 200 || status == 204) << status;
  }
  idle.clear();
  portal.signal(SIGTERM);
  const auto ended = portal.wait_end(60s);
  EXPECT_TRUE(ended && WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << portal.log_text();
  EXPECT_EQ(portal.log_text().find("unknown organisation"), std::string::npos) << portal.log_text();
}

}  // namespace
}  // namespace tandrel::portal
