/*
 * Drives the command bridge end to end through bridge_reply, which takes a command name and its
 * JSON argument text and returns a JSON reply carrying either ok and a value or ok false and an
 * error. The fixture builds a profile store in a temporary directory and a registry of two fake
 * modules sharing one journal: alpha supported, beta not. It onboards the core and publishes it as
 * the fake app's state. Tests compare exact reply strings for unknown names, ordinary commands,
 * strict argument decoding, a missing profile, unpublished state, and a state lock poisoned after
 * a module throws.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/fake_app.hpp"
#include "support/fake_module.hpp"
#include "support/temp_dir.hpp"
#include "switching/app_state.hpp"

namespace tandrel::commands {
namespace {

using switching::AppState;
using switching::Core;
using switching::ModuleRegistry;
using switching::Switcher;

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The database lives in the fixture's temporary directory, and gtest builds a new fixture for
    // each test.
    auto store = store::ProfileStore::open((dir_ / "tandrel.db").string());
    ASSERT_TRUE(store) << store.error().message();
    // A module that throws when the profile named "throw" is applied.
    const auto stub = test::FakeBehaviour()
                          .snapshot_gives(nullptr)
                          .apply_throws("module blew up")
                          .for_profile_named("throw");
    // beta shares alpha's behaviour but is marked unsupported, so only alpha appears among a
    // switch's outcomes.
    ModuleRegistry registry =
        test::fake_registry({{"alpha", stub}, {"beta", stub.unsupported()}}, test::new_journal());
    Core core(Switcher(std::move(registry), false), std::move(*store));
    // Onboarding must succeed before the core is published; afterwards get_status reports
    // onboarded as true.
    ASSERT_TRUE(core.ensure_onboarded());
    app_.state_ = std::make_unique<AppState>(std::move(core));
  }

  // Arguments default to an empty JSON object, the form a command without parameters receives.
  std::string call(std::string_view name, std::string_view args = "{}") {
    return bridge_reply(name, args, app_);
  }

  test::TempDir dir_;
  test::FakeApp app_;
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Names must match exactly. A case change, a trailing space, camel case or an empty name all get
  // the not-found reply, with the name echoed as given.
  for (const char* name : {"Get_status", "get_status ", "getStatus", ""}) {
    EXPECT_EQ(call(name),
              std::string("{\"ok\":false,\"error\":\"Command ") + name + " not found\"}");
  }
}

TEST_F(DispatcherTest, ShellCommandsAnswerOnAFreshStore) {
  // get_status ignores extra keys in its arguments rather than refusing them.
  EXPECT_EQ(call("get_status", R"({"state":1,"mode":"x"})"),
            R"({"ok":true,"value":{"current_mode":"personal","onboarded":true}})");
  EXPECT_EQ(call("get_modules"),
            R"({"ok":true,"value":[{"id":"alpha","name":"alpha","supported":true},)"
            R"({"id":"beta","name":"beta","supported":false}]})");
  EXPECT_EQ(call("get_profiles"),
            R"({"ok":true,"value":[{"mode":"personal","name":"Personal","config":{}},)"
            R"({"mode":"work","name":"Work","config":{}}]})");
  // Each toggle flips the current mode and reports one outcome, for alpha only; a second toggle
  // brings the mode back to personal.
  EXPECT_EQ(call("toggle_mode"),
            R"({"ok":true,"value":{"from":"personal","to":"work","rolled_back":false,)"
            R"("outcomes":[{"status":"applied","module":"alpha"}]}})");
  EXPECT_EQ(call("toggle_mode"),
            R"({"ok":true,"value":{"from":"work","to":"personal","rolled_back":false,)"
            R"("outcomes":[{"status":"applied","module":"alpha"}]}})");
  // update_profile replaces the whole Work profile, name included, and replies with a null value.
  // The non-ASCII name comes back unchanged in the next listing.
  EXPECT_EQ(
      call("update_profile",
           R"({"profile":{"mode":"work","name":"Büro","config":{"theme":{"appearance":"dark"}}}})"),
      R"({"ok":true,"value":null})");
  EXPECT_EQ(call("get_profiles"),
            R"({"ok":true,"value":[{"mode":"personal","name":"Personal","config":{}},)"
            R"({"mode":"work","name":"Büro","config":{"theme":{"appearance":"dark"}}}]})");
}

TEST_F(DispatcherTest, ArgumentsAreDecodedStrictlyAndInOrder) {
  struct Case {
    const char* name;
    const char* args;
    const char* error;
  };
  // Each message gives the argument key and the command before the decoder's own text. Mode text
  // is case-sensitive, and a profile without its config field is refused rather than defaulted.
  const Case cases[] = {
      {"switch_mode", "{}",
       "invalid args `mode` for command `switch_mode`: command switch_mode missing required key "
       "mode"},
      {"switch_mode", R"({"mode":"Work"})",
       "invalid args `mode` for command `switch_mode`: unknown variant `Work`, expected `personal` "
       "or `work`"},
      {"switch_mode", R"({"mode":5})",
       "invalid args `mode` for command `switch_mode`: invalid type: integer `5`, expected string "
       "or map"},
      {"update_profile", R"({"profile":{"mode":"work","name":"Work"}})",
       "invalid args `profile` for command `update_profile`: missing field `config`"},
      {"update_profile", R"({"profile":"x"})",
       "invalid args `profile` for command `update_profile`: invalid type: string \\\"x\\\", "
       "expected struct Profile"},
  };
  for (const auto& c : cases) {
    // Quotes inside the error text come back escaped in the reply, hence the extra backslashes in
    // the string case.
    EXPECT_EQ(call(c.name, c.args), std::string("{\"ok\":false,\"error\":\"") + c.error + "\"}")
        << c.name << " " << c.args;
  }
  // A refused call leaves the next one working.
  EXPECT_EQ(call("switch_mode", R"({"mode":"work"})").substr(0, 40),
            R"({"ok":true,"value":{"from":"personal","t)");
}

TEST_F(DispatcherTest, MissingProfileIsTheCommandsError) {
  // Deletes the Work row directly through the store under the state lock, so the following switch
  // to work finds no profile.
  app_.state_->with_core([](Core& core) -> Status {
    return core.store().execute("DELETE FROM profiles WHERE mode = ?1", {"work"}).has_value()
               ? Status{}
               : fail(TandrelError::other("delete failed"));
  });
  // The store's error becomes the command's own error text, without the invalid-args prefix.
  EXPECT_EQ(call("switch_mode", R"({"mode":"work"})"),
            R"({"ok":false,"error":"profile not found: work"})");
}

TEST_F(DispatcherTest, UnpublishedStateIsRefused) {
  // With the state object dropped, the app publishes no state. The bridge answers with an error
  // naming the field and the command.
  app_.state_.reset();
  auto reply = call("get_status");
  EXPECT_NE(reply.find("state not managed for field `state` on command `get_status`"),
            std::string::npos)
      << reply;
}

TEST_F(DispatcherTest, AnAbnormalFailurePoisonsEveryStateCommand) {
  // Storing a Work profile named throw succeeds; the fake module throws only when that profile is
  // applied, which the next switch_mode does.
  ASSERT_EQ(call("update_profile", R"({"profile":{"mode":"work","name":"throw","config":{}}})"),
            R"({"ok":true,"value":null})");
  // The module's exception poisons the lock, and the very call that hit it already reports the
  // poisoned lock.
  EXPECT_EQ(call("switch_mode", R"({"mode":"work"})"),
            R"({"ok":false,"error":"state lock poisoned"})");
  // From then on every command that needs the state fails the same way, reads and writes alike.
  for (const char* name : {"get_status", "toggle_mode", "get_profiles", "get_modules"}) {
    EXPECT_EQ(call(name), R"({"ok":false,"error":"state lock poisoned"})") << name;
  }
  EXPECT_EQ(call("update_profile", R"({"profile":{"mode":"work","name":"x","config":{}}})"),
            R"({"ok":false,"error":"state lock poisoned"})");
  // Arguments are decoded before the lock is taken.
  EXPECT_EQ(call("switch_mode", "{}"),
            R"({"ok":false,"error":"invalid args `mode` for command `switch_mode`: command )"
            R"(switch_mode missing required key mode"})");
}

}  // namespace
}  // namespace tandrel::commands
