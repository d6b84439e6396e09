/*
 * Runs the portal's HTTP(S) service. start creates the config folder, opens the database, checks
 * the TLS options, registers three routes plus error, exception and logging handlers, and binds
 * the listener. Handlers reach the shared Impl through a raw pointer; Impl owns the database, the
 * routes and the listener and lives as long as the PortalServer. An organisation counts as known
 * only while a regular config/<id>.json file exists for it. Every request ends in one escaped log
 * line written under a lock.
 */
#include "portal/portal_server.hpp"

#include <mutex>

#include "portal/connection_server.hpp"
#include "portal/file_io.hpp"
#include "portal/portal_db.hpp"
#include "portal/upload_checks.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;

// A signed document is small; this keeps a mistaken file from being sent.
constexpr std::size_t kMaxEnvelopeSize = 8 * 1024 * 1024;

// Allows 1 to 128 letters, digits, '.', '_' or '-', not starting with '.'. This rules out '/',
// "..", and hidden names, so "acme.prod" passes while "../x" and ".env" do not.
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
  // Bytes 0x20 to 0x7e pass through except the backslash, which is escaped as \x5c so every escape
  // stays unambiguous. A line feed becomes \x0a, and at most 200 input bytes are used.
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

// A status without text sets no body, as for 204; given text gets a final line feed.
void answer(httplib::Response& res, int status, const std::string& text = {}) {
  res.status = status;
  if (!text.empty()) res.set_content(text + "\n", "text/plain; charset=utf-8");
}

}  // namespace

// For example, "acme" maps to data_dir/config/acme.json; a name failing plain_name gets no path.
std::optional<fs::path> config_path(const fs::path& data_dir, std::string_view org_id) {
  if (!plain_name(org_id)) return std::nullopt;
  return data_dir / "config" / (std::string(org_id) + ".json");
}

struct PortalServer::Impl {
  ServeOptions options;
  std::FILE* log = nullptr;
  std::mutex log_mutex;
  std::unique_ptr<PortalDb> db;
  Routes routes;
  std::unique_ptr<ConnectionServer> server;

  // is_regular_file follows links, and any filesystem error counts as unknown.
  bool org_known(std::string_view org_id) const {
    const auto path = config_path(options.data_dir, org_id);
    std::error_code ec;
    return path && fs::is_regular_file(*path, ec);
  }

  void get_config(const httplib::Request& req, httplib::Response& res) {
    // The route captures one path segment, which may be empty; plain_name then rejects it.
    const std::string org = req.matches[1];
    const auto path = config_path(options.data_dir, org);
    if (!path) return answer(res, 404, "unknown organisation");
    auto envelope = read_small_file(*path, kMaxEnvelopeSize);
    // A rejected name and an unreadable file give the same 404.
    if (!envelope) return answer(res, 404, "unknown organisation");
    res.status = 200;
    res.set_content(std::move(*envelope), "application/json");
  }

  // The body is parsed first, then the organisation is checked, then the check-in is stored with
  // the peer address and the current time.
  void post_checkin(const httplib::Request& req, httplib::Response& res) {
    auto checkin = read_checkin(req.body);
    if (!checkin) return answer(res, 400, checkin.error().message());
    if (!org_known(checkin->org_id)) return answer(res, 404, "unknown organisation");
    if (auto kept = db->record_checkin(*checkin, req.remote_addr, now_utc_text()); !kept) {
      return answer(res, 500, "could not store the check-in");
    }
    answer(res, 204);
  }

  void post_evidence(const httplib::Request& req, httplib::Response& res) {
    // A body that verify_evidence rejects gets 400 with its message; accepted fields are moved
    // into the stored row.
    auto evidence = verify_evidence(req.body);
    if (!evidence) return answer(res, 400, evidence.error().message());
    if (!org_known(evidence->org_id)) return answer(res, 404, "unknown organisation");
    EvidenceRow row;
    row.received_at = now_utc_text();
    row.remote = req.remote_addr;
    row.pubkey = std::move(evidence->pubkey);
    row.org_id = std::move(evidence->org_id);
    row.enrolment_id = std::move(evidence->enrolment_id);
    row.payload = std::move(evidence->payload);
    row.signature = std::move(evidence->signature);
    if (auto kept = db->record_evidence(row); !kept) {
      return answer(res, 500, "could not store the evidence");
    }
    answer(res, 204);
  }

  // Builds "time address method path status", and for 400 and above adds the body as the reason.
  void log_request(const httplib::Request& req, const httplib::Response& res) {
    std::string line = now_utc_text() + " " + log_safe(req.remote_addr) + " " +
                       log_safe(req.method) + " " + log_safe(req.path) + " " +
                       std::to_string(res.status);
    // A refusal's reason is our own text, but it may quote the device.
    if (res.status >= 400 && !res.body.empty()) {
      std::string_view why = res.body;
      // answer's own trailing line feed is cut so it is not logged as \x0a; the body is known to
      // be non-empty here.
      if (why.back() == '\n') why.remove_suffix(1);
      line += " " + log_safe(why);
    }
    line += '\n';
    // The lock keeps lines from different threads whole, and each line is flushed at once.
    std::lock_guard lock(log_mutex);
    std::fputs(line.c_str(), log);
    std::fflush(log);
  }
};

PortalServer::PortalServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalServer::~PortalServer() = default;

// --tls-cert and --tls-key must come together or not at all; with neither, the service speaks
// plain HTTP.
Result<std::unique_ptr<PortalServer>> PortalServer::start(const ServeOptions& options,
                                                          std::FILE* log) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->log = log;
  std::error_code ec;
  fs::create_directories(options.data_dir / "config", ec);
  if (ec) return fail(TandrelError::io(ec));
  auto db = PortalDb::open(options.data_dir);
  if (!db) return fail(db.error());
  impl->db = std::move(*db);

  std::optional<TlsFiles> tls;
  if (options.tls_cert || options.tls_key) {
    if (!options.tls_cert || !options.tls_key) {
      return fail(TandrelError::other("--tls-cert and --tls-key go together"));
    }
    tls = TlsFiles{options.tls_cert->string(), options.tls_key->string()};
  }

  httplib::Server& s = impl->routes;
  Impl* self = impl.get();
  // Bodies larger than options.max_body are refused by the HTTP library before any handler runs.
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
  // Only a 404 without a body gets "not found", so handlers' own 404 reasons stay.
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) answer(res, 404, "not found");
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer(res, 500, "internal error");
  });
  s.set_logger([self](const httplib::Request& req, const httplib::Response& res) {
    self->log_request(req, res);
  });

  // If binding fails, the half-built Impl and its database are released on return.
  auto server =
      ConnectionServer::bind(impl->routes, options.host, options.port, tls, options.limits);
  if (!server) return fail(server.error());
  impl->server = std::move(*server);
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
}

void PortalServer::stop() {
  impl_->server->stop();
}

}  // namespace tandrel::portal
