// The automation commands through the built harness: the settings survive
// the process, the snooze reaches the automation state that start-up
// publishes, and a poisoned core lock leaves the snooze working.
#include <gtest/gtest.h>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

std::string reply(HarnessMachine& machine, std::vector<std::string> args) {
  args.insert(args.begin(), "call");
  const ProgramRun run = machine.harness(args);
  return run.out;
}

TEST(HarnessAutomation, SettingsOutliveTheProcessAndTheSnoozeNeedsNoCoreLock) {
  HarnessMachine machine;
  EXPECT_EQ(reply(machine, {"update_intelligence_config",
                            R"({"config":{"enabled":true,"schedule":{"work_days":[1,0]}}})"}),
            "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(reply(machine, {"get_intelligence_config"}),
            R"({"ok":true,"value":{"enabled":true,"auto_switch":false,)"
            R"("schedule":{"enabled":false,"work_days":[1,0],"start":"09:00","end":"17:00"},)"
            R"("network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}}})"
            "\n");
  EXPECT_EQ(reply(machine, {"snooze_suggestion", R"({"minutes":60})"}),
            "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(reply(machine, {"--poison", "snooze_suggestion", R"({"minutes":60})"}),
            "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(reply(machine, {"--poison", "get_intelligence_config"}),
            "{\"ok\":false,\"error\":\"state lock poisoned\"}\n");
}

}  // namespace
}  // namespace tandrel::test
