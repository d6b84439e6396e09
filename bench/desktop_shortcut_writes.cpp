// What the desktop shortcuts write to disk on a switch to Work, against the
// floor (shortcut_floor.hpp: the same bytes written straight and flushed
// once as a group), for N = 200, 2,000 and 10,000 shortcuts, each with its
// own data: icon. A switch counts until its icon worker is done.
//
//   BM_ShortcutsCold/N  first switch on a new machine: no icon cached, no
//                       icon image in the stand-in; every icon is decoded,
//                       cached and set
//   BM_ShortcutsWarm/N  every later switch: the shortcut files are made
//                       again (the switch to Personal took them away), the
//                       icons come from the cache and are already known
//   BM_FloorCold/N, BM_FloorWarm/N
//                       the files the matching switch wrote (found by
//                       comparing the tree before and after one switch),
//                       written and flushed as one group
//
// The "per_item" counter is the time of one switch divided by N: it should
// stay flat as N grows. The module should stay within 1.5 times its floor.
// The flush waits for every other writer of the file system too, so on a
// shared machine compare medians of runs mixed in time:
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "platform/services.hpp"
#include "shortcut_floor.hpp"
#include "support/run_length.hpp"
#include "switching/worker_tracker.hpp"
#include "temp_machine.hpp"

namespace fs = std::filesystem;
using namespace tandrel;

namespace {

const tandrel::bench::RunLength kRunLength("about 5 minutes");

Profile work_profile(std::size_t n) {
  Profile profile{Mode::Work, "Work", {}};
  auto& shortcuts = profile.config.desktop_shortcuts.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    shortcuts.push_back({"Site " + id, "https://site-" + id + ".example.com/start",
                         "data:image/gif,GIF89a-icon-" + id});
  }
  return profile;
}

// Identity and time of every file below the root, to see which a step wrote.
using Snapshot = std::map<fs::path, std::tuple<ino_t, std::int64_t, std::int64_t>>;

Snapshot snapshot(const fs::path& root) {
  Snapshot out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (!entry.is_regular_file() || ::lstat(entry.path().c_str(), &st) != 0) continue;
    out[entry.path()] = {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return out;
}

std::string read_all(const fs::path& file) {
  std::string bytes(fs::file_size(file), '\0');
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr || std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
  return bytes;
}

// The module on a temp machine, switched the way the app does it.
class ShortcutMachine {
 public:
  explicit ShortcutMachine(std::size_t n) : work_(work_profile(n)) {
    log::set_filter([](log::Level level, std::string_view) { return level >= log::Level::Error; });
    const auto services = platform::default_services(main_, (root() / "standin").string());
    module_ = modules::make_desktop_shortcuts(
        services, (root() / "cache" / "desktop-shortcuts").string(), std::nullopt);
  }

  const fs::path& root() const { return machine_.root; }

  // A switch counts until its icon worker ends. This thread serves the
  // worker's hand-overs meanwhile and notices the end at once (a wait that
  // only looks now and then would add its interval to every switch).
  bool switch_to(bool work) {
    if (!module_->apply(work ? work_ : personal_)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      main_->run_pending();
      if (switching::wait_for_workers(std::chrono::milliseconds(1))) return true;
    }
    return false;
  }

  // Makes the next switch to Work a cold one.
  void forget_icons() {
    std::error_code ec;
    fs::remove_all(root() / "cache" / "desktop-shortcuts" / "icons", ec);
    fs::remove_all(root() / "standin" / "file-icons", ec);
  }

  // Readies the next switch to Work: Personal first, then the icons go
  // when cold.
  bool prepare(bool cold) {
    const bool ok = switch_to(false);
    if (cold) forget_icons();
    return ok;
  }

  // The files one switch to Work wrote, relative to the root.
  std::vector<bench::WrittenFile> files_of_one_switch(bool cold) {
    std::vector<bench::WrittenFile> out;
    if (!prepare(cold)) return out;
    const Snapshot before = snapshot(root());
    if (!switch_to(true)) return out;
    for (const auto& [path, id] : snapshot(root())) {
      const auto it = before.find(path);
      if (it != before.end() && it->second == id) continue;
      out.emplace_back(fs::relative(path, root()), read_all(path));
    }
    return out;
  }

 private:
  bench::TempMachine machine_;
  std::shared_ptr<platform::QueueMainThread> main_ =
      std::make_shared<platform::QueueMainThread>();  // this thread is main
  Profile work_;
  Profile personal_{Mode::Personal, "Personal", {}};
  modules::ModulePtr module_;
};

void count_items(benchmark::State& bench, std::size_t n) {
  bench.counters["per_item"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void run_switches(benchmark::State& bench, bool cold) {
  const auto n = static_cast<std::size_t>(bench.range(0));
  ShortcutMachine machine(n);
  if (!machine.switch_to(true)) {
    bench.SkipWithError("the first switch failed");
    return;
  }
  for (auto _ : bench) {
    bench.PauseTiming();
    const bool ready = machine.prepare(cold);
    bench.ResumeTiming();
    if (!ready || !machine.switch_to(true)) {
      bench.SkipWithError("a switch failed");
      break;
    }
  }
  count_items(bench, n);
}

void run_floor(benchmark::State& bench, bool cold) {
  const auto n = static_cast<std::size_t>(bench.range(0));
  std::vector<bench::WrittenFile> files;
  fs::path floor_root;
  ShortcutMachine machine(n);
  if (!machine.switch_to(true)) {
    bench.SkipWithError("the first switch failed");
    return;
  }
  files = machine.files_of_one_switch(cold);
  std::size_t bytes = 0;
  for (const auto& file : files) bytes += file.second.size();
  bench.counters["files"] = static_cast<double>(files.size());
  bench.counters["bytes"] = static_cast<double>(bytes);
  floor_root = machine.root() / "floor";
  for (auto _ : bench) {
    bench.PauseTiming();
    std::error_code ec;
    fs::remove_all(floor_root, ec);
    bench.ResumeTiming();
    bench::write_floor_group(floor_root, files);
  }
  count_items(bench, n);
}

void BM_ShortcutsCold(benchmark::State& bench) {
  run_switches(bench, true);
}
void BM_FloorCold(benchmark::State& bench) {
  run_floor(bench, true);
}
void BM_ShortcutsWarm(benchmark::State& bench) {
  run_switches(bench, false);
}
void BM_FloorWarm(benchmark::State& bench) {
  run_floor(bench, false);
}

void scaling(benchmark::internal::Benchmark* b) {
  b->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}
BENCHMARK(BM_ShortcutsCold)->Apply(scaling);
BENCHMARK(BM_FloorCold)->Apply(scaling);
BENCHMARK(BM_ShortcutsWarm)->Apply(scaling);
BENCHMARK(BM_FloorWarm)->Apply(scaling);

}  // namespace

BENCHMARK_MAIN();
