// tandrel-portal: a small organisation portal for managed devices. It makes
// the organisation's signing key, signs configuration documents, answers
// the three calls devices make, and shows what they sent.
#include <signal.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/sodium.hpp"
#include "platform/end_signal_counter.hpp"
#include "platform/end_signal_watch.hpp"
#include "portal/admin/admin_reports.hpp"
#include "portal/admin/command_line.hpp"
#include "portal/admin/config_signing.hpp"
#include "portal/front/descriptor_budget.hpp"
#include "portal/service/file_io.hpp"
#include "portal/admin/org_key_file.hpp"
#include "portal/store/portal_db.hpp"
#include "portal/service/portal_server.hpp"
#include "portal/store/spooled_rows.hpp"
#include "portal/admin/standard_output.hpp"
#include "portal/admin/terminal_text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tandrel;
using namespace tandrel::portal;

constexpr const char* kUsage =
    "usage:\n"
    "  tandrel-portal keygen DIR\n"
    "  tandrel-portal sign --key SEED_FILE [--out ENVELOPE_FILE] CONFIG.json\n"
    "  tandrel-portal serve --data DIR [--listen HOST:PORT] [--tls-cert FILE --tls-key FILE]\n"
    "                       [--max-storage-mb N] [--connections-per-address N]\n"
    "  tandrel-portal devices DIR\n"
    "  tandrel-portal evidence DIR [--device PUBKEY]\n";

// A configuration document is small; this keeps a wrong file from being read.
constexpr std::size_t kMaxDocumentSize = 4 * 1024 * 1024;

using Args = CommandLine;

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// What was wrong first, then the usage.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "tandrel-portal: %s\n", what.c_str());
  return usage();
}

int failed(const TandrelError& e) {
  std::fprintf(stderr, "tandrel-portal: %s\n", e.message().c_str());
  return 1;
}

// The one line for output that could not be written. A reader that went
// away (`| head`) chose to read no more: the exit says it, no line does.
int output_failed(int err) {
  if (err != EPIPE) {
    std::fprintf(stderr, "tandrel-portal: cannot write standard output: %s\n",
                 err > 0 ? std::strerror(err) : "some of it was lost");
  }
  return 1;
}

int keygen(const Args& args) {
  auto key = make_org_key(args.words[0]);
  if (!key) return failed(key.error());
  const fs::path dir = args.words[0];
  print(*key + "\n");
  if (const int err = flush_output()) {
    // The key is made and kept; only its printing failed.
    std::fprintf(stderr,
                 "tandrel-portal: made the organisation key, but cannot write its public key to "
                 "standard output (%s); it is in %s\n",
                 err > 0 ? std::strerror(err) : "lost", (dir / kPublicKeyFileName).c_str());
    return 1;
  }
  std::fprintf(stderr,
               "tandrel-portal: made the organisation key in %s\n"
               "  secret seed (keep it safe, sign with it): %s\n"
               "  public key (build the agent with TANDREL_ORG_VERIFY_KEY set to it): %s\n",
               dir.c_str(), (dir / kSeedFileName).c_str(), (dir / kPublicKeyFileName).c_str());
  return 0;
}

int sign(const Args& args) {
  const auto key_file = args.get("--key");
  auto document = read_small_file(args.words[0], kMaxDocumentSize);
  if (!document) return failed(document.error());
  auto key = load_org_key(*key_file);
  if (!key) return failed(key.error());
  auto envelope = sign_config(*document, *key);
  if (!envelope) return failed(envelope.error());
  // The key it signed with, so a wrong seed shows before any device
  // refuses the envelope: this must be the key the devices are built with.
  const std::string public_hex = public_key_hex(key->public_key());
  if (const auto out = args.get("--out")) {
    if (auto saved = write_file_atomically(*out, *envelope + "\n", 0644); !saved) {
      return failed(saved.error());
    }
    std::fprintf(stderr, "tandrel-portal: signed %s into %s with the public key %s\n",
                 args.words[0].c_str(), out->c_str(), public_hex.c_str());
    return 0;
  }
  print(*envelope + "\n");
  if (const int err = flush_output()) return output_failed(err);
  std::fprintf(stderr, "tandrel-portal: signed %s with the public key %s\n", args.words[0].c_str(),
               public_hex.c_str());
  return 0;
}

// Digits only, at most `max_digits` of them (so no overflow), as a number.
std::optional<std::uint64_t> whole_number(const std::string& text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(text);
}

bool split_listen(const std::string& text, ServeOptions& options) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const auto port = whole_number(text.substr(colon + 1), 5);
  if (!port || *port > 65535) return false;
  options.host = host;
  options.port = static_cast<int>(*port);
  return true;
}

// A petabyte: far past any disk, far below an overflow in bytes.
constexpr std::uint64_t kMaxStorageMb = std::uint64_t{1} << 30;

std::optional<std::uint64_t> parse_mebibytes(const std::string& text) {
  const auto value = whole_number(text, 10);
  if (!value || *value == 0 || *value > kMaxStorageMb) return std::nullopt;
  return value;
}

int serve(const Args& args) {
  ServeOptions options;
  options.data_dir = *args.get("--data");
  if (const auto listen = args.get("--listen"); listen && !split_listen(*listen, options)) {
    return usage_error("--listen takes HOST:PORT with a port from 0 to 65535, got " +
                       terminal_safe(*listen));
  }
  if (const auto mb = args.get("--max-storage-mb")) {
    const auto value = parse_mebibytes(*mb);
    if (!value) {
      return usage_error("--max-storage-mb takes a whole number from 1 to " +
                         std::to_string(kMaxStorageMb) + ", got " + terminal_safe(*mb));
    }
    options.max_storage = *value << 20;
  }
  if (const auto cert = args.get("--tls-cert")) options.tls_cert = *cert;
  if (const auto key = args.get("--tls-key")) options.tls_key = *key;
  // Behind a reverse proxy every connection comes from the proxy's address.
  if (const auto cap = args.get("--connections-per-address")) {
    const auto value = whole_number(*cap, 6);
    if (!value) {
      return usage_error(
          "--connections-per-address takes a whole number from 0 (no cap) to 999999, got " +
          terminal_safe(*cap));
    }
    options.limits.per_address = *value;
  }

  // Counted before the portal says it serves: a signal sent on that line
  // must find the handler, not the default action.
  const int signals = platform::count_end_signals();
  if (signals < 0) {
    return failed(
        TandrelError::io(std::string("no pipe for the stop signals: ") + std::strerror(errno)));
  }
  if (auto cut = fit_connection_queue(raise_descriptor_limit(), options.limits)) {
    print(*cut + "\n");
  }
#ifdef __GLIBC__
  // Bodies of a megabyte come and go: taken from and given back to the
  // system each time, never left in a thread's heap once answered (a fixed
  // threshold also stops it from rising to the largest body seen).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  // Each thread that allocates at once would otherwise get an arena of its
  // own (up to eight per core), and what a burst leaves free in each stays
  // there: the front's and the workers' threads share a few instead, and
  // the sweep's trim (see MemoryTrim) has few heaps to give back from.
  mallopt(M_ARENA_MAX, 4);
#endif

  auto server = PortalServer::start(options, stdout);
  if (!server) return failed(server.error());
  print("tandrel-portal: serving " + fs::absolute(options.data_dir).string() + " at " +
        (*server)->url() + "\n");
  if (!options.tls_cert) {
    print(
        "tandrel-portal: plain http: configurations and evidence are signed, but check-ins are "
        "not and nothing is private; use --tls-cert and --tls-key beyond this machine\n");
  }
  // Its log goes where these lines went: a portal whose log is lost from
  // the start does not serve.
  if (const int err = flush_output()) return output_failed(err);

  {
    // The first end signal stops the server; a second SIGINT or SIGTERM
    // ends the process at once, whatever it is busy with, the stop included,
    // while a second hang-up is the same request (a closing terminal sends
    // two; platform/end_signal_counter.hpp).
    PortalServer& serving = **server;
    auto watch = platform::EndSignalWatch::start(signals, [&serving](int) { serving.stop(); });
    if (!watch) return failed(watch.error());
    (*server)->run();
  }
  print("tandrel-portal: stopped\n");
  return 0;
}

Result<std::unique_ptr<PortalDb>> open_existing(const fs::path& dir) {
  std::error_code ec;
  if (fs::symlink_status(dir / PortalDb::kFileName, ec).type() == fs::file_type::not_found) {
    return fail(TandrelError::other("no portal data in " + dir.string() +
                                    " (start `tandrel-portal serve --data " + dir.string() +
                                    "` first)"));
  }
  return PortalDb::open(dir);
}

// Read once: each row is measured as it comes and waits in a spool until
// the columns' widths are known, so the listing never holds the rows and
// lists each enrolment once.
int devices(const Args& args) {
  auto db = open_existing(args.words[0]);
  if (!db) return failed(db.error());
  auto spool = SpooledRows::make();
  if (!spool) return failed(spool.error());
  DevicesTable table;
  std::size_t rows = 0;
  Status spooled;
  auto read = (*db)->each_device([&](const DeviceRow& row) {
    if (!spooled) return;
    const auto cells = DevicesTable::cells(row);
    table.measure(cells);
    spooled = spool->add(cells);
    ++rows;
  });
  if (!read) return failed(read.error());
  if (!spooled) return failed(spooled.error());
  if (rows == 0) {
    print(kNoDevices);
    return 0;
  }
  print(table.header());
  auto printed =
      spool->each([&](const std::vector<std::string>& cells) { return print(table.line(cells)); });
  if (!printed) return failed(printed.error());
  return 0;
}

// A device key as `evidence` prints it: the standard Base64 of 32 bytes.
bool device_key_form(const std::string& text) {
  crypto::Ed25519PublicKey key{};
  return crypto::base64_decode_exact(text, key).has_value();
}

int evidence(const Args& args) {
  const auto device = args.get("--device");
  if (device && !device_key_form(*device)) {
    return usage_error(
        "--device wants a device key as `evidence` shows it (the Base64 of 32 bytes, 44 "
        "characters), got " +
        terminal_safe(*device));
  }
  auto db = open_existing(args.words[0]);
  if (!db) return failed(db.error());
  std::size_t rows = 0;
  auto listed = (*db)->each_evidence(device, [&](const EvidenceRow& row) {
    print(evidence_entry(row));
    ++rows;
  });
  if (!listed) return failed(listed.error());
  if (rows > 0) return 0;
  if (!device) {
    print(kNoEvidence);
    return 0;
  }
  auto totals = (*db)->evidence_totals();
  if (!totals) return failed(totals.error());
  print("No evidence from device " + *device + "; " + std::to_string(totals->reports) +
        " report(s) from " + std::to_string(totals->devices) + " device(s) are stored.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return usage();
  const std::string_view verb = argv[1];
  if (verb == "help" || verb == "--help" || verb == "-h") {
    print(kUsage);
    if (const int err = finish_output()) return output_failed(err);
    return 0;
  }
  struct Verb {
    CommandSpec spec;
    int (*run)(const Args&);
  };
  static const Verb verbs[] = {
      {{"keygen", {}, {"DIR"}}, keygen},
      {{"sign", {{"--key", "SEED_FILE", true}, {"--out", "ENVELOPE_FILE"}}, {"CONFIG.json"}}, sign},
      {{"serve",
        {{"--data", "DIR", true},
         {"--listen", "HOST:PORT"},
         {"--tls-cert", "FILE"},
         {"--tls-key", "FILE"},
         {"--max-storage-mb", "N"},
         {"--connections-per-address", "N"}},
        {}},
       serve},
      {{"devices", {}, {"DIR"}}, devices},
      {{"evidence", {{"--device", "PUBKEY"}}, {"DIR"}}, evidence},
  };
  const auto v = std::find_if(std::begin(verbs), std::end(verbs),
                              [&](const Verb& known) { return known.spec.verb == verb; });
  if (v == std::end(verbs)) {
    return usage_error("unknown command '" + terminal_safe(verb) + "'");
  }
  const auto args = parse_command_line(
      v->spec, std::span<const char* const>(argv + 2, static_cast<std::size_t>(argc - 2)));
  if (!args) return usage_error(args.error().message());
  if (auto ready = crypto::ensure_ready(); !ready) return failed(ready.error());
  const int code = v->run(*args);
  // Whatever a command printed must have reached its reader in full; a
  // command that failed already said why in its own line.
  if (const int err = finish_output(); err != 0 && code == 0) return output_failed(err);
  return code;
}
