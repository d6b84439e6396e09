#pragma once
// The portal program (TANDREL_PORTAL_PROGRAM, set by bench/CMakeLists.txt)
// serving a fresh data folder on a free loopback port, and its memory as
// /proc tells it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../temp_folder.hpp"

#ifndef TANDREL_PORTAL_PROGRAM
#error "a bench that runs the portal program needs TANDREL_PORTAL_PROGRAM (bench/CMakeLists.txt)"
#endif

extern char** environ;

namespace tandrel::bench {

// tandrel-portal serve on 127.0.0.1; its answers are logged to a file in
// its folder.
class PortalProcess {
 public:
  // `tls`: the certificate and key files to serve HTTPS with;
  // `config_size`: the bytes of acme's configuration (0: a tiny one).
  explicit PortalProcess(const std::vector<std::string>& tls = {}, std::size_t config_size = 0) {
    using namespace std::chrono_literals;
    dir_ = make_temp_folder("tandrel-portal-hostile");
    std::filesystem::create_directories(config_dir());
    std::ofstream(config_dir() / "acme.json")
        << R"({"payload":")" << std::string(config_size, 'c') << R"("})";
    const std::string program = TANDREL_PORTAL_PROGRAM;
    const std::string data = (dir_ / "data").string();
    const std::string log = (dir_ / "portal.log").string();
    std::vector<std::string> args = {program, "serve", "--data", data, "--listen", "127.0.0.1:0"};
    if (tls.size() == 2) args.insert(args.end(), {"--tls-cert", tls[0], "--tls-key", tls[1]});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    // "tandrel-portal: serving DIR at http://127.0.0.1:PORT"
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (port_ == 0 && std::chrono::steady_clock::now() < end) {
      std::ifstream in(log);
      std::string line;
      while (std::getline(in, line)) {
        const auto at = line.find("://127.0.0.1:");
        if (line.starts_with("tandrel-portal: serving") && at != std::string::npos) {
          port_ = std::atoi(line.c_str() + at + 13);
        }
      }
      if (port_ == 0) std::this_thread::sleep_for(20ms);
    }
    if (port_ == 0) std::abort();
  }
  ~PortalProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PortalProcess(const PortalProcess&) = delete;
  PortalProcess& operator=(const PortalProcess&) = delete;

  int port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  // Where ORG.json is the organisation ORG's configuration.
  std::filesystem::path config_dir() const { return dir_ / "data" / "config"; }

  // A figure of /proc/PID/status in KiB ("VmRSS", "VmHWM").
  long status_kib(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }
  // VmHWM starts again from VmRSS.
  void reset_peak() const { std::ofstream("/proc/" + std::to_string(pid_) + "/clear_refs") << "5"; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The portal's resident memory, sampled every 20 ms until stopped.
class PeakSampler {
 public:
  explicit PeakSampler(const PortalProcess& portal) : portal_(portal) {
    portal_.reset_peak();
    peak_ = portal_.status_kib("VmRSS");
    thread_ = std::thread([this] {
      while (running_) {
        peak_ = std::max(peak_.load(), portal_.status_kib("VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~PeakSampler() { stop(); }
  PeakSampler(const PeakSampler&) = delete;
  PeakSampler& operator=(const PeakSampler&) = delete;
  // The peak in KiB: the larger of the samples and VmHWM.
  long stop() {
    if (running_.exchange(false)) thread_.join();
    return std::max(peak_.load(), portal_.status_kib("VmHWM"));
  }

 private:
  const PortalProcess& portal_;
  std::atomic<bool> running_ = true;
  std::atomic<long> peak_ = 0;
  std::thread thread_;
};

}  // namespace tandrel::bench
