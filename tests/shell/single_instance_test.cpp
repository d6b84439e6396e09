/*
 * Tests claim_single_instance, which uses a runtime folder to make one launch the owner and to
 * pass each later launch's arguments and working folder to the owner's callback. The first test
 * runs ten separate tandrel-instance-probe processes against one folder and counts their printed
 * outcomes. The other tests call the claim in process and check the handover, the takeover after
 * release, and the folder and socket checks. A loose folder, another user's folder, a link or a
 * plain file gives an Unguarded launch, while a held lock whose socket is another user's or
 * missing gives an error.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "support/temp_dir.hpp"

namespace tandrel::shell {
namespace {

namespace fs = std::filesystem;

// 65534 is used as another user's uid and gid; changing ownership to it needs privilege, so the
// tests that call chown with it expect that call to succeed.
constexpr uid_t kNobody = 65534;

struct Launch {
  pid_t pid = -1;
  fs::path out;
};

// Spawns the probe with its standard output redirected to the out file, so the parent can read the
// outcome after the child exits.
Launch start_probe(const fs::path& runtime, const fs::path& out, int expected, int wait_ms) {
  const std::string probe =
      (fs::path(std::getenv("TANDREL_BUILD_DIR")) / "tests" / "tandrel-instance-probe").string();
  const std::string expected_text = std::to_string(expected), wait_text = std::to_string(wait_ms);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const char* argv[] = {probe.c_str(), runtime.c_str(), expected_text.c_str(), wait_text.c_str(),
                        nullptr};
  Launch launch{-1, out};
  EXPECT_EQ(
      posix_spawn(&launch.pid, probe.c_str(), &actions, nullptr, const_cast<char**>(argv), environ),
      0);
  posix_spawn_file_actions_destroy(&actions);
  return launch;
}

// Waits for the child to exit; a child that did not exit normally reports -1 as its code.
std::pair<int, std::string> finish(const Launch& launch) {
  int status = 0;
  waitpid(launch.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(launch.out)};
}

TEST(SingleInstance, TenLaunchesLeaveOneOwner) {
  test::TempDir dir;
  const fs::path runtime = dir / "runtime";
  std::vector<Launch> launches;
  for (int i = 0; i < 10; ++i) {
    // Each probe expects nine handovers and waits up to 20 seconds, so the owner returns as soon
    // as the other nine launches have reached it.
    launches.push_back(start_probe(runtime, dir / ("out" + std::to_string(i)), 9, 20000));
  }
  int owners = 0, handed_over = 0;
  for (const auto& launch : launches) {
    const auto [code, out] = finish(launch);
    EXPECT_EQ(code, 0) << out;
    // Outputs are matched exactly, so a second owner, an Unguarded launch or an owner that timed
    // out before nine handovers all break the counts.
    if (out == "owner handovers=9\n") ++owners;
    if (out == "handed-over\n") ++handed_over;
  }
  EXPECT_EQ(owners, 1);
  EXPECT_EQ(handed_over, 9);

  struct stat st {};
  ASSERT_EQ(lstat(runtime.c_str(), &st), 0);
  // After the claims, the runtime folder must be accessible only to its user, and the socket
  // readable and writable only by that user.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(lstat((runtime / "instance.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SingleInstance, InProcessOwnerShowsOncePerHandover) {
  test::TempDir dir;
  std::atomic<int> shows = 0;
  std::vector<std::string> seen_argv;
  // The callback runs inside this process, so the second claim below must already have been
  // counted by the time it returns.
  auto owner = claim_single_instance(dir / "rt", {"tandrel"}, "/", [&](auto argv, auto cwd) {
    seen_argv = argv;
    EXPECT_EQ(cwd, "/somewhere");
    ++shows;
  });
  ASSERT_TRUE(owner);
  ASSERT_EQ(owner->role, InstanceRole::Owner);
  EXPECT_TRUE(owner->problem.empty());

  // The second launch passes its whole argv, including an argument with a space, plus its working
  // folder, and no callback, since it is expected to hand over rather than own.
  auto second = claim_single_instance(dir / "rt", {"tandrel", "--flag", "x y"}, "/somewhere", {});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->role, InstanceRole::HandedOver);
  EXPECT_EQ(shows.load(), 1);
  EXPECT_EQ(seen_argv, (std::vector<std::string>{"tandrel", "--flag", "x y"}));

  // Once the owner is gone, the next launch takes over.
  owner->guard.reset();
  auto third = claim_single_instance(dir / "rt", {}, "/", {});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->role, InstanceRole::Owner);
}

TEST(SingleInstance, UntrustedFoldersAreNotUsed) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::function<fs::path()> make;
  };
  // Each case builds a folder the claim must not use; the claim still succeeds, but it reports
  // Unguarded with a reason and creates no lock file.
  const Case cases[] = {
      {"open to others",
       [&] {
         fs::create_directory(dir / "loose");
         chmod((dir / "loose").c_str(), 0755);
         return dir / "loose";
       }},
      {"another user's",
       [&] {
         fs::create_directory(dir / "theirs");
         chmod((dir / "theirs").c_str(), 0700);
         EXPECT_EQ(chown((dir / "theirs").c_str(), kNobody, kNobody), 0);
         return dir / "theirs";
       }},
      {"a link",
       [&] {
         fs::create_directory(dir / "real");
         chmod((dir / "real").c_str(), 0700);
         // The link points at a folder that would pass on its own, so the link itself must be
         // refused, and the final check confirms that nothing was created in the target.
         fs::create_directory_symlink(dir / "real", dir / "link");
         return dir / "link";
       }},
      {"a file",
       [&] {
         test::write_file(dir / "file", "x");
         return dir / "file";
       }},
  };
  for (const auto& c : cases) {
    const fs::path runtime = c.make();
    auto claim = claim_single_instance(runtime, {}, "/", {});
    ASSERT_TRUE(claim) << c.what;
    EXPECT_EQ(claim->role, InstanceRole::Unguarded) << c.what;
    EXPECT_FALSE(claim->problem.empty()) << c.what;
    EXPECT_FALSE(fs::exists(fs::path(runtime) / "instance.lock")) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir / "real/instance.lock"));
}

// The lock is held and the socket belongs to another user: nothing is sent
// to it, and the launch reports the problem instead of starting a second
// instance.
TEST(SingleInstance, ASocketOfAnotherUserIsNeverTrusted) {
  test::TempDir dir;
  const fs::path runtime = dir / "rt";
  fs::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  // Holding the lock here makes the claim conclude that an owner exists and try to reach that
  // owner's socket.
  const int lock = open((runtime / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (runtime / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The socket is handed to another user only after binding, so its ownership is the only thing
  // that makes it unacceptable.
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);

  auto claim = claim_single_instance(runtime, {"tandrel"}, "/", {});
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().message().find("not a socket of this user"), std::string::npos)
      << claim.error().message();
  pollfd p{listener, POLLIN, 0};
  // A poll result of zero means no connection is waiting on the listener, so the claim checked
  // ownership before it connected.
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the launch connected to an untrusted socket";
  close(listener);
  close(lock);
}

TEST(SingleInstance, AHeldLockWithNobodyListeningFailsLoudly) {
  test::TempDir dir;
  const fs::path runtime = dir / "rt";
  fs::create_directory(runtime);
  chmod(runtime.c_str(), 0700);
  const int lock = open((runtime / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // With the lock held and no socket present, the claim has nobody to hand over to and returns an
  // error instead of becoming Owner or Unguarded.
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  auto claim = claim_single_instance(runtime, {}, "/", {});
  EXPECT_FALSE(claim);
  close(lock);
}

}  // namespace
}  // namespace tandrel::shell
