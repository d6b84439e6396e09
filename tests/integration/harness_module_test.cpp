// One module's operation through the built tandrel-harness: the registry
// hands the modules their fixed places (generated wallpapers and the
// shortcut records under the cache directory, the hosts file under the
// system root), and a failure comes back as its message with status 1.
#include <gtest/gtest.h>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

TEST(HarnessModule, ModulesWorkInTheirRegistryPlaces) {
  HarnessMachine machine;
  const std::string real_hosts = slurp("/etc/hosts");
  struct Case {
    const char* module;
    const char* settings;
    fs::path expected;
    bool exists = true;  // afterwards
  };
  const Case cases[] = {
      {"wallpaper", R"({"wallpaper":{"source":"color","value":"#1E90FF"}})",
       machine.cache() / "wallpapers" / "solid-1e90ff.bmp"},
      // Nothing to record: the module's folder is created only once
      // something is written there.
      {"desktop_shortcuts", R"({"desktop_shortcuts":[]})", machine.cache() / "desktop-shortcuts",
       false},
      {"web_filter", R"({"web_filter":{"block_domains":["example.com"]}})",
       machine.sysroot() / "etc" / "hosts"},
  };
  for (const auto& c : cases) {
    const fs::path settings = machine.path() / (std::string(c.module) + ".json");
    write_file(settings, c.settings);
    const ProgramRun run = machine.harness({"module", c.module, "apply", settings.string()});
    EXPECT_EQ(run.exit_code, 0) << c.module << ": " << run.out << run.err;
    EXPECT_EQ(run.out, "ok\n") << c.module;
    EXPECT_EQ(fs::exists(c.expected), c.exists) << c.expected;
  }
  EXPECT_NE(slurp(machine.sysroot() / "etc" / "hosts").find("example.com"), std::string::npos);
  EXPECT_EQ(slurp("/etc/hosts"), real_hosts);
}

TEST(HarnessModule, AFailurePrintsTheMessageAndExitsWithOne) {
  HarnessMachine machine;
  const fs::path settings = machine.path() / "blank.json";
  write_file(settings, R"({"folder_redirect":{"downloads":"  "}})");

  const ProgramRun run =
      machine.harness({"module", "download_location", "apply", settings.string()});

  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "invalid configuration: download location path is empty\n");
}

}  // namespace
}  // namespace tandrel::test
