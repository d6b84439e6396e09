// Evidence reports, their signed envelopes, the upload queue and the
// check-in, against the fake portal on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>

#include "core/log.hpp"
#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "managed/checkin.hpp"
#include "managed/evidence_envelope.hpp"
#include "managed/evidence_upload.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "store/raw_db.hpp"
#include "store/store_file.hpp"
#include "support/fake_portal.hpp"
#include "support/portal_uploads.hpp"

namespace tandrel::managed {
namespace {

using namespace std::chrono_literals;
using test::CheckedEvidence;
using test::PortalAnswer;

constexpr std::int64_t kT = 1700000000;  // 2023-11-14T22:13:20Z

TEST(EvidenceReport, IsCompactInOrderAndLeavesOutWhatIsMissing) {
  const std::vector<AttestationDef> defs = {{"a", "A", 0}, {"b", "B", 0}, {"c", "C", 0}};
  // An ack whose id matches no definition, like "gone", is ignored. A definition with no ack, like
  // "c", is not listed.
  const std::vector<store::AttestationAck> acks = {
      {"gone", kT}, {"b", kT}, {"a", 99999999999999}, {"b", 0}};
  const std::vector<CommsMessage> notices = {{"n1", "T", "B", true}, {"n2", "T", "B", false}};
  // A receipt stays even when its read time cannot be written: n1 appears without read_at. The
  // acknowledged flag comes from the receipt, not the notice, and entries follow the order of the
  // notices.
  const std::vector<store::CommsReceipt> receipts = {{"n2", kT, true},
                                                     {"n1", -99999999999999, false}};

  PostureReport report;
  report.enrolment_id = "td_1";
  report.org_id = "org\"1";
  report.sent_at = "2023-11-14T22:13:20.5Z";
  // Only signals named in the second list reach the report, each only once. A name with no signal
  // adds nothing, and a signal without detail is written without the detail key.
  report.posture = shared_posture(
      {{"firewall_enabled", "Firewall", SignalStatus::Ok, "firewall on", "t"},
       {"antivirus_enabled", "Antivirus", SignalStatus::NotAssessed, std::nullopt, "t"},
       {"os_patch_current", "OS updates", SignalStatus::Warn, "40d since last update", "t"}},
      {"os_patch_current", "antivirus_enabled", "antivirus_enabled", "unknown"});
  // The first confirmation counts; one whose time cannot be written is left out.
  report.attestations = attestation_records(defs, acks);
  report.comms_receipts = comms_receipt_records(notices, receipts);
  // An offboarding record with empty fields is still written in full. The writer adds
  // managed_removed true, although the record holds only three values.
  report.offboarding = OffboardingRecord{"", "", false};

  EXPECT_EQ(
      write_report(report),
      R"({"enrolment_id":"td_1","org_id":"org\"1","agent_version":")" + std::string(kAgentVersion) +
          R"(","sent_at":"2023-11-14T22:13:20.5Z",)"
          R"("posture":[{"name":"antivirus_enabled","status":"not_assessed","read_at":"t"},)"
          R"({"name":"os_patch_current","status":"warn","detail":"40d since last update","read_at":"t"}],)"
          R"("attestations":[{"id":"b","acknowledged":true,"acknowledged_at":"2023-11-14T22:13:20Z"}],)"
          R"("comms_receipts":[{"message_id":"n1","acknowledged":false},)"
          R"({"message_id":"n2","read_at":"2023-11-14T22:13:20Z","acknowledged":true}],)"
          R"("offboarding":{"at":"","reason":"","reverted_to_personal":false,"managed_removed":true}})");
  // Without offboarding, the key stays and is written as null.
  report.offboarding.reset();
  EXPECT_TRUE(write_report(report).ends_with(R"(,"offboarding":null})"));
}

TEST(CheckinPayload, IsWrittenInOrder) {
  EXPECT_EQ(write_checkin({"td_abc", "o\u00e9"}),
            "{\"enrolment_id\":\"td_abc\",\"org_id\":\"o\u00e9\",\"agent_version\":\"" +
                std::string(kAgentVersion) + "\",\"platform\":\"macos\"}");
}

// Fixture over a store file. Evidence goes through a real curl client to the fake portal, with the
// clock fixed at kT and a 5-second timeout.
class Evidence : public store::StoreFile {
 protected:
  void SetUp() override {
    store::StoreFile::SetUp();
    services_.http = &http_;
    services_.clock = [] { return Instant{kT, 0}; };
    services_.timeout = 5s;
  }
  // Stores an enabled assurance config with one attestation, "policy", and one message, "hello".
  // edit may change it before it is saved.
  void enable(std::function<void(AssuranceConfig&)> edit = {}) {
    AssuranceConfig c;
    c.enabled = true;
    c.attestations = {{"policy", "P", 0}};
    c.comms = {{"hello", "T", "B", false}};
    if (edit) edit(c);
    ASSERT_TRUE(store().set_assurance(c));
  }
  // Queues a signed report of the organisation, as an earlier cycle did.
  void queue_old(const std::string& org, int count = 1) {
    for (int i = 0; i < count; ++i) {
      PostureReport report;
      report.enrolment_id = "td_old";
      report.org_id = org;
      report.sent_at = std::to_string(i);
      auto env = sign_evidence(store(), write_report(report));
      ASSERT_TRUE(env);
      ASSERT_TRUE(store().enqueue_evidence(*env, "old"));
    }
  }
  // Names each pending envelope by the org id in its payload, with "?" where none can be read.
  std::vector<std::string> queued_orgs() {
    std::vector<std::string> orgs;
    auto pending = store().pending_evidence(-1);
    EXPECT_TRUE(pending);
    if (!pending) return orgs;
    for (const auto& q : *pending) {
      orgs.push_back(envelope_org_id(q.envelope).value_or("?"));
    }
    return orgs;
  }
  // Fails the test for any upload the fake portal flagged as a problem, and returns the payloads.
  std::vector<std::string> sent_reports() {
    std::vector<std::string> out;
    for (const auto& e : uploads_.evidence()) {
      EXPECT_EQ(e.problem, "") << e.payload;
      out.push_back(e.payload);
    }
    return out;
  }

  // portal_ is declared first so it exists before uploads_, which takes it by reference at
  // construction.
  test::FakePortal portal_;
  test::PortalUploads uploads_{portal_};
  platform::CurlHttpClient http_;
  EvidenceServices services_;
};

// Two signatures of one report share a public key, so the key comes from the stored device seed
// and not from a fresh pair. The seed's Base64 must never appear in the envelope.
TEST_F(Evidence, EnvelopeSignsThePayloadBytesWithTheDevicesOwnKey) {
  const std::string report = "{\"org_id\":\"o\",\"x\":\"\u00e9\\n\"}";
  auto first = sign_evidence(store(), report);
  auto second = sign_evidence(store(), report);
  ASSERT_TRUE(first && second);
  const CheckedEvidence checked = test::check_evidence_envelope(*first);
  EXPECT_EQ(checked.problem, "");
  EXPECT_EQ(checked.payload, report);
  EXPECT_EQ(test::check_evidence_envelope(*second).pubkey, checked.pubkey);
  EXPECT_TRUE(first->starts_with("{\"algorithm\":\"ed25519\",\"pubkey\":\"" + checked.pubkey +
                                 "\",\"payload\":"));

  auto seed = store().device_signing_seed();
  ASSERT_TRUE(seed);
  auto key = crypto::Ed25519KeyPair::from_seed(seed->bytes());
  EXPECT_EQ(checked.pubkey, crypto::base64_encode(key->public_key()));
  EXPECT_EQ(first->find(crypto::base64_encode(seed->bytes())), std::string::npos);
  EXPECT_EQ(envelope_org_id(*first), "o");
  // An array payload has no org_id, so no organisation is found.
  EXPECT_EQ(envelope_org_id("{\"payload\":\"[]\"}"), std::nullopt);
}

// With no assurance stored, and again with a disabled one, the tick and the offboarding push both
// succeed and send nothing. The push answers true, and the queued report is kept.
TEST_F(Evidence, NothingIsBuiltOrSentWhileAssuranceIsOff) {
  queue_old("org-1");
  for (const bool stored : {false, true}) {
    if (stored) {
      AssuranceConfig off;
      ASSERT_TRUE(store().set_assurance(off));
    }
    EXPECT_TRUE(evidence_tick(store(), services_, portal_.url(), "org-1"));
    EXPECT_TRUE(push_offboarding(store(), services_, portal_.url(), "org-1", {}).value());
  }
  EXPECT_TRUE(portal_.requests().empty());
  EXPECT_EQ(queued_orgs(), std::vector<std::string>{"org-1"});
}

// Two queued reports and the new one make three uploads, answered 204, 200 and 503. Both 2xx codes
// count as sent and the third is kept. The failure is logged as deferred, not returned as an
// error.
TEST_F(Evidence, UploadsOldestFirstStopsAtTheFirstFailureAndKeepsTheRest) {
  enable();
  ASSERT_TRUE(store().record_attestation_ack("policy", kT));
  queue_old("org-1", 2);
  uploads_.evidence_statuses({204, 200, 503});
  log::CaptureSink logs;

  // The trailing slash on the base URL does not change the path: every request still targets
  // /api/evidence.
  ASSERT_TRUE(evidence_tick(store(), services_, portal_.url() + "/", "org-1"));
  const auto sent = sent_reports();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[0].find("\"sent_at\":\"0\""), std::string::npos);
  EXPECT_NE(sent[1].find("\"sent_at\":\"1\""), std::string::npos);
  auto device_id = store().enrolment_id().value();
  EXPECT_TRUE(sent[2].starts_with(
      "{\"enrolment_id\":\"" + device_id + "\",\"org_id\":\"org-1\",\"agent_version\":\"" +
      std::string(kAgentVersion) + "\",\"sent_at\":\"2023-11-14T22:13:20Z\",\"posture\":[{"))
      << sent[2];
  EXPECT_NE(sent[2].find(R"("attestations":[{"id":"policy","acknowledged":true,)"
                         R"("acknowledged_at":"2023-11-14T22:13:20Z"}],"comms_receipts":[])"),
            std::string::npos)
      << sent[2];
  for (const auto& r : portal_.requests()) {
    EXPECT_EQ(r.target, "/api/evidence");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
  EXPECT_EQ(queued_orgs(), std::vector<std::string>{"org-1"});
  const auto deferred = logs.with_message("evidence push deferred; keeping queued");
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].fields[0].value,
            "invalid configuration: evidence endpoint returned 503 Service Unavailable");

  // The portal back: the kept one goes with the new one.
  uploads_.evidence_statuses({204});
  ASSERT_TRUE(evidence_tick(store(), services_, portal_.url(), "org-1"));
  // The 3 earlier uploads plus the kept report and a fresh one make 5.
  EXPECT_EQ(uploads_.evidence().size(), 5u);
  EXPECT_TRUE(queued_orgs().empty());
}

// The stored evidence_endpoint is used exactly as given, with its doubled slash and query, in
// place of the base URL passed to evidence_tick.
TEST_F(Evidence, AtMostABatchPerCycleAndNothingForAnotherOrganisation) {
  enable([&](AssuranceConfig& c) {
    c.enrolment_id = "";
    c.evidence_endpoint = portal_.url() + "/custom//in?x=1";
  });
  test::PortalUploads custom(portal_, "/custom//in");
  queue_old("org-A", 3);
  queue_old("org-1", 22);

  ASSERT_TRUE(evidence_tick(store(), services_, "http://127.0.0.1:9/unused", "org-1"));
  // Three of the other organisation dropped unsent, then 17 of ours sent.
  const auto sent = custom.evidence();
  // The 22 old reports plus the new one make 23 for org-1; sending 17 leaves the 6 still queued.
  ASSERT_EQ(sent.size(), 17u);
  for (const auto& e : sent) {
    EXPECT_EQ(e.problem, "");
    EXPECT_NE(e.payload.find("\"org_id\":\"org-1\""), std::string::npos);
  }
  EXPECT_EQ(portal_.requests().front().target, "/custom//in?x=1");
  EXPECT_EQ(queued_orgs(), std::vector<std::string>(6, "org-1"));
  // The override's enrolment id, even an empty one, stands in the report.
  ASSERT_TRUE(evidence_tick(store(), services_, "http://127.0.0.1:9/unused", "org-1"));
  EXPECT_NE(custom.evidence().back().payload.find("{\"enrolment_id\":\"\",\"org_id\":\"org-1\""),
            std::string::npos);
}

// The push answers true only when its own report is accepted.
TEST_F(Evidence, OffboardingTellsWhetherItsOwnRecordWasAccepted) {
  enable();
  ASSERT_TRUE(store().record_attestation_ack("policy", kT));
  const OffboardingRecord record{"2023-11-14T22:13:20Z", "left", true};

  auto pushed = push_offboarding(store(), services_, portal_.url(), "org-1", record);
  ASSERT_TRUE(pushed);
  EXPECT_TRUE(*pushed);
  const auto sent = sent_reports();
  ASSERT_EQ(sent.size(), 1u);
  // The offboarding report lists no attestations, although "policy" was acknowledged.
  EXPECT_TRUE(sent[0].ends_with(
      R"("attestations":[],"comms_receipts":[],"offboarding":{"at":"2023-11-14T22:13:20Z",)"
      R"("reason":"left","reverted_to_personal":true,"managed_removed":true}})"))
      << sent[0];

  // Accepted: only an older envelope; the record itself stays queued.
  queue_old("org-1");
  // The older envelope goes first and gets 204, then the record gets 500. The push answers false
  // and leaves just the record queued.
  uploads_.evidence_statuses({204, 500});
  log::CaptureSink logs;
  EXPECT_FALSE(push_offboarding(store(), services_, portal_.url(), "org-1", record).value());
  EXPECT_EQ(logs.with_message("offboarding push deferred; queued").size(), 1u);
  EXPECT_EQ(queued_orgs().size(), 1u);
}

// A 2xx counts as soon as its status arrives: the 4000-byte body drips over 4 s, yet send returns
// within its 2 s timeout. The doubled trailing slash still reaches /api/checkin.
TEST_F(Evidence, CheckInSendsOnePostAndCountsA2xxWithoutItsBody) {
  PortalAnswer slow = PortalAnswer::raw(200, std::string(4000, 'x'));
  slow.body_drip = 4s;
  portal_.on("POST", "/api/checkin", [&](const test::PortalRequest&) { return slow; });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(checkin::send(&http_, portal_.url() + "//", {"td_1", "org-1"}, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  const auto r = portal_.requests();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].target, "/api/checkin");
  EXPECT_EQ(r[0].header("Content-Type"), "application/json");
  EXPECT_EQ(r[0].body, write_checkin({"td_1", "org-1"}));

  struct Case {
    std::string url;
    PortalAnswer answer;
    std::string error;
  };
  // A 3xx fails like a 5xx. A URL without a scheme fails in the client, so its answer is never
  // used.
  const std::vector<Case> cases = {
      {portal_.url(), PortalAnswer::raw(500), "portal check-in returned 500 Internal Server Error"},
      {portal_.url(), PortalAnswer::raw(302), "portal check-in returned 302 Found"},
      {"portal.example", {}, "check-in failed: "},
  };
  for (const auto& c : cases) {
    // The handler is replaced for each case and captures c by reference, which stays valid while
    // send runs.
    portal_.on("POST", "/api/checkin", [&](const test::PortalRequest&) { return c.answer; });
    auto sent = checkin::send(&http_, c.url, {"td_1", "org-1"}, 2s);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().message().starts_with("invalid configuration: " + c.error))
        << sent.error().message();
  }
  // A null client is reported as an error instead of being used.
  EXPECT_EQ(checkin::send(nullptr, portal_.url(), {}).error().message(),
            "invalid configuration: http client: no HTTP client");
}

}  // namespace
}  // namespace tandrel::managed
