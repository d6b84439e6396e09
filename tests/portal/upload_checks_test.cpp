// What the portal accepts from devices: check-ins by form, evidence only
// when its signature verifies over the exact payload text; and what an
// administrator then reads, with device-sent text unable to drive the
// terminal.

#include "portal/service/upload_checks.hpp"

#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "json/json.hpp"
#include "portal/admin/admin_reports.hpp"
#include "support/org_keys.hpp"

namespace tandrel::portal {
namespace {

// A well-formed report for org "acme" and enrolment "td_1"; the first test expects the kept
// payload to equal this text byte for byte.
const std::string kReport =
    R"({"enrolment_id":"td_1","org_id":"acme","agent_version":"0.1.0","sent_at":"2026-12-17T01:00:00Z",)"
    R"("posture":[{"name":"firewall_enabled","status":"ok","read_at":"t"}],"attestations":[],)"
    R"("comms_receipts":[],"offboarding":null})";

// The four envelope members as raw strings, so each case can spoil just one of them; pubkey and
// signature start empty until signed_parts fills them.
struct Parts {
  std::string algorithm = "ed25519";
  std::string pubkey;
  std::string payload = kReport;
  std::string signature;
};

// Each member goes through json::quoted, so the payload travels as a JSON string holding the
// report text, not as a nested object.
std::string envelope(const Parts& p) {
  return R"({"algorithm":)" + json::quoted(p.algorithm) + R"(,"pubkey":)" + json::quoted(p.pubkey) +
         R"(,"payload":)" + json::quoted(p.payload) + R"(,"signature":)" +
         json::quoted(p.signature) + "}";
}

// The key comes from test::kOtherSeed, so every call yields the same pubkey; the signature covers
// exactly `payload`, which may be a non-report to reach the later shape checks.
Parts signed_parts(const std::string& payload = kReport) {
  auto key = crypto::Ed25519KeyPair::from_seed(test::kOtherSeed);
  EXPECT_TRUE(key);
  Parts p;
  p.pubkey = crypto::base64_encode(key->public_key());
  p.payload = payload;
  p.signature = crypto::base64_encode(key->sign(payload));
  return p;
}

TEST(UploadChecks, KeepsOnlyEvidenceWhoseSignatureCoversThePayload) {
  const Parts good = signed_parts();
  auto kept = verify_evidence(envelope(good));
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(kept->payload, kReport);
  EXPECT_EQ(kept->org_id, "acme");
  EXPECT_EQ(kept->enrolment_id, "td_1");
  EXPECT_EQ(kept->pubkey, good.pubkey);

  struct Case {
    std::string body;
    std::string why;
  };
  Parts tampered = good;
  // Swapped after signing and of equal length, so the envelope stays well formed and only the
  // signature check can refuse it.
  tampered.payload.replace(tampered.payload.find("td_1"), 4, "td_2");
  Parts respaced = good;  // the same report, re-formatted: other bytes
  // A space after the opening brace leaves the JSON value unchanged but changes the signed bytes.
  respaced.payload.insert(1, " ");
  Parts other_key = good;
  // A real 32-byte key, just not the one that signed.
  other_key.pubkey = crypto::base64_encode(test::kOrgPublicKey);
  Parts algorithm = good;
  // The algorithm name is compared case-sensitively.
  algorithm.algorithm = "ED25519";
  Parts short_key = good;
  // Dropping the last Base64 character leaves text that no longer decodes to 32 bytes.
  short_key.pubkey.pop_back();
  Parts unpadded = good;
  // A 64-byte signature encodes to 88 characters, 21 full groups plus one byte padded with "==";
  // keeping 86 drops exactly that padding.
  unpadded.signature = unpadded.signature.substr(0, 86);
  // Signed correctly, so the refusal can only come from what the payload holds.
  Parts not_a_report = signed_parts("[1,2]");
  Parts no_org = signed_parts(R"({"enrolment_id":"td_1"})");
  const std::vector<Case> cases = {
      {envelope(tampered), "evidence signature does not verify"},
      {envelope(respaced), "evidence signature does not verify"},
      {envelope(other_key), "evidence signature does not verify"},
      {envelope(algorithm), "evidence envelope algorithm is not ed25519"},
      {envelope(short_key), "evidence pubkey is not the Base64 of 32 bytes"},
      {envelope(unpadded), "evidence signature is not the Base64 of 64 bytes"},
      {envelope(not_a_report), "evidence payload is not a JSON object"},
      {envelope(no_org), "evidence report has no string `org_id`"},
      {R"({"algorithm":"ed25519","pubkey":"x","payload":5,"signature":"y"})",
       "evidence envelope has no string `payload`"},
      {"not json", "evidence envelope is not JSON: "},
      {"", "evidence envelope is not JSON: "},
      // A repeated key counts as given last.
      {R"({"algorithm":"ed25519","algorithm":"none"})",
       "evidence envelope algorithm is not ed25519"},
      {envelope(good).insert(envelope(good).size() - 1, R"(,"payload":"{}")"),
       "evidence signature does not verify"},
      {envelope(good).insert(envelope(good).size() - 1, R"(,"payload":[])"),
       "evidence envelope has no string `payload`"},
      // Whatever else a body holds is read through, never kept, and must
      // still be JSON within the nesting bound.
      {R"({"x":[{},{},{}],"y":{"z":[1,"a",null]},"algorithm":"rsa"})",
       "evidence envelope algorithm is not ed25519"},
      {"{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}",
       "evidence envelope is not JSON: recursion limit exceeded"},
      {R"({"x":1e999,"algorithm":"ed25519"})",
       "evidence envelope is not JSON: number out of range"},
      {envelope(good) + " {}", "evidence envelope is not JSON: trailing characters"},
      {"[" + envelope(good) + "]", "evidence envelope is not a JSON object"},
      {"[" + envelope(good), "evidence envelope is not JSON: "},
  };
  // rfind(c.why, 0) == 0 holds when the message starts with `why`, so the parser's own detail may
  // follow the "is not JSON: " prefix.
  for (const auto& c : cases) {
    auto refused = verify_evidence(c.body);
    ASSERT_FALSE(refused) << c.body;
    EXPECT_EQ(refused.error().message().rfind(c.why, 0), 0u)
        << c.body << " -> " << refused.error().message();
  }
}

TEST(UploadChecks, CheckInsNeedTheirFourShortTexts) {
  // An unknown member of any type is accepted and ignored.
  auto ok = read_checkin(
      R"({"enrolment_id":"td_1","org_id":"acme","agent_version":"0.1.0","platform":"macos","extra":[1]})");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->enrolment_id, "td_1");
  EXPECT_EQ(ok->platform, "macos");
  // Refused in turn: no platform, an empty enrolment, a number for a text, a 257-character
  // enrolment, an array, and an unclosed object.
  for (const std::string& body : std::vector<std::string>{
           R"({"enrolment_id":"td_1","org_id":"acme","agent_version":"0.1.0"})",
           R"({"enrolment_id":"","org_id":"acme","agent_version":"0.1.0","platform":"macos"})",
           R"({"enrolment_id":1,"org_id":"acme","agent_version":"0.1.0","platform":"macos"})",
           R"({"enrolment_id":")" + std::string(257, 'a') +
               R"(","org_id":"acme","agent_version":"0.1.0","platform":"macos"})",
           std::string("[]"), std::string("{")}) {
    EXPECT_FALSE(read_checkin(body)) << body;
  }
  // The last of a repeated key counts; other members are skipped.
  auto repeated = read_checkin(
      R"({"platform":"linux","enrolment_id":"td_1","org_id":"acme","agent_version":"0.1.0",)"
      R"("x":{"platform":"nested"},"platform":"macos"})");
  ASSERT_TRUE(repeated) << repeated.error().message();
  EXPECT_EQ(repeated->platform, "macos");
}

TEST(AdminReports, DeviceSentTextCannotDriveTheTerminal) {
  DeviceRow device;
  // Controls in the enrolment, org and platform must come out escaped in the listing.
  device.last = {"td_\x1b[2J\x07", "acme\r", "0.1.0", "macos\n"};
  device.first_at = device.last_at = "2026-12-17T01:00:00Z";
  device.remote = "127.0.0.1";
  device.count = 3;
  const std::string devices = devices_text({device});
  EXPECT_EQ(devices.find('\x1b'), std::string::npos) << devices;
  EXPECT_EQ(devices.find('\r'), std::string::npos);
  EXPECT_NE(devices.find("td_\\u{1b}[2J\\u{7}"), std::string::npos) << devices;
  EXPECT_NE(devices.find("macos\\u{a}"), std::string::npos) << devices;

  EvidenceRow evidence;
  evidence.id = 7;
  evidence.received_at = "2026-12-17T01:00:00Z";
  evidence.remote = "127.0.0.1";
  evidence.pubkey = "key";
  // The payload carries JSON escapes, so the controls appear only once the report is parsed; this
  // checks that the listing escapes the decoded text, not just the raw payload bytes.
  evidence.payload =
      R"({"enrolment_id":"td_1","org_id":"acme","posture":[{"name":"x\u001b]0;owned\u0007","status":"ok","read_at":"t"}],)"
      R"("offboarding":{"at":"t","reason":"bye\u001b[31m","reverted_to_personal":true,"managed_removed":true}})";
  const std::string text = evidence_text({evidence});
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  // The parsed ESC and BEL from the posture name are shown again by their code.
  EXPECT_NE(text.find("posture      x\\u{1b}]0;owned\\u{7}: ok, read t"), std::string::npos)
      << text;
  // The offboarding reason is likewise shown escaped, and reverted_to_personal reads as "yes".
  EXPECT_NE(text.find(R"(reason "bye\u{1b}[31m", reverted to Personal: yes)"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace tandrel::portal
