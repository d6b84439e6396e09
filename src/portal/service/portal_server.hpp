#pragma once
// The portal's HTTP(S) server: the three calls a device makes.
//
//   GET  /api/config/ORG  the signed envelope in DATA/config/ORG.json
//   POST /api/checkin     a check-in, kept as the enrolment's last one
//   POST /api/evidence    an evidence envelope, kept only when it verifies
//
// Anything else is 404, as is a check-in or evidence for an organisation
// that has no configuration here; when the portal could not look (out of
// descriptors) it answers 503 instead, never 404. Verified evidence is
// stored with the key that signed it, whichever key that is; an envelope
// already stored is answered as a new one but not stored again. Uploads
// are 507, nothing of them stored, once the database reaches its cap (when
// one is given) or the disk holding it would keep less than its reserve
// free, while configurations are still served. Bodies are capped, each
// connection has a deadline for its whole exchange, and one line per
// request is logged as it ends, with a line at most a minute counting the
// refusals for storage.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "portal/front/connection_server.hpp"
#include "portal/store/storage_room.hpp"

namespace tandrel::portal {

struct ServeOptions {
  std::filesystem::path data_dir;
  std::string host = "127.0.0.1";
  int port = 8787;  // 0: any free port
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
  // Far above a real report (a few KiB), far below what would hurt.
  std::size_t max_body = 1024 * 1024;
  // The most the database may take (--max-storage-mb); none: as much as
  // the disk holds while it keeps its reserve free.
  std::optional<std::uint64_t> max_storage;
  // Reads the data folder's disk; for tests only (empty: statvfs).
  DiskReading disk_space;
  ConnectionLimits limits;
};

// Where the envelope of an organisation is kept; none for an id that is not
// a plain name (letters, digits, ".", "_", "-", not starting with "."), so
// no id can reach outside the folder.
std::optional<std::filesystem::path> config_path(const std::filesystem::path& data_dir,
                                                 std::string_view org_id);

class PortalServer {
 public:
  // Checks the TLS files and binds the address, and only then makes the
  // data folder and opens the database, so a start that fails leaves
  // nothing behind; `log` gets one line per request, written out as the
  // request ends.
  static Result<std::unique_ptr<PortalServer>> start(const ServeOptions& options, std::FILE* log);
  ~PortalServer();
  PortalServer(const PortalServer&) = delete;
  PortalServer& operator=(const PortalServer&) = delete;

  int port() const;
  // "http://HOST:PORT" or "https://…".
  std::string url() const;
  // Serves until stop() (from another thread or a signal watcher).
  void run();
  // Requests in a worker have a second; past it, one still waiting for the
  // database (another process holding a write on it) gives up and is
  // answered 503 with Retry-After, nothing of it stored, so a stop ends
  // soon after its second whatever holds the database.
  void stop();

 private:
  struct Impl;
  explicit PortalServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tandrel::portal
