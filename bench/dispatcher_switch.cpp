// A full page switch (switch_mode through the dispatcher, every supported
// module applying a profile that uses its section) against fast fakes: the
// macOS tools are /bin/true, HOME and the system root are temp folders.
// Side by side, in the same run: the store writes of a switch alone (the
// current mode and one switch-log row), which a switch cannot go below.
#include <benchmark/benchmark.h>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "core/log.hpp"
#include "modules/registry.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "support/run_length.hpp"
#include "switching/app_state.hpp"
#include "switching/worker_tracker.hpp"
#include "temp_machine.hpp"

namespace fs = std::filesystem;
using namespace tandrel;

namespace {

const tandrel::bench::RunLength kRunLength("about 2 minutes");

const std::string kWorkConfig = std::string("{") + bench::kWorkSections + R"(,
  "web_filter":{"block_domains":["news.example","video.example"]},
  "desktop_shortcuts":[{"name":"Wiki","url":"https://wiki.example","icon":"data:image/gif,GIF89a"}]
})";

class BenchApp final : public commands::AppHandle {
 public:
  switching::AppState* state() override { return state_.get(); }
  automation::Intelligence* intelligence() override { return nullptr; }
  const platform::Services& services() override { return services_; }
  switching::EventSink& events() override { return events_; }

  std::unique_ptr<switching::AppState> state_;
  platform::Services services_;
  switching::NullEventSink events_;
};

using Machine = tandrel::bench::TempMachine;

void BM_SwitchThroughDispatcher(benchmark::State& bench) {
  Machine machine;
  auto main_thread = std::make_shared<platform::QueueMainThread>();  // this thread is main
  BenchApp app;
  app.services_ = platform::default_services(main_thread, (machine.root / "standin").string());
  auto store = store::ProfileStore::open((machine.root / "tandrel.db").string());
  if (!store) {
    bench.SkipWithError(store.error().message().c_str());
    return;
  }
  switching::Core core(
      switching::Switcher(modules::build_registry(machine.root / "cache", app.services_), false),
      std::move(*store));
  if (!core.ensure_onboarded()) {
    bench.SkipWithError("onboarding failed");
    return;
  }
  app.state_ = std::make_unique<switching::AppState>(std::move(core));
  const std::string update =
      std::string(R"({"profile":{"mode":"work","name":"Work","config":)") + kWorkConfig + "}}";
  commands::bridge_reply("update_profile", update, app);

  bool work = true;
  for (auto _ : bench) {
    auto reply = commands::bridge_reply(
        "switch_mode", work ? R"({"mode":"work"})" : R"({"mode":"personal"})", app);
    if (!reply.starts_with("{\"ok\":true")) bench.SkipWithError(reply.c_str());
    work = !work;
    benchmark::DoNotOptimize(reply);
  }
  // The icon worker hands its work to the main thread (this one).
  main_thread->run_until([] { return switching::live_workers() == 0; }, std::chrono::seconds(30));
}

void BM_StoreWritesOfASwitch(benchmark::State& bench) {
  Machine machine;
  auto store = store::ProfileStore::open((machine.root / "tandrel.db").string());
  if (!store) {
    bench.SkipWithError(store.error().message().c_str());
    return;
  }
  bool work = true;
  for (auto _ : bench) {
    const Mode to = work ? Mode::Work : Mode::Personal;
    if (!store->set_current_mode(to) ||
        !store->log_switch(other_mode(to), to, "ok", std::nullopt)) {
      bench.SkipWithError("store write failed");
    }
    work = !work;
  }
}

// Where a switch's time goes: each supported module's apply of the Work
// profile on its own, against the same fakes.
void BM_ModuleApply(benchmark::State& bench, std::size_t index) {
  Machine machine;
  auto main_thread = std::make_shared<platform::QueueMainThread>();
  const auto services =
      platform::default_services(main_thread, (machine.root / "standin").string());
  const auto registry = modules::build_registry(machine.root / "cache", services);
  const auto& module = *registry.modules()[index];
  auto config = json::read_profile_config(kWorkConfig);
  if (!config) {
    bench.SkipWithError(config.error().message.c_str());
    return;
  }
  const Profile work{Mode::Work, "Work", *config};
  for (auto _ : bench) {
    auto applied = module.apply(work);
    if (!applied) bench.SkipWithError(applied.error().message().c_str());
  }
  // The icon worker hands its work to the main thread (this one).
  main_thread->run_until([] { return switching::live_workers() == 0; }, std::chrono::seconds(30));
}

}  // namespace

int main(int argc, char** argv) {
  // The profile names a browser that the temp machine does not have, so the
  // browser module warns at every switch (tens of thousands of lines around
  // the table); only errors are worth showing here.
  log::set_filter([](log::Level level, std::string_view) { return level >= log::Level::Error; });
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_SwitchThroughDispatcher", BM_SwitchThroughDispatcher)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3.0);
  benchmark::RegisterBenchmark("BM_StoreWritesOfASwitch", BM_StoreWritesOfASwitch)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(3.0);
  {
    Machine machine;  // only to list the modules
    auto main_thread = std::make_shared<platform::QueueMainThread>();
    const auto registry = modules::build_registry(
        machine.root / "cache",
        platform::default_services(main_thread, (machine.root / "standin").string()));
    for (std::size_t i = 0; i < registry.modules().size(); ++i) {
      if (!registry.modules()[i]->is_supported()) continue;
      const std::string name = "BM_ModuleApply/" + std::string(registry.modules()[i]->id());
      benchmark::RegisterBenchmark(name.c_str(), BM_ModuleApply, i)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
