// A child process keeps switching the web shortcuts between three lists
// (the same names with other addresses and icons, fewer names, new names),
// and is killed at random moments. Whatever moment the kill hits, every
// shortcut file on the Desktop must be whole and one of the lists' versions
// of it, every icon set on a file must be one of that file's icons, the icon
// record must name only images that exist, and the cache must hold only
// whole icons. The next apply then gives the exact folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "modules/desktop_shortcuts/desktop_shortcut_names.hpp"
#include "modules/desktop_shortcuts/desktop_shortcuts.hpp"
#include "platform/linux/file_icon_store.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "support/map_env.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "switching/worker_tracker.hpp"

namespace tandrel::modules {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kShortcuts = 40;

std::string gif(const std::string& tag) {
  return "GIF89a-" + tag;
}

// Three lists: "a" and "b" share their names, "c" keeps half of them and
// adds others. Every icon is a data: address of a small picture.
std::vector<std::vector<DesktopShortcut>> lists() {
  std::vector<std::vector<DesktopShortcut>> out(3);
  for (int i = 0; i < kShortcuts; ++i) {
    const std::string id = std::to_string(i);
    out[0].push_back({"Site " + id, "https://a-" + id + ".test/", "data:," + gif("a" + id)});
    out[1].push_back({"Site " + id, "https://b-" + id + ".test/", "data:," + gif("b" + id)});
    if (i % 2 == 0) {
      out[2].push_back({"Site " + id, "https://c-" + id + ".test/", "data:," + gif("c" + id)});
    } else {
      out[2].push_back({"New " + id, "https://c-" + id + ".test/", "data:," + gif("c" + id)});
    }
  }
  return out;
}

Profile profile(std::vector<DesktopShortcut> shortcuts) {
  Profile p;
  p.mode = Mode::Work;
  p.config.desktop_shortcuts = std::move(shortcuts);
  return p;
}

bool is_temp(const std::string& name) {
  return name.starts_with(".") && name.find(".tmp-") != std::string::npos;
}

struct Machine {
  fs::path root;
  fs::path desktop() const { return root / "home" / "Desktop"; }
  fs::path folder() const { return desktop() / "Work Apps"; }
  fs::path state() const { return root / "cache" / "desktop-shortcuts"; }
  fs::path icon_store() const { return root / "standin" / "file-icons"; }

  // What a switch on this machine runs with, `main` as its main thread.
  platform::Services services(const std::shared_ptr<platform::QueueMainThread>& main) const {
    auto env = std::make_shared<test::MapEnv>();
    env->set("HOME", (root / "home").string());
    platform::Services out;
    out.env = env;
    out.main_thread = main;
    out.file_icons = std::make_shared<platform::FileIconStore>(icon_store());
    return out;
  }
};

// Runs in the child: applies the lists in turn for ever, then none (the
// folder goes, so the next switch makes it anew); each third time with the
// icon cache emptied first, so the icon worker fetches and caches again.
[[noreturn]] void switch_for_ever(const Machine& m, int first, int ready_fd) {
  ::alarm(20);  // never outlive a broken parent
  auto main = std::make_shared<platform::QueueMainThread>();
  DesktopShortcuts module(m.services(main), {m.state(), std::nullopt, "https://favicon.invalid"});
  auto steps = lists();
  steps.emplace_back();
  for (int i = first;; ++i) {
    if (i % 3 == 2) {
      std::error_code ec;
      fs::remove_all(m.state() / "icons", ec);
    }
    (void)module.apply(profile(steps[static_cast<std::size_t>(i) % steps.size()]));
    main->run_until([] { return switching::live_workers() == 0; }, 10s);
    if (i == first) (void)!::write(ready_fd, "r", 1);
  }
}

// What each file may hold: its content in every list that names it.
struct Expected {
  std::map<std::string, std::set<std::string>> shortcut_texts;  // file name -> contents
  std::map<std::string, std::set<std::string>> icons;           // file name -> images
  std::map<std::string, std::string> cache;                     // cache file name -> bytes
};

Expected expected_states(const DesktopShortcuts& module) {
  Expected out;
  for (const auto& list : lists()) {
    for (const auto& s : list) {
      const std::string name = desktop_shortcut::sanitize(s.name) + ".webloc";
      out.shortcut_texts[name].insert(desktop_shortcut::webloc_content(s.url));
      const std::string image = s.icon->substr(std::string("data:,").size());
      out.icons[name].insert(image);
      out.cache[module.icons().icon_cache_path(*s.icon).filename().string()] = image;
    }
  }
  return out;
}

// Removes the temporary files a kill left behind; says whether there were any.
bool remove_temps(const fs::path& folder) {
  std::vector<fs::path> temps;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_temp(it->path().filename().string())) temps.push_back(it->path());
  }
  for (const auto& temp : temps) fs::remove(temp, ec);
  return !temps.empty();
}

// Checks one state left by a kill; returns whether a commit was cut short
// (temporary files left behind, removed here so the next round counts its
// own).
bool check_state(const Machine& m, const Expected& expected, int round) {
  bool cut_short = false;
  SCOPED_TRACE("round " + std::to_string(round));
  std::set<std::string> shortcuts;
  if (fs::exists(m.folder())) {
    for (const auto& entry : fs::directory_iterator(m.folder())) {
      const std::string name = entry.path().filename().string();
      if (is_temp(name)) continue;
      const auto it = expected.shortcut_texts.find(name);
      EXPECT_NE(it, expected.shortcut_texts.end()) << name;
      if (it == expected.shortcut_texts.end()) continue;
      EXPECT_TRUE(it->second.contains(test::read_file(entry.path()))) << name << " is torn";
      shortcuts.insert(name);
    }
  }

  const fs::path record = m.icon_store() / "icons.json";
  if (fs::exists(record)) {
    const auto doc = nlohmann::json::parse(test::read_file(record), nullptr, false);
    EXPECT_TRUE(doc.is_object()) << "the icon record does not parse";
    if (doc.is_object()) {
      for (const auto& [file, image] : doc.items()) {
        const fs::path image_file = m.icon_store() / image.get<std::string>();
        EXPECT_TRUE(fs::exists(image_file)) << "the record names a missing " << image_file;
        const std::string name = fs::path(file).filename().string();
        if (!shortcuts.contains(name) || !fs::exists(image_file)) continue;
        EXPECT_TRUE(expected.icons.at(name).contains(test::read_file(image_file)))
            << name << " has a foreign icon";
      }
    }
  }

  if (fs::exists(m.state() / "icons")) {
    for (const auto& entry : fs::directory_iterator(m.state() / "icons")) {
      const std::string name = entry.path().filename().string();
      if (is_temp(name)) continue;
      EXPECT_TRUE(expected.cache.contains(name)) << name;
      if (expected.cache.contains(name)) {
        EXPECT_EQ(test::read_file(entry.path()), expected.cache.at(name)) << name;
      }
    }
  }
  const fs::path managed_record = m.state() / "managed-folder";
  if (fs::exists(managed_record)) {
    EXPECT_EQ(test::read_file(managed_record), m.folder().string());
  }
  for (const auto& folder : {m.folder(), m.icon_store(), m.state(), m.state() / "icons"}) {
    if (remove_temps(folder)) cut_short = true;
  }
  // A folder being made is left for the next switch to clear.
  for (const auto& entry : fs::directory_iterator(m.desktop())) {
    if (is_temp(entry.path().filename().string())) cut_short = true;
  }
  return cut_short;
}

TEST(DesktopShortcutsKill, EveryFileIsOldOrNewAfterAKillAtAnyMoment) {
  // On a memory file system flushing costs nothing, so more of the child's
  // time goes to writing and renaming (where the kills should land).
  std::optional<test::ScopedEnv> tmp;
  if (::access("/dev/shm", W_OK) == 0) tmp.emplace("TMPDIR", "/dev/shm");
  test::TempDir dir;
  const Machine m{dir.path()};
  fs::create_directories(m.desktop());

  platform::Services no_services;
  const DesktopShortcuts reference(no_services, {m.state(), m.desktop(), "https://x.invalid"});
  const Expected expected = expected_states(reference);

  // How long one apply takes here picks the range of kill moments only;
  // nothing is judged by time.
  const auto start = std::chrono::steady_clock::now();
  {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) switch_for_ever(m, 0, ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
  const auto window = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);

  std::mt19937 random(20261217);
  int cut_short = 0;
  const int kills = 30;
  for (int round = 0; round < kills; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) switch_for_ever(m, round, ready[1]);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, 2 * window.count())(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (check_state(m, expected, round)) ++cut_short;
    if (HasFailure()) break;
  }
  RecordProperty("kills_mid_commit", cut_short);
  std::printf("%d of %d kills cut a commit short\n", cut_short, kills);

  // The next apply after any of those states gives the exact folder.
  auto main = std::make_shared<platform::QueueMainThread>();
  DesktopShortcuts module(m.services(main), {m.state(), std::nullopt, "https://favicon.invalid"});
  const auto list = lists()[1];
  ASSERT_TRUE(module.apply(profile(list)));
  ASSERT_TRUE(main->run_until([] { return switching::live_workers() == 0; }, 20s));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(m.folder())) {
    const std::string name = entry.path().filename().string();
    if (!is_temp(name)) names.insert(name);
  }
  EXPECT_EQ(names.size(), list.size());
  EXPECT_EQ(test::names_in(m.desktop()), std::vector<std::string>{"Work Apps"});
  for (const auto& s : list) {
    const fs::path file = m.folder() / (s.name + ".webloc");
    EXPECT_EQ(test::read_file(file), desktop_shortcut::webloc_content(s.url));
    platform::FileIconStore store(m.icon_store());
    EXPECT_EQ(store.custom_icon(file.string()), s.icon->substr(6)) << s.name;
  }
}

}  // namespace
}  // namespace tandrel::modules
