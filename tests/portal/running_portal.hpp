#pragma once
// A portal serving on a free loopback port in a thread of the test.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "portal/service/portal_server.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal::test_support {

class RunningPortal {
 public:
  // Logs to portal.log beside the data folder.
  explicit RunningPortal(const ServeOptions& options)
      : log_path_(options.data_dir.parent_path() / "portal.log") {
    log_ = std::fopen(log_path_.c_str(), "w");
    auto started = PortalServer::start(options, log_);
    if (!started) {
      ADD_FAILURE() << started.error().message();
      return;
    }
    server_ = std::move(*started);
    thread_ = std::thread([this] { server_->run(); });
  }
  ~RunningPortal() { stop(); }
  RunningPortal(const RunningPortal&) = delete;
  RunningPortal& operator=(const RunningPortal&) = delete;

  // The log, whole once the portal has stopped.
  std::string stop() {
    if (server_) {
      server_->stop();
      thread_.join();
      server_.reset();
    }
    if (log_) std::fclose(log_);
    log_ = nullptr;
    return ::tandrel::test::read_file(log_path_);
  }

  int port() const { return server_ ? server_->port() : 0; }
  std::string url() const { return server_ ? server_->url() : ""; }

  // The status of one request over plain HTTP, -1 when none came.
  int post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port());
    auto res = client.Post(path, body, "application/json");
    return res ? res->status : -1;
  }
  int get(const std::string& path) {
    httplib::Client client("127.0.0.1", port());
    auto res = client.Get(path);
    return res ? res->status : -1;
  }

 private:
  std::filesystem::path log_path_;
  std::FILE* log_ = nullptr;
  std::unique_ptr<PortalServer> server_;
  std::thread thread_;
};

// Serves DIR/data with one organisation, "acme".
inline ServeOptions options_in(const std::filesystem::path& dir) {
  ServeOptions options;
  options.data_dir = dir / "data";
  options.port = 0;
  std::filesystem::create_directories(options.data_dir / "config");
  test::write_file(options.data_dir / "config" / "acme.json", R"({"payload":"{}"})");
  return options;
}

}  // namespace tandrel::portal::test_support
