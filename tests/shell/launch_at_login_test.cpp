/*
 * Tests the XDG autostart entry. Enabling writes one fixed desktop file, creating the missing
 * parent folders; the Exec line is quoted and escaped; paths an entry cannot hold are refused; and
 * a failure keeps the system's error text.
 */
#include "shell/launch_at_login.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tandrel::shell {
namespace {

TEST(LaunchAtLogin, WritesTheAutostartEntry) {
  test::TempDir dir;
  XdgAutostart autostart(dir / "config/autostart", "/opt/Tandrel/bin/tandrel");
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(test::read_file(dir / "config/autostart/tandrel.desktop"),
            "[Desktop Entry]\nType=Application\nName=Tandrel\n"
            "Comment=On-device context-switching agent for BYOD computers.\n"
            "Exec=\"/opt/Tandrel/bin/tandrel\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Enabling again rewrites it in place; nothing else is left in the folder.
  ASSERT_TRUE(autostart.enable());
  int files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(dir / "config/autostart")) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(LaunchAtLogin, ExecQuotesAwkwardPaths) {
  // Inside the quoted Exec value, a double quote, dollar sign or backquote gets two backslashes
  // before it, a backslash becomes four, and % becomes %%.
  auto text = autostart_entry(R"(/home/a b/"q"/$x`y`/back\slash/100%)");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"(Exec="/home/a b/\\"q\\"/\\$x\\`y\\`/back\\\\slash/100%%")"
                       "\n"),
            std::string::npos)
      << *text;
}

TEST(LaunchAtLogin, RefusesPathsNoEntryCanHold) {
  // A relative path yields no entry, and so does a path containing a newline, which would start a
  // new key line in the file.
  EXPECT_FALSE(autostart_entry("relative/tandrel"));
  EXPECT_FALSE(autostart_entry("/opt/x\nExec=/bin/evil"));
}

TEST(LaunchAtLogin, FailureCarriesTheSystemText) {
  test::TempDir dir;
  // A plain file where the config folder should be makes creating autostart/ fail with the
  // system's "Not a directory" text.
  test::write_file(dir / "config", "a file where the folder should be");
  XdgAutostart autostart(dir / "config/autostart", "/usr/bin/tandrel");
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().message().find("Not a directory"), std::string::npos)
      << enabled.error().message();
}

}  // namespace
}  // namespace tandrel::shell
