// The page's commands through the built harness and the real dispatcher, on
// a fresh installation whose every path lies in temp dirs.
#include <gtest/gtest.h>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

// One argument list for the call verb, paired with the exact reply line expected on standard
// output, stored without its trailing newline.
struct Call {
  std::vector<std::string> args;
  std::string reply;
};

// Runs the calls in order on one machine, so each call sees whatever the earlier calls stored, and
// puts "call" in front of each argument list.
void expect_replies(HarnessMachine& machine, const std::vector<Call>& calls) {
  for (const auto& call : calls) {
    std::vector<std::string> args = {"call"};
    args.insert(args.end(), call.args.begin(), call.args.end());
    const ProgramRun run = machine.harness(args);
    // The newline is added here because each reply is printed as a single line. A failure names
    // the verb and shows the harness's error output.
    EXPECT_EQ(run.out, call.reply + "\n") << call.args.front() << "\n" << run.err;
    // The expected status comes from the reply alone: 0 when it starts with {"ok":true, otherwise
    // 1. A refused command therefore still exits 1, even though its reply is well-formed JSON.
    EXPECT_EQ(run.exit_code, call.reply.starts_with("{\"ok\":true") ? 0 : 1) << call.args.front();
  }
}

// The personal profile as a fresh installation stores it. Both get_profiles replies reuse it,
// because set_distractions changes only the work profile.
constexpr const char* kPersonal =
    R"({"mode":"personal","name":"Personal","config":{"theme":{"appearance":"light"},)"
    R"("network":{"proxy":""}}})";
// The four categories in the order get_distractions lists them, with none blocked on a fresh
// installation.
constexpr const char* kChoicesNoneBlocked =
    R"([{"id":"social","label":"Social media & feeds","blocked":false},)"
    R"({"id":"video","label":"Video & streaming","blocked":false},)"
    R"({"id":"shopping","label":"Online shopping","blocked":false},)"
    R"({"id":"gaming","label":"Gaming","blocked":false}])";

TEST(HarnessCall, ShellAndBlockerCommandsOnAFreshInstallation) {
  HarnessMachine machine;
  // Read before any command runs, so the last check can show that the real hosts file was left
  // alone.
  const std::string real_hosts = slurp("/etc/hosts");
  // set_distractions is given gaming and an unknown id. The unknown id is dropped without an
  // error, and gaming becomes three blocked domains in the work profile; update_profile then
  // replaces them with a.example.
  expect_replies(
      machine,
      {
          {{"get_status"}, R"({"ok":true,"value":{"current_mode":"personal","onboarded":true}})"},
          {{"get_profiles"},
           std::string(R"({"ok":true,"value":[)") + kPersonal +
               R"(,{"mode":"work","name":"Work","config":{}}]})"},
          {{"get_browsers"}, R"({"ok":true,"value":[]})"},
          {{"get_distractions"}, std::string(R"({"ok":true,"value":)") + kChoicesNoneBlocked + "}"},
          {{"set_distractions", R"({"categoryIds":["gaming","nope"]})"},
           R"({"ok":true,"value":null})"},
          {{"get_profiles"},
           std::string(R"({"ok":true,"value":[)") + kPersonal +
               R"(,{"mode":"work","name":"Work","config":{"web_filter":{"block_domains":)"
               R"(["epicgames.com","roblox.com","steampowered.com"]}}}]})"},
          {{"update_profile",
            R"({"profile":{"mode":"work","name":"Work","config":{"web_filter":{"block_domains":["a.example"]}}}})"},
           R"({"ok":true,"value":null})"},
      });
  // The toggle reply carries more fields after from and to, so only its start is compared.
  const ProgramRun toggled = machine.harness({"call", "toggle_mode"});
  EXPECT_EQ(toggled.exit_code, 0) << toggled.out << toggled.err;
  EXPECT_TRUE(toggled.out.starts_with(R"({"ok":true,"value":{"from":"personal","to":"work",)"))
      << toggled.out;
  const ProgramRun switched = machine.harness({"call", "get_status"});
  EXPECT_EQ(switched.out, R"({"ok":true,"value":{"current_mode":"work","onboarded":true}})"
                          "\n");
  // The work profile's domain reached the hosts file under the sysroot, which shows the switch
  // applied the web filter there.
  EXPECT_NE(slurp(machine.sysroot() / "etc/hosts").find("a.example"), std::string::npos);
  EXPECT_EQ(slurp("/etc/hosts"), real_hosts);
}

TEST(HarnessCall, RefusalsAndThePoisonedLock) {
  HarnessMachine machine;
  // Seeds the sysroot's hosts file with a single localhost line before the calls run.
  write_file(machine.sysroot() / "etc/hosts", "127.0.0.1 localhost\n");
  // With --poison, the commands that read or write the shared state fail with the lock error.
  // get_browsers and ensure_blocker_access still answer, so those two do not depend on that lock.
  expect_replies(
      machine,
      {
          {{"switch_mode", R"({"mode":"Work"})"},
           R"({"ok":false,"error":"invalid args `mode` for command `switch_mode`: unknown variant )"
           R"(`Work`, expected `personal` or `work`"})"},
          {{"set_distractions", R"({"categoryIds":"social"})"},
           R"({"ok":false,"error":"invalid args `categoryIds` for command `set_distractions`: )"
           R"(invalid type: string \"social\", expected a sequence"})"},
          {{"getStatus"}, R"({"ok":false,"error":"Command getStatus not found"})"},
          {{"--poison", "get_status"}, R"({"ok":false,"error":"state lock poisoned"})"},
          {{"--poison", "get_distractions"}, R"({"ok":false,"error":"state lock poisoned"})"},
          {{"--poison", "set_distractions", R"({"categoryIds":[]})"},
           R"({"ok":false,"error":"state lock poisoned"})"},
          {{"--poison", "get_browsers"}, R"({"ok":true,"value":[]})"},
          {{"--poison", "ensure_blocker_access"}, R"({"ok":true,"value":true})"},
      });
}

// A typo in the arguments or the verb is named, never run as if no
// arguments had been given.
TEST(HarnessCall, MalformedArgumentsAndUnknownVerbsAreRefusedByName) {
  HarnessMachine machine;
  // The full harness argument list, and the start of the message expected on standard error.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"call", "switch_mode", R"({"mode":"work")"},
       "call: the arguments are refused: EOF while parsing an object at line 1 column 14\n"},
      {{"call", "switch_mode", "[1]"},
       "call: the arguments are refused: invalid type: sequence, expected a map\n"},
      {{"call", "get_status", "notjson"},
       "call: the arguments are refused: expected ident at line 1 column 2\n"},
      {{"call", "--poison", "get_status", "7"},
       "call: the arguments are refused: invalid type: integer `7`, expected a map\n"},
      {{"shell", "app.version", "{"},
       "shell: the arguments are refused: EOF while parsing an object at line 1 column 1\n"},
      {{"shell", "app.version", R"("x")"},
       "shell: the arguments are refused: invalid type: string \"x\", expected a map\n"},
      {{"swtich", "work"}, "unknown verb `swtich`\nusage: "},
      {{"--data", "x", "setup"}, "unknown option `--data`\nusage: "},
  };
  for (const auto& c : cases) {
    const ProgramRun run = machine.harness(c.args);
    // Every refusal exits with status 2, which differs from the status 1 of a command that ran and
    // failed. Failures are labelled with args[1], the verb or the odd option's value.
    EXPECT_EQ(run.exit_code, 2) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
    // Only the start is compared, because an unknown verb or option is followed by the usage text.
    EXPECT_TRUE(run.err.starts_with(c.message)) << c.args[1] << "\n" << run.err;
  }
  // Nothing ran: not even the setup that creates the store.
  EXPECT_FALSE(fs::exists(machine.data() / "tandrel.db"));
}

}  // namespace
}  // namespace tandrel::test
