#pragma once
// Another process holding a write transaction on a database, as an
// administrator's `sqlite3` shell or a backup tool may: the sqlite3 shell,
// its commands fed through a pipe. The lock is held once held() says so,
// until this is destroyed, which closes the shell's input (it rolls back
// and ends) and kills it should it not end within a few seconds.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tandrel::portal::test_support {

class DatabaseWriteLock {
 public:
  explicit DatabaseWriteLock(const std::filesystem::path& file) : file_(file) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"sqlite3", "-batch", file.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
    // Waits for the portal's own writes to end, as a shell's user would.
    const std::string commands = ".timeout 10000\nBEGIN IMMEDIATE;\n";
    if (pid_ < 0 || ::write(input_, commands.data(), commands.size()) < 0) return;
    held_ = wait_until_held();
  }
  ~DatabaseWriteLock() {
    if (input_ >= 0) ::close(input_);
    if (pid_ <= 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  DatabaseWriteLock(const DatabaseWriteLock&) = delete;
  DatabaseWriteLock& operator=(const DatabaseWriteLock&) = delete;

  bool held() const { return held_; }

 private:
  // Held once a write of our own finds the database busy, within a limit.
  bool wait_until_held() const {
    sqlite3* probe = nullptr;
    if (sqlite3_open_v2(file_.c_str(), &probe, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(probe);
      return false;
    }
    bool busy = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!busy && std::chrono::steady_clock::now() < end) {
      const int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      busy = rc == SQLITE_BUSY;
      if (rc == SQLITE_OK) sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
      if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_close(probe);
    return busy;
  }

  std::filesystem::path file_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool held_ = false;
};

}  // namespace tandrel::portal::test_support
