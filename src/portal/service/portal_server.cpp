#include "portal/service/portal_server.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "portal/service/config_cache.hpp"
#include "portal/front/connection_server.hpp"
#include "portal/service/file_io.hpp"
#include "portal/service/known_organisations.hpp"
#include "portal/store/portal_db.hpp"
#include "portal/service/upload_checks.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A signed document is small; this keeps a mistaken file from being sent.
constexpr std::size_t kMaxEnvelopeSize = 8 * 1024 * 1024;

bool plain_name(std::string_view id) {
  if (id.empty() || id.size() > 128 || id.front() == '.') return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Device-sent text made safe for one log line: controls and non-ASCII bytes
// as \xNN, at most 200 bytes.
std::string log_safe(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text.substr(0, 200)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  if (text.size() > 200) out += "...";
  return out;
}

void answer(httplib::Response& res, int status, const std::string& text = {}) {
  res.status = status;
  if (!text.empty()) res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

std::optional<fs::path> config_path(const fs::path& data_dir, std::string_view org_id) {
  if (!plain_name(org_id)) return std::nullopt;
  return data_dir / "config" / (std::string(org_id) + ".json");
}

// A refusal for want of storage comes with every upload once a limit is
// reached: beside each one's request line, a line saying which limit and
// what to do comes at most once this often, counting them all.
constexpr auto kStorageNoticeInterval = std::chrono::minutes(1);

struct PortalServer::Impl {
  ServeOptions options;
  std::FILE* log = nullptr;
  std::mutex log_mutex;
  std::optional<Clock::time_point> storage_noticed_at;
  std::uint64_t storage_refusals = 0;                // since the last line about them
  Stored storage_limit = Stored::over_disk_reserve;  // the latest refusal's
  bool stopping = false;
  std::condition_variable refusals_wake;
  std::thread refusal_reporter;
  std::unique_ptr<KnownOrganisations> known;
  std::unique_ptr<PortalDb> db;
  ConfigCache configs;
  Routes routes;
  std::unique_ptr<ConnectionServer> server;

  ~Impl() {
    if (refusal_reporter.joinable()) {
      {
        std::lock_guard lock(log_mutex);
        stopping = true;
      }
      refusals_wake.notify_all();
      refusal_reporter.join();
    }
    flush_log();
  }

  // An organisation whose configuration could not be looked for is not
  // called unknown: the device is told to come back instead.
  Lookup org_lookup(std::string_view org_id) const {
    if (!config_path(options.data_dir, org_id)) return Lookup::unknown;
    return known->look_up(org_id);
  }

  static void answer_lookup(httplib::Response& res, Lookup lookup) {
    if (lookup == Lookup::unknown) return answer(res, 404, "unknown organisation");
    cannot_look(res);
  }

  // An upload that could not be stored: when the database was held by
  // another process past a stop's grace, the device is told to come back.
  void not_stored(httplib::Response& res, const TandrelError& error, const char* what) {
    if (!db->gave_up_on_lock(error)) return answer(res, 500, what);
    res.set_header("Retry-After", "5");
    answer(res, 503, "the portal is stopping; nothing of this was stored, send it again later");
  }

  static void cannot_look(httplib::Response& res) {
    res.set_header("Retry-After", "5");
    answer(res, 503, "the portal cannot read its configurations now (out of descriptors?)");
  }

  void get_config(const httplib::Request& req, httplib::Response& res) {
    const std::string org = req.matches[1];
    const auto path = config_path(options.data_dir, org);
    if (!path) return answer(res, 404, "unknown organisation");
    auto envelope = configs.read(path->string(), kMaxEnvelopeSize);
    if (!envelope) {
      // Missing, or not a file we would serve: we looked, and it is not
      // there. Anything else (no descriptor left, no memory) is ours.
      const int error_number = envelope.error().value();
      const bool not_there = error_number == ENOENT || error_number == ENOTDIR ||
                             error_number == EISDIR || error_number == EINVAL ||
                             error_number == EFBIG;
      if (not_there) return answer(res, 404, "unknown organisation");
      const bool exhausted = error_number == EMFILE || error_number == ENFILE ||
                             error_number == ENOMEM || error_number == ENOBUFS;
      if (exhausted) return cannot_look(res);
      return answer(res, 500,
                    "cannot read the organisation's configuration: " + envelope.error().message());
    }
    res.status = 200;
    Routes::set_shared_content(res, std::move(*envelope), "application/json");
  }

  void post_checkin(const httplib::Request& req, httplib::Response& res) {
    auto checkin = read_checkin(req.body);
    if (!checkin) return answer(res, 400, checkin.error().message());
    if (const auto org = org_lookup(checkin->org_id); org != Lookup::known) {
      return answer_lookup(res, org);
    }
    auto kept = db->record_checkin(*checkin, req.remote_addr, now_utc_text());
    if (!kept) return not_stored(res, kept.error(), "could not store the check-in");
    if (refused_for_storage(*kept)) return storage_full(res, *kept);
    answer(res, 204);
  }

  void post_evidence(const httplib::Request& req, httplib::Response& res) {
    auto evidence = verify_evidence(req.body);
    if (!evidence) return answer(res, 400, evidence.error().message());
    if (const auto org = org_lookup(evidence->org_id); org != Lookup::known) {
      return answer_lookup(res, org);
    }
    EvidenceRow row;
    row.received_at = now_utc_text();
    row.remote = req.remote_addr;
    row.pubkey = std::move(evidence->pubkey);
    row.org_id = std::move(evidence->org_id);
    row.enrolment_id = std::move(evidence->enrolment_id);
    row.payload = std::move(evidence->payload);
    row.signature = std::move(evidence->signature);
    auto kept = db->record_evidence(row);
    if (!kept) return not_stored(res, kept.error(), "could not store the evidence");
    if (refused_for_storage(*kept)) return storage_full(res, *kept);
    // Added or already stored: a device that retries after a lost answer
    // sees the same success.
    answer(res, 204);
  }

  // What a refusal for storage ran into and what mends it, with the
  // database's size: for the line at start and the refusals' line.
  std::string storage_state(std::optional<Stored> limit) const {
    const std::string held = "portal.db holds " + size_text(database_bytes(options.data_dir));
    const auto disk = options.disk_space(options.data_dir);
    const std::string where = "the disk holding " + options.data_dir.string();
    const std::string reserve = disk ? size_text(disk_reserve(*disk)) +
                                           " (the larger of 5 % of its " + size_text(disk->total) +
                                           " and 1 GiB)"
                                     : "the larger of 5 % of it and 1 GiB";
    const std::string free_now = disk ? size_text(disk->available) + " free" : "unknown free space";
    const std::string cap =
        options.max_storage ? size_text(*options.max_storage) + " (--max-storage-mb)" : "";
    if (!limit) {
      std::string line = held + "; " + where + " has " + free_now + " and keeps " + reserve +
                         " free: uploads are answered 507 past that";
      if (options.max_storage) line += " or past the cap of " + cap;
      return line;
    }
    switch (*limit) {
      case Stored::over_cap:
        return held + ", its cap of " + cap +
               " is reached: raise the cap or leave it out to use the disk";
      case Stored::over_disk_reserve:
        return held + ", and " + where + " has " + free_now + ", within its reserve of " + reserve +
               ": free space on that disk or move the data folder to a larger one";
      default:
        return held + ", and " + where + " took no more (" + free_now +
               "): free space on that disk or move the data folder to a larger one";
    }
  }

  // At start: the state, and whether uploads are already refused (a
  // database made under an older, larger cap, or a disk already full).
  std::string start_line() const {
    std::error_code ec;
    const auto db_file = fs::file_size(options.data_dir / PortalDb::kFileName, ec);
    if (options.max_storage && !ec && db_file >= *options.max_storage) {
      return storage_state(Stored::over_cap) + "; until then uploads are answered 507";
    }
    const auto disk = options.disk_space(options.data_dir);
    if (disk && disk->available <= disk_reserve(*disk)) {
      return storage_state(Stored::over_disk_reserve) + "; until then uploads are answered 507";
    }
    return storage_state(std::nullopt);
  }

  // Every refusal is counted; a line says how many there were, at the
  // first one, then at most once a minute, and at the latest on stop.
  void storage_full(httplib::Response& res, Stored limit) {
    answer(res, 507, "the portal's storage is full");
    std::lock_guard lock(log_mutex);
    ++storage_refusals;
    storage_limit = limit;
    const auto now = Clock::now();
    if (!storage_noticed_at || now - *storage_noticed_at >= kStorageNoticeInterval) {
      report_storage_refusals(now);
    } else if (storage_refusals == 1) {
      refusals_wake.notify_all();  // the first one since the last line
    }
  }

  // Under log_mutex.
  void report_storage_refusals(Clock::time_point now) {
    if (storage_refusals == 0) return;
    storage_noticed_at = now;
    std::fprintf(log,
                 "%s storage: %llu upload(s) refused with 507 since the last such line; %s; "
                 "configurations are still served\n",
                 now_utc_text().c_str(), static_cast<unsigned long long>(storage_refusals),
                 storage_state(storage_limit).c_str());
    storage_refusals = 0;
    std::fflush(log);
  }

  void log_request(const httplib::Request& req, const httplib::Response& res) {
    std::string_view why;
    if (res.status >= 400 && !res.body.empty()) {
      why = res.body;
      if (why.back() == '\n') why.remove_suffix(1);
    }
    log_line(req.remote_addr, req.method, req.path, res.status, why);
  }

  // One line a request: what it asked and the answer's status, with a
  // refusal's reason (our own text, but it may quote the device). Method
  // and path are "-" for a head the front refused unread.
  void log_line(std::string_view remote, std::string_view method, std::string_view path, int status,
                std::string_view why) {
    std::string line = now_utc_text() + " " + log_safe(remote) + " " + log_safe(method) + " " +
                       log_safe(path) + " " + std::to_string(status);
    if (!why.empty()) line += " " + log_safe(why);
    line += '\n';
    // Written out as the request ends: a portal ended at once (a second
    // signal, a kill) still has a line for every answer it gave.
    std::lock_guard lock(log_mutex);
    std::fputs(line.c_str(), log);
    std::fflush(log);
  }

  // With the refusals not yet reported: the portal stops, or is asked.
  void flush_log() {
    std::lock_guard lock(log_mutex);
    report_storage_refusals(Clock::now());
    std::fflush(log);
  }

  // Refusals counted after a line about them are reported once its minute
  // is up, even when no further upload comes to trigger it.
  void report_refusals_when_due() {
    std::unique_lock lock(log_mutex);
    while (!stopping) {
      if (storage_refusals > 0 && storage_noticed_at) {
        const auto due = *storage_noticed_at + kStorageNoticeInterval;
        if (Clock::now() >= due) {
          report_storage_refusals(Clock::now());
          continue;
        }
        refusals_wake.wait_until(lock, due);
      } else {
        refusals_wake.wait(lock);
      }
    }
  }
};

PortalServer::PortalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalServer::~PortalServer() = default;

Result<std::unique_ptr<PortalServer>> PortalServer::start(const ServeOptions& options,
                                                          std::FILE* log) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (!impl->options.disk_space) impl->options.disk_space = read_disk_space;
  impl->log = log;

  std::optional<TlsFiles> tls;
  if (options.tls_cert || options.tls_key) {
    if (!options.tls_cert || !options.tls_key) {
      return fail(TandrelError::other("--tls-cert and --tls-key go together"));
    }
    tls = TlsFiles{options.tls_cert->string(), options.tls_key->string()};
  }

  // As Routes, never as its httplib base: the body checks sit in its own
  // pre-routing handler, which the base's setter would replace.
  Routes& s = impl->routes;
  Impl* self = impl.get();
  s.set_payload_max_length(options.max_body);
  s.Get(R"(/api/config/([^/]*))", [self](const httplib::Request& req, httplib::Response& res) {
    self->get_config(req, res);
  });
  s.Post("/api/checkin", [self](const httplib::Request& req, httplib::Response& res) {
    self->post_checkin(req, res);
  });
  s.Post("/api/evidence", [self](const httplib::Request& req, httplib::Response& res) {
    self->post_evidence(req, res);
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) answer(res, 404, "not found");
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer(res, 500, "internal error");
  });
  s.set_logger([self](const httplib::Request& req, const httplib::Response& res) {
    self->log_request(req, res);
  });
  s.front_refusal = [self](const std::string& remote, int status, const std::string& why) {
    self->log_line(remote, "-", "-", status, why);
  };

  // The TLS files and the address first: a start refused for them has not
  // made the data folder yet.
  auto server =
      ConnectionServer::bind(impl->routes, options.host, options.port, tls, options.limits);
  if (!server) return fail(server.error());
  impl->server = std::move(*server);
  // Past a stop's grace, a worker still waiting on the database (another
  // process holding a write on it) gives up, and its device is told to
  // come back.
  impl->server->on_grace_over([self] { self->db->stop_waiting_for_locks(); });

  std::error_code ec;
  fs::create_directories(options.data_dir, ec);
  if (ec)
    return fail(TandrelError::io("cannot make " + options.data_dir.string() + ": " + ec.message()));
  std::vector<std::string> notes;
  auto db = PortalDb::open(options.data_dir,
                           {.max_bytes = options.max_storage,
                            .keep_disk_reserve = true,
                            .disk_space = impl->options.disk_space,
                            .make_private = true,
                            .for_uploads = true},
                           &notes);
  for (const auto& note : notes) std::fprintf(log, "tandrel-portal: %s\n", note.c_str());
  if (!db) return fail(db.error());
  impl->db = std::move(*db);
  std::fprintf(log, "tandrel-portal: storage: %s\n", impl->start_line().c_str());
  fs::create_directories(options.data_dir / "config", ec);
  if (ec) return fail(TandrelError::io(ec));
  impl->known = std::make_unique<KnownOrganisations>(options.data_dir / "config");
  std::fflush(log);
  impl->refusal_reporter = std::thread([self] { self->report_refusals_when_due(); });
  return std::unique_ptr<PortalServer>(new PortalServer(std::move(impl)));
}

int PortalServer::port() const {
  return impl_->server->port();
}

std::string PortalServer::url() const {
  const bool v6 = impl_->options.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + impl_->options.host + "]" : impl_->options.host;
  return std::string(impl_->options.tls_cert ? "https" : "http") + "://" + host + ":" +
         std::to_string(port());
}

void PortalServer::run() {
  impl_->server->run();
  impl_->flush_log();
}

void PortalServer::stop() {
  impl_->server->stop();
}

}  // namespace tandrel::portal
