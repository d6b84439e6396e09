/*
 * Tests enrolment from a provisioning file against a fixture store and a file in a temporary
 * folder. apply_from returns true when it enrols the device. It returns false, silently, when the
 * file is absent or unreadable as text, or when the device is already managed. It returns an
 * InvalidConfig error, with no store change and no log, for malformed content.
 * run_provisioning_step wraps it for start-up and logs each outcome. Results are checked through
 * both the typed managed source and the raw meta keys.
 */
#include "managed/provisioning.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log.hpp"
#include "support/temp_dir.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::managed {
namespace {

namespace fs = std::filesystem;

class Provisioning : public ::testing::Test {
 protected:
  std::optional<store::ManagedSource> source() { return *f_.store().get_managed_source(); }
  // Reads the two meta keys directly, to prove nothing at all was written rather than only that no
  // complete source exists.
  std::pair<std::optional<std::string>, std::optional<std::string>> raw_source() {
    return {*f_.store().meta_get("portal_url"), *f_.store().meta_get("org_id")};
  }

  test::StoreFixture f_;
  test::TempDir dir_;
  // The tests write, remove or replace this path, including putting a folder in its place.
  fs::path file_ = dir_ / "Library/Application Support/Tandrel/provision.json";
};

TEST_F(Provisioning, EnrolsWithTrimmedValuesAndLogs) {
  // White space around the JSON and around the portal value, the bytes around 'org-1', a version
  // field and an unknown null field are all accepted. The stored values come out trimmed.
  test::write_file(file_,
                   "\n{\"version\":2,\"portal_url\":\"\\t https://portal.example/ \\n\","
                   "\"org_id\":\"\xE3\x80\x80org-1\xC2\xA0\",\"note\":null}  ");
  log::CaptureSink logs;
  auto enrolled = apply_from(f_.store(), file_);
  ASSERT_TRUE(enrolled) << enrolled.error().message();
  // The call succeeded, and true means it enrolled now.
  EXPECT_TRUE(*enrolled);
  EXPECT_EQ(source(), (store::ManagedSource{"https://portal.example/", "org-1"}));
  const auto lines = logs.with_message("enrolled device from provisioning file");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(log::field(lines[0], "org"), "org-1");
  EXPECT_EQ(log::field(lines[0], "portal"), "https://portal.example/");

  // Managed now: the file is not even opened again.
  fs::remove(file_);
  fs::create_directories(file_);
  // A complete source is already stored, so the result is false and no new enrolment happens.
  EXPECT_EQ(apply_from(f_.store(), file_), false);
}

TEST_F(Provisioning, NothingToReadIsFalseSilently) {
  log::CaptureSink logs;
  EXPECT_EQ(apply_from(f_.store(), file_), false);  // missing
  fs::create_directories(file_);
  EXPECT_EQ(apply_from(f_.store(), file_), false);  // a folder
  fs::remove(file_);
  // UTF-16 with a byte order mark
  test::write_file(file_, std::string("\xFF\xFE{\0}\0", 6));
  // A file starting with a byte order mark counts as nothing to read, not as invalid JSON.
  EXPECT_EQ(apply_from(f_.store(), file_), false);
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(raw_source(), (std::pair<std::optional<std::string>, std::optional<std::string>>{}));
}

TEST_F(Provisioning, InvalidFilesChangeNothing) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  // Parse failures carry the parser's message. Values that are empty after trimming, including one
  // holding only a Unicode space, share the 'missing' message.
  const Case cases[] = {
      {"", "invalid configuration: provisioning file is invalid: EOF while parsing"},
      {R"({"portal_url":"https://p"})",
       "invalid configuration: provisioning file is invalid: missing field `org_id`"},
      {R"({"portal_url":null,"org_id":"o"})",
       "invalid configuration: provisioning file is invalid: invalid type: null"},
      {R"({"portal_url":"https://p","org_id":"  "})",
       "invalid configuration: provisioning file missing portal_url or org_id"},
      {R"({"portal_url":"\u2003","org_id":"o"})",
       "invalid configuration: provisioning file missing portal_url or org_id"},
  };
  for (const auto& c : cases) {
    test::write_file(file_, c.text);
    // A fresh sink per case, so each case checks only its own logs.
    log::CaptureSink logs;
    auto r = apply_from(f_.store(), file_);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidConfig);
    EXPECT_TRUE(r.error().message().starts_with(c.error_start)) << r.error().message();
    EXPECT_TRUE(logs.records().empty());
    EXPECT_FALSE(source());
  }
}

TEST_F(Provisioning, HalfSetSourceCountsAsUnmanagedAndIsOverwritten) {
  // An empty org id leaves the source half set. That does not count as managed, so the file enrols
  // and replaces both values.
  ASSERT_TRUE(f_.store().set_managed_source("https://old", ""));
  test::write_file(file_, R"({"portal_url":"https://new","org_id":"o"})");
  EXPECT_EQ(apply_from(f_.store(), file_), true);
  EXPECT_EQ(source(), (store::ManagedSource{"https://new", "o"}));
}

TEST_F(Provisioning, StartUpStepLogsEachOutcome) {
  {
    log::CaptureSink logs;
    run_provisioning_step(f_.store(), file_);
    EXPECT_TRUE(logs.records().empty());
  }
  {
    // An empty portal_url makes the step log one warning carrying the full error text.
    test::write_file(file_, R"({"portal_url":"","org_id":"o"})");
    log::CaptureSink logs;
    run_provisioning_step(f_.store(), file_);
    const auto warned = logs.with_message("provisioning file present but invalid");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, log::Level::Warn);
    EXPECT_EQ(warned[0].target, "tandrel_lib");
    EXPECT_EQ(log::field(warned[0], "error"),
              "invalid configuration: provisioning file missing portal_url or org_id");
  }
  {
    // A valid file produces the step's own info line as well as apply_from's enrolment line.
    test::write_file(file_, R"({"portal_url":"https://p","org_id":"o"})");
    log::CaptureSink logs;
    run_provisioning_step(f_.store(), file_);
    const auto info = logs.with_message("enrolled from provisioning file");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].target, "tandrel_lib");
    EXPECT_EQ(logs.with_message("enrolled device from provisioning file").size(), 1u);
  }
}

}  // namespace
}  // namespace tandrel::managed
