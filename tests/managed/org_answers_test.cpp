// The attestation and notice operations on a real store: what they list,
// which rows they write, and that nothing is written for ids that are not
// current or while assurance is off.

#include "managed/org_answers.hpp"
#include "managed/privacy_summary.hpp"

#include <gtest/gtest.h>

#include "store/raw_db.hpp"
#include "store/store_file.hpp"

namespace tandrel::managed {
namespace {

using test::RawDb;

// Base second for every clock in this file; each stored timestamp below is kT plus an offset, e.g.
// at(kT + 5) writes 1700000005.
constexpr std::int64_t kT = 1700000000;  // 2023-11-14T22:13:20Z
// This id, full of quotes and SQL text, is listed in the config and acknowledged in a test. There
// rows() must show it verbatim next to 'policy', which also shows that the acks table is still
// there afterwards.
const std::string kTricky = "x'); DROP TABLE attestation_acks; --";

// Runs on a real store file. at() builds frozen clocks, set_assurance() stores one fixed config,
// and rows() reads a table back through a separate raw connection, so tests see exactly what was
// written.
class OrgAnswers : public store::StoreFile {
 protected:
  // The clock always returns the same second with zero nanoseconds, so any timestamp an operation
  // writes can be compared exactly.
  Clock at(std::int64_t seconds) {
    return [seconds] { return Instant{seconds, 0}; };
  }
  void set_assurance(bool enabled) {
    AssuranceConfig c;
    c.enabled = enabled;
    // 'policy' has cadence 1 and kTricky cadence 0. The listing test shows that cadence 1 falls
    // due again 86401 s after a confirmation, while cadence 0 stays not due once confirmed.
    c.attestations = {{"policy", "I read the policy", 1}, {kTricky, "Tricky", 0}};
    // 'info' does not require acknowledgement and 'ack' does. list_comms returns them in this
    // order, as views[0] and views[1].
    c.comms = {{"info", "Info", "Read me", false}, {"ack", "Ack", "Confirm me", true}};
    ASSERT_TRUE(store().set_assurance(c));
  }
  // Joins the table's rows as 'id=value' with ';', sorted by id. An empty table gives '' and a
  // failed query gives '?'. Attestation acks show acknowledged_at; receipts show
  // read_at/acknowledged, e.g. 'ack=1700000001/1'.
  std::string rows(const std::string& table) {
    return RawDb(path())
        .text("SELECT coalesce(group_concat(r, ';'), '') FROM (SELECT " +
              std::string(table == "attestation_acks"
                              ? "id || '=' || acknowledged_at"
                              : "id || '=' || read_at || '/' || acknowledged") +
              " AS r FROM " + table + " ORDER BY id)")
        .value_or("?");
  }
};

// First pass: no config stored. Second pass: a stored but disabled config. In both, the lists are
// empty, every write reports success, and neither table gains a row.
TEST_F(OrgAnswers, NothingCountsWhileAssuranceIsAbsentOrDisabled) {
  for (const bool stored : {false, true}) {
    if (stored) set_assurance(false);
    EXPECT_TRUE(list_attestations(store(), at(kT)).value().empty());
    EXPECT_TRUE(list_comms(store()).value().empty());
    EXPECT_TRUE(acknowledge_attestation(store(), "policy", at(kT)));
    EXPECT_TRUE(mark_comm_read(store(), "info", at(kT)));
    EXPECT_TRUE(acknowledge_comm(store(), "ack", at(kT)));
    EXPECT_EQ(rows("attestation_acks"), "");
    EXPECT_EQ(rows("comms_receipts"), "");
  }
}

// No config is stored, yet listing still reads the tables. The text timestamp therefore surfaces
// as a Storage error rather than an empty list.
TEST_F(OrgAnswers, RowsAreReadEvenWhenNothingIsCurrent) {
  RawDb(path()).exec("INSERT INTO attestation_acks VALUES('x', 'not a number')");
  RawDb(path()).exec("INSERT INTO comms_receipts VALUES('x', 'not a number', 0)");
  const auto attestations = list_attestations(store(), at(kT));
  ASSERT_FALSE(attestations);
  EXPECT_EQ(attestations.error().kind(), ErrorKind::Storage);
  ASSERT_FALSE(list_comms(store()));
}

TEST_F(OrgAnswers, ConfirmationsMoveToNowAndMakeTheAttestationNotDue) {
  set_assurance(true);
  auto views = list_attestations(store(), at(kT)).value();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_TRUE(views[0].due);
  EXPECT_FALSE(views[0].acknowledged);

  ASSERT_TRUE(acknowledge_attestation(store(), "policy", at(kT)));
  ASSERT_TRUE(acknowledge_attestation(store(), "policy", at(kT + 5)));  // not due, still moves
  ASSERT_TRUE(acknowledge_attestation(store(), "Policy", at(kT + 9)));  // no such id
  // A trailing space also makes a different id, so this writes nothing either.
  ASSERT_TRUE(acknowledge_attestation(store(), "policy ", at(kT + 9)));
  ASSERT_TRUE(acknowledge_attestation(store(), kTricky, at(kT)));
  // Only the two current ids have rows, sorted with 'policy' first. Its time is kT + 5 from the
  // second confirmation.
  EXPECT_EQ(rows("attestation_acks"), "policy=1700000005;" + kTricky + "=1700000000");

  // Listed exactly 86400 s after the kT + 5 confirmation, policy is still not due; one second
  // later it is due.
  views = list_attestations(store(), at(kT + 5 + 86400)).value();
  EXPECT_EQ(views[0].acknowledged_at, "2023-11-14T22:13:25Z");
  EXPECT_FALSE(views[0].due);
  EXPECT_TRUE(list_attestations(store(), at(kT + 5 + 86401)).value()[0].due);
  EXPECT_FALSE(views[1].due);  // cadence 0: once is enough

  // Turning assurance off hides the rows; they count again when it returns.
  set_assurance(false);
  EXPECT_TRUE(list_attestations(store(), at(kT)).value().empty());
  set_assurance(true);
  EXPECT_TRUE(list_attestations(store(), at(kT)).value()[0].acknowledged);
}

TEST_F(OrgAnswers, ReceiptsKeepTheFirstReadAndGainTheAcknowledgement) {
  set_assurance(true);
  ASSERT_TRUE(mark_comm_read(store(), "info", at(kT)));
  ASSERT_TRUE(mark_comm_read(store(), "info", at(kT + 10)));  // first read time stays
  ASSERT_TRUE(mark_comm_read(store(), "ack", at(kT + 1)));
  auto views = list_comms(store()).value();
  // 'info' has been read and needs no acknowledgement, so no action is needed.
  EXPECT_FALSE(views[0].action_needed);
  EXPECT_TRUE(views[1].read);
  EXPECT_TRUE(views[1].action_needed);  // read, but not yet acknowledged

  ASSERT_TRUE(acknowledge_comm(store(), "ack", at(kT + 20)));
  ASSERT_TRUE(mark_comm_read(store(), "ack", at(kT + 30)));     // changes nothing
  ASSERT_TRUE(acknowledge_comm(store(), "info", at(kT + 40)));  // allowed without requires_ack
  ASSERT_TRUE(acknowledge_comm(store(), "gone", at(kT + 40)));
  // 'info' keeps its first read at kT and gains acknowledged=1 even without requires_ack. 'ack'
  // keeps its read at kT + 1. 'gone' wrote no row.
  EXPECT_EQ(rows("comms_receipts"), "ack=1700000001/1;info=1700000000/1");
  views = list_comms(store()).value();
  EXPECT_EQ(views[1].read_at, "2023-11-14T22:13:21Z");
  EXPECT_TRUE(views[1].acknowledged);
  EXPECT_FALSE(views[1].action_needed);
}

TEST_F(OrgAnswers, AcknowledgingAnUnreadNoticeMarksItRead) {
  set_assurance(true);
  // There is no earlier read, so the single call writes both read_at and acknowledged from the
  // same clock.
  ASSERT_TRUE(acknowledge_comm(store(), "ack", at(kT)));
  EXPECT_EQ(rows("comms_receipts"), "ack=1700000000/1");
  const auto views = list_comms(store()).value();
  EXPECT_EQ(views[1], (CommsView{"ack", "Ack", "Confirm me", true, true, "2023-11-14T22:13:20Z",
                                 true, false}));
  EXPECT_EQ(views[0].read_at, std::nullopt);
}

TEST_F(OrgAnswers, PrivacySummaryFromTheStore) {
  EXPECT_EQ(read_privacy_summary(store()).value(), PrivacySummary{});
  ASSERT_TRUE(store().meta_set("managed_org_name", ""));
  set_assurance(true);
  auto summary = read_privacy_summary(store()).value();
  // An empty stored org name is reported as no name.
  EXPECT_EQ(summary.org_name, std::nullopt);
  EXPECT_TRUE(summary.assurance_enabled);
  EXPECT_EQ(summary.shared_signals.size(), 5u);
  EXPECT_EQ(summary.attestations, 2u);
  ASSERT_TRUE(store().meta_set("managed_org_name", "Acme"));
  // A config that cannot be parsed reads as not stored: assurance shows disabled and no notices
  // are counted, while the org name still comes through.
  ASSERT_TRUE(store().meta_set("assurance_config", "{"));  // unreadable: not stored
  summary = read_privacy_summary(store()).value();
  EXPECT_EQ(summary.org_name, "Acme");
  EXPECT_FALSE(summary.assurance_enabled);
  EXPECT_EQ(summary.comms, 0u);
}

}  // namespace
}  // namespace tandrel::managed
