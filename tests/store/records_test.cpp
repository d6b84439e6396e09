// Device identity, managed-mode records, automation settings, blocked
// categories and statements of other subsystems, on a real database file.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "core/log.hpp"
#include "store/profile_store.hpp"
#include "store/raw_db.hpp"
#include "store/store_file.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::store {
namespace {

using test::RawDb;

std::string base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string seed_bytes(const SigningSeed& seed) {
  return std::string(reinterpret_cast<const char*>(seed.bytes().data()), seed.bytes().size());
}

TEST_F(StoreFile, EnrolmentIdIsMadeOnceAndReplacedOnlyWhenEmpty) {
  const std::string id = store().enrolment_id().value();
  ASSERT_EQ(id.size(), 35u);
  EXPECT_EQ(id.substr(0, 3), "td_");
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 3), std::string::npos) << id;
  EXPECT_EQ(id[3 + 12], '4');                                          // version 4
  EXPECT_NE(std::string("89ab").find(id[3 + 16]), std::string::npos);  // RFC 4122 variant
  EXPECT_EQ(store().enrolment_id().value(), id);
  EXPECT_EQ(RawDb(path()).meta("enrolment_id"), id);

  ASSERT_TRUE(store().meta_set("enrolment_id", ""));
  const std::string fresh = store().enrolment_id().value();
  EXPECT_NE(fresh, id);
  EXPECT_EQ(fresh.size(), 35u);

  ASSERT_TRUE(store().meta_set("enrolment_id", "anything at all"));
  EXPECT_EQ(store().enrolment_id().value(), "anything at all");
}

TEST_F(StoreFile, SigningSeedIsStableStrictBase64AndNeverLogged) {
  log::CaptureSink logs;
  const SigningSeed seed = store().device_signing_seed().value();
  const std::string bytes = seed_bytes(seed);
  // Two version-4 UUIDs in a row: version and variant bits are fixed.
  EXPECT_EQ(static_cast<unsigned char>(bytes[6]) >> 4, 4);
  EXPECT_EQ(static_cast<unsigned char>(bytes[8]) >> 6, 2);
  EXPECT_EQ(static_cast<unsigned char>(bytes[22]) >> 4, 4);
  EXPECT_EQ(static_cast<unsigned char>(bytes[24]) >> 6, 2);

  const std::string stored = RawDb(path()).meta("device_signing_seed");
  EXPECT_EQ(stored, base64(bytes));
  EXPECT_EQ(stored.size(), 44u);
  EXPECT_EQ(seed_bytes(store().device_signing_seed().value()), bytes);

  // A valid seed written by hand is taken as it is.
  const std::string mine(32, '\x07');
  ASSERT_TRUE(store().meta_set("device_signing_seed", base64(mine)));
  EXPECT_EQ(seed_bytes(store().device_signing_seed().value()), mine);

  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find(stored), std::string::npos);
    for (const auto& field : record.fields) EXPECT_EQ(field.value.find(stored), std::string::npos);
  }
}

TEST_F(StoreFile, UnreadableSeedsAreReplacedAndTheReplacementKept) {
  const std::string b32 = base64(std::string(32, 'a'));
  const std::string unreadable[] = {
      b32.substr(0, 43),                                // padding left out
      base64(std::string(31, 'a')),                     // 31 bytes
      base64(std::string(33, 'a')),                     // 33 bytes
      b32 + " ",                                        // trailing blank
      b32 + "=",                                        // extra padding
      b32.substr(0, 42) + "Z=",                         // non-canonical trailing bits
      b32.substr(0, 20) + "\n" + b32.substr(20),        // line break inside
      base64(std::string(32, 'a')).replace(0, 1, "-"),  // URL-safe alphabet
      "",
  };
  for (const std::string& text : unreadable) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(store().meta_set("device_signing_seed", text));
    log::CaptureSink logs;
    const std::string replaced = seed_bytes(store().device_signing_seed().value());
    EXPECT_NE(replaced, std::string(32, 'a'));
    EXPECT_EQ(RawDb(path()).meta("device_signing_seed"), base64(replaced));
    EXPECT_EQ(seed_bytes(store().device_signing_seed().value()), replaced);
    EXPECT_TRUE(logs.records().empty());
  }
}

TEST_F(StoreFile, ManagedSourceNeedsBothTextsNonEmpty) {
  EXPECT_EQ(store().get_managed_source().value(), std::nullopt);
  ASSERT_TRUE(store().meta_set("portal_url", "https://portal.example"));
  EXPECT_EQ(store().get_managed_source().value(), std::nullopt);
  ASSERT_TRUE(store().set_managed_source("https://portal.example", ""));
  EXPECT_EQ(store().get_managed_source().value(), std::nullopt);
  ASSERT_TRUE(store().set_managed_source(" https://portal.example ", " org "));
  EXPECT_EQ(store().get_managed_source().value(),
            (ManagedSource{" https://portal.example ", " org "}));
  ASSERT_TRUE(store().set_managed_source("", ""));
  EXPECT_EQ(store().get_managed_source().value(), std::nullopt);
  RawDb raw(path());
  EXPECT_EQ(raw.meta("portal_url"), "");
  EXPECT_EQ(raw.meta("org_id"), "");
}

TEST_F(StoreFile, PullStatusTimeIsPlainDecimal) {
  RawDb raw(path());
  for (std::int64_t at : {std::int64_t{1700000000}, std::int64_t{-5}, std::int64_t{0}, INT64_MIN}) {
    ASSERT_TRUE(store().set_pull_status("ok: Example Org", at));
    EXPECT_EQ(raw.meta("pull_at"), std::to_string(at));
  }
  EXPECT_EQ(raw.meta("pull_status"), "ok: Example Org");
}

TEST_F(StoreFile, AssuranceRoundTripsAndReadsUnreadableAsAbsent) {
  EXPECT_EQ(store().get_assurance().value(), std::nullopt);
  ASSERT_TRUE(store().set_assurance(AssuranceConfig{}));
  EXPECT_EQ(
      RawDb(path()).meta("assurance_config"),
      R"({"enabled":false,"enrolment_id":null,"evidence_endpoint":null,"posture_signals":[],"attestations":[],"comms":[]})");

  AssuranceConfig config;
  config.enabled = true;
  config.evidence_endpoint = "https://e.example/ingest";
  config.posture_signals = {"firewall", "disk_encryption"};
  config.attestations = {{"aup", "I agree", 30}};
  config.comms = {{"n1", "Title", "Body", true}};
  ASSERT_TRUE(store().set_assurance(config));
  EXPECT_EQ(store().get_assurance().value(), config);

  for (const char* stored : {"{", "", "null", "[1]"}) {
    ASSERT_TRUE(store().meta_set("assurance_config", stored));
    EXPECT_EQ(store().get_assurance().value(), std::nullopt) << stored;
  }
  ASSERT_TRUE(store().set_assurance(std::nullopt));
  EXPECT_EQ(RawDb(path()).meta("assurance_config"), "<none>");
  ASSERT_TRUE(store().set_assurance(std::nullopt));  // deleting nothing is fine
}

TEST_F(StoreFile, AcksAndReceiptsAreListedAndDamagedRowsFailTheList) {
  EXPECT_TRUE(store().attestation_acks().value().empty());
  EXPECT_TRUE(store().comms_receipts().value().empty());
  RawDb raw(path());
  raw.exec("INSERT INTO attestation_acks VALUES('aup', 1700000000)");
  raw.exec("INSERT INTO comms_receipts VALUES('n1', -5, 0)");
  raw.exec("INSERT INTO comms_receipts VALUES('n2', 7, 2)");
  EXPECT_EQ(store().attestation_acks().value(), (std::vector<AttestationAck>{{"aup", 1700000000}}));
  EXPECT_EQ(store().comms_receipts().value(),
            (std::vector<CommsReceipt>{{"n1", -5, false}, {"n2", 7, true}}));

  raw.exec("INSERT INTO attestation_acks VALUES('bad', 'abc')");
  auto acks = store().attestation_acks();
  ASSERT_FALSE(acks);
  EXPECT_EQ(acks.error().message(),
            "storage error: Invalid column type Text at index: 1, name: acknowledged_at");
  raw.exec("INSERT INTO comms_receipts VALUES('bad', 1.5, 0)");
  auto receipts = store().comms_receipts();
  ASSERT_FALSE(receipts);
  EXPECT_EQ(receipts.error().kind(), ErrorKind::Storage);
}

TEST_F(StoreFile, EvidenceQueueKeepsTheNewestTwoHundredInIdOrder) {
  for (int i = 1; i <= 201; ++i) {
    ASSERT_TRUE(store().enqueue_evidence("env" + std::to_string(i), "2024-01-01T00:00:00Z"));
  }
  RawDb raw(path());
  EXPECT_EQ(raw.text("SELECT count(*) || ' ' || min(id) || ' ' || max(id) FROM evidence_queue"),
            "200 2 201");
  auto first = store().pending_evidence(20).value();
  ASSERT_EQ(first.size(), 20u);
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].id, static_cast<std::int64_t>(i) + 2);
    EXPECT_EQ(first[i].envelope, "env" + std::to_string(i + 2));
  }
  EXPECT_EQ(store().pending_evidence(-1).value().size(), 200u);
  EXPECT_TRUE(store().pending_evidence(0).value().empty());

  ASSERT_TRUE(store().delete_evidence(2));
  ASSERT_TRUE(store().delete_evidence(2));  // already gone: no error
  EXPECT_EQ(store().pending_evidence(1).value().at(0).id, 3);

  // Ids are never reused, even after the newest row was removed.
  ASSERT_TRUE(store().delete_evidence(201));
  ASSERT_TRUE(store().enqueue_evidence("late", "t"));
  EXPECT_EQ(raw.text("SELECT max(id) || ' ' || created_at FROM evidence_queue"), "202 t");
}

TEST_F(StoreFile, IntelligenceDefaultsWhenAbsentOrUnreadable) {
  EXPECT_EQ(store().get_intelligence().value(), IntelligenceConfig{});
  ASSERT_TRUE(store().set_intelligence(IntelligenceConfig{}));
  EXPECT_EQ(
      RawDb(path()).meta("intelligence"),
      R"({"enabled":false,"auto_switch":false,"schedule":{"enabled":false,"work_days":[1,2,3,4,5],"start":"09:00","end":"17:00"},"network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}})");

  IntelligenceConfig config;
  config.enabled = true;
  config.schedule.work_days = {0, 6};
  config.network.work_ssids = {"Office"};
  ASSERT_TRUE(store().set_intelligence(config));
  EXPECT_EQ(store().get_intelligence().value(), config);

  // A partly readable document gives the whole defaults, not its good keys.
  for (const char* stored : {"{", "", R"({"enabled":true,"schedule":null})"}) {
    ASSERT_TRUE(store().meta_set("intelligence", stored));
    EXPECT_EQ(store().get_intelligence().value(), IntelligenceConfig{}) << stored;
  }
}

TEST_F(StoreFile, BlockedCategoriesKeepOrderAndReadBadValuesAsEmpty) {
  EXPECT_TRUE(store().get_blocked_categories().value().empty());
  ASSERT_TRUE(store().set_blocked_categories({"social", "video", "social", "a\"b"}));
  EXPECT_EQ(RawDb(path()).meta("blocked_categories"), R"(["social","video","social","a\"b"])");
  EXPECT_EQ(store().get_blocked_categories().value(),
            (std::vector<std::string>{"social", "video", "social", "a\"b"}));
  ASSERT_TRUE(store().set_blocked_categories({}));
  EXPECT_EQ(RawDb(path()).meta("blocked_categories"), "[]");
  for (const char* stored : {"[1,2]", "{}", "", "[", R"(["a",1])", "\"social\""}) {
    ASSERT_TRUE(store().meta_set("blocked_categories", stored));
    EXPECT_TRUE(store().get_blocked_categories().value().empty()) << stored;
  }
}

TEST_F(StoreFile, ExecuteRunsOneBoundStatementOnTheSameConnection) {
  constexpr ConstantSql kAck =
      "INSERT INTO attestation_acks(id, acknowledged_at) VALUES(?1, ?2)\n"
      "  ON CONFLICT(id) DO UPDATE SET acknowledged_at = excluded.acknowledged_at";
  EXPECT_EQ(store().execute(kAck, {"aup'; DROP TABLE app_meta; --", std::int64_t{10}}).value(), 1);
  EXPECT_EQ(store().execute(kAck, {"aup'; DROP TABLE app_meta; --", std::int64_t{20}}).value(), 1);
  EXPECT_EQ(store().attestation_acks().value(),
            (std::vector<AttestationAck>{{"aup'; DROP TABLE app_meta; --", 20}}));
  EXPECT_EQ(
      store()
          .execute("INSERT OR IGNORE INTO comms_receipts(id, read_at) VALUES(?1, ?2)", {"n1", 5})
          .value(),
      1);
  EXPECT_EQ(
      store()
          .execute("INSERT OR IGNORE INTO comms_receipts(id, read_at) VALUES(?1, ?2)", {"n1", 6})
          .value(),
      0);

  auto bad = store().execute("INSERT INTO nowhere VALUES(?1)", {"x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "storage error: no such table: nowhere");
  auto two = store().execute("DELETE FROM comms_receipts; DELETE FROM app_meta");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(store().comms_receipts().value().size(), 1u);
  auto constraint = store().execute("INSERT INTO attestation_acks(id) VALUES(?1)", {"x"});
  ASSERT_FALSE(constraint);
  EXPECT_EQ(constraint.error().message(),
            "storage error: NOT NULL constraint failed: attestation_acks.acknowledged_at");
}

}  // namespace
}  // namespace tandrel::store
