// Child processes rewrite a hosts file and are killed at random moments.
//
// - The usual rewrite (the user's text unchanged, the block at the end):
//   whatever moment the kill hits, the file must still begin with the
//   user's text byte for byte, never be empty, and read as the user's text
//   with no leftover of a half-written block.
// - Over every shape of file (the usual one, "\r\n" line ends, user lines
//   after the block) and sizes up to a few MB: after the kill and the next
//   start's recovery (itself killed at times), not one user line has
//   changed, and a file whose user text had to change is the old or the new
//   text exactly. TANDREL_HOSTS_KILL_SIZES (bytes, comma-separated) and
//   TANDREL_HOSTS_KILL_ROUNDS (kills per shape and size) give larger runs
//   by hand.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "modules/web_filter/hosts_block.hpp"
#include "modules/web_filter/web_filter.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::size_t kPage = 4096;
std::atomic<bool> slow_writes{false};
// While slow: the first pwrite writes one byte here (then forgets it) and
// notes its time, so a kill can be aimed at the in-place writes.
std::atomic<int> first_write_signal{-1};
std::chrono::steady_clock::time_point first_write_at;

}  // namespace

// Test-only stand-in for pwrite, which the hosts file writer uses. In the
// child it writes page by page with a short pause after each page: a kill
// can stop a real write between pages too, and the pauses make random kills
// land inside writes often instead of almost never.
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (!slow_writes) return syscall(SYS_pwrite64, fd, buf, n, offset);
  if (const int signal = first_write_signal.exchange(-1); signal >= 0) {
    first_write_at = std::chrono::steady_clock::now();
    (void)!::write(signal, "w", 1);
  }
  const auto* bytes = static_cast<const char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    const auto at = static_cast<std::size_t>(offset) + done;
    const auto chunk = std::min(kPage - at % kPage, n - done);
    const auto written = syscall(SYS_pwrite64, fd, bytes + done, chunk, static_cast<off_t>(at));
    if (written <= 0) return done > 0 ? static_cast<ssize_t>(done) : written;
    done += static_cast<std::size_t>(written);
    const struct timespec pause = {0, 20000};
    ::nanosleep(&pause, nullptr);
  }
  return static_cast<ssize_t>(done);
}

namespace tandrel::modules {
namespace {

std::vector<std::string> domains(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i) + ".example.com");
  return out;
}

std::string user_text() {
  std::string text = "##\n# Host Database\n#\n127.0.0.1\tlocalhost\n::1             localhost\n\n";
  for (int i = 0; i < 800; ++i) {
    text += "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "\tmachine-" +
            std::to_string(i) + ".lan  # r\xC3\xA4ume " + std::to_string(i) + "\n";
    if (i % 100 == 0) text += "\n   \t\n# section " + std::to_string(i) + "\n";
  }
  return text + "255.255.255.255\tbroadcasthost";
}

bool crosses_page(std::size_t offset, std::size_t length) {
  return offset / kPage != (offset + length - 1) / kPage;
}

// Each marker is written (or blanked) with one small write, which a kill
// cannot split unless it crosses a page boundary. Pads the user's text so
// that no marker of these lists does, which keeps these tests about the
// write order alone.
std::string padded_user_text(const std::vector<std::vector<std::string>>& lists,
                             std::string base = user_text() + "\n#") {
  // Marker offsets for the unpadded text; padding shifts them all alike.
  std::vector<std::size_t> begins;
  std::vector<std::size_t> ends;
  for (const auto& list : lists) {
    if (list.empty()) continue;
    const auto text = hosts::compose_hosts_text(base, hosts::normalize_domains(list)).text;
    begins.push_back(text.find(hosts::kBeginMarker));
    ends.push_back(text.rfind(hosts::kEndMarker));
  }
  for (std::size_t pad = 0; pad < kPage; ++pad) {
    bool ok = true;
    for (std::size_t i = 0; i < begins.size(); ++i) {
      ok = ok && !crosses_page(begins[i] + pad, hosts::kBeginMarker.size()) &&
           !crosses_page(ends[i] + pad, hosts::kEndMarker.size());
    }
    if (ok) return base + std::string(pad, '-');
  }
  ADD_FAILURE() << "no padding keeps the markers within pages";
  return base;
}

TEST(HostsKill, UserTextSurvivesKillsAtAnyMoment) {
  const std::vector<std::vector<std::string>> lists = {
      domains("a", 600), domains("b", 250), {}, domains("a", 650)};
  const std::string user = padded_user_text(lists);
  const std::string user_with_lf = user + "\n";

  // On a memory file system syncing costs nothing, so more of the child's
  // time goes to writing (where the kills should land).
  std::optional<test::ScopedEnv> tmp;
  if (::access("/dev/shm", W_OK) == 0) tmp.emplace("TMPDIR", "/dev/shm");
  test::TempDir dir;
  const auto path = (dir / "hosts").string();
  const hosts::HostsFiles files{.hosts = path, .journal = (dir / "cache/hosts-rewrite").string()};
  test::write_file(path, user);

  // How long one rewrite takes here picks the range of kill moments only;
  // nothing is judged by time.
  slow_writes = true;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& list : lists) WebFilter::write_domains(files, list);
  const auto per_write = (std::chrono::steady_clock::now() - start) / lists.size();
  slow_writes = false;
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(per_write * 2);

  std::vector<std::string> clean_states;
  for (const auto& list : lists) {
    clean_states.push_back(hosts::compose_hosts_text(user, hosts::normalize_domains(list)).text);
  }

  std::mt19937 random(20240611);
  int torn = 0;
  const int kills = 60;
  for (int round = 0; round < kills; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::alarm(20);  // never outlive a broken parent
      slow_writes = true;
      // Ready once a first rewrite has run at the child's own pace.
      for (std::size_t i = static_cast<std::size_t>(round);; ++i) {
        WebFilter::write_domains(files, lists[i % lists.size()]);
        if (i == static_cast<std::size_t>(round)) (void)!::write(ready[1], "r", 1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, window.count())(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    const auto bytes = test::read_file(path);
    ASSERT_FALSE(bytes.empty()) << "round " << round;
    // (Compared as booleans: the texts are too long to print.)
    ASSERT_TRUE(bytes.starts_with(user_with_lf)) << "round " << round;
    // Read back, the state left by the kill is the user's text with a
    // whole block or none: nothing half-written becomes a user line.
    ASSERT_TRUE(hosts::compose_hosts_text(bytes, {}).text == user_with_lf) << "round " << round;
    if (std::find(clean_states.begin(), clean_states.end(), bytes) == clean_states.end()) ++torn;
  }
  RecordProperty("kills_mid_write", torn);
  std::printf("%d of %d kills hit a rewrite in progress\n", torn, kills);

  // The next rewrite after any of those states gives the exact file.
  WebFilter::write_domains(files, lists[0]);
  EXPECT_TRUE(test::read_file(path) == clean_states[0]);
}

// The user's lines of a size near `size`, ending in a line feed, with "\r\n"
// line ends when asked. Some lines hold a two-byte character, so a cut can
// fall inside one.
std::string user_lines(std::size_t size, bool crlf) {
  const std::string end = crlf ? "\r\n" : "\n";
  std::string text = "##" + end + "# Host Database" + end + "127.0.0.1\tlocalhost" + end;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "10." + std::to_string(i / 62500 % 250) + "." + std::to_string(i / 250 % 250) + "." +
            std::to_string(i % 250) + "\tmachine-" + std::to_string(i) + ".lan  # r\xC3\xA4ume" +
            end;
    if (i % 97 == 0) text += "# section " + std::to_string(i) + end + end;
  }
  return text;
}

std::string block_of(const std::vector<std::string>& list) {
  return hosts::compose_hosts_text("", hosts::normalize_domains(list)).text;
}

struct Shape {
  const char* name;
  // Whether the user's own text changes in the rewrite (else only the
  // block region after it is written).
  bool user_text_changes;
  std::function<std::string(std::size_t size, const std::vector<std::vector<std::string>>& lists)>
      make;
};

std::vector<Shape> shapes() {
  return {
      {"LF, block at the end", false,
       [](std::size_t size, const auto& lists) {
         return padded_user_text(lists, user_lines(size, false) + "#") + "\n\n" +
                block_of(lists[0]);
       }},
      {"CRLF, no block", true,
       [](std::size_t size, const auto&) { return user_lines(size, true); }},
      {"CRLF with a block", true,
       [](std::size_t size, const auto& lists) {
         return user_lines(size, true) + "\r\n" + block_of(lists[0]);
       }},
      // A line added while Work was active sits after the block.
      {"user lines after the block", true,
       [](std::size_t size, const auto& lists) {
         return user_lines(size, false) + "\n" + block_of(lists[0]) +
                "10.9.9.9 added-while-work.lan\n# and a comment\n";
       }},
  };
}

std::vector<std::size_t> kill_sizes() {
  std::vector<std::size_t> sizes;
  if (const char* given = std::getenv("TANDREL_HOSTS_KILL_SIZES")) {
    std::stringstream list(given);
    for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::stoul(item));
  }
  if (sizes.empty()) sizes = {48 * 1024, 2 * 1024 * 1024};
  return sizes;
}

int kill_rounds() {
  const char* given = std::getenv("TANDREL_HOSTS_KILL_ROUNDS");
  return given ? std::atoi(given) : 8;
}

// Runs `work` in a child process with slow writes and kills it at a random
// moment within `window` after it starts (or, with `from_first_write`,
// after its first pwrite), unless it ends sooner.
void run_and_kill(const std::function<void()>& work, bool from_first_write,
                  std::chrono::microseconds window, std::mt19937& random) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(stdout);  // nothing buffered is printed twice
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(120);  // never outlive a broken parent
    slow_writes = true;
    if (from_first_write) {
      first_write_signal = ready[1];
    } else {
      (void)!::write(ready[1], "r", 1);
    }
    work();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  // Nothing to read: the work ended without writing in place.
  const bool started = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (started) {
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, window.count())(random)));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

TEST(HostsKill, NoUserLineChangesAfterAKillInAnyShape) {
  std::optional<test::ScopedEnv> tmp;
  if (::access("/dev/shm", W_OK) == 0) tmp.emplace("TMPDIR", "/dev/shm");
  const std::vector<std::vector<std::string>> lists = {domains("a", 300), domains("b", 120)};
  const int rounds = kill_rounds();
  std::mt19937 random(20261217);
  for (const auto size : kill_sizes()) {
    for (const auto& shape : shapes()) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(size) + " bytes");
      test::TempDir dir;
      const auto path = (dir / "hosts").string();
      const hosts::HostsFiles files{.hosts = path,
                                    .journal = (dir / "cache/hosts-rewrite").string()};
      const std::string original = shape.make(size, lists);
      const auto normalized = hosts::normalize_domains(lists[1]);
      const std::string next = hosts::compose_hosts_text(original, normalized).text;
      const std::string user = hosts::outside_text(original);
      ASSERT_EQ(hosts::outside_text(next) == user, true);
      ASSERT_EQ(original.starts_with(next.substr(0, next.find(hosts::kBeginMarker))),
                !shape.user_text_changes);

      // How long one rewrite takes here, whole and from its first write in
      // place, picks the range of kill moments only; nothing is judged by
      // time.
      test::write_file(path, original);
      int sink[2];
      ASSERT_EQ(::pipe(sink), 0);
      first_write_signal = sink[1];
      slow_writes = true;
      const auto start = std::chrono::steady_clock::now();
      WebFilter::write_domains(files, lists[1]);
      const auto end = std::chrono::steady_clock::now();
      slow_writes = false;
      ::close(sink[0]);
      ::close(sink[1]);
      ASSERT_TRUE(test::read_file(path) == next);
      const auto margin = [](auto took) {
        return std::chrono::duration_cast<std::chrono::microseconds>(took * 12 / 10) +
               std::chrono::microseconds(100);
      };
      const auto whole = margin(end - start);
      const auto in_place = margin(end - first_write_at);

      int torn = 0;
      int recoveries_killed = 0;
      for (int round = 0; round < rounds; ++round) {
        // Most kills are aimed at the writes in place, some anywhere in the
        // rewrite (reading, saving the copy, dropping it).
        test::write_file(path, original);
        const bool aimed = round % 3 != 0;
        run_and_kill([&] { WebFilter::write_domains(files, lists[1]); }, aimed,
                     aimed ? in_place : whole, random);
        const bool pending = std::filesystem::exists(files.journal);
        const auto left = test::read_file(path);
        if (left != original && left != next) ++torn;
        if (!pending) {
          // Without a copy the file must read as the user's lines already.
          ASSERT_TRUE(hosts::outside_text(left) == user) << "round " << round;
        } else if (round % 2 == 1) {
          // The next start is killed too, while it puts the file back.
          run_and_kill([&] { (void)WebFilter::finish_interrupted_rewrite(files); }, true, in_place,
                       random);
          ++recoveries_killed;
        }

        // The next start.
        ASSERT_TRUE(WebFilter::finish_interrupted_rewrite(files)) << "round " << round;
        ASSERT_FALSE(std::filesystem::exists(files.journal)) << "round " << round;
        const auto recovered = test::read_file(path);
        if (shape.user_text_changes) {
          ASSERT_TRUE(recovered == original || recovered == next) << "round " << round;
        }
        ASSERT_TRUE(hosts::outside_text(recovered) == user) << "round " << round;
      }
      // And the next switch writes the exact file.
      WebFilter::write_domains(files, lists[1]);
      ASSERT_TRUE(test::read_file(path) == next);
      std::printf("%s, %zu bytes: %d kills, %d left the file torn, %d recoveries killed\n",
                  shape.name, size, rounds, torn, recoveries_killed);
    }
  }
}

}  // namespace
}  // namespace tandrel::modules
