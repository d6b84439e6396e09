// Profiles, the current mode, key/value settings, module states and the
// switch log, on a real database file.

#include <gtest/gtest.h>

#include <string>

#include "core/clock.hpp"
#include "store/profile_store.hpp"
#include "store/raw_db.hpp"
#include "store/store_file.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::store {
namespace {

using test::RawDb;

// StoreFile supplies a store on a real file along with that file's path, so RawDb can inspect the
// rows directly.
TEST_F(StoreFile, MetaDistinguishesMissingFromEmptyAndKeepsOneRow) {
  EXPECT_EQ(store().meta_get("onboarded").value(), std::nullopt);
  // An empty value is stored and read back as a present empty string, distinct from the nullopt of
  // a missing key.
  ASSERT_TRUE(store().meta_set("onboarded", ""));
  EXPECT_EQ(store().meta_get("onboarded").value(), std::optional<std::string>(""));
  ASSERT_TRUE(store().meta_set("onboarded", "true"));
  EXPECT_EQ(store().meta_get("onboarded").value(), "true");
  RawDb raw(path());
  // Setting the key twice replaced the value rather than adding a row.
  EXPECT_EQ(raw.text("SELECT count(*) FROM app_meta WHERE key = 'onboarded'"), "1");
  // Keys and values are bound whole, quotes and NUL bytes included.
  const std::string odd("it's\0x", 6);
  ASSERT_TRUE(store().meta_set(odd, odd));
  EXPECT_EQ(store().meta_get(odd).value(), odd);
}

TEST_F(StoreFile, ProfilesRoundTripAndListInModeOrder) {
  EXPECT_EQ(store().get_profile(Mode::Personal).value(), std::nullopt);
  // A missing profile is nullopt from get_profile but a ProfileNotFound error from
  // require_profile, which names the mode's word.
  auto missing = store().require_profile(Mode::Work);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::ProfileNotFound);
  EXPECT_EQ(missing.error().message(), "profile not found: work");
  EXPECT_EQ(store().require_profile(Mode::Personal).error().message(),
            "profile not found: personal");

  // The name holds an embedded NUL, five bytes in all, which must survive storage whole.
  Profile work{Mode::Work, std::string("Job\0!", 5), {}};
  work.config.theme = ThemeConfig{Appearance::Dark};
  work.config.taskbar_pins = std::vector<PinnedApp>{};
  ASSERT_TRUE(store().upsert_profile(work));
  auto only_work = store().list_profiles().value();
  ASSERT_EQ(only_work.size(), 1u);
  EXPECT_EQ(only_work[0], work);

  RawDb raw(path());
  // Only fields that are set are written: the theme and an empty pin list, and nothing for the
  // rest.
  EXPECT_EQ(raw.text("SELECT config FROM profiles WHERE mode = 'work'"),
            R"({"theme":{"appearance":"dark"},"taskbar_pins":[]})");

  Profile personal{Mode::Personal, "Personal", {}};
  ASSERT_TRUE(store().upsert_profile(personal));
  auto both = store().list_profiles().value();
  ASSERT_EQ(both.size(), 2u);
  // Profiles are listed in mode order, personal before work, even though work was written first.
  EXPECT_EQ(both[0], personal);
  EXPECT_EQ(both[1], work);
}

TEST_F(StoreFile, UpsertReplacesNameDocumentAndTime) {
  ASSERT_TRUE(store().upsert_profile({Mode::Personal, "First", {}}));
  RawDb raw(path());
  // The first write's timestamp is kept for comparison after the replace.
  const std::string first_time = raw.text("SELECT updated_at FROM profiles").value();
  ProfileConfig config;
  config.app_launch_delay_ms = 0;
  ASSERT_TRUE(store().upsert_profile({Mode::Personal, "Second", config}));
  EXPECT_EQ(raw.text("SELECT count(*) FROM profiles"), "1");
  // The second upsert replaced both the name and the whole document; a delay of 0 is written
  // rather than dropped as unset.
  EXPECT_EQ(raw.text("SELECT name || ' ' || config FROM profiles"),
            R"(Second {"app_launch_delay_ms":0})");
  // The timestamps are compared as text, which follows time here because both use the same fixed
  // format ending in Z.
  EXPECT_GE(raw.text("SELECT updated_at FROM profiles").value(), first_time);
  EXPECT_EQ(first_time.back(), 'Z');
}

// Each case is a raw row for the work mode plus the error text that both get_profile and
// list_profiles must return.
struct DamagedProfile {
  const char* insert;  // values for (mode, name, config, updated_at)
  const char* error;   // nullptr: reads as the empty document
};

TEST_F(StoreFile, DamagedProfileRowsFailWithoutBeingRepaired) {
  // '{}' and '[]' both read as the empty config; null, a number and a repeated field are
  // serialization errors with a position; a blob in the config column is a storage error.
  const DamagedProfile cases[] = {
      {"'work', 'W', '{}', 't'", nullptr},
      {"'work', 'W', '[]', 't'", nullptr},
      {"'work', 'W', 'null', 't'",
       "serialization error: invalid type: null, expected struct ProfileConfig at line 1 column 4"},
      {"'work', 'W', '5', 't'",
       "serialization error: invalid type: integer `5`, expected struct ProfileConfig at line 1 "
       "column 1"},
      {"'work', 'W', '{\"theme\":null,\"theme\":{\"appearance\":\"dark\"}}', 't'",
       "serialization error: duplicate field `theme` at line 1 column 21"},
      {"'work', 'W', x'7b7d', 't'",
       "storage error: Invalid column type Blob at index: 1, name: config"},
  };
  for (const DamagedProfile& c : cases) {
    SCOPED_TRACE(c.insert);
    {
      RawDb raw(path());
      raw.exec("DELETE FROM profiles");
      raw.exec(std::string("INSERT INTO profiles VALUES(") + c.insert + ")");
    }
    auto profile = store().get_profile(Mode::Work);
    auto listed = store().list_profiles();
    if (c.error == nullptr) {
      ASSERT_TRUE(profile) << profile.error().message();
      EXPECT_EQ(profile.value(), (Profile{Mode::Work, "W", {}}));
      continue;
    }
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().message(), c.error);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), c.error);
  }
  RawDb raw(path());
  // The last row inserted, the blob, is still stored as it was: reading failed without rewriting
  // it.
  EXPECT_EQ(raw.text("SELECT hex(config) FROM profiles"), "7B7D");  // left as it was
}

TEST_F(StoreFile, NullColumnsAreStorageErrorsNotCrashes) {
  {
    // A table made by hand without the NOT NULL constraints.
    RawDb raw(path());
    // Recreating the table without NOT NULL lets NULLs in, and reading them must fail as storage
    // errors.
    raw.exec("DROP TABLE profiles");
    raw.exec(
        "CREATE TABLE profiles (mode TEXT PRIMARY KEY, name TEXT, config TEXT, updated_at TEXT)");
    raw.exec("INSERT INTO profiles VALUES('personal', NULL, '{}', 't')");
    raw.exec("INSERT INTO profiles VALUES('work', 'W', NULL, 't')");
  }
  auto personal = store().get_profile(Mode::Personal);
  ASSERT_FALSE(personal);
  // The message names the column; its index counts among the columns the read selects, where name
  // comes first.
  EXPECT_EQ(personal.error().message(),
            "storage error: Invalid column type Null at index: 0, name: name");
  auto work = store().get_profile(Mode::Work);
  ASSERT_FALSE(work);
  EXPECT_EQ(work.error().kind(), ErrorKind::Storage);
}

TEST_F(StoreFile, CurrentModeAcceptsOnlyTheTwoWords) {
  EXPECT_EQ(store().current_mode().value(), std::nullopt);
  ASSERT_TRUE(store().set_current_mode(Mode::Work));
  EXPECT_EQ(RawDb(path()).meta("current_mode"), "work");
  EXPECT_EQ(store().current_mode().value(), Mode::Work);
  ASSERT_TRUE(store().set_current_mode(Mode::Personal));
  EXPECT_EQ(store().current_mode().value(), Mode::Personal);
  // Different case, empty text and extra spaces all read as no mode rather than as an error.
  for (const char* stored : {"Work", "", " work", "personal "}) {
    ASSERT_TRUE(store().meta_set("current_mode", stored));
    EXPECT_EQ(store().current_mode().value(), std::nullopt) << stored;
  }
}

TEST_F(StoreFile, ModuleStatesKeepSortedKeysPerModuleAndScope) {
  const ModuleState dock{
      "dock", json::parse_value(R"({"z":{"y":1,"x":[{"b":1,"a":2}]},"A":true})").value()};
  ASSERT_TRUE(store().save_module_state("baseline", dock));
  RawDb raw(path());
  // Object keys are sorted at every depth, inside arrays too, while the order of array items is
  // kept.
  EXPECT_EQ(raw.text("SELECT data FROM module_states"),
            R"({"A":true,"z":{"x":[{"a":2,"b":1}],"y":1}})");

  auto read = store().get_module_state("dock", "baseline").value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->module, "dock");
  EXPECT_EQ(read->data, dock.data);
  // Rows are keyed by module and scope, so another scope finds nothing.
  EXPECT_EQ(store().get_module_state("dock", "other").value(), std::nullopt);

  ASSERT_TRUE(store().save_module_state("baseline", {"dock", json::Value(5)}));
  ASSERT_TRUE(store().save_module_state("last", {"dock", json::Value("x")}));
  // Saving to an existing module and scope replaces that row, so two scopes give two rows.
  EXPECT_EQ(raw.text("SELECT count(*) FROM module_states"), "2");
  EXPECT_EQ(store().get_module_state("dock", "baseline").value()->data, json::Value(5));

  // The state names the module asked for, whatever the row holds.
  raw.exec("INSERT INTO module_states VALUES('theme', 'baseline', 'null', 't')");
  auto theme = store().get_module_state("theme", "baseline").value();
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->module, "theme");
  EXPECT_TRUE(theme->data.is_null());

  // Broken JSON is a serialization error, and the row is left as it is.
  raw.exec("UPDATE module_states SET data = '{' WHERE module = 'theme'");
  auto broken = store().get_module_state("theme", "baseline");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "serialization error: EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(raw.text("SELECT data FROM module_states WHERE module = 'theme'"), "{");
}

TEST_F(StoreFile, SwitchLogBindsNullsAndNeverReusesIds) {
  // nullopt is bound as SQL NULL for from_mode and detail.
  ASSERT_TRUE(store().log_switch(std::nullopt, Mode::Personal, "ok", std::nullopt));
  ASSERT_TRUE(store().log_switch(Mode::Personal, Mode::Work, "partial", "detail text"));
  RawDb raw(path());
  EXPECT_EQ(raw.text("SELECT count(*) FROM switch_log WHERE id = 1 AND from_mode IS NULL AND "
                     "detail IS NULL AND to_mode = 'personal' AND status = 'ok'"),
            "1");
  EXPECT_EQ(
      raw.text("SELECT from_mode || to_mode || status || detail FROM switch_log WHERE id = 2"),
      "personalworkpartialdetail text");
  const std::string at = raw.text("SELECT at FROM switch_log WHERE id = 2").value();
  // The time is checked for shape only: at least 20 characters, T at index 10, ending in Z.
  EXPECT_EQ(at.size() >= 20 && at[10] == 'T' && at.back() == 'Z', true) << at;

  // After every row is deleted the next id is 3, not 1, because the table's AUTOINCREMENT counter
  // never reuses ids.
  raw.exec("DELETE FROM switch_log");
  ASSERT_TRUE(store().log_switch(Mode::Work, Mode::Personal, "rolled_back", std::nullopt));
  EXPECT_EQ(raw.text("SELECT id FROM switch_log"), "3");
}

}  // namespace
}  // namespace tandrel::store
