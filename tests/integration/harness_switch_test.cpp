// Drives the built tandrel-harness from outside: a fresh installation is set
// up and switched to Work with every path of the machine in temp dirs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

TEST(HarnessSwitch, SwitchesAFreshInstallationToWorkInsideItsTempDirs) {
  HarnessMachine machine;
  const std::string real_hosts = slurp("/etc/hosts");

  const ProgramRun run = machine.harness({"switch", "work"});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const auto report = nlohmann::json::parse(run.out, nullptr, /*allow_exceptions=*/false);
  ASSERT_TRUE(report.is_object()) << run.out;
  EXPECT_EQ(report.value("from", ""), "personal");
  EXPECT_EQ(report.value("to", ""), "work");
  EXPECT_EQ(report.value("rolled_back", true), false);
  // The nine supported modules, in registry order, each applied against the
  // fake tools.
  const std::vector<std::string> expected_ids = {
      "wallpaper",         "theme",      "finder_sidebar",
      "desktop_shortcuts", "web_filter", "network",
      "app_lifecycle",     "browser",    "dock"};
  std::vector<std::string> ids;
  bool any_failed = false;
  for (const auto& outcome : report.value("outcomes", nlohmann::json::array())) {
    ids.push_back(outcome.value("module", ""));
    const std::string status = outcome.value("status", "");
    EXPECT_EQ(status, "applied") << outcome.dump();
    any_failed = any_failed || status == "failed";
  }
  EXPECT_EQ(ids, expected_ids);

  const ProgramRun log = machine.sql("SELECT from_mode, to_mode, status FROM switch_log");
  ASSERT_EQ(log.exit_code, 0) << log.err;
  EXPECT_EQ(log.out, std::string("personal|work|") + (any_failed ? "partial" : "ok") + "\n");

  EXPECT_EQ(fs::status(machine.data()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(slurp("/etc/hosts"), real_hosts);
}

}  // namespace
}  // namespace tandrel::test
