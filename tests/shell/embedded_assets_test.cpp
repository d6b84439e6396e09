/*
 * Tests an AssetTable built over embedded page files, using both the table generated from the
 * fixture page folder and the one compiled into the program, and tests the standalone generator
 * that writes such a table as C++ source. The table tests compare each served body with the
 * matching fixture file on disk. EmbedGenerator copies the fixture page into a temporary dist
 * folder, edits it, runs the generator, and then checks the exit code, the error text and the
 * output file. Both folder variables come from CTest, so these tests only pass when run through
 * it.
 */
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "integration/harness_runner.hpp"
#include "shell/app_config.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::shell::assets {
// The tests below rely on this table holding exactly three rows, one of them /index.html, and
// index into rows 0 to 2 directly.
std::span<const EmbeddedAsset> fixture_page_table();  // built from tests/fixtures/page

namespace {

namespace fs = std::filesystem;

// CTest sets these; run by hand without them, the tests fail saying so
// (gtest reports the exception) instead of crashing on a null path.
fs::path folder_from_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value is refused like an unset one, because it would turn every later path into a
  // relative one.
  if (value == nullptr || *value == '\0') {
    throw std::runtime_error(std::string(name) + " is not set: run this test through ctest");
  }
  return value;
}
fs::path fixture_page() {
  return folder_from_env("TANDREL_TEST_FIXTURES") / "page";
}
std::string generator() {
  // The generator is taken from the build folder by full path, not looked up on PATH.
  return (folder_from_env("TANDREL_BUILD_DIR") / "tandrel-embed-assets").string();
}

TEST(EmbeddedAssets, ServesTheFixturePageDecompressed) {
  const AssetTable table(fixture_page_table());
  ASSERT_EQ(table.rows().size(), 3u);
  const ServedAsset* index = table.get("/");
  ASSERT_NE(index, nullptr);
  // Both "/" and "/index.html" must give the same entry pointer, so this checks aliasing and not
  // just equal content.
  EXPECT_EQ(index, table.get("/index.html"));
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_EQ(index->body, test::read_file(fixture_page() / "index.html"));

  // The hashed names come from the table, as the page build chooses them.
  for (const auto& row : table.rows()) {
    if (row.path == "/index.html") continue;
    const ServedAsset* asset = table.get(row.path);
    ASSERT_NE(asset, nullptr) << row.path;
    // The stored stream may be at most 63 bytes longer than the raw text; for example, a raw size
    // of 100 allows a stored size of up to 163.
    EXPECT_LT(row.size, row.raw_size + 64);
    EXPECT_EQ(asset->body, test::read_file(fixture_page() / fs::path(row.path).relative_path()));
    // Apart from the index, only one script and one style sheet are expected, so any row that is
    // not .js is treated as .css.
    EXPECT_EQ(asset->mime, row.path.ends_with(".js") ? "text/javascript" : "text/css");
    // The index must name each hashed asset path literally, which ties the table's rows to the
    // page that loads them.
    EXPECT_NE(index->body.find(std::string(row.path)), std::string::npos);
  }
  // Lookups must match exactly: a query string, a different case, a bare folder, a missing leading
  // slash and dot-dot segments all miss, with no normalising.
  for (const char* missing : {"", "/index.html?x=1", "/INDEX.html", "/assets/", "index.html",
                              "/../index.html", "/assets/../index.html"}) {
    EXPECT_EQ(table.get(missing), nullptr) << missing;
  }
}

TEST(EmbeddedAssets, AStreamOfTheWrongLengthIsNotServed) {
  // The rows are copied so their recorded lengths can be altered without touching the shared
  // fixture table.
  std::vector<EmbeddedAsset> rows(fixture_page_table().begin(), fixture_page_table().end());
  // A raw size one larger than the stream really holds, and a stored size one byte short, each
  // make get refuse that row, while the untouched third row still serves.
  rows[0].raw_size += 1;
  rows[1].size -= 1;
  const AssetTable table(rows);
  EXPECT_EQ(table.get(rows[0].path), nullptr);
  EXPECT_EQ(table.get(rows[1].path), nullptr);
  EXPECT_NE(table.get(rows[2].path), nullptr);
}

TEST(EmbeddedAssets, TheProgramsPageHasTheThreeFiles) {
  // This checks the table compiled into the program itself, and it pins the content security
  // policy text, so any change to that text must update this test.
  ASSERT_EQ(embedded_table().size(), 3u);
  ASSERT_NE(get("/"), nullptr);
  EXPECT_EQ(get("/")->path, "/index.html");
  EXPECT_EQ(app_config::kContentSecurityPolicy,
            "default-src 'self'; img-src 'self' asset: http://asset.localhost data: https:; "
            "style-src 'self' 'unsafe-inline'");
}

class EmbedGenerator : public ::testing::Test {
 protected:
  // Each test starts from a fresh copy of the fixture page inside its own temporary folder.
  void SetUp() override { fs::copy(fixture_page(), dir_ / "dist", fs::copy_options::recursive); }
  // Runs the generator with the page folder and the output file as arguments, using the temporary
  // folder as its working directory.
  test::ProgramRun embed() {
    return test::run_program(generator(), {(dir_ / "dist").string(), (dir_ / "out.cpp").string()},
                             {}, dir_.path());
  }
  // Returns the first .js file under assets/, or an empty path if there is none; the hashed name
  // is not known in advance.
  fs::path js() {
    for (const auto& e : fs::directory_iterator(dir_ / "dist/assets")) {
      if (e.path().extension() == ".js") return e.path();
    }
    return {};
  }
  test::TempDir dir_;
};

TEST_F(EmbedGenerator, RefusesAnythingButTheThreeFiles) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dist)> change;
    const char* message;
  };
  const Case cases[] = {
      {"extra file", [](const fs::path& d) { test::write_file(d / "favicon.ico", "x"); },
       "unexpected entry in the page folder: favicon.ico"},
      {"extra asset", [](const fs::path& d) { test::write_file(d / "assets/logo.svg", "x"); },
       "unexpected entry in assets/: logo.svg"},
      {"source map", [](const fs::path& d) { test::write_file(d / "assets/index.js.map", "x"); },
       "unexpected entry in assets/: index.js.map"},
      {"second script", [](const fs::path& d) { test::write_file(d / "assets/other.js", "x"); },
       "more than one .js file in assets/"},
      {"folder in assets", [](const fs::path& d) { fs::create_directory(d / "assets/sub"); },
       "unexpected entry in assets/: sub"},
      {"link", [](const fs::path& d) { fs::create_symlink("/etc/passwd", d / "assets/x.css"); },
       "unexpected entry in assets/: x.css"},
      {"no style sheet",
       [](const fs::path& d) {
         for (const auto& e : fs::directory_iterator(d / "assets")) {
           if (e.path().extension() == ".css") fs::remove(e.path());
         }
       },
       "assets/ has no .css file"},
      {"no index", [](const fs::path& d) { fs::remove(d / "index.html"); },
       "the page folder has no index.html"},
      {"index without the script",
       [](const fs::path& d) { test::write_file(d / "index.html", "<html></html>"); },
       "index.html does not refer to /assets/"},
  };
  // The dist folder is rebuilt for every case, so each check sees exactly one change on top of the
  // fixture.
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "dist");
    fs::copy(fixture_page(), dir_ / "dist", fs::copy_options::recursive);
    c.change(dir_ / "dist");
    const auto run = embed();
    EXPECT_EQ(run.exit_code, 1) << c.what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
    // A refused page must produce no output file at all, not even a partial one.
    EXPECT_FALSE(fs::exists(dir_ / "out.cpp")) << c.what;
  }
}

TEST_F(EmbedGenerator, RewritesOnlyWhenThePageChanged) {
  ASSERT_EQ(embed().exit_code, 0);
  const std::string first = test::read_file(dir_ / "out.cpp");
  // The first 27 characters, which begin with this header, change when a page file changes; a run
  // on an unchanged page leaves the whole file as it was.
  EXPECT_TRUE(first.starts_with("// inputs "));
  EXPECT_NE(first.find("std::span<const EmbeddedAsset> embedded_table()"), std::string::npos);
  // Mark the file: an unchanged page must leave it alone.
  test::write_file(dir_ / "out.cpp", first + "// untouched\n");
  ASSERT_EQ(embed().exit_code, 0);
  EXPECT_EQ(test::read_file(dir_ / "out.cpp"), first + "// untouched\n");

  // Changing the script's content while keeping its name must still count as a change and trigger
  // a rewrite.
  test::write_file(js(), "console.log('changed');\n");
  ASSERT_EQ(embed().exit_code, 0);
  const std::string second = test::read_file(dir_ / "out.cpp");
  EXPECT_NE(second.substr(0, 27), first.substr(0, 27));
  EXPECT_EQ(second.find("// untouched"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::shell::assets
