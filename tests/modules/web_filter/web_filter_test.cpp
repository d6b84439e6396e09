// The distraction blocker on real files in a temporary folder (never the
// machine's hosts file), and its write-access prompt with a fake runner.

#include "modules/web_filter/web_filter.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/web_filter/hosts_block.hpp"
#include "modules/web_filter/hosts_rewrite_journal.hpp"
#include "support/map_env.hpp"
#include "support/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::modules {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Copies of the block's begin and end marker lines, so the expected texts below can be built by
// plain concatenation.
const std::string B(hosts::kBeginMarker);
const std::string E(hosts::kEndMarker);
// The exact warning message the writer logs when it gives up on the hosts file; tests count
// captured records whose message equals it byte for byte.
constexpr std::string_view kNotUpdated =
    "distraction blocker could not update the hosts file (needs elevation?) \xE2\x80\x94 skipping";

std::string block(const std::vector<std::string>& domains) {
  std::string out = B + "\n";
  for (const auto& d : domains) {
    out += "127.0.0.1 " + d + "\n::1 " + d + "\n127.0.0.1 www." + d + "\n::1 www." + d + "\n";
  }
  return out + E + "\n";
}

// The hosts file at `path`, and the copy of a rewrite in progress in a
// folder of its own beside it.
hosts::HostsFiles files_for(const std::filesystem::path& path) {
  // The journal lives in a cache/hosts-rewrite path under the hosts file's own folder, so each
  // TempDir has its own and cases cannot see each other's.
  return {.hosts = path.string(), .journal = (path.parent_path() / "cache/hosts-rewrite").string()};
}

// The struct starts zeroed: if stat fails, a non-fatal failure is recorded and the zeroed fields
// are returned, so later comparisons fail instead of reading garbage.
struct stat stat_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// Puts the file's modification time far in the past, so any write shows.
void age(const std::filesystem::path& p) {
  // Sets both access and modification time to 1000000000 seconds; a later check that tv_sec still
  // equals this proves no write touched the file.
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Each case starts from the given file (or none), applies the entries once and compares the whole
// file.
TEST(WebFilter, RewritesRealFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::vector<std::string> entries;
    std::optional<std::string> expected;  // nullopt: still no file
  };
  const std::string user =
      "##\n# Host Database \xE2\x80\x94 local\n127.0.0.1\tlocalhost   \n::1 localhost\n\n"
      "10.0.0.7 printer # office\n";
  // The expectations show the rules: entries are sorted, lowercased and cut down to a bare domain;
  // one blank line separates the user's text from the block; CRLF becomes LF once a block is
  // written; several blocks merge into one at the end; a stray end marker stays as user text while
  // an unmatched begin marker line is dropped; an entry holding a line break is dropped whole.
  const std::vector<Case> cases = {
      {"missing file, nothing to block", std::nullopt, {}, std::nullopt},
      {"missing file is created", std::nullopt, {"a.com"}, block({"a.com"})},
      {"empty file", "", {"b.com", "a.com"}, block({"a.com", "b.com"})},
      {"user lines kept byte for byte",
       user,
       {"https://WWW.Example.com:443/x", "example.com"},
       user + "\n" + block({"example.com"})},
      {"block removed, user lines kept", user + "\n" + block({"x.com"}), {}, user},
      {"CRLF file", "a\r\nb\r\n", {"a.com"}, "a\nb\n\n" + block({"a.com"})},
      {"two blocks",
       "u1\n" + block({"x.com"}) + "u2\n\n" + block({"y.com"}) + "u3\n",
       {"z.com"},
       "u1\nu2\n\nu3\n\n" + block({"z.com"})},
      {"stray end and unmatched begin",
       "u1\n" + E + "\nu2\n" + B + "\nu3\n",
       {},
       "u1\n" + E + "\nu2\nu3\n"},
      {"injection attempts add no line",
       user,
       {"evil.com\n6.6.6.6 bank.com", "x.com\r\n1.2.3.4\tmail.com", "ok.com"},
       user + "\n" + block({"ok.com"})},
  };
  // A fresh folder per case keeps a file or journal left by one case from changing the next.
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "hosts";
    if (c.file) write_file(path, *c.file);
    WebFilter::write_domains(files_for(path), c.entries);
    if (c.expected) {
      EXPECT_EQ(read_file(path), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
    // The copy kept while the user's text changes is gone once it has.
    EXPECT_FALSE(std::filesystem::exists(files_for(path).journal)) << c.name;
  }
}

// Each case's entries compose to the bytes already in the file, so the writer must not write at
// all.
TEST(WebFilter, WritesNothingWhenNothingChanges) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> entries;
  };
  const std::vector<Case> cases = {
      {"no block, none wanted", "a\nb\n", {}},
      {"same block again", "a\n\n" + block({"a.com", "b.com"}), {"B.com", "www.a.com"}},
      {"empty file, none wanted", "", {"bad", ""}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "hosts";
    write_file(path, c.file);
    // Aged after writing, so only a write by write_domains could move the modification time off
    // 1000000000.
    age(path);
    WebFilter::write_domains(files_for(path), c.entries);
    EXPECT_EQ(stat_of(path).st_mtim.tv_sec, 1000000000) << c.name;
    EXPECT_EQ(read_file(path), c.file) << c.name;
  }

  // A CRLF file is written once, at the first apply, and not again.
  TempDir dir;
  const auto path = dir / "hosts";
  write_file(path, "a\r\nb\r\n");
  // The first apply turns CRLF into LF and adds the block; the second composes the same bytes it
  // finds, so the aged time must survive it.
  WebFilter::write_domains(files_for(path), {"a.com"});
  age(path);
  WebFilter::write_domains(files_for(path), {"a.com"});
  EXPECT_EQ(stat_of(path).st_mtim.tv_sec, 1000000000);
}

// The inode stays the same and the mode stays 0640 across every rewrite, so the writer changes the
// existing file in place rather than replacing it with a new one.
TEST(WebFilter, RewritesTheSameFileKeepingItsMode) {
  TempDir dir;
  const auto path = dir / "hosts";
  write_file(path, "a\r\nb\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const auto before = stat_of(path);
  for (const auto& entries : std::vector<std::vector<std::string>>{
           {"a.com"}, {"a.com", "b.com", "c.com"}, {"c.com"}, {}}) {
    WebFilter::write_domains(files_for(path), entries);
    const auto after = stat_of(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
  }
  // The last, empty list removes the block and its separator; the mixed line ends have become LF.
  EXPECT_EQ(read_file(path), "a\nb\n");
}

// Paths that are not a readable regular UTF-8 file: the writer must warn once with the given error
// and leave any regular file's bytes as they were.
TEST(WebFilter, LeavesUnreadableFilesAlone) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not UTF-8", [](const auto& p) { write_file(p, "127.0.0.1 caf\xE9\n"); },
       "io error: stream did not contain valid UTF-8"},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); },
       "io error: not a regular file"},
      // A FIFO must not hang the switch waiting for a writer.
      {"a FIFO", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
       "io error: not a regular file"},
      {"a folder on the way", [](const auto& p) { write_file(p.parent_path(), "x"); },
       "io error: Not a directory"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // For this case the hosts path sits under dir/file, which the make step creates as a regular
    // file, so opening the path fails with "Not a directory".
    const auto path =
        c.name == std::string("a folder on the way") ? dir / "file" / "hosts" : dir / "hosts";
    c.make(path);
    // Bytes are taken only from a regular file; a folder or FIFO is not read, and for those the
    // after-check is skipped too.
    const auto bytes = std::filesystem::is_regular_file(path) ? read_file(path) : "";
    // Created after setup, so only records logged by write_domains are captured.
    log::CaptureSink sink;
    WebFilter::write_domains(files_for(path), {"a.com"});
    const auto warnings = sink.with_message(kNotUpdated);
    ASSERT_EQ(warnings.size(), 1u) << c.name;
    EXPECT_EQ(warnings[0].level, log::Level::Warn);
    EXPECT_EQ(log::field(warnings[0], "error"), c.error) << c.name;
    EXPECT_EQ(log::field(warnings[0], "path"), path.string());
    if (std::filesystem::is_regular_file(path)) {
      EXPECT_EQ(read_file(path), bytes) << c.name;
    }
  }
}

// A write that fails half-way (here: the file-size limit) puts the original
// bytes back and warns; the switch still counts the module as applied.
TEST(WebFilter, RestoresTheOriginalWhenAWriteFails) {
  // 500 domains make the block far larger than the limit allows, so the write fails part-way.
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("site" + std::to_string(i) + ".com");
  const std::vector<std::string> originals = {
      "u1\n127.0.0.1 x\n\n" + block({"old.com"}),  // the block region is blanked first
      "u1\r\nu2\r\n",                              // the user's text is rewritten
  };
  for (const auto& original : originals) {
    TempDir dir;
    const auto path = dir / "hosts";
    write_file(path, original);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Forked so the file-size limit binds only the child; the child reports through its exit
    // status whether exactly one matching warning was logged.
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // The limit is the original size plus 64 bytes, enough for neither rewrite to finish.
      const rlim_t limit = original.size() + 64;
      const struct rlimit rl = {limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &rl);
      log::CaptureSink sink;
      WebFilter::write_domains(files_for(path), many);
      const auto warnings = sink.with_message(kNotUpdated);
      const bool ok =
          warnings.size() == 1 && log::field(warnings[0], "error") == "io error: File too large";
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "warning not logged";
    // Checked in the parent after the child exits: the file must hold the original bytes again.
    EXPECT_EQ(read_file(path), original);
  }
}

// A rewrite of the user's own text that was cut short leaves the file part
// old, part new text, and the copy of both beside the program. The next start
// or switch puts the old text back before anything else reads the file.
TEST(WebFilter, PutsBackATornFileBeforeWriting) {
  constexpr std::string_view kPutBack =
      "hosts file put back as it was before an interrupted rewrite";
  constexpr std::string_view kLeft =
      "hosts file changed since an interrupted rewrite; left as it is";
  const std::string old_text = "u1\r\n# r\xC3\xA4ume\r\nu2\r\n";
  const std::string new_text =
      hosts::compose_hosts_text(old_text, hosts::normalize_domains({"a.com"})).text;
  // Models an in-place rewrite stopped after `at` bytes: the new text's first `at` bytes, then the
  // old text from `at` on. The new text has one byte fewer before "ä" (LF in place of CRLF), so
  // cut(7) ends on the first byte of "ä" from the new text and then restarts the old text at that
  // same byte, leaving a lone lead byte.
  const auto cut = [&](std::size_t at) { return new_text.substr(0, at) + old_text.substr(at); };
  struct Case {
    const char* name;
    std::optional<std::string> file;      // nullopt: no hosts file
    std::optional<std::string> copy_of;   // the copy names this file instead
    std::optional<std::string> copy;      // the copy holds these bytes instead
    std::optional<std::string> expected;  // nullopt: still no file
    std::string_view warning;             // empty: none
    bool copy_behind_link = false;        // a link to the copy in its place
  };
  const std::vector<Case> cases = {
      {"cut after a few bytes", cut(5), {}, {}, old_text, kPutBack},
      // The cut falls inside "ä": the torn file is not UTF-8 text.
      {"cut inside a character", cut(7), {}, {}, old_text, kPutBack},
      {"new text written further than the old one reached",
       new_text.substr(0, old_text.size() + 9),
       {},
       {},
       old_text,
       kPutBack},
      {"nothing written yet", old_text, {}, {}, old_text, ""},
      {"new text whole", new_text, {}, {}, new_text, ""},
      {"changed since", "mine\n", {}, {}, "mine\n", kLeft},
      {"gone since", std::nullopt, {}, {}, std::nullopt, kLeft},
      {"a copy for another file", cut(5), "/elsewhere/hosts", {}, cut(5), kLeft},
      {"a damaged copy", cut(5), {}, "tandrel hosts rewrite 1\n3 1 1\nab", cut(5), kLeft},
      {"a link in the copy's place", cut(5), {}, {}, cut(5), kLeft, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "hosts";
    const auto files = files_for(path);
    if (c.file) write_file(path, *c.file);
    // Every case first saves a journal of old and new text; copy_of makes that journal name
    // another hosts path.
    ASSERT_TRUE(hosts::save_rewrite_journal(
        {.hosts = c.copy_of.value_or(files.hosts), .journal = files.journal}, old_text, new_text));
    if (c.copy) write_file(files.journal, *c.copy);
    // Moves the real journal aside and puts a symlink in its place; the checks below require the
    // link to be removed and the real file to be left alone.
    if (c.copy_behind_link) {
      std::filesystem::rename(files.journal, dir / "real-copy");
      std::filesystem::create_symlink(dir / "real-copy", files.journal);
    }
    log::CaptureSink sink;
    // Recovery returns true in every case here, including those where it only warns and leaves the
    // file.
    EXPECT_TRUE(WebFilter::finish_interrupted_rewrite(files)) << c.name;
    if (c.expected) {
      EXPECT_EQ(read_file(path), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
    EXPECT_FALSE(std::filesystem::is_symlink(files.journal)) << c.name;
    EXPECT_FALSE(std::filesystem::exists(files.journal)) << c.name;
    EXPECT_EQ(std::filesystem::exists(dir / "real-copy"), c.copy_behind_link) << c.name;
    // Each of the two messages is logged once when it is the case's warning and never otherwise.
    for (const auto message : {kPutBack, kLeft}) {
      EXPECT_EQ(sink.with_message(message).size(), message == c.warning ? 1u : 0u) << c.name;
    }
    // A copy that was not used stays, beside the program's other files, for
    // the user to look at: the warning names where it is now.
    const auto left = sink.with_message(kLeft);
    // A journal that is not used is moved, not deleted: the warning's "copy" field names it, in
    // the journal's folder with a fixed name prefix.
    if (c.warning == kLeft && left.size() == 1) {
      const std::filesystem::path kept = log::field(left[0], "copy");
      EXPECT_EQ(kept.parent_path(), std::filesystem::path(files.journal).parent_path()) << c.name;
      EXPECT_TRUE(kept.filename().string().starts_with("hosts-rewrite-cut-short-not-used-"))
          << kept;
      // symlink_status makes a kept symlink count as present even though its target was moved.
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(kept))) << c.name;
      if (!c.copy && !c.copy_behind_link) {
        // Only an untouched journal is checked to still load as a journal after the move.
        EXPECT_TRUE(hosts::load_rewrite_journal(kept.string())->journal) << c.name;
      }
    }
  }

  // Cut short twice, each time followed by the user's edit: both copies
  // stay, neither replaces the other.
  {
    TempDir dir;
    const auto path = dir / "hosts";
    const auto files = files_for(path);
    std::set<std::string> kept;
    // Two rounds each save a journal at the same path and then find the file edited; two distinct
    // kept names show the second move did not overwrite the first.
    for (int round = 0; round < 2; ++round) {
      write_file(path, "mine\n");
      ASSERT_TRUE(hosts::save_rewrite_journal(files, old_text, new_text));
      log::CaptureSink sink;
      EXPECT_TRUE(WebFilter::finish_interrupted_rewrite(files));
      ASSERT_EQ(sink.with_message(kLeft).size(), 1u);
      kept.insert(log::field(sink.with_message(kLeft)[0], "copy"));
    }
    EXPECT_EQ(kept.size(), 2u);
    for (const auto& copy : kept) EXPECT_TRUE(std::filesystem::exists(copy)) << copy;
  }

  // A switch does it before reading the file it rewrites.
  {
    // The write path runs recovery first: the torn file goes back to the old CRLF text, which is
    // then rewritten with LF ends and the b.com block.
    TempDir dir;
    const auto path = dir / "hosts";
    write_file(path, cut(5));
    ASSERT_TRUE(hosts::save_rewrite_journal(files_for(path), old_text, new_text));
    WebFilter::write_domains(files_for(path), {"b.com"});
    EXPECT_EQ(read_file(path), "u1\n# r\xC3\xA4ume\nu2\n\n" + block({"b.com"}));
    EXPECT_FALSE(std::filesystem::exists(files_for(path).journal));
  }

  // A copy that cannot be read: the file may be torn, so nothing is written.
  {
    // A folder where the journal should be cannot be read, so recovery returns false and the next
    // write refuses to touch the possibly torn file.
    TempDir dir;
    const auto path = dir / "hosts";
    write_file(path, cut(5));
    std::filesystem::create_directories(files_for(path).journal);
    log::CaptureSink sink;
    EXPECT_FALSE(WebFilter::finish_interrupted_rewrite(files_for(path)));
    WebFilter::write_domains(files_for(path), {"b.com"});
    EXPECT_EQ(read_file(path), cut(5));
    // The two calls together log the not-updated warning twice.
    EXPECT_EQ(sink.with_message(kNotUpdated).size(), 2u);
  }
}

TEST(WebFilter, ModuleOperations) {
  TempDir dir;
  platform::Services services;
  services.paths = platform::SystemPaths(dir.path().string());
  // SystemPaths is rooted at the temp folder, so the module's hosts file is dir/etc/hosts, as the
  // reads below show.
  const auto module =
      make_web_filter(services, WebFilter::files_under(dir / "cache", services.paths));
  const auto hosts = dir / "etc/hosts";
  write_file(hosts, "u\n");
  EXPECT_EQ(module->id(), "web_filter");
  EXPECT_EQ(module->name(), "Distraction blocker");
  EXPECT_TRUE(module->is_supported());

  const auto snapshot = module->snapshot_current();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->module, "web_filter");
  // The snapshot taken before any block holds an empty array of domains.
  EXPECT_EQ(snapshot->data, json::Value::array());

  Profile work{Mode::Work, "Work", {}};
  work.config.web_filter = WebFilterConfig{{"a.com"}};
  EXPECT_TRUE(module->apply(work));
  EXPECT_EQ(read_file(hosts), "u\n\n" + block({"a.com"}));
  // Reverting to the empty snapshot removes the block and its separator line, restoring "u\n".
  EXPECT_TRUE(module->revert(*snapshot));
  EXPECT_EQ(read_file(hosts), "u\n");

  EXPECT_TRUE(module->apply(work));
  // A profile without a web_filter section applies as no domains, so the block is removed.
  Profile personal{Mode::Personal, "Personal", {}};  // no section: the block goes
  EXPECT_TRUE(module->apply(personal));
  EXPECT_EQ(read_file(hosts), "u\n");

  // An unwritable hosts file still counts as applied.
  std::filesystem::remove(hosts);
  std::filesystem::create_directory(hosts);
  log::CaptureSink sink;
  EXPECT_TRUE(module->apply(work));
  EXPECT_EQ(sink.with_message(kNotUpdated).size(), 1u);
}

// ensure_writable must run the prompt only when the file cannot be opened for writing, check USER
// before prompting, and report success only if the file is writable afterwards.
TEST(WebFilter, EnsureWritableAsksOnlyWhenNeeded) {
  struct Case {
    const char* name;
    bool writable_before;
    std::optional<std::string> user;
    // What the prompt does; empty: it must not run.
    std::function<Result<platform::ProcessResult>(const std::filesystem::path&)> prompt;
    bool expected;
    std::string warning;  // empty: none
  };
  // A prompt that exits with status 1 counts as declined.
  const auto declined = [](const auto&) {
    return Result<platform::ProcessResult>(test::exited(1));
  };
  const std::vector<Case> cases = {
      {"already writable", true, "alice", nullptr, true, ""},
      {"granted", false, "alice",
       [](const auto& path) {
         write_file(path, "");
         return Result<platform::ProcessResult>(test::exited(0));
       },
       true, ""},
      {"declined", false, "alice", declined, false,
       "invalid configuration: authorization was declined"},
      {"killed by a signal", false, "alice",
       [](const auto&) {
         // A process ended by signal 9 is treated the same as a declined prompt.
         platform::ProcessResult r;
         r.signal = 9;
         return Result<platform::ProcessResult>(r);
       },
       false, "invalid configuration: authorization was declined"},
      {"succeeded but still not writable", false, "alice",
       [](const auto&) { return Result<platform::ProcessResult>(test::exited(0)); }, false, ""},
      {"cannot start", false, "alice",
       [](const auto&) {
         return Result<platform::ProcessResult>(
             fail(TandrelError::io(std::make_error_code(std::errc::no_such_file_or_directory))));
       },
       false, "invalid configuration: osascript failed to run: No such file or directory"},
      {"no USER", false, std::nullopt, nullptr, false,
       "invalid configuration: unsafe username: \"\""},
      {"USER with a space", false, "bad user", nullptr, false,
       "invalid configuration: unsafe username: \"bad user\""},
      {"USER with a quote", false, "a'b\"c", nullptr, false,
       "invalid configuration: unsafe username: \"a'b\\\"c\""},
      {"USER with a line break", false, "a\nb", nullptr, false,
       "invalid configuration: unsafe username: \"a\\nb\""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Running as root, a file's mode does not stop writing: a missing file
    // (opening for append never creates) is what "not writable" looks like.
    const auto path = dir / "etc-hosts";
    // Only the already-writable case gets a file; in the others the missing file is what makes it
    // not writable.
    if (c.writable_before) write_file(path, "");
    auto env = std::make_shared<test::MapEnv>();
    if (c.user) env->set("USER", *c.user);
    // The runner records every request and answers with the case's prompt; cases with no prompt
    // must never reach it.
    auto runner = std::make_shared<test::RecordingRunner>(
        [&](const platform::ProcessRequest&) { return c.prompt(path); });
    platform::Services services;
    services.env = env;
    services.processes = runner;
    const WebFilter filter(services, files_for(path));

    log::CaptureSink sink;
    EXPECT_EQ(filter.ensure_writable(path.string()), c.expected) << c.name;
    if (c.prompt) {
      ASSERT_EQ(runner->requests.size(), 1u) << c.name;
      EXPECT_EQ(runner->requests[0].program, "osascript");
      EXPECT_EQ(
          runner->requests[0].args,
          (std::vector<std::string>{"-e", "do shell script \"chmod +a 'user:alice allow write' " +
                                              path.string() + "\" with administrator privileges"}));
    } else {
      EXPECT_TRUE(runner->requests.empty()) << c.name;
    }
    // Both the granted and the still-not-writable cases expect no warning; only a decline, a
    // failed start or a bad username warn.
    const auto warnings = sink.with_message("could not grant hosts write access on macOS");
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.name;
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_EQ(warnings[0].level, log::Level::Warn);
      EXPECT_EQ(log::field(warnings[0], "error"), c.warning) << c.name;
    }
  }
}

}  // namespace
}  // namespace tandrel::modules
