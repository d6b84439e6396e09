// The pull cycle's re-apply against page commands on the main thread. The
// re-apply's switch waits for main-thread work (as the wallpaper does); the
// main thread meanwhile keeps running commands that take the core lock. A
// switch made under the lock off the main thread would deadlock here. This
// test also runs under ThreadSanitizer (scripts/test builds it alone).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.hpp"
#include "managed/config_status.hpp"
#include "managed/pull_loop.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "support/fake_portal.hpp"
#include "support/org_keys.hpp"
#include "support/temp_dir.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::managed {
namespace {

using namespace std::chrono_literals;

constexpr int kRounds = 200;

// A module whose apply waits for the main thread, as the desktop picture does.
class MainThreadModule final : public switching::PlatformModule {
 public:
  explicit MainThreadModule(platform::MainThread& main) : main_(main) {}
  std::string_view id() const override { return "wallpaper"; }
  std::string_view name() const override { return "Wallpaper"; }
  bool is_supported() const override { return true; }
  Result<ModuleState> snapshot_current() const override { return ModuleState{"wallpaper", "x"}; }
  Status apply(const Profile&) const override {
    platform::on_main(main_, [] {});
    return {};
  }

 private:
  platform::MainThread& main_;
};

// The portal in process: each configuration names another app for the
// Personal profile, so every cycle changes the active mode's settings.
class ChangingPortal final : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> send(const platform::HttpRequest& request) override {
    platform::HttpResponse response;
    response.status = 204;
    if (request.method == platform::HttpMethod::Get) {
      std::this_thread::sleep_for(1ms);  // the lock is held meanwhile
      const int n = ++pulls;
      response.status = 200;
      response.body = test::PortalAnswer::envelope(
          R"({"version":1,"org_name":"Acme","profiles":{"personal":{"auto_launch":["App)" +
          std::to_string(n) + R"("]}}})");
      if (during_pull) during_pull();
    }
    return response;
  }
  std::atomic<int> pulls = 0;
  std::function<void()> during_pull;
};

class Events final : public switching::EventSink {
 public:
  void emit(std::string_view event, std::string) override {
    std::lock_guard lock(mutex_);
    names_.emplace_back(event);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(names_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> names_;
};

class PullReapply : public ::testing::Test {
 protected:
  PullReapply() {
    f_.seed_profiles();
    EXPECT_TRUE(f_.store().set_current_mode(Mode::Personal));
    EXPECT_TRUE(f_.store().set_managed_source("http://portal.invalid", "org-1"));
    switching::ModuleRegistry registry;
    registry.register_module(std::make_unique<MainThreadModule>(main_));
    state_.emplace(
        switching::Core(switching::Switcher(std::move(registry), false), f_.take_store()));
    services_.state = &*state_;
    services_.main_thread = &main_;
    services_.events = &events_;
    services_.data_dir = [this]() -> Result<std::filesystem::path> { return dir_.path(); };
    services_.portal.http = &portal_;
    services_.refresh.key = &test::kOrgPublicKey;
  }

  // One cycle on its own thread while this (main) thread runs page commands.
  int cycle_with_commands() {
    std::atomic<bool> done = false;
    std::thread pull([&] {
      pull_tick(services_);
      done = true;
    });
    int commands = 0;
    while (!done) {
      auto status =
          state_->with_core([](switching::Core& core) { return build_status(core.store()); });
      EXPECT_TRUE(status);
      ++commands;
      main_.run_pending();
    }
    pull.join();
    main_.run_pending();
    return commands;
  }

  test::StoreFixture f_;
  test::TempDir dir_;
  platform::QueueMainThread main_;
  ChangingPortal portal_;
  Events events_;
  std::optional<switching::AppState> state_;
  PullServices services_;
};

TEST_F(PullReapply, PageCommandsDuringTheReapplyNeverDeadlock) {
  // A hang is the failure: a round that takes 30 s ends the run with a
  // clear text instead.
  std::atomic<int> rounds = 0;
  std::atomic<bool> finished = false;
  std::thread watchdog([&] {
    int seen = -1;
    while (!finished) {
      for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(100ms);
      if (finished) return;
      if (rounds == seen) {
        std::fputs("deadlock: a pull cycle did not finish\n", stderr);
        std::abort();
      }
      seen = rounds;
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    cycle_with_commands();
    ++rounds;
    EXPECT_EQ(events_.take(),
              (std::vector<std::string>{"mode-changed", "managed-config-refreshed"}))
        << "round " << round;
  }
  finished = true;
  watchdog.join();
  EXPECT_EQ(portal_.pulls, kRounds);
}

TEST_F(PullReapply, ASwitchMadeDuringThePullIsNotUndone) {
  store::ProfileStore* store =
      state_
          ->with_core(
              [](switching::Core& core) -> Result<store::ProfileStore*> { return &core.store(); })
          .value();
  // The user's switch lands while the pull holds the lock.
  portal_.during_pull = [store] { ASSERT_TRUE(store->set_current_mode(Mode::Work)); };
  log::CaptureSink logs;
  cycle_with_commands();
  EXPECT_EQ(events_.take(), std::vector<std::string>{"managed-config-refreshed"});
  EXPECT_EQ(
      state_->with_core([](switching::Core& core) { return core.store().current_mode(); }).value(),
      Mode::Work);
  EXPECT_EQ(
      logs.with_message("managed re-apply skipped: the mode was switched since the pull began")
          .size(),
      1u);
}

}  // namespace
}  // namespace tandrel::managed
