/*
 * Checks how SystemPaths takes its root from TANDREL_SYSROOT and maps absolute system paths under
 * that root. An unset or empty variable gives an empty root, dot parts are folded, a relative root
 * is made absolute against the current directory, and resolve returns an empty string for anything
 * that is not an absolute path free of NUL.
 */
#include "platform/system_paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/env.hpp"
#include "support/map_env.hpp"

namespace tandrel::platform {
namespace {

test::MapEnv sysroot_env(std::string value) {
  test::MapEnv env;
  env.set("TANDREL_SYSROOT", std::move(value));
  return env;
}

TEST(SystemPaths, FromEnv) {
  EXPECT_EQ(SystemPaths::from_env(test::MapEnv()).sysroot(), "");
  EXPECT_EQ(SystemPaths::from_env(sysroot_env("")).sysroot(), "");
  EXPECT_EQ(SystemPaths::from_env(sysroot_env("/tmp/r/")).sysroot(), "/tmp/r/");
  EXPECT_EQ(SystemPaths::from_env(sysroot_env("/tmp/./r")).sysroot(), "/tmp/r");
  // A relative root is pinned to the working directory of the moment.
  std::string cwd(4096, '\0');
  // getcwd fills the buffer with a NUL-terminated path; the resize trims the string to that
  // length.
  ASSERT_NE(::getcwd(cwd.data(), cwd.size()), nullptr);
  cwd.resize(cwd.find('\0'));
  EXPECT_EQ(SystemPaths::from_env(sysroot_env("sub/root")).sysroot(), cwd + "/sub/root");
}

TEST(SystemPaths, Resolve) {
  struct Case {
    std::string sysroot;
    std::string path;
    std::string expected;
  };
  // The length 13 is given so the embedded NUL and the text after it stay in the string; the
  // C-string constructor would stop at the NUL.
  const std::string nul_path("/etc/hosts\0/x", 13);
  const std::vector<Case> cases = {
      {"", "/etc/hosts", "/etc/hosts"},
      {"/", "/etc/hosts", "/etc/hosts"},
      {"/tmp/root", "/etc/hosts", "/tmp/root/etc/hosts"},
      {"/tmp/root/", "/usr/bin/open", "/tmp/root/usr/bin/open"},
      {"/tmp/root", "/Applications/My App.app", "/tmp/root/Applications/My App.app"},
      {"/tmp/root", "/../../etc/hosts", "/tmp/root/etc/hosts"},  // never above the root
      {"/tmp/root", "/etc/../etc/./hosts", "/tmp/root/etc/hosts"},
      // Not an absolute system path: resolves to nothing usable.
      {"/tmp/root", "etc/hosts", ""},
      {"", "etc/hosts", ""},
      {"/tmp/root", "", ""},
      {"/tmp/root", nul_path, ""},
      {"", nul_path, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemPaths(c.sysroot).resolve(c.path), c.expected)
        << "sysroot '" << c.sysroot << "', path '" << c.path << "'";
  }
}

}  // namespace
}  // namespace tandrel::platform
