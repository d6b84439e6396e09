// The attestation and notice views and the privacy summary, over stored
// definitions and device records, with an injected time.

#include <gtest/gtest.h>

#include "managed/attestations.hpp"
#include "managed/comms.hpp"
#include "managed/org_items.hpp"
#include "managed/privacy_summary.hpp"

namespace tandrel::managed {
namespace {

constexpr std::int64_t kT = 1700000000;  // 2023-11-14T22:13:20Z

// Each definition is joined to the first confirmation with exactly the same id, so case and
// leading spaces matter. Definitions that share an id each get their own view. A confirmation
// whose time lies outside the text range still counts as acknowledged, only with no text. With now
// set to one day and one second after kT, the 30-day "policy" is not due while the 1-day one is.
// The unconfirmed definitions here are due, even the one with cadence 0.
TEST(AttestationViews, JoinDefinitionsWithConfirmations) {
  const std::vector<AttestationDef> defs = {
      {"policy", "I read the policy", 30}, {"never", "Never confirmed", 0},
      {"Policy", "Other case", 30},        {"policy", "Same id again", 1},
      {"old", "Far in the past", 7},
  };
  const std::vector<store::AttestationAck> acks = {
      {"gone", kT},    // an id no longer defined
      {"policy", kT},  // first match wins
      {"policy", kT - 1000000},
      {" policy", kT},        // no trimming
      {"old", -62167219201},  // outside the text range
  };
  const auto views = attestation_views(defs, acks, kT + 86401);
  const std::vector<AttestationView> expected = {
      {"policy", "I read the policy", 30, true, "2023-11-14T22:13:20Z", false},
      {"never", "Never confirmed", 0, false, std::nullopt, true},
      {"Policy", "Other case", 30, false, std::nullopt, true},
      {"policy", "Same id again", 1, true, "2023-11-14T22:13:20Z", true},
      {"old", "Far in the past", 7, true, std::nullopt, true},
  };
  EXPECT_EQ(views, expected);
  // Fields are written in this fixed order, and an absent confirmation time becomes a JSON null.
  EXPECT_EQ(write_attestation_views({views[0], views[1]}),
            R"([{"id":"policy","text":"I read the policy","cadence_days":30,"acknowledged":true,)"
            R"("acknowledged_at":"2023-11-14T22:13:20Z","due":false},)"
            R"({"id":"never","text":"Never confirmed","cadence_days":0,"acknowledged":false,)"
            R"("acknowledged_at":null,"due":true}])");
  EXPECT_EQ(write_attestation_views({}), "[]");
}

// Receipts match notice ids exactly, and the first receipt for an id decides, so done-ack reads as
// acknowledged at kT+1. A notice needs action while unread, or once read if it requires an
// acknowledgement that has not come. Reading an information notice, or acknowledging any notice,
// clears it. A receipt time one second past the end of 9999 leaves read_at null while read stays
// true.
TEST(CommsViews, ReadAcknowledgedAndActionNeeded) {
  const std::vector<CommsMessage> notices = {
      {"unread-info", "T1", "B1", false}, {"unread-ack", "T2", "B2", true},
      {"read-info", "T3", "B3", false},   {"read-ack", "T4", "B4", true},
      {"done-ack", "T5", "B5", true},     {"acked-info", "T6", "B6", false},
  };
  const std::vector<store::CommsReceipt> receipts = {
      {"read-info", kT, false},           {"read-ack", kT, false},
      {"done-ack", kT + 1, true},         {"done-ack", kT, false},
      {"acked-info", 253402300800, true}, {"UNREAD-INFO", kT, true},
  };
  const std::vector<CommsView> expected = {
      {"unread-info", "T1", "B1", false, false, std::nullopt, false, true},
      {"unread-ack", "T2", "B2", true, false, std::nullopt, false, true},
      {"read-info", "T3", "B3", false, true, "2023-11-14T22:13:20Z", false, false},
      {"read-ack", "T4", "B4", true, true, "2023-11-14T22:13:20Z", false, true},
      {"done-ack", "T5", "B5", true, true, "2023-11-14T22:13:21Z", true, false},
      {"acked-info", "T6", "B6", false, true, std::nullopt, true, false},
  };
  const auto views = comms_views(notices, receipts);
  EXPECT_EQ(views, expected);
  EXPECT_EQ(write_comms_views({views[3]}),
            R"([{"id":"read-ack","title":"T4","body":"B4","requires_ack":true,"read":true,)"
            R"("read_at":"2023-11-14T22:13:20Z","acknowledged":false,"action_needed":true}])");
}

// Builds a config whose two attestations share the id "a" and whose one notice requires
// acknowledgement; the signal allow list comes from the argument.
AssuranceConfig assurance(bool enabled, std::vector<std::string> signals = {}) {
  AssuranceConfig c;
  c.enabled = enabled;
  c.posture_signals = std::move(signals);
  c.attestations = {{"a", "A", 1}, {"a", "A again", 2}};
  c.comms = {{"n", "N", "body", true}};
  return c;
}

// A missing or disabled config yields no items. Lookups by id are exact, case-sensitive and
// untrimmed, and with a duplicated id they return the first entry.
TEST(OrgItems, CountOnlyWhileStoredAndEnabled) {
  EXPECT_FALSE(current_items(std::nullopt).enabled);
  const auto off = current_items(assurance(false));
  EXPECT_TRUE(off.attestations.empty() && off.comms.empty());
  const auto on = current_items(assurance(true));
  ASSERT_EQ(on.attestations.size(), 2u);
  EXPECT_EQ(find_attestation(on, "a"), &on.attestations[0]);
  EXPECT_EQ(find_attestation(on, "A"), nullptr);
  EXPECT_EQ(find_comm(on, "n "), nullptr);
  EXPECT_EQ(find_comm(off, "n"), nullptr);
}

// An empty allow list shares every signal of the registry. Otherwise only exact key matches count,
// labels keep registry order rather than list order, and a key named twice appears once.
TEST(PrivacySummary, SharedSignalsFollowTheAllowList) {
  const auto registry = build_signal_registry({});
  const auto labels = [&](std::vector<std::string> allow) {
    return privacy_summary("Org", assurance(true, std::move(allow)), registry).shared_signals;
  };
  using L = std::vector<std::string>;
  EXPECT_EQ(labels({}),
            (L{"Disk encryption", "Firewall", "Antivirus", "OS updates", "Screen auto-lock"}));
  EXPECT_EQ(labels({"os_patch_current", "disk_encryption_on", "os_patch_current"}),
            (L{"Disk encryption", "OS updates"}));
  EXPECT_EQ(labels({"nothing", "Firewall_enabled"}), L{});

  const auto on = privacy_summary("Org", assurance(true), registry);
  EXPECT_EQ(
      write_privacy_summary(on),
      R"({"assurance_enabled":true,"org_name":"Org","shared_signals":["Disk encryption",)"
      R"("Firewall","Antivirus","OS updates","Screen auto-lock"],"attestations":2,"comms":1})");
  // An empty organisation name is written as null, and a disabled config reports no signals and
  // zero counts.
  EXPECT_EQ(
      write_privacy_summary(privacy_summary("", assurance(false), registry)),
      R"({"assurance_enabled":false,"org_name":null,"shared_signals":[],"attestations":0,"comms":0})");
  // With neither name nor config the summary equals the default, yet a name alone is still kept.
  EXPECT_EQ(privacy_summary(std::nullopt, std::nullopt, registry), PrivacySummary{});
  EXPECT_EQ(privacy_summary("Org", std::nullopt, registry).org_name, "Org");
}

}  // namespace
}  // namespace tandrel::managed
