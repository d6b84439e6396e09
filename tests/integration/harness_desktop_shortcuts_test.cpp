// The desktop shortcuts module driven through the built tandrel-harness: the
// folder of web shortcuts appears on the temp HOME's Desktop with its record
// in the cache directory, icons come from data: addresses (no network), and
// a switch to a profile without shortcuts takes away only the module's files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <system_error>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "png-body";
const std::string kGif = "GIF89a-gif-body";

// Two shortcuts: a PNG icon as Base64, a GIF icon as the bytes as they stand.
constexpr const char* kShortcuts = R"([
  {"name": "Mail", "url": " https://mail.example.com/?a=1&b=<2> ",
   "icon": "data:image/png;base64,iVBORw0KGgpwbmctYm9keQ=="},
  {"name": "Docs: Team", "url": "https://docs.example.com", "icon": "data:image/gif,GIF89a-gif-body"}
])";

const std::string kMailWebloc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>URL</key>\n"
    "\t<string>https://mail.example.com/?a=1&amp;b=&lt;2&gt;</string>\n"
    "</dict>\n"
    "</plist>\n";

// What the harness could reach outside its temp dirs if it ignored them:
// the hosts file and the real user's Desktop and stand-in state.
std::string outside_state() {
  std::string out = slurp("/etc/hosts");
  const char* real_home = std::getenv("HOME");
  if (real_home == nullptr) return out;
  for (const char* sub : {"Desktop", ".local/state/tandrel-standin"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fs::path(real_home) / sub, ec), end; !ec && it != end;
         it.increment(ec)) {
      out += it->path().string() + "\n";
    }
  }
  return out;
}

// Every .webloc file anywhere in the machine's temp dir.
std::set<fs::path> weblocs_in(const fs::path& dir) {
  std::set<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".webloc") out.insert(it->path());
  }
  return out;
}

// The stand-in's record of custom file icons: file path -> image bytes.
std::map<std::string, std::string> custom_icons(const HarnessMachine& machine) {
  const fs::path folder = machine.home() / ".local/state/tandrel-standin/file-icons";
  std::map<std::string, std::string> out;
  const auto record = nlohmann::json::parse(slurp(folder / "icons.json"), nullptr, false);
  if (!record.is_object()) return out;
  for (const auto& [file, image] : record.items()) {
    if (image.is_string()) out[file] = slurp(folder / image.get<std::string>());
  }
  return out;
}

std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(slurp(it->path()));
  }
  return out;
}

TEST(HarnessDesktopShortcuts, ApplyBuildsTheFolderRecordAndIcons) {
  HarnessMachine machine;
  const std::string outside = outside_state();
  const fs::path settings = machine.path() / "shortcuts.json";
  write_file(settings, std::string(R"({"desktop_shortcuts_folder": " Client Tools ",)") +
                           R"("desktop_shortcuts": )" + kShortcuts + "}");

  const ProgramRun run =
      machine.harness({"module", "desktop_shortcuts", "apply", settings.string()});

  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "ok\n");
  const fs::path folder = machine.home() / "Desktop" / "Client Tools";
  const fs::path mail = folder / "Mail.webloc", docs = folder / "Docs- Team.webloc";
  EXPECT_EQ(weblocs_in(machine.path()), (std::set<fs::path>{mail, docs}));
  EXPECT_EQ(slurp(mail), kMailWebloc);
  EXPECT_NE(slurp(docs).find("\t<string>https://docs.example.com</string>\n"), std::string::npos);

  const fs::path state = machine.cache() / "desktop-shortcuts";
  EXPECT_EQ(slurp(state / "managed-folder"), folder.string());
  // The harness waited for the icon worker before it exited.
  EXPECT_EQ(files_in(state / "icons"), (std::set<std::string>{kPng, kGif}));
  EXPECT_EQ(custom_icons(machine),
            (std::map<std::string, std::string>{{mail.string(), kPng}, {docs.string(), kGif}}));
  EXPECT_EQ(outside_state(), outside);
}

TEST(HarnessDesktopShortcuts, SwitchingToAProfileWithoutShortcutsRemovesOnlyTheModulesFiles) {
  HarnessMachine machine;
  const std::string outside = outside_state();
  const fs::path desktop = machine.home() / "Desktop";
  const fs::path folder = desktop / "Work Apps";
  // The user's own folder of the same name, elsewhere, with a shortcut of theirs.
  const fs::path theirs = machine.home() / "Documents" / "Work Apps" / "Mail.webloc";
  write_file(theirs, "mine");

  const ProgramRun saved = machine.harness(
      {"call", "update_profile",
       std::string(R"({"profile":{"mode":"work","name":"Work","config":{"desktop_shortcuts":)") +
           kShortcuts + "}}}"});
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;

  const auto outcome_of = [](const ProgramRun& run) {
    const auto report = nlohmann::json::parse(run.out, nullptr, false);
    if (report.is_object()) {
      for (const auto& outcome : report.value("outcomes", nlohmann::json::array())) {
        if (outcome.value("module", "") == "desktop_shortcuts") return outcome.value("status", "");
      }
    }
    return std::string("missing in: ") + run.out;
  };
  const ProgramRun to_work = machine.harness({"switch", "work"});
  ASSERT_EQ(to_work.exit_code, 0) << to_work.out << to_work.err;
  EXPECT_EQ(outcome_of(to_work), "applied");
  EXPECT_TRUE(fs::exists(folder / "Mail.webloc"));
  EXPECT_TRUE(fs::exists(folder / "Docs- Team.webloc"));
  const fs::path record = machine.cache() / "desktop-shortcuts" / "managed-folder";
  EXPECT_EQ(slurp(record), folder.string());

  // The user drops a file of their own into the managed folder.
  write_file(folder / "notes.txt", "mine");
  const ProgramRun to_personal = machine.harness({"switch", "personal"});
  ASSERT_EQ(to_personal.exit_code, 0) << to_personal.out << to_personal.err;
  EXPECT_EQ(outcome_of(to_personal), "applied");

  EXPECT_EQ(weblocs_in(machine.path()), (std::set<fs::path>{theirs}));
  EXPECT_EQ(slurp(theirs), "mine");
  EXPECT_EQ(slurp(folder / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(record));
  EXPECT_TRUE(fs::is_directory(machine.cache() / "desktop-shortcuts"));
  EXPECT_EQ(outside_state(), outside);
}

}  // namespace
}  // namespace tandrel::test
