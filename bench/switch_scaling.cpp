// How a switch to Work grows with the size of the profile: N web shortcuts
// (each with its own data: icon) and N blocked domains, for N = 100, 1,000
// and 10,000, against the same fast fakes as the dispatcher benchmark. A
// switch counts until its icon worker is done, as the user sees it. The
// "per_item" counter is the time of one switch divided by N: it should stay
// flat as N grows.
//
//   BM_SwitchToWork/N            icons already cached (every switch after the first)
//   BM_SwitchToWorkColdIcons/N   icon cache emptied first: the worker decodes
//                                and caches every icon
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "core/log.hpp"
#include "json/json.hpp"
#include "modules/registry.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "support/run_length.hpp"
#include "switching/core.hpp"
#include "switching/worker_tracker.hpp"
#include "temp_machine.hpp"

namespace fs = std::filesystem;
using namespace tandrel;

namespace {

const tandrel::bench::RunLength kRunLength("about 3 minutes");

Profile work_profile(std::size_t n) {
  auto config = json::read_profile_config(std::string("{") + bench::kWorkSections + "}");
  if (!config) std::abort();
  Profile profile{Mode::Work, "Work", std::move(*config)};
  auto& shortcuts = profile.config.desktop_shortcuts.emplace();
  auto& filter = profile.config.web_filter.emplace();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string id = std::to_string(i);
    shortcuts.push_back({"Site " + id, "https://site-" + id + ".example.com/start",
                         "data:image/gif,GIF89a-icon-" + id});
    filter.block_domains.push_back("https://www.Distraction-" + id + ".example.com/");
  }
  return profile;
}

void run_switches(benchmark::State& bench, bool cold_icons) {
  const auto n = static_cast<std::size_t>(bench.range(0));
  log::set_filter([](log::Level level, std::string_view) { return level >= log::Level::Error; });
  bench::TempMachine machine;
  auto main_thread = std::make_shared<platform::QueueMainThread>();  // this thread is main
  const auto services =
      platform::default_services(main_thread, (machine.root / "standin").string());
  auto store = store::ProfileStore::open((machine.root / "tandrel.db").string());
  if (!store) {
    bench.SkipWithError(store.error().message().c_str());
    return;
  }
  switching::Core core(
      switching::Switcher(modules::build_registry(machine.root / "cache", services), false),
      std::move(*store));
  if (!core.ensure_onboarded() || !core.store().upsert_profile(work_profile(n))) {
    bench.SkipWithError("could not set up the profiles");
    return;
  }
  // The icon worker hands each icon to the main thread (this one).
  const auto finish_workers = [&] {
    return main_thread->run_until([] { return switching::live_workers() == 0; },
                                  std::chrono::minutes(10));
  };
  const auto switch_to = [&](Mode mode) {
    auto report = core.switch_mode(mode);
    if (!report) bench.SkipWithError(report.error().message().c_str());
    return report.has_value();
  };
  // A first switch fills the icon cache.
  if (!switch_to(Mode::Work) || !finish_workers()) return;

  for (auto _ : bench) {
    bench.PauseTiming();
    bool ready = switch_to(Mode::Personal) && finish_workers();
    if (cold_icons) {
      std::error_code ec;
      fs::remove_all(machine.root / "cache" / "desktop-shortcuts" / "icons", ec);
    }
    bench.ResumeTiming();
    if (!ready || !switch_to(Mode::Work)) break;
    if (!finish_workers()) {
      bench.SkipWithError("the icon worker did not finish in 10 minutes");
      break;
    }
  }
  bench.counters["per_item"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                     benchmark::Counter::kInvert);
}

void BM_SwitchToWork(benchmark::State& bench) {
  run_switches(bench, false);
}
void BM_SwitchToWorkColdIcons(benchmark::State& bench) {
  run_switches(bench, true);
}

void scaling(benchmark::internal::Benchmark* b) {
  b->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}
BENCHMARK(BM_SwitchToWork)->Apply(scaling);
BENCHMARK(BM_SwitchToWorkColdIcons)->Apply(scaling);

}  // namespace

BENCHMARK_MAIN();
