/*
 * Tests shell_call_reply, which takes a call name, JSON argument text and a ShellServices object,
 * and returns a JSON reply that holds either a value or an error text. Only the names in
 * shell_call_table are served. app.* calls answer from the build's app_config, while the updater
 * and restart calls go to the services object: UpdatesOff, or ScriptedServices with its fixed
 * answers.
 */
#include "shell/shell_calls.hpp"

#include <gtest/gtest.h>

#include "shell/app_config.hpp"

namespace tandrel::shell {
namespace {

// Services with fixed behaviour: the check returns a fixed JSON text, the install records the rid
// it was given and reports three progress events, and restart always fails.
class ScriptedServices : public ShellServices {
 public:
  Result<std::string> check_for_update() override {
    return R"({"rid":"r1","version":"0.2.0","body":"notes","date":null})";
  }
  // The install reports Started, Progress and Finished in that order, each with its own JSON data
  // text, and then succeeds.
  Status download_and_install(const json::Value& args, const ShellProgress& progress) override {
    rid = args.value("rid", "");
    progress("Started", R"({"contentLength":10})");
    progress("Progress", R"({"chunkLength":10})");
    progress("Finished", "null");
    return {};
  }
  Status restart() override { return fail(TandrelError::other("cannot restart here")); }
  std::string rid;
};

TEST(ShellCalls, AppInformation) {
  UpdatesOff off;
  const std::string version = R"({"ok":true,"value":")" + std::string(app_config::kVersion) + "\"}";
  // The app.* calls ignore their arguments: empty text, an object and an array all give the same
  // answer.
  EXPECT_EQ(shell_call_reply("app.version", "{}", off), version);
  EXPECT_EQ(shell_call_reply("app.name", "", off), R"({"ok":true,"value":"Tandrel"})");
  EXPECT_EQ(shell_call_reply("app.identifier", "[1]", off),
            R"({"ok":true,"value":"app.tandrel.desktop"})");
  // The shell version is reported as the app version itself.
  EXPECT_EQ(shell_call_reply("app.shell_version", "{}", off), version);
  // The bundle type comes back as JSON null rather than as a string.
  EXPECT_EQ(shell_call_reply("app.bundle_type", "{}", off), R"({"ok":true,"value":null})");
}

TEST(ShellCalls, OnlyTheAllowListIsReachable) {
  UpdatesOff off;
  // Names must match exactly, so a different case, a trailing space, an empty name or a name
  // outside the table all get the same refusal, with the name echoed back.
  for (const char* name :
       {"process.exit", "autostart.enable", "autostart.disable", "shortcut.register",
        "global_shortcut.register", "App.version", "app.version ", "", "fs.read_file"}) {
    EXPECT_EQ(shell_call_reply(name, "{}", off),
              std::string(R"({"ok":false,"error":"shell call `)") + name + R"(` is not allowed"})");
  }
  std::vector<std::string_view> names;
  for (const auto& row : shell_call_table()) names.push_back(row.name);
  // The table's order is fixed, so adding or reordering a call means updating this list.
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"app.name", "app.version", "app.identifier",
                                           "app.shell_version", "app.bundle_type", "updater.check",
                                           "updater.download_and_install", "process.restart"}));
}

TEST(ShellCalls, UpdatesOffAnswersClearly) {
  UpdatesOff off;
  // UpdatesOff answers both updater calls and the restart call with error replies that explain the
  // call is unavailable.
  EXPECT_EQ(shell_call_reply("updater.check", "{}", off),
            R"({"ok":false,"error":"updates are not available in this build"})");
  EXPECT_EQ(shell_call_reply("updater.download_and_install", R"({"rid":"x"})", off),
            R"({"ok":false,"error":"updates are not available in this build"})");
  EXPECT_EQ(shell_call_reply("process.restart", "{}", off),
            R"({"ok":false,"error":"restart is not available in this build"})");
}

TEST(ShellCalls, UpdaterCallsReachTheServices) {
  ScriptedServices services;
  // The check's JSON text is placed into the reply as the value itself, not quoted as a string.
  EXPECT_EQ(shell_call_reply("updater.check", "{}", services),
            R"({"ok":true,"value":{"rid":"r1","version":"0.2.0","body":"notes","date":null}})");
  std::vector<std::string> progress;
  // Progress events reach the callback in order as the event name plus its JSON data, and a
  // successful install replies with a null value.
  EXPECT_EQ(shell_call_reply("updater.download_and_install", R"({"rid":"r1"})", services,
                             [&](std::string_view event, std::string data) {
                               progress.push_back(std::string(event) + " " + data);
                             }),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(services.rid, "r1");
  EXPECT_EQ(progress, (std::vector<std::string>{"Started {\"contentLength\":10}",
                                                "Progress {\"chunkLength\":10}", "Finished null"}));
  // An error from the services becomes the reply's error text unchanged.
  EXPECT_EQ(shell_call_reply("process.restart", "{}", services),
            R"({"ok":false,"error":"cannot restart here"})");
}

}  // namespace
}  // namespace tandrel::shell
