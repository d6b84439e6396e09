// tandrel-portal: a small organisation portal for managed devices. It makes
// the organisation's signing key, signs configuration documents, answers
// the three calls devices make, and shows what they sent.
#include <signal.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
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
#include "portal/admin_reports.hpp"
#include "portal/config_signing.hpp"
#include "portal/descriptor_budget.hpp"
#include "portal/file_io.hpp"
#include "portal/org_key_file.hpp"
#include "portal/portal_db.hpp"
#include "portal/portal_server.hpp"
#include "portal/stop_signals.hpp"
#include "portal/terminal_text.hpp"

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

// Exit status 2 marks a command used wrongly; failed() below returns 1 for a command that ran and
// failed.
int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int failed(const TandrelError& e) {
  std::fprintf(stderr, "tandrel-portal: %s\n", e.message().c_str());
  return 1;
}

// "--name VALUE" options and the remaining words; false on a dangling or
// unknown option.
struct Args {
  // Kept in the order given; get returns the first match, so a repeated option's later values are
  // ignored.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> words;
  std::optional<std::string> get(std::string_view name) const {
    for (const auto& [n, v] : options) {
      if (n == name) return v;
    }
    return std::nullopt;
  }
};

// Any word starting with "--" must be one of the verb's known options and is followed by its
// value, taken whatever it looks like: "--out --key" sets --out to "--key". An unknown option, or
// one that ends the line, makes the whole parse fail.
std::optional<Args> parse(std::span<char*> argv, const std::vector<std::string_view>& known) {
  Args args;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("--")) {
      if (std::find(known.begin(), known.end(), a) == known.end() || i + 1 >= argv.size()) {
        return std::nullopt;
      }
      args.options.emplace_back(std::string(a), argv[++i]);
    } else {
      args.words.emplace_back(a);
    }
  }
  return args;
}

int keygen(const Args& args) {
  // Exactly one word, the folder, and no options (keygen's table entry lists none).
  if (args.words.size() != 1) return usage();
  auto key = make_org_key(args.words[0]);
  if (!key) return failed(key.error());
  const fs::path dir = args.words[0];
  std::fprintf(stderr,
               "tandrel-portal: made the organisation key in %s\n"
               "  secret seed (keep it safe, sign with it): %s\n"
               "  public key (build the agent with TANDREL_ORG_VERIFY_KEY set to it): %s\n",
               dir.c_str(), (dir / kSeedFileName).c_str(), (dir / kPublicKeyFileName).c_str());
  // Only the string make_org_key returns goes to stdout, while the explanation and paths go to
  // stderr, so a script that captures stdout gets that line alone.
  std::printf("%s\n", key->c_str());
  return 0;
}

int sign(const Args& args) {
  const auto key_file = args.get("--key");
  // Both a --key and exactly one document are required; --out is optional.
  if (!key_file || args.words.size() != 1) return usage();
  // The document is read, capped at kMaxDocumentSize, before the key is loaded.
  auto document = read_small_file(args.words[0], kMaxDocumentSize);
  if (!document) return failed(document.error());
  auto key = load_org_key(*key_file);
  if (!key) return failed(key.error());
  auto envelope = sign_config(*document, *key);
  if (!envelope) return failed(envelope.error());
  if (const auto out = args.get("--out")) {
    // With --out, the envelope and a newline are written atomically with mode 0644; without it,
    // the envelope goes to stdout.
    if (auto saved = write_file_atomically(*out, *envelope + "\n", 0644); !saved) {
      return failed(saved.error());
    }
    std::fprintf(stderr, "tandrel-portal: signed %s into %s\n", args.words[0].c_str(),
                 out->c_str());
    return 0;
  }
  std::printf("%s\n", envelope->c_str());
  return 0;
}

// Digits only, at most `max_digits` of them (so no overflow), as a number.
std::optional<std::uint64_t> whole_number(const std::string& text, std::size_t max_digits) {
  // The digit cap keeps stoull in range: 5 digits are at most 99999 and 10 at most 9999999999,
  // both far below the 64-bit limit. Empty text, a sign or a space is refused.
  if (text.empty() || text.size() > max_digits ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(text);
}

bool split_listen(const std::string& text, ServeOptions& options) {
  // The last colon splits host from port, so colons inside an IPv6 host survive: "[::1]:8080"
  // gives host "::1" and port 8080. A leading colon (no host) is refused.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  // Brackets are stripped only around something: "[]" stays as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const auto port = whole_number(text.substr(colon + 1), 5);
  // Ports above 65535 and an empty port are refused; port 0 passes this check.
  if (!port || *port > 65535) return false;
  options.host = host;
  options.port = static_cast<int>(*port);
  return true;
}

// A petabyte: far past any disk, far below an overflow in bytes.
constexpr std::uint64_t kMaxStorageMb = std::uint64_t{1} << 30;

std::optional<std::uint64_t> parse_mebibytes(const std::string& text) {
  const auto value = whole_number(text, 10);
  // Zero is refused, and the cap of 2^30 MiB keeps the shift below within 2^50 bytes.
  if (!value || *value == 0 || *value > kMaxStorageMb) return std::nullopt;
  return value;
}

int serve(const Args& args) {
  const auto data = args.get("--data");
  if (!data || !args.words.empty()) return usage();
  ServeOptions options;
  options.data_dir = *data;
  if (const auto listen = args.get("--listen"); listen && !split_listen(*listen, options)) {
    std::fprintf(stderr, "tandrel-portal: --listen wants HOST:PORT, got %s\n", listen->c_str());
    return 2;
  }
  if (const auto mb = args.get("--max-storage-mb")) {
    const auto value = parse_mebibytes(*mb);
    if (!value) {
      std::fprintf(stderr,
                   "tandrel-portal: --max-storage-mb wants a whole number from 1 to %llu, "
                   "got %s\n",
                   static_cast<unsigned long long>(kMaxStorageMb), mb->c_str());
      return 2;
    }
    // MiB to bytes: 512 becomes 536870912.
    options.max_storage = *value << 20;
  }
  if (const auto cert = args.get("--tls-cert")) options.tls_cert = *cert;
  if (const auto key = args.get("--tls-key")) options.tls_key = *key;
  // Behind a reverse proxy every connection comes from the proxy's address.
  if (const auto cap = args.get("--connections-per-address")) {
    // Up to six digits, 999999 at most; the message tells the user that 0 means no cap.
    const auto value = whole_number(*cap, 6);
    if (!value) {
      std::fprintf(stderr,
                   "tandrel-portal: --connections-per-address wants a number (0: no cap), got %s\n",
                   cap->c_str());
      return 2;
    }
    options.limits.per_address = *value;
  }

  // Before any thread starts, so that every thread leaves the signals to
  // the watcher.
  auto signals = StopSignals::install();
  if (!signals) return failed(signals.error());
  // The descriptor limit is raised and the connection limits fitted to it; when a text comes back
  // it is printed for the operator.
  if (auto cut = fit_connection_queue(raise_descriptor_limit(), options.limits)) {
    std::printf("%s\n", cut->c_str());
  }
#ifdef __GLIBC__
  // Bodies of a megabyte come and go: taken from and given back to the
  // system each time, never left in a thread's heap once answered (a fixed
  // threshold also stops it from rising to the largest body seen).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif

  // Started only after the signal watcher is installed and the allocator tuned.
  auto server = PortalServer::start(options, stdout);
  if (!server) return failed(server.error());
  std::printf("tandrel-portal: serving %s at %s\n", fs::absolute(options.data_dir).c_str(),
              (*server)->url().c_str());
  if (!options.tls_cert) {
    std::printf(
        "tandrel-portal: plain http: configurations and evidence are signed, but check-ins are "
        "not and nothing is private; use --tls-cert and --tls-key beyond this machine\n");
  }
  // Flushed so these lines show before run() blocks, even when stdout is a pipe and so fully
  // buffered.
  std::fflush(stdout);

  // The watcher's callback holds a plain pointer; the server it points to lives in `server` until
  // serve returns, after done().
  PortalServer* running = server->get();
  (*signals)->watch([running] { running->stop(); });
  running->run();
  (*signals)->done();
  std::printf("tandrel-portal: stopped\n");
  return 0;
}

Result<std::unique_ptr<PortalDb>> open_existing(const fs::path& dir) {
  std::error_code ec;
  // symlink_status reports a dangling link as present; only a missing name gets the hint, and any
  // other outcome is left to PortalDb::open.
  if (fs::symlink_status(dir / PortalDb::kFileName, ec).type() == fs::file_type::not_found) {
    return fail(TandrelError::other("no portal data in " + dir.string() +
                                    " (start `tandrel-portal serve --data " + dir.string() +
                                    "` first)"));
  }
  return PortalDb::open(dir);
}

// Read twice, once to size the columns and once to print them, so the
// listing never holds the rows.
int devices(const Args& args) {
  if (args.words.size() != 1) return usage();
  auto db = open_existing(args.words[0]);
  if (!db) return failed(db.error());
  DevicesTable table;
  std::size_t rows = 0;
  // First pass: each row widens the columns as needed and is counted.
  auto measured = (*db)->each_device([&](const DeviceRow& row) {
    table.measure(row);
    ++rows;
  });
  if (!measured) return failed(measured.error());
  // No devices: a fixed text instead of an empty table with only a header.
  if (rows == 0) {
    std::fputs(kNoDevices, stdout);
    return 0;
  }
  std::fputs(table.header().c_str(), stdout);
  auto printed = (*db)->each_device(
      [&](const DeviceRow& row) { std::fputs(table.line(row).c_str(), stdout); });
  if (!printed) return failed(printed.error());
  return 0;
}

// A device key as `evidence` prints it: the standard Base64 of 32 bytes.
bool device_key_form(const std::string& text) {
  // Only the form is checked: the text must decode to exactly the 32 bytes of a key.
  crypto::Ed25519PublicKey key{};
  return crypto::base64_decode_exact(text, key).has_value();
}

int evidence(const Args& args) {
  if (args.words.size() != 1) return usage();
  const auto device = args.get("--device");
  // A malformed --device is refused before the database is opened, and echoed through
  // terminal_safe so its characters cannot act on the terminal.
  if (device && !device_key_form(*device)) {
    std::fprintf(stderr,
                 "tandrel-portal: --device wants a device key as `evidence` shows it (the Base64 "
                 "of 32 bytes, 44 characters), got %s\n",
                 terminal_safe(*device).c_str());
    return 2;
  }
  auto db = open_existing(args.words[0]);
  if (!db) return failed(db.error());
  std::size_t rows = 0;
  auto listed = (*db)->each_evidence(device, [&](const EvidenceRow& row) {
    std::fputs(evidence_entry(row).c_str(), stdout);
    ++rows;
  });
  if (!listed) return failed(listed.error());
  // Nothing printed for a named device: the totals tell whether any evidence is stored at all.
  if (rows > 0) return 0;
  if (!device) {
    std::fputs(kNoEvidence, stdout);
    return 0;
  }
  auto totals = (*db)->evidence_totals();
  if (!totals) return failed(totals.error());
  std::printf("No evidence from device %s; %lld report(s) from %lld device(s) are stored.\n",
              device->c_str(), static_cast<long long>(totals->reports),
              static_cast<long long>(totals->devices));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  // A write to a closed pipe or socket then fails with an error rather than ending the process.
  signal(SIGPIPE, SIG_IGN);
  // The crypto library is made ready before any verb runs; if that fails, the program ends with
  // status 1.
  if (auto ready = crypto::ensure_ready(); !ready) return failed(ready.error());
  const std::string_view verb = argv[1];
  // The words after the program name and the verb.
  std::span<char*> rest(argv + 2, static_cast<std::size_t>(argc - 2));
  struct Verb {
    std::string_view name;
    std::vector<std::string_view> options;
    int (*run)(const Args&);
  };
  // The options each verb accepts; keygen and devices accept none, so any "--" word given to them
  // ends in the usage text.
  static const Verb verbs[] = {
      {"keygen", {}, keygen},
      {"sign", {"--key", "--out"}, sign},
      {"serve",
       {"--data", "--listen", "--tls-cert", "--tls-key", "--max-storage-mb",
        "--connections-per-address"},
       serve},
      {"devices", {}, devices},
      {"evidence", {"--device"}, evidence},
  };
  for (const auto& v : verbs) {
    if (v.name != verb) continue;
    const auto args = parse(rest, v.options);
    // A failed parse and, after the loop, an unknown verb both end in the usage text with status
    // 2.
    return args ? v.run(*args) : usage();
  }
  return usage();
}
