// An administrator's listing beside a serving portal. One whose output
// nobody reads (`devices DIR | less` left on its first page) must not keep
// the serving portal's write-ahead log from starting over: while it waits,
// a flood of check-ins leaves the log within its bound. One read slowly
// while the devices check in lists each enrolment exactly once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "portal/store/portal_db.hpp"
#include "running_portal.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::options_in;
using test_support::RunningPortal;

// `tandrel-portal devices DIR` writing into a pipe; it is killed when this
// ends.
class ListingProcess {
 public:
  explicit ListingProcess(const fs::path& data_dir) {
    const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
    const std::string program = (fs::path(build_dir ? build_dir : ".") / "tandrel-portal").string();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end_ = fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program, "devices", data_dir.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
  }
  ~ListingProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (read_end_ >= 0) ::close(read_end_);
  }
  ListingProcess(const ListingProcess&) = delete;
  ListingProcess& operator=(const ListingProcess&) = delete;

  // Whether it has filled the pipe and so waits on it, within a time limit.
  bool stalls() const {
    const auto end = Clock::now() + 30s;
    int last = -1;
    while (pid_ > 0 && Clock::now() < end) {
      int queued = 0;
      if (::ioctl(read_end_, FIONREAD, &queued) != 0) return false;
      // Full when it no longer grows and holds most of a pipe's 64 KiB.
      if (queued > 32 * 1024 && queued == last) return true;
      last = queued;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  bool still_running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Its whole output, read a little at a time with a pause after each, as
  // a pager would; with its exit code (-1: killed at the time limit).
  std::pair<std::string, int> read_slowly() {
    std::string out;
    char chunk[4096];
    const auto end = Clock::now() + 60s;
    while (Clock::now() < end) {
      const ssize_t got = ::read(read_end_, chunk, sizeof chunk);
      if (got <= 0) break;
      out.append(chunk, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(2ms);
    }
    int status = 0;
    if (Clock::now() >= end || ::waitpid(pid_, &status, 0) != pid_) return {out, -1};
    pid_ = -1;
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
};

TEST(ListingWhileServing, AStalledListingLeavesTheLogWithinItsBound) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  // All the clients here come from one address.
  options.limits.per_address = 64;
  {
    // Enough enrolments that the listing fills a pipe, and pages past it.
    auto db = PortalDb::open(options.data_dir);
    ASSERT_TRUE(db) << db.error().message();
    for (int i = 0; i < 1500; ++i) {
      ASSERT_TRUE((*db)->record_checkin({"td_listed" + std::to_string(i), "acme", "1", "macos"},
                                        "10.0.0.1", "2026-12-17T10:00:00Z"));
    }
  }
  RunningPortal portal(options);
  ListingProcess listing(options.data_dir);
  ASSERT_TRUE(listing.stalls());

  const fs::path wal = options.data_dir / (std::string(PortalDb::kFileName) + "-wal");
  std::atomic<bool> done{false};
  std::uintmax_t largest = 0;
  std::thread watcher([&] {
    while (!done) {
      std::error_code ec;
      largest = std::max(largest, fs::file_size(wal, ec));
      std::this_thread::sleep_for(5ms);
    }
  });
  constexpr int kClients = 4;
  constexpr int kCheckins = 20000;
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = c; i < kCheckins; i += kClients) {
        const std::string body = R"({"enrolment_id":"td_flood)" + std::to_string(i) +
                                 R"(","org_id":"acme","agent_version":"1","platform":"macos"})";
        if (portal.post("/api/checkin", body) != 204) ++failed;
      }
    });
  }
  for (auto& client : clients) client.join();
  done = true;
  watcher.join();
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(listing.still_running()) << "the listing must still be waiting on its reader";
  // What the README promises beside the database: at most 16 MiB, with
  // room for the pages of one group of commits.
  constexpr std::uintmax_t kFrame = 4096 + 24;
  EXPECT_LE(largest, (WalCheckpointer::kInlinePages + 200) * kFrame);
}

// Devices keep checking in while an administrator reads the listing in a
// pager, those known only from their evidence among them (which makes each
// of those a checked-in one): more enrolments than a pipe holds, each
// listed exactly once.
TEST(ListingWhileServing, AListingReadSlowlyListsEachEnrolmentOnceWhileTheyCheckIn) {
  test::TempDir dir;
  ServeOptions options = options_in(dir.path());
  options.limits.per_address = 64;
  constexpr int kCheckedIn = 2000;
  constexpr int kFromEvidence = 1000;
  std::vector<std::string> enrolments;
  {
    auto db = PortalDb::open(options.data_dir);
    ASSERT_TRUE(db) << db.error().message();
    for (int i = 0; i < kCheckedIn; ++i) {
      enrolments.push_back("td_checked" + std::to_string(i));
      ASSERT_TRUE((*db)->record_checkin({enrolments.back(), "acme", "1", "macos"}, "10.0.0.1",
                                        "2026-12-17T10:00:00Z"));
    }
    for (int i = 0; i < kFromEvidence; ++i) {
      enrolments.push_back("td_reported" + std::to_string(i));
      EvidenceRow report;
      report.received_at = "2026-12-17T10:00:00Z";
      report.remote = "10.0.0.1";
      report.pubkey = "KEY_" + std::to_string(i);
      report.org_id = "acme";
      report.enrolment_id = enrolments.back();
      report.payload = "{}";
      report.signature = "SIG_" + std::to_string(i);
      ASSERT_TRUE((*db)->record_evidence(report));
    }
  }
  RunningPortal portal(options);

  // Every enrolment checks in, again and again, until the listing is read.
  std::atomic<bool> done{false};
  std::atomic<int> sent{0}, failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      for (std::size_t i = static_cast<std::size_t>(c); !done; i += 4) {
        const std::string body = R"({"enrolment_id":")" + enrolments[i % enrolments.size()] +
                                 R"(","org_id":"acme","agent_version":"2","platform":"macos"})";
        if (portal.post("/api/checkin", body) != 204) ++failed;
        ++sent;
      }
    });
  }
  while (sent < 200) std::this_thread::sleep_for(1ms);
  ListingProcess listing(options.data_dir);
  const auto [out, code] = listing.read_slowly();
  done = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(code, 0) << out.substr(0, 2000);
  EXPECT_GT(out.size(), 64u * 1024);

  std::map<std::string, int> listed;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the header
  while (std::getline(lines, line)) {
    std::istringstream cells(line);
    std::string org, enrolment;
    cells >> org >> enrolment;
    EXPECT_EQ(org, "acme") << line;
    ++listed[enrolment];
  }
  EXPECT_EQ(listed.size(), enrolments.size());
  for (const auto& enrolment : enrolments) {
    EXPECT_EQ(listed[enrolment], 1) << enrolment;
  }
}

}  // namespace
}  // namespace tandrel::portal
