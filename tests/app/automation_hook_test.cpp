// The setup step's automation hook over the real automation thread.
#include "app/automation_hook.hpp"

#include <gtest/gtest.h>

#include "switching/store_fixture.hpp"

namespace tandrel::app {
namespace {

class NoEvents final : public switching::EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

TEST(AutomationHook, NeedsThePublishedState) {
  NoEvents events;
  RunningApp app(platform::Services{}, events);
  auto started = start_automation_thread(app);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "the automation thread needs the published state");
}

TEST(AutomationHook, StartsTheThreadOverThePublishedState) {
  // The thread lives until the process ends, and so must what it ticks on.
  static NoEvents events;
  static test::StoreFixture db;
  static RunningApp* app = new RunningApp(platform::Services{}, events);
  app->publish_state(std::make_unique<switching::AppState>(
      switching::Core(switching::Switcher(switching::ModuleRegistry{}, false), db.take_store())));
  app->publish_intelligence(std::make_unique<automation::Intelligence>());
  EXPECT_TRUE(start_automation_thread(*app));
}

}  // namespace
}  // namespace tandrel::app
