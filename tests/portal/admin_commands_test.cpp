// The administrator's commands as they are run: a key, document or
// database that is not a regular file is refused at once (a FIFO never
// holds them), a `serve` that fails leaves nothing behind,
// `evidence --device` tells a key that is not one from a device without
// reports, a wrong command line is told what was wrong before the usage,
// `sign` signs only with a seed that is one and its owner's alone (and says
// what a seed is before it says how to make one private), `keygen` keeps its
// key where only its owner may change it or swap its folder, and output that could
// not be written in full fails the command with one line.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/text.hpp"
#include "managed/config_signature.hpp"
#include "portal/store/portal_db.hpp"
#include "signed_evidence.hpp"
#include "support/org_keys.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using ::tandrel::test::run_tool;
using ::tandrel::test::TempDir;
using ::tandrel::test::ToolRun;
using ::tandrel::test::write_file;

// The binary is looked for in TANDREL_BUILD_DIR when that is set, and otherwise in the current
// directory.
std::string portal_program() {
  const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
  return (fs::path(build_dir ? build_dir : ".") / "tandrel-portal").string();
}

// With `stdout_to` the output holds standard error alone.
ToolRun portal(std::vector<std::string> args, const fs::path& stdout_to = {}) {
  // The program path goes first, so callers pass only the command and its arguments.
  args.insert(args.begin(), portal_program());
  // A command that waits on a FIFO is killed here and fails the test
  // instead of hanging it.
  return run_tool(args, std::chrono::seconds(30), stdout_to);
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string rather than an
// error.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Parent folders are made first so a FIFO can sit where a command expects a file; the ASSERT only
// returns from this helper, so callers carry on after a failed mkfifo.
void make_fifo(const fs::path& file) {
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

TEST(AdminCommands, WhatIsNotARegularFileIsRefusedAtOnce) {
  TempDir dir;
  // The document, the seed and the keygen target are set up so each case fails on its FIFO alone:
  // the seed holds 64 hex digits with mode 0600, so sign gets past its key checks to the document.
  const fs::path fifo = dir / "fifo";
  make_fifo(fifo);
  write_file(dir / "config.json", R"({"version":1})");
  write_file(dir / "seed", std::string(64, 'a') + "\n");
  fs::permissions(dir / "seed", fs::perms::owner_read | fs::perms::owner_write);
  // keygen is pointed at a folder whose seed file is already a FIFO, and the data folder's
  // portal.db is one for the three database commands.
  make_fifo(dir / "key-dir" / "org-signing.seed");
  const fs::path data = dir / "data";
  make_fifo(data / "portal.db");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"sign", "--key", fifo.string(), (dir / "config.json").string()},
       "cannot read " + fifo.string() + ": not a regular file"},
      {{"sign", "--key", (dir / "seed").string(), fifo.string()},
       "cannot read " + fifo.string() + ": not a regular file"},
      // An envelope is never written over a FIFO or a device (as root,
      // `--out /dev/full` would otherwise replace the device with a file).
      {{"sign", "--key", (dir / "seed").string(), "--out", fifo.string(),
        (dir / "config.json").string()},
       "cannot replace " + fifo.string() + ": not a regular file"},
      {{"keygen", (dir / "key-dir").string()},
       (dir / "key-dir" / "org-signing.seed").string() + " is not a regular file"},
      {{"serve", "--data", data.string(), "--listen", "127.0.0.1:0"},
       (data / "portal.db").string() + ": not a regular file"},
      {{"devices", data.string()}, (data / "portal.db").string() + ": not a regular file"},
      {{"evidence", data.string()}, (data / "portal.db").string() + ": not a regular file"},
  };
  // Every refusal exits 1 and names the FIFO; the match is on a substring, so any prefix or text
  // after it does not matter.
  for (const auto& c : cases) {
    const ToolRun run = portal(c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[0] << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args[0] << ": " << run.output;
  }
  // After all the database commands the data folder still holds only the FIFO, so none of them
  // made a database or other file beside it.
  EXPECT_EQ(::tandrel::test::names_in(data), std::vector<std::string>{"portal.db"});
}

TEST(AdminCommands, AServeThatFailsCreatesNothing) {
  TempDir dir;
  // A port taken by someone else.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the system pick a free loopback port, getsockname reads it back, and
  // listen keeps it held, so a serve told to use it fails to bind.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t length = sizeof addr;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &length), 0);
  const std::string in_use = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

  // This certificate and key file are never made, so each TLS case fails on opening it.
  const fs::path missing = (dir / "missing.pem").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--tls-cert", missing.string()},
      {"--tls-key", missing.string()},
      {"--tls-cert", missing.string(), "--tls-key", missing.string()},
      {"--listen", in_use},
      {"--listen", "nowhere"},
      {"--max-storage-mb", "0"},
      {"--max-storage-mb", "ten"},
      {"--connections-per-address", "many"},
      {"--connections-per-address", "-1"},
  };
  // The data folder sits under a folder that does not exist yet, so anything serve makes before
  // failing shows up as dir/new.
  const fs::path data = dir / "new" / "data";
  for (const auto& extra : cases) {
    std::vector<std::string> args = {"serve", "--data", data.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Cases that check --listen bring their own; the rest get a listen address on port 0 so only
    // their own flag can make serve fail.
    if (extra[0] != "--listen") args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    const ToolRun run = portal(args);
    EXPECT_NE(run.exit_code, 0) << extra[0] << " " << extra[1] << ": " << run.output;
    EXPECT_FALSE(fs::exists(dir / "new")) << extra[0] << " " << extra[1];
    // Cleared after each case so one leftover cannot fail the cases after it.
    fs::remove_all(dir / "new");
  }
  ::close(taken);
}

TEST(AdminCommands, EvidenceForOneDeviceTakesOnlyADeviceKey) {
  TempDir dir;
  // Two reports come from a and one from b, giving the 3 reports from 2 devices that the summary
  // for an unknown key counts; each row gets its own signature.
  const test::DeviceKey a(1), b(2), unknown(3);
  {
    auto db = PortalDb::open(dir.path());
    ASSERT_TRUE(db) << db.error().message();
    int n = 0;
    for (const auto* key : {&a, &a, &b}) {
      EvidenceRow row;
      row.received_at = "t";
      row.remote = "10.0.0.1";
      row.pubkey = key->pubkey();
      row.org_id = "acme";
      row.enrolment_id = "td_" + key->pubkey().substr(0, 4);
      row.payload = R"({"enrolment_id":"td","org_id":"acme"})";
      row.signature = "sig" + std::to_string(++n);
      // Each row must be stored as a new one; a row not added would change the counts checked
      // below.
      ASSERT_EQ((*db)->record_evidence(row).value(), Stored::added);
    }
  }
  struct Case {
    std::string device;
    int exit_code;
    std::string says;
  };
  const std::string a_key = a.pubkey();
  const std::vector<Case> cases = {
      {"garbage", 2, "--device wants a device key"},
      {a_key.substr(0, 43), 2, "--device wants a device key"},
      {std::string(64, 'a'), 2, "--device wants a device key"},
      {"\x1b[2J", 2, "got \\u{1b}[2J"},
      {unknown.pubkey(), 0,
       "No evidence from device " + unknown.pubkey() +
           "; 3 report(s) from 2 device(s) are stored.\n"},
      {a_key, 0, "Evidence #2, received t from 10.0.0.1"},
  };
  for (const auto& c : cases) {
    const ToolRun run = portal({"evidence", dir.path().string(), "--device", c.device});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.device << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.device << ": " << run.output;
    // Report #3 is b's, so it must never appear, whichever key is asked for.
    EXPECT_EQ(run.output.find("Evidence #3"), std::string::npos) << run.output;
  }
}

TEST(AdminCommands, ArgumentErrorsSayWhatWasWrongBeforeTheUsage) {
  TempDir dir;
  const std::string data = (dir / "data").string();
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"frob\x1b]0;x\x07"}, "unknown command 'frob\\u{1b}]0;x\\u{7}'"},
      {{"devices", "--all", data}, "devices: unknown option '--all'"},
      {{"keygen", "-f", data}, "keygen: unknown option '-f'"},
      {{"serve"}, "serve: missing --data DIR"},
      {{"serve", "--data", data, "extra"}, "serve: unexpected argument 'extra'"},
      {{"serve", "--data", data, "--connections-per-address", "1000000"},
       "--connections-per-address takes a whole number from 0 (no cap) to 999999, got 1000000"},
      {{"serve", "--data", data, "--max-storage-mb", "0"},
       "--max-storage-mb takes a whole number from 1 to 1073741824, got 0"},
      {{"serve", "--data", data, "--listen", "127.0.0.1:65536"},
       "--listen takes HOST:PORT with a port from 0 to 65535, got 127.0.0.1:65536"},
      {{"keygen"}, "keygen: missing DIR"},
      {{"keygen", data, "more"}, "keygen: unexpected argument 'more' after DIR"},
      {{"sign", "config.json"}, "sign: missing --key SEED_FILE"},
      {{"sign", "config.json", "--key"}, "sign: --key needs a value: --key SEED_FILE"},
      {{"sign", "--key", "a", "--key=b", "config.json"}, "sign: --key is given twice"},
      {{"evidence", data, "--device", "nobody"}, "--device wants a device key"},
  };
  for (const auto& c : cases) {
    const ToolRun run = portal(c.args);
    // Every argument error exits 2, starts with the program name and the message, and has the
    // usage text begin on the very next line.
    EXPECT_EQ(run.exit_code, 2) << joined(c.args) << ": " << run.output;
    const std::string first = "tandrel-portal: " + c.says;
    // rfind from position 0 can only match at the start, so this checks the prefix.
    EXPECT_EQ(run.output.rfind(first, 0), 0u) << joined(c.args) << ": " << run.output;
    const auto line_end = run.output.find('\n');
    EXPECT_EQ(run.output.find("usage:\n"), line_end + 1) << joined(c.args) << ": " << run.output;
  }
  // No rejected command may make the data folder.
  EXPECT_FALSE(fs::exists(data));
}

TEST(AdminCommands, SignUsesOnlyASeedThatIsOneAndTheOwnersAlone) {
  TempDir dir;
  const fs::path key_dir = dir / "key";
  // keygen writes the seed and the verification key side by side; the first 64 characters of the
  // verification key file are the public key in hex that a successful sign prints.
  const ToolRun made = portal({"keygen", key_dir.string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const fs::path seed = key_dir / "org-signing.seed";
  const fs::path verify = key_dir / "org-verify.key";
  const std::string public_hex = read_text(verify).substr(0, 64);

  // Copies a file, sets its mode and returns the destination, so a copy can be made inline in the
  // case table; copy_file throws if the destination exists, so each copy needs its own path.
  const auto private_copy = [&](const fs::path& from, const fs::path& to, fs::perms mode) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to);
    fs::permissions(to, mode);
    return to;
  };
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  // The form keygen has always written (64 hex digits and a line feed,
  // mode 0600), without a verification key beside it.
  const fs::path test_seed = dir / "test-key" / "seed";
  // kOrgSeed in lower-case hex plus a line feed, mode 0600, with no verification key beside it.
  write_file(test_seed, text::hex_lower(::tandrel::test::kOrgSeed) + "\n");
  fs::permissions(test_seed, owner);
  // A seed kept beside a verification key it does not belong to.
  const fs::path stranger = dir / "stranger" / "org-signing.seed";
  // The stranger folder pairs this seed with the verification key keygen made for a different
  // seed.
  private_copy(test_seed, stranger, owner);
  private_copy(verify, dir / "stranger" / "org-verify.key", fs::perms::owner_read);

  // A link to the verification key under a name that does not say so; sign still recognises the
  // key through it.
  const fs::path linked_verify = dir / "linked-seed";
  fs::create_symlink(verify, linked_verify);

  struct Case {
    std::string name;
    fs::path key;
    int exit_code;
    std::string says;
  };
  // The others_read and group_read copies get modes 0604 and 0640, which the messages quote.
  const std::vector<Case> cases = {
      {"the seed keygen made", seed, 0, "with the public key " + public_hex},
      {"an older seed", test_seed, 0,
       "with the public key " + text::hex_lower(::tandrel::test::kOrgPublicKey)},
      {"the verification key", verify, 1,
       verify.string() +
           " is the organisation's verification key, which devices are built "
           "with; sign with the secret seed keygen made beside it: " +
           seed.string()},
      {"a private copy of the verification key", private_copy(verify, key_dir / "copy", owner), 1,
       "is the organisation's verification key"},
      {"a link to the verification key", linked_verify, 1,
       "is the organisation's verification key"},
      {"a seed others may read",
       private_copy(seed, dir / "open" / "seed", owner | fs::perms::others_read), 1,
       (dir / "open" / "seed").string() +
           " may be read by others (mode 0604); sign takes the organisation's secret signing "
           "seed (org-signing.seed, made by keygen), not its verification key (org-verify.key, "
           "which devices are built with); if this is the seed, make it yours alone: chmod 600 " +
           (dir / "open" / "seed").string()},
      {"a seed its group may read",
       private_copy(seed, dir / "group" / "seed", owner | fs::perms::group_read), 1,
       "(mode 0640); sign takes the organisation's secret signing seed"},
      // Nothing tells this copy from a seed but the mode it was given: the
      // message says what the file must be before the chmod that would make
      // it pass for one.
      {"an open copy of the verification key under another name",
       private_copy(verify, dir / "elsewhere" / "org.key",
                    owner | fs::perms::group_read | fs::perms::others_read),
       1, "not its verification key (org-verify.key, which devices are built with); if this is"},
      {"a seed of another key", stranger, 1,
       "does not belong to the verification key beside it (" +
           (dir / "stranger" / "org-verify.key").string() + ")"},
  };
  write_file(dir / "config.json", R"({"version":1})");
  for (const auto& c : cases) {
    // The envelope is removed before each case so a refused sign can be shown to have written
    // none.
    const fs::path out = dir / "envelope.json";
    fs::remove(out);
    const ToolRun run = portal(
        {"sign", "--key", c.key.string(), "--out", out.string(), (dir / "config.json").string()});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.name << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.name << ": " << run.output;
    // Success or failure, each run prints exactly one line.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << c.name;
    if (c.exit_code != 0) {
      EXPECT_FALSE(fs::exists(out)) << c.name;
      continue;
    }
    // The key it names is the one the envelope verifies with.
    const std::string named = run.output.substr(run.output.find("public key ") + 11, 64);
    // Two hex digits make each of the key's bytes, 32 for an Ed25519 public key.
    crypto::Ed25519PublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
      key[i] = static_cast<std::uint8_t>(std::stoi(named.substr(2 * i, 2), nullptr, 16));
    }
    // The envelope must verify with the key the command printed, tying the message to the
    // signature.
    EXPECT_TRUE(managed::verify_text_with_key(read_text(out), key)) << c.name;
  }
}

TEST(AdminCommands, KeygenKeepsItsKeyWhereOnlyItsOwnerMayChangeIt) {
  struct Case {
    std::optional<fs::perms> existing;  // none: keygen makes the folder
    int exit_code;
    std::string says;
    unsigned mode_after;
  };
  using fs::perms;
  // A missing folder is made 0700; an existing folder keeps its mode, and 0755 passes since others
  // may only read and search it; any group or other write bit refuses, and the mode is left as it
  // was.
  const std::vector<Case> cases = {
      {std::nullopt, 0, "made the organisation key", 0700},
      {perms::owner_all, 0, "made the organisation key", 0700},
      {perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
           perms::others_exec,
       0, "made the organisation key", 0755},
      {perms::all, 1, "may be written by others (mode 0777), who could replace the key in it",
       0777},
      {perms::owner_all | perms::group_all, 1, "(mode 0770)", 0770},
  };
  for (const auto& c : cases) {
    // A new temporary folder per case, so each keygen starts without a key.
    TempDir dir;
    const fs::path key_dir = dir / "key";
    if (c.existing) {
      fs::create_directory(key_dir);
      fs::permissions(key_dir, *c.existing);
    }
    const ToolRun run = portal({"keygen", key_dir.string()});
    const std::string name =
        c.existing ? std::to_string(::tandrel::test::mode_of(key_dir)) : "missing";
    EXPECT_EQ(run.exit_code, c.exit_code) << name << ": " << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << name << ": " << run.output;
    EXPECT_EQ(::tandrel::test::mode_of(key_dir), c.mode_after) << name;
    // A refusal gives chmod 700 on the key folder as the remedy and writes nothing into it.
    if (c.exit_code != 0) {
      EXPECT_NE(run.output.find("chmod 700 " + key_dir.string() + "\n"), std::string::npos)
          << run.output;
      EXPECT_TRUE(::tandrel::test::names_in(key_dir).empty()) << name;
    }
  }
}

// Whoever may write the folder the key folder is made in could rename it
// away and put their own in its place, unless the sticky bit keeps each
// entry to its owner.
TEST(AdminCommands, KeygenRefusesAFolderOthersMaySwap) {
  struct Case {
    unsigned holder_mode;
    std::string key_path;  // below the holding folder
    bool key_folder_exists;
    int exit_code;
  };
  // Write by group or others on the holder refuses unless the sticky bit is set (01777, 01770);
  // this holds when keygen must make several folders below it and when the key folder already
  // exists.
  const std::vector<Case> cases = {
      {0777, "key", false, 1},
      {01777, "key", false, 0},
      {0775, "key", false, 1},
      {0755, "key", false, 0},
      {0757, "new/folders/key", false, 1},
      {01770, "new/folders/key", false, 0},
      {0777, "key", true, 1},
      {0755, "key", true, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path holder = dir / "holder";
    const fs::path key_dir = holder / c.key_path;
    fs::create_directory(holder);
    if (c.key_folder_exists) {
      // An existing key folder is made 0700 so only the holder's mode can decide the case.
      fs::create_directory(key_dir);
      fs::permissions(key_dir, fs::perms::owner_all);
    }
    // ::chmod takes the case's number as written, sticky bit included.
    ASSERT_EQ(::chmod(holder.c_str(), c.holder_mode), 0);
    const ToolRun run = portal({"keygen", key_dir.string()});
    char mode[8];
    // %04o prints 0777 as 0777, the form the refusal message quotes; sticky modes print as four
    // digits such as 1777.
    std::snprintf(mode, sizeof mode, "%04o", c.holder_mode);
    const std::string name = std::string(mode) + " " + c.key_path;
    EXPECT_EQ(run.exit_code, c.exit_code) << name << ": " << run.output;
    if (c.exit_code == 0) {
      EXPECT_TRUE(fs::exists(key_dir / "org-signing.seed")) << name;
    } else {
      // The whole output is compared: one line naming the holder, its mode, the key folder and the
      // chmod go-w remedy.
      EXPECT_EQ(run.output, "tandrel-portal: " + holder.string() +
                                " may be written by others (mode " + mode +
                                "), who could put a key folder of their own in the place of " +
                                key_dir.string() +
                                "; keep the key in a folder only you may write, or make this "
                                "one so: chmod go-w " +
                                holder.string() + "\n")
          << name;
      // A refused keygen neither makes the key folder nor writes into one that was there.
      EXPECT_EQ(fs::exists(key_dir), c.key_folder_exists) << name;
      if (c.key_folder_exists) {
        EXPECT_TRUE(::tandrel::test::names_in(key_dir).empty()) << name;
      }
    }
    // The holder goes back to 0700 before the TempDir removes everything at the end of the loop
    // body.
    fs::permissions(holder, fs::perms::owner_all);
  }
}

TEST(AdminCommands, OutputThatCannotBeWrittenFailsTheCommandWithOneLine) {
  TempDir dir;
  // data gets one check-in and one evidence row so devices and evidence have rows to print; empty
  // gets a database with none, so the no-rows messages meet the same failure.
  const test::DeviceKey device(1);
  const fs::path data = dir / "data";
  fs::create_directories(data);
  fs::create_directories(dir / "empty");
  {
    auto db = PortalDb::open(data);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE((*db)->record_checkin({"td_1", "acme", "0.1.0", "macos"}, "10.0.0.1", "t"));
    EvidenceRow row;
    row.received_at = "t";
    row.remote = "10.0.0.1";
    row.pubkey = device.pubkey();
    row.org_id = "acme";
    row.enrolment_id = "td_1";
    row.payload = R"({"enrolment_id":"td_1","org_id":"acme"})";
    row.signature = "sig";
    ASSERT_TRUE((*db)->record_evidence(row));
  }
  ASSERT_TRUE(PortalDb::open(dir / "empty"));
  const fs::path seed = dir / "seed";
  write_file(seed, text::hex_lower(::tandrel::test::kOrgSeed) + "\n");
  fs::permissions(seed, fs::perms::owner_read | fs::perms::owner_write);
  write_file(dir / "config.json", R"({"version":1})");

  // Writing to /dev/full fails with ENOSPC, whose system text ends this line.
  const std::string full = "cannot write standard output: No space left on device\n";
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"keygen", (dir / "key").string()},
       "made the organisation key, but cannot write its public key to standard output (No "
       "space left on device); it is in " +
           (dir / "key" / "org-verify.key").string() + "\n"},
      {{"sign", "--key", seed.string(), (dir / "config.json").string()}, full},
      {{"devices", data.string()}, full},
      {{"devices", (dir / "empty").string()}, full},
      {{"evidence", data.string()}, full},
      {{"evidence", data.string(), "--device", test::DeviceKey(2).pubkey()}, full},
      {{"evidence", (dir / "empty").string()}, full},
      {{"serve", "--data", data.string(), "--listen", "127.0.0.1:0"}, full},
      {{"help"}, full},
  };
  for (const auto& c : cases) {
    // Standard output goes to /dev/full, so run.output holds only standard error.
    const ToolRun run = portal(c.args, "/dev/full");
    EXPECT_EQ(run.exit_code, 1) << joined(c.args) << ": " << run.output;
    // The whole of standard error is that one line, with no second message after it.
    EXPECT_EQ(run.output, "tandrel-portal: " + c.says) << joined(c.args);
  }
  // The key whose printing failed is made all the same.
  EXPECT_TRUE(fs::exists(dir / "key" / "org-signing.seed"));
}

// `devices` keeps its measured rows in an unnamed file in $TMPDIR until it
// prints them: nothing is left there, and without such a folder it fails
// with one line, having printed nothing.
TEST(AdminCommands, DevicesSpoolsItsRowsWhereNothingIsLeft) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data);
  {
    auto db = PortalDb::open(data);
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE((*db)->record_checkin({"td_1", "acme", "0.1.0", "macos"}, "10.0.0.1", "t"));
  }
  // Set for the command alone, through env(1).
  auto devices_with_tmpdir = [&](const fs::path& tmpdir) {
    // env(1) sets TMPDIR for the child alone, leaving the test's own environment untouched.
    return run_tool(
        {"env", "TMPDIR=" + tmpdir.string(), portal_program(), "devices", data.string()},
        std::chrono::seconds(30));
  };
  const fs::path spool = dir / "tmp";
  fs::create_directories(spool);
  const ToolRun listed = devices_with_tmpdir(spool);
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
  // The org and enrolment id from the check-in, in their columns.
  EXPECT_NE(listed.output.find("acme          td_1"), std::string::npos) << listed.output;
  // The spool folder is empty after the listing, so its file left no name behind.
  EXPECT_TRUE(fs::is_empty(spool));

  const fs::path missing = dir / "missing";
  // A TMPDIR that does not exist refuses with one line giving the folder and the system's error
  // text.
  const ToolRun refused = devices_with_tmpdir(missing);
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_EQ(refused.output, "tandrel-portal: the listing's temporary file in " + missing.string() +
                                " cannot be made: No such file or directory\n");
}

}  // namespace
}  // namespace tandrel::portal
