#pragma once
// `tandrel-portal serve` run as a child process, as an administrator runs
// it: its output in a log file, started with a given descriptor limit or
// with hangups ignored (as `nohup` starts it), ended by signals.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace tandrel::portal::test_support {

struct ProcessStart {
  std::optional<rlim_t> descriptors;  // soft and hard limit
  bool ignore_hangup = false;
};

class PortalProcess {
 public:
  // Serves DATA on a free loopback port; port() is 0 when it did not start.
  PortalProcess(const std::filesystem::path& data, const std::filesystem::path& log,
                const ProcessStart& start = {})
      : log_(log) {
    const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
    const std::string program =
        (std::filesystem::path(build_dir ? build_dir : ".") / "tandrel-portal").string();
    std::vector<std::string> args = {program,       "serve",    "--data",
                                     data.string(), "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only calls that are safe between fork and exec.
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (start.descriptors) {
        const rlimit files{*start.descriptors, *start.descriptors};
        ::setrlimit(RLIMIT_NOFILE, &files);
      }
      ::signal(SIGHUP, start.ignore_hangup ? SIG_IGN : SIG_DFL);
      ::execve(program.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    ::close(out);
    ::close(in);
    const std::string serving = " at http://127.0.0.1:";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < end) {
      const std::string text = log_text();
      const auto at = text.find(serving);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + serving.size());
      } else if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~PortalProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  PortalProcess(const PortalProcess&) = delete;
  PortalProcess& operator=(const PortalProcess&) = delete;

  int port() const { return port_; }
  std::string log_text() const { return ::tandrel::test::read_file(log_); }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // The raw wait status once it ended within the limit (then killed).
  std::optional<int> wait_end(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return status_;
      }
      if (std::chrono::steady_clock::now() >= end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = 0;
};

}  // namespace tandrel::portal::test_support
