// The harness refuses to run against the machine's real system paths.
#include <gtest/gtest.h>

#include <optional>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

// Every value in the list, plus leaving TANDREL_SYSROOT unset, must make setup exit with code 2,
// print the same refusal and create no data directory.
TEST(HarnessSysroot, RefusedUnlessItNamesAStandInFolder) {
  TempDir dir;
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "bin");
  write_file(dir / "a-file", "x");
  // A link that resolves to "/" must be refused just as "/" itself is.
  fs::create_symlink("/", dir / "root-link");
  const std::vector<std::optional<std::string>> refused = {
      std::nullopt,
      "",
      "/",
      "/.",
      "//",
      (dir / "missing").string(),
      (dir / "a-file").string(),
      (dir / "root-link").string(),
  };
  for (const auto& sysroot : refused) {
    std::vector<std::string> env = {"HOME=" + (dir / "home").string(),
                                    "PATH=" + (dir / "bin").string()};
    // std::nullopt leaves the variable out entirely, while the "" entry sets it to an empty value,
    // so both cases are covered.
    if (sysroot) env.push_back("TANDREL_SYSROOT=" + *sysroot);
    const ProgramRun run =
        run_harness_with_env({"--data-dir", (dir / "data").string(), "setup"}, env, dir.path());
    // Failure output quotes the value, so an empty string shows as "" and stays distinct from
    // unset.
    const std::string shown = sysroot ? "\"" + *sysroot + "\"" : "unset";
    EXPECT_EQ(run.exit_code, 2) << shown << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find("TANDREL_SYSROOT must name an existing folder other than \"/\""),
              std::string::npos)
        << shown << "\n"
        << run.err;
    // A missing data directory shows that the refusal comes before setup writes anything.
    EXPECT_FALSE(fs::exists(dir / "data")) << shown;  // nothing was started
  }
}

}  // namespace
}  // namespace tandrel::test
