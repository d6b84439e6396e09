// A child process keeps applying and removing blocks on a large hosts file
// and is killed at random moments. Whatever moment the kill hits, the file
// must still begin with the user's text byte for byte, never be empty, and
// read as the user's text with no leftover of a half-written block.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <random>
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

}  // namespace

// Test-only stand-in for pwrite, which the hosts file writer uses. In the
// child it writes page by page with a short pause after each page: a kill
// can stop a real write between pages too, and the pauses make random kills
// land inside writes often instead of almost never.
extern "C" ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  if (!slow_writes) return syscall(SYS_pwrite64, fd, buf, n, offset);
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

// Each marker is written with one small write, which a kill cannot split
// unless it crosses a page boundary. Pads the user's text so that no marker
// of these lists does, which keeps this test about the write order alone.
std::string padded_user_text(const std::vector<std::vector<std::string>>& lists) {
  const std::string base = user_text() + "\n#";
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
  test::write_file(path, user);

  // How long one rewrite takes here picks the range of kill moments only;
  // nothing is judged by time.
  slow_writes = true;
  const auto start = std::chrono::steady_clock::now();
  for (const auto& list : lists) WebFilter::write_domains(path, list);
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
        WebFilter::write_domains(path, lists[i % lists.size()]);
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
  WebFilter::write_domains(path, lists[0]);
  EXPECT_TRUE(test::read_file(path) == clean_states[0]);
}

}  // namespace
}  // namespace tandrel::modules
