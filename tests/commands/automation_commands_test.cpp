// The three automation commands through the real dispatcher: replace, never
// merge; argument errors that store nothing; a snooze that needs only the
// automation state.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "commands/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::commands {
namespace {

using automation::EngineRuntimeState;
using automation::Intelligence;
using switching::AppState;

// The compact text of the default settings, which is what get returns when nothing has been saved.
constexpr const char* kDefaults =
    R"({"enabled":false,"auto_switch":false,)"
    R"("schedule":{"enabled":false,"work_days":[1,2,3,4,5],"start":"09:00","end":"17:00"},)"
    R"("network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}})";

// Unusual values the reader accepts: days outside a week, a start of "8", an empty end and a
// repeated SSID. They are stored exactly as given.
constexpr const char* kCustom =
    R"({"enabled":true,"auto_switch":true,)"
    R"("schedule":{"enabled":true,"work_days":[6,0,7,200],"start":"8","end":""},)"
    R"("network":{"enabled":true,"work_ssids":["Office"],"personal_ssids":["Home","Home"]}})";

constexpr std::int64_t kNow = 1'700'000'000;

// Answers commands with a real store and a clock fixed at kNow. Clearing published_ makes
// intelligence() return null, as if the automation state had never been published.
class App : public AppHandle {
 public:
  // db_ is declared before state_, so the fixture exists before take_store moves its store into
  // the core.
  App()
      : state_(switching::Core(switching::Switcher(switching::ModuleRegistry{}, false),
                               db_.take_store())),
        intelligence_(
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); }) {}

  AppState* state() override { return &state_; }
  // Gives null while published_ is false, so a command needing the automation state finds it
  // missing.
  Intelligence* intelligence() override { return published_ ? &intelligence_ : nullptr; }
  const platform::Services& services() override { return services_; }
  switching::EventSink& events() override { return events_; }

  // Sends the command through the real dispatcher and returns its JSON reply text.
  std::string call(std::string_view name, std::string_view args = "{}") {
    return bridge_reply(name, args, *this);
  }
  // The raw stored settings text; it is empty when no row has been written.
  std::string stored() { return db_.rows("SELECT value FROM app_meta WHERE key='intelligence'"); }

  test::StoreFixture db_;
  AppState state_;
  Intelligence intelligence_;
  bool published_ = true;
  platform::Services services_;
  switching::NullEventSink events_;
};

// The reply envelopes the dispatcher returns for success and for refusal.
std::string ok(const std::string& value) {
  return R"({"ok":true,"value":)" + value + "}";
}
std::string refused(const std::string& text) {
  return R"({"ok":false,"error":")" + text + "\"}";
}

// get ignores any arguments and gives the defaults until an update stores a document, then gives
// that document back as stored.
TEST(AutomationCommands, GetGivesTheDefaultsUntilASaveAndThenTheWholeDocument) {
  App app;
  EXPECT_EQ(app.call("get_intelligence_config", R"({"config":{"enabled":true}})"), ok(kDefaults));
  EXPECT_EQ(app.stored(), "");  // reading stores nothing

  EXPECT_EQ(app.call("update_intelligence_config", std::string(R"({"config":)") + kCustom + "}"),
            ok("null"));
  EXPECT_EQ(app.stored(), kCustom);
  EXPECT_EQ(app.call("get_intelligence_config"), ok(kCustom));
}

TEST(AutomationCommands, UpdateReplacesTheStoredDocument) {
  // Each update replaces the whole document and never merges with the earlier one. Offset 11 is
  // just past {"enabled":, so the 5 characters replaced are "false". The third case swaps the
  // 19-character "personal_ssids":[] and keeps a non-ASCII SSID as it is.
  const std::pair<const char*, std::string> cases[] = {
      {"{}", kDefaults},
      {R"({"enabled":true,"unknown":{"x":1}})", std::string(kDefaults).replace(11, 5, "true")},
      {R"({"network":{"personal_ssids":["Café"]}})",
       std::string(kDefaults).replace(std::string(kDefaults).find(R"("personal_ssids":[])"), 19,
                                      R"("personal_ssids":["Café"])")},
  };
  for (const auto& [config, stored] : cases) {
    App app;
    ASSERT_EQ(app.call("update_intelligence_config", std::string(R"({"config":)") + kCustom + "}"),
              ok("null"));
    EXPECT_EQ(app.call("update_intelligence_config", std::string(R"({"config":)") + config + "}"),
              ok("null"))
        << config;
    EXPECT_EQ(app.stored(), stored) << config;
  }
}

TEST(AutomationCommands, ARefusedConfigStoresNothing) {
  // Each refusal quotes the argument error in full and leaves the earlier kCustom text stored.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "command update_intelligence_config missing required key config"},
      {R"({"config":null})", "invalid type: null, expected struct IntelligenceConfig"},
      {R"({"config":{"schedule":null}})", "invalid type: null, expected struct ScheduleConfig"},
      {R"({"config":{"schedule":{"work_days":[256]}}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"config":{"schedule":{"work_days":[-1]}}})", "invalid value: integer `-1`, expected u8"},
      {R"({"config":[false,false,{},{},1]})", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& [args, inner] : cases) {
    App app;
    ASSERT_EQ(app.call("update_intelligence_config", std::string(R"({"config":)") + kCustom + "}"),
              ok("null"));
    EXPECT_EQ(
        app.call("update_intelligence_config", args),
        refused(std::string("invalid args `config` for command `update_intelligence_config`: ") +
                inner))
        << args;
    EXPECT_EQ(app.stored(), kCustom) << args;
  }
}

TEST(AutomationCommands, SnoozeTakesWholeMinutesOnly) {
  App app;
  app.intelligence_.with_state([](EngineRuntimeState& s) { s.pending_suggestion = Mode::Work; });
  // Negative, fractional, quoted, exponent and null minutes are refused, and so is a value one
  // past the largest unsigned 64-bit number.
  for (const char* minutes : {"-1", "1.5", "\"60\"", "1e2", "null", "18446744073709551616"}) {
    const std::string reply =
        app.call("snooze_suggestion", std::string(R"({"minutes":)") + minutes + "}");
    EXPECT_TRUE(reply.starts_with(
        R"({"ok":false,"error":"invalid args `minutes` for command `snooze_suggestion`: )"))
        << minutes << ": " << reply;
  }
  EXPECT_EQ(app.call("snooze_suggestion"),
            refused("invalid args `minutes` for command `snooze_suggestion`: command "
                    "snooze_suggestion missing required key minutes"));
  // No refused snooze touched the state: the pending suggestion is still Work and nothing is
  // snoozed.
  EXPECT_EQ(app.intelligence_.snapshot(),
            (EngineRuntimeState{std::nullopt, Mode::Work, std::nullopt}));

  // Zero minutes ends the snooze now and moves Work to the previous suggestion. The largest count
  // then saturates, and with no suggestion pending the previous one is cleared.
  EXPECT_EQ(app.call("snooze_suggestion", R"({"minutes":0})"), ok("null"));
  EXPECT_EQ(app.intelligence_.snapshot(), (EngineRuntimeState{kNow, std::nullopt, Mode::Work}));
  EXPECT_EQ(app.call("snooze_suggestion", R"({"minutes":18446744073709551615})"), ok("null"));
  EXPECT_EQ(
      app.intelligence_.snapshot(),
      (EngineRuntimeState{std::numeric_limits<std::uint64_t>::max(), std::nullopt, std::nullopt}));
}

TEST(AutomationCommands, ALockEachAndNoOther) {
  App app;
  // Unpublished automation state: named in the rejection, before the argument.
  app.published_ = false;
  // The missing state is reported before the argument is parsed, even though "x" would be refused
  // as well.
  EXPECT_TRUE(app.call("snooze_suggestion", R"({"minutes":"x"})")
                  .starts_with(R"({"ok":false,"error":"state not managed for field `intelligence` )"
                               R"(on command `snooze_suggestion`)"));
  app.published_ = true;

  // A poisoned core lock fails the settings commands; the snooze still works.
  EXPECT_THROW(
      app.state_.with_core([](switching::Core&) -> Status { throw std::runtime_error("x"); }),
      std::runtime_error);
  // The settings commands need the core lock, so a poisoned core lock refuses them while the
  // snooze, which needs only the automation lock, still works.
  EXPECT_EQ(app.call("get_intelligence_config"), refused("state lock poisoned"));
  EXPECT_EQ(app.call("update_intelligence_config", R"({"config":{}})"),
            refused("state lock poisoned"));
  EXPECT_EQ(app.call("snooze_suggestion", R"({"minutes":60})"), ok("null"));
  EXPECT_EQ(app.intelligence_.snapshot()->snoozed_until, kNow + 3600);

  // A poisoned automation lock: the snooze changes nothing and still answers null.
  EXPECT_THROW(
      app.intelligence_.with_state([](EngineRuntimeState&) { throw std::runtime_error("x"); }),
      std::runtime_error);
  // With the automation lock poisoned, the snooze still answers null but changes nothing, and no
  // state can be read afterwards.
  EXPECT_EQ(app.call("snooze_suggestion", R"({"minutes":1})"), ok("null"));
  EXPECT_EQ(app.intelligence_.snapshot(), std::nullopt);
}

}  // namespace
}  // namespace tandrel::commands
