/*
 * Checks XdgDirs against a map-backed environment and a passed-in password-database lookup. Data
 * and cache folders get the app identifier appended to the XDG base or the home default, while the
 * config folder is the base itself. Only absolute values count. The runtime folder falls back to a
 * per-user name in the temporary folder.
 */
#include "shell/xdg_dirs.hpp"

#include <gtest/gtest.h>

#include "support/map_env.hpp"

namespace tandrel::shell {
namespace {

using test::MapEnv;

TEST(XdgDirs, XdgLocationsKeyedByTheIdentifier) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> passwd;
    const char* data;
    const char* cache;
    const char* config;
  };
  // Each case gives the environment, the lookup's answer and the three expected paths; config_home
  // never gets the identifier.
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       std::nullopt,
       "/home/u/.local/share/app.tandrel.desktop",
       "/home/u/.cache/app.tandrel.desktop",
       "/home/u/.config"},
      {{{"HOME", "/home/u"},
        {"XDG_DATA_HOME", "/d"},
        {"XDG_CACHE_HOME", "/c"},
        {"XDG_CONFIG_HOME", "/x"}},
       std::nullopt,
       "/d/app.tandrel.desktop",
       "/c/app.tandrel.desktop",
       "/x"},
      // Relative or empty XDG values are ignored.
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
       std::nullopt,
       "/home/u/.local/share/app.tandrel.desktop",
       "/home/u/.cache/app.tandrel.desktop",
       "/home/u/.config"},
      // No usable HOME: the password database's home.
      {{{"HOME", "relative"}},
       "/var/home/u",
       "/var/home/u/.local/share/app.tandrel.desktop",
       "/var/home/u/.cache/app.tandrel.desktop",
       "/var/home/u/.config"},
  };
  for (const auto& c : cases) {
    MapEnv env(c.env);
    // The lookup is used only as the fallback when HOME is missing or relative.
    const XdgDirs dirs{env, [&] { return c.passwd; }};
    ASSERT_TRUE(dirs.data_dir());
    EXPECT_EQ(dirs.data_dir()->string(), c.data);
    EXPECT_EQ(dirs.cache_dir()->string(), c.cache);
    EXPECT_EQ(dirs.config_home()->string(), c.config);
  }
}

TEST(XdgDirs, NoHomeAtAllIsAnError) {
  MapEnv env;
  const XdgDirs dirs{env, [] { return std::optional<std::string>(); }};
  ASSERT_FALSE(dirs.data_dir());
  // With neither a usable HOME nor a lookup result, data and cache both fail with this message.
  EXPECT_EQ(dirs.data_dir().error().message(), "no home directory could be found");
  EXPECT_FALSE(dirs.cache_dir());
}

TEST(XdgDirs, RuntimeFolder) {
  MapEnv xdg(std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", "/run/user/7"}});
  // An absolute XDG_RUNTIME_DIR gets the identifier appended, and the uid is not used.
  EXPECT_EQ((XdgDirs{xdg, {}}.runtime_dir(7)), "/run/user/7/app.tandrel.desktop");
  MapEnv tmp({{"TMPDIR", "/var/tmp"}, {"XDG_RUNTIME_DIR", "relative"}});
  // A relative XDG_RUNTIME_DIR is ignored and TMPDIR is used instead, with "-" and the uid
  // appended, so uid 7 gives "...desktop-7".
  EXPECT_EQ((XdgDirs{tmp, {}}.runtime_dir(7)), "/var/tmp/app.tandrel.desktop-7");
  MapEnv none;
  // With neither variable set, /tmp is the base; uid 0 still gets its suffix.
  EXPECT_EQ((XdgDirs{none, {}}.runtime_dir(0)), "/tmp/app.tandrel.desktop-0");
}

}  // namespace
}  // namespace tandrel::shell
