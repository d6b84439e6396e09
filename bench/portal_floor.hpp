#pragma once
// The floors for the portal's benchmarks: the least a server on the same
// HTTP library can do to answer the same calls.
//
// FloorServer, for uploads over plain HTTP, is the least such a server can
// do to take an upload. It runs httplib's own server
// with the portal's worker count, and stores each body as it came with one
// prepared INSERT into SQLite (WAL), answering 204. An evidence INSERT is
// synced before its answer (synchronous=FULL), as the portal's durable
// acknowledgement needs; a check-in is not (synchronous=NORMAL). No checks,
// no signature, no log, no limits. The portal is judged by how far above it
// stays.
//
// TlsFloorServer, for HTTPS, is the library's own TLS server with its 32
// threads, each doing its connections' handshakes: it answers a GET of the
// configuration from memory and a check-in with 204, storing nothing.

#include <httplib.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tandrel::bench {

// Runs `server` on a free loopback port, on a thread of its own, with
// `workers` threads, until destroyed.
class ListeningThread {
 public:
  ListeningThread(httplib::Server& server, std::size_t workers) : server_(server) {
    server_.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~ListeningThread() {
    server_.stop();
    thread_.join();
  }
  ListeningThread(const ListeningThread&) = delete;
  ListeningThread& operator=(const ListeningThread&) = delete;

  int port() const { return port_; }

 private:
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
};

class FloorServer {
 public:
  FloorServer(const std::filesystem::path& dir, std::size_t workers) {
    if (sqlite3_open((dir / "floor.db").c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE uploads(id INTEGER PRIMARY KEY, path TEXT, body TEXT);",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, "INSERT INTO uploads(path, body) VALUES(?, ?)", -1, &insert_,
                           nullptr) != SQLITE_OK) {
      std::abort();
    }
    for (const char* path : {"/api/checkin", "/api/evidence"}) {
      server_.Post(path, [this](const httplib::Request& req, httplib::Response& res) {
        res.status = store(req.path, req.body) ? 204 : 500;
      });
    }
    listening_.emplace(server_, workers);
  }
  ~FloorServer() {
    listening_.reset();
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  FloorServer(const FloorServer&) = delete;
  FloorServer& operator=(const FloorServer&) = delete;

  int port() const { return listening_->port(); }

 private:
  bool store(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex_);
    const bool evidence = path == "/api/evidence";
    if (evidence != synchronous_full_) {
      sqlite3_exec(db_, evidence ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL", nullptr,
                   nullptr, nullptr);
      synchronous_full_ = evidence;
    }
    sqlite3_bind_text(insert_, 1, path.data(), static_cast<int>(path.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(insert_) == SQLITE_DONE;
    sqlite3_reset(insert_);
    return done;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool synchronous_full_ = false;  // guarded by mutex_
  std::mutex mutex_;
  httplib::Server server_;
  std::optional<ListeningThread> listening_;
};

class TlsFloorServer {
 public:
  // Serves `envelope` as every organisation's configuration.
  TlsFloorServer(const std::string& cert_file, const std::string& key_file, std::string envelope)
      : server_(cert_file.c_str(), key_file.c_str()), envelope_(std::move(envelope)) {
    if (!server_.is_valid()) std::abort();
    server_.Get(R"(/api/config/([^/]*))", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(envelope_, "application/json");
    });
    server_.Post("/api/checkin",
                 [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    listening_.emplace(server_, 32);
  }
  TlsFloorServer(const TlsFloorServer&) = delete;
  TlsFloorServer& operator=(const TlsFloorServer&) = delete;

  int port() const { return listening_->port(); }

 private:
  httplib::SSLServer server_;
  const std::string envelope_;
  std::optional<ListeningThread> listening_;  // last: stopped before the rest goes
};

}  // namespace tandrel::bench
