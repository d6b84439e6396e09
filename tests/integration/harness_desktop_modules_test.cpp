// The wallpaper, theme, Dock and Finder sidebar modules driven through the
// built tandrel-harness: apply, then snapshot and revert round trips on a
// machine in a temp dir (HOME, the stand-ins' state, fake tools on PATH and
// under the system root).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

// Each test gets a fresh HarnessMachine, plus helpers for the files the desktop modules read and
// write under its temp HOME.
class DesktopModules : public ::testing::Test {
 protected:
  // The folder of recorded desktop state under the temp HOME, which the wallpaper test seeds and
  // reads.
  fs::path standin() const { return machine_.home() / ".local/state/tandrel-standin"; }
  fs::path pictures() const { return standin() / "desktop-pictures"; }
  // The Dock preferences file under the temp HOME; the Dock test fills it from a fixture.
  fs::path dock_file() const {
    return machine_.home() / "Library/Preferences/com.apple.dock.plist";
  }
  // The GTK bookmarks file that the Finder sidebar module reads and rewrites.
  fs::path bookmarks() const { return machine_.home() / ".config/gtk-3.0/bookmarks"; }

  // Writes the text to a file of the machine and returns its path.
  std::string file_with(const std::string& name, const std::string& text) {
    // Settings and baselines reach the harness only as file paths, so each one is written out
    // first.
    const fs::path file = machine_.path() / name;
    write_file(file, text);
    return file.string();
  }

  // Runs the verb and expects it to succeed; returns its output line.
  std::string ok(const std::vector<std::string>& args) {
    const ProgramRun run = machine_.harness(args);
    // The failure message prints args[1] and args[2], the module and the operation, so each caller
    // must pass at least three arguments.
    EXPECT_EQ(run.exit_code, 0) << args[1] << " " << args[2] << ": " << run.out << run.err;
    std::string out = run.out;
    // Drops one trailing newline, so results compare against bare JSON or "ok".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // The Dock file as XML, as the property-list tool shows it.
  std::string dock_as_xml() {
    fs::create_directories(machine_.path() / "plistutil");
    // PATH is limited to /usr/bin and /bin, which keeps the machine's fake tools out of the lookup
    // for plistutil.
    const ProgramRun run = run_program("plistutil", {"-i", dock_file().string()},
                                       {"PATH=/usr/bin:/bin"}, machine_.path() / "plistutil");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  // Must stay declared before fakes_, whose initialiser reads machine_.path(); members are
  // initialised in declaration order.
  HarnessMachine machine_;
  // A second view on the machine's fakes, to set answers and read calls.
  FakeTools fakes_{machine_.path() / "fakes"};
};

TEST_F(DesktopModules, Wallpaper) {
  const fs::path beach = machine_.home() / "Pictures/beach.png";
  write_file(beach, "png");
  // Two screens are listed, but only main has a picture URL, so the snapshot reports main's
  // picture.
  write_file(pictures() / "screens", "main\nside\n");
  write_file(pictures() / "main.url", "file://" + beach.string());

  // The snapshot is a JSON string holding the current picture path. The same text later becomes
  // the contents of the revert file.
  const std::string baseline = ok({"module", "wallpaper", "snapshot"});
  EXPECT_EQ(baseline, "\"" + beach.string() + "\"");

  const auto settings =
      file_with("wallpaper.json", R"({"wallpaper":{"source":"color","value":"#1E90FF"}})");
  EXPECT_EQ(ok({"module", "wallpaper", "apply", settings}), "ok");
  // A colour source yields a generated BMP in the cache, named from the colour in lower case:
  // #1E90FF gives solid-1e90ff.bmp.
  const fs::path solid = machine_.cache() / "wallpapers/solid-1e90ff.bmp";
  EXPECT_EQ(fs::file_size(solid), 196662u);
  // Apply writes a URL for every listed screen, including side, which had none before.
  EXPECT_EQ(slurp(pictures() / "main.url"), "file://" + solid.string());
  EXPECT_EQ(slurp(pictures() / "side.url"), "file://" + solid.string());
  EXPECT_EQ(ok({"module", "wallpaper", "snapshot"}), "\"" + solid.string() + "\"");

  // Revert sets both screens to the baseline picture, even side, which had no URL when the
  // baseline was taken.
  EXPECT_EQ(ok({"module", "wallpaper", "revert", file_with("baseline.json", baseline)}), "ok");
  EXPECT_EQ(slurp(pictures() / "main.url"), "file://" + beach.string());
  EXPECT_EQ(slurp(pictures() / "side.url"), "file://" + beach.string());
  // capture reports the current state in settings form: here, a file source with the restored
  // path.
  EXPECT_EQ(ok({"module", "wallpaper", "capture"}),
            R"({"wallpaper":{"source":"file","value":")" + beach.string() + R"("}})");

  const ProgramRun url = machine_.harness(
      {"module", "wallpaper", "apply",
       file_with("url.json", R"({"wallpaper":{"source":"url","value":"https://x/a.png"}})")});
  // A url source is refused with status 1, and the message goes to standard output.
  EXPECT_EQ(url.exit_code, 1);
  EXPECT_EQ(url.out,
            "invalid configuration: url wallpaper sources are cached by the managed-config "
            "pipeline (Phase 9); use a file or colour source for now\n");
}

TEST_F(DesktopModules, Theme) {
  const std::string script =
      "tell application \"System Events\" to tell appearance preferences to set dark mode to ";
  // The fake defaults tool answers "Dark", which the snapshot reports as lower-case "dark".
  fakes_.answer("defaults", {.stdout_text = "Dark\n"});
  const std::string baseline = ok({"module", "theme", "snapshot"});
  EXPECT_EQ(baseline, "\"dark\"");
  EXPECT_EQ(fakes_.calls("defaults"), (Calls{{"read", "-g", "AppleInterfaceStyle"}}));

  EXPECT_EQ(ok({"module", "theme", "apply",
                file_with("theme.json", R"({"theme":{"appearance":"light"}})")}),
            "ok");
  EXPECT_EQ(ok({"module", "theme", "revert", file_with("baseline.json", baseline)}), "ok");
  // Applying light and then reverting to the dark baseline gives two osascript calls: dark mode
  // set to false, then to true.
  EXPECT_EQ(fakes_.calls("osascript"), (Calls{{"-e", script + "false"}, {"-e", script + "true"}}));

  // When osascript fails, apply exits 1, and the tool's standard error text is carried into the
  // module's message.
  fakes_.answer("osascript", {.stderr_text = "execution error: denied (-1743)\n", .exit_code = 1});
  const ProgramRun failed = machine_.harness(
      {"module", "theme", "apply", file_with("dark.json", R"({"theme":{"appearance":"dark"}})")});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out,
            "module 'theme' failed: System Events set-appearance failed: execution error: denied "
            "(-1743)\n");
}

TEST_F(DesktopModules, Dock) {
  fs::create_directories(dock_file().parent_path());
  // The fixture root comes from the TANDREL_TEST_FIXTURES environment variable, which must be set.
  fs::copy_file(fs::path(std::getenv("TANDREL_TEST_FIXTURES")) / "dock/com.apple.dock.xml.plist",
                dock_file());
  const fs::path safari = machine_.path() / "Applications/Safari.app";
  // The app folder is created so that the pin's path exists on disk.
  fs::create_directories(safari);

  const std::string baseline = ok({"module", "dock", "snapshot"});
  // The Dock snapshot is a quoted string longer than an empty one. Its contents are compared only
  // with the later snapshot, never with fixed text.
  ASSERT_GT(baseline.size(), 2u);
  EXPECT_EQ(baseline.front(), '"');

  const auto settings = file_with(
      "dock.json", R"({"taskbar_pins":[{"name":"Safari","path":")" + safari.string() + R"("}]})");
  EXPECT_EQ(ok({"module", "dock", "apply", settings}), "ok");
  // After apply, the Dock file starts with the binary property-list header, whatever format the
  // fixture used.
  EXPECT_EQ(slurp(dock_file()).substr(0, 8), "bplist00");
  // Apply restarts cfprefsd and then the Dock, in that order.
  EXPECT_EQ(fakes_.calls("killall"), (Calls{{"cfprefsd"}, {"Dock"}}));
  std::string xml = dock_as_xml();
  // The pin is stored as a file URL of the app folder with a trailing slash. The orientation key
  // is kept, and the fixture's Visual Studio Code entry is gone.
  EXPECT_NE(xml.find("<string>file://" + safari.string() + "/</string>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<key>orientation</key>"), std::string::npos);
  EXPECT_EQ(xml.find("Visual Studio Code"), std::string::npos);
  EXPECT_EQ(ok({"module", "dock", "capture"}),
            R"({"taskbar_pins":[{"name":"Safari","path":")" + safari.string() + R"("}]})");

  EXPECT_EQ(ok({"module", "dock", "revert", file_with("baseline.json", baseline)}), "ok");
  xml = dock_as_xml();
  EXPECT_NE(xml.find("<string>Visual Studio Code</string>"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("Safari"), std::string::npos);
  // Revert brings back the baseline as far as snapshot can tell, and makes the two killall calls
  // again, four in all.
  EXPECT_EQ(ok({"module", "dock", "snapshot"}), baseline);
  EXPECT_EQ(fakes_.calls("killall").size(), 4u);

  const ProgramRun bad =
      machine_.harness({"module", "dock", "revert", file_with("bad.json", R"("QQ")")});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "module 'dock' failed: the saved Dock state is not valid Base64\n");
}

TEST_F(DesktopModules, FinderSidebar) {
  const fs::path docs = machine_.home() / "Work Docs";
  const fs::path reports = machine_.home() / "Reports";
  fs::create_directories(docs);
  fs::create_directories(reports);
  // The space in the folder name is percent-encoded in the bookmark URL; the snapshot decodes it
  // back into a plain path.
  const std::string docs_url = "file://" + machine_.home().string() + "/Work%20Docs";
  // The sftp bookmark is not a local folder, so the snapshot leaves it out.
  write_file(bookmarks(), docs_url + " Docs\nsftp://server/srv Server\n");

  const std::string baseline = ok({"module", "finder_sidebar", "snapshot"});
  EXPECT_EQ(baseline, R"([{"name":"Docs","path":")" + docs.string() + R"("}])");

  const auto settings =
      file_with("finder.json", R"({"explorer_favourites":[{"name":"Reports","path":")" +
                                   reports.string() + R"("}]})");
  EXPECT_EQ(ok({"module", "finder_sidebar", "apply", settings}), "ok");
  // Apply keeps the sftp bookmark first and puts the managed entries after it.
  EXPECT_EQ(slurp(bookmarks()),
            "sftp://server/srv Server\nfile://" + reports.string() + " Reports\n");

  EXPECT_EQ(ok({"module", "finder_sidebar", "revert", file_with("baseline.json", baseline)}), "ok");
  // After revert the sftp line stays first, so the line order differs from the original file even
  // though the snapshot matches the baseline.
  EXPECT_EQ(slurp(bookmarks()), "sftp://server/srv Server\n" + docs_url + " Docs\n");
  EXPECT_EQ(ok({"module", "finder_sidebar", "snapshot"}), baseline);
  EXPECT_EQ(ok({"module", "finder_sidebar", "capture"}),
            R"({"explorer_favourites":[{"name":"Docs","path":")" + docs.string() + R"("}]})");
}

}  // namespace
}  // namespace tandrel::test
