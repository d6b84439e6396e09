/*
 * Tests verify_text_with_key, which checks a signed config envelope against an organisation key
 * and then reads its payload as a config. It also tests decodes_as_edwards_point and the built-in
 * key from org_verify_key. Envelopes come from the fake portal's PortalAnswer::envelope, where a
 * SignMode picks either a good signature or one specific fault. verify_error reduces each result
 * to "verified" or to the detail after the "invalid configuration: " prefix. The tables check one
 * message per fault, and one test pins the order of the checks: algorithm, key, Base64, length,
 * signature, then the document.
 */
#include "managed/config_signature.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "managed/edwards_point.hpp"
#include "managed/org_verify_key.hpp"
#include "support/fake_portal.hpp"
#include "support/org_keys.hpp"

namespace tandrel::managed {
namespace {

using test::PortalAnswer;
using test::SignMode;

constexpr const char* kDoc = R"({"version":3,"org_name":"Acme"})";
constexpr const char* kPrefix = "invalid configuration: ";

// Besides returning the detail, this checks that every failure has kind InvalidConfig and carries
// kPrefix. Cases can therefore compare only the step-specific text.
std::string verify_error(std::string_view envelope, const VerifyKey& key = test::kOrgPublicKey) {
  auto r = verify_text_with_key(envelope, key);
  if (r) return "verified";
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidConfig);
  std::string m = r.error().message();
  EXPECT_TRUE(m.starts_with(kPrefix)) << m;
  return m.substr(std::string_view(kPrefix).size());
}

// Builds the envelope by plain concatenation with no escaping. The payload must already be
// JSON-escaped, which is why escaped_doc exists, and extra must start with a comma if it adds
// fields.
std::string envelope_with(std::string_view payload, std::string_view signature,
                          std::string_view extra = "") {
  return "{\"payload\":\"" + std::string(payload) + "\",\"signature\":\"" + std::string(signature) +
         "\"" + std::string(extra) + "}";
}

// The same document, wrapped three ways with algorithm absent, "ED25519" or "Ed25519", verifies
// each time, so the algorithm name is matched without regard to case.
TEST(ConfigSignature, GoodEnvelopeVerifiesWhateverItsEscapesAndAlgorithmCase) {
  for (const auto& envelope :
       {PortalAnswer::envelope(kDoc), PortalAnswer::envelope(kDoc, SignMode::Good, "ED25519"),
        PortalAnswer::envelope(kDoc, SignMode::Good, "Ed25519", true)}) {
    auto config = verify_text_with_key(envelope, test::kOrgPublicKey);
    ASSERT_TRUE(config) << envelope << ": " << config.error().message();
    EXPECT_EQ(config->version, 3u);
    EXPECT_EQ(config->org_name, "Acme");
  }
  // Non-ASCII and NUL bytes are signed as decoded UTF-8.
  const std::string doc = std::string("{\"version\":1,\"org_name\":\"Zoë ✓ \xF0\x9F\x98\x80\"}");
  EXPECT_EQ(verify_error(PortalAnswer::envelope(doc, SignMode::Good, std::nullopt, true)),
            "verified");
}

TEST(ConfigSignature, EveryFaultGivesItsStepsText) {
  // A real signature of kDoc, reused below to build envelopes whose Base64 is damaged in one
  // controlled way.
  const std::string good_sig = test::sign_base64(kDoc, test::kOrgSeed);
  const std::string escaped_doc = R"({\"version\":3,\"org_name\":\"Acme\"})";
  struct Case {
    std::string envelope;
    std::string error;  // whole detail, or its start when it ends in "…"
  };
  // Case notes: "ed25519 " fails as unsupported, so the name is not trimmed. A leading space
  // before good_sig breaks Base64. A payload with its keys reordered still verifies, because its
  // own bytes were signed.
  const Case cases[] = {
      {R"({"signature":"x"})", "not a config envelope: missing field `payload`…"},
      {R"({"payload":"x","signature":"y","algorithm":null})",
       "not a config envelope: invalid type: null…"},
      {PortalAnswer::envelope(kDoc) + " {}", "not a config envelope: trailing characters…"},
      {PortalAnswer::envelope(kDoc, SignMode::Good, "ed25519 "),
       "unsupported signature algorithm: ed25519 "},
      {PortalAnswer::envelope(kDoc, SignMode::Good, "rsa"), "unsupported signature algorithm: rsa"},
      {PortalAnswer::envelope(kDoc, SignMode::NoPadding), "signature is not valid base64: …"},
      {PortalAnswer::envelope(kDoc, SignMode::UrlSafe), "signature is not valid base64: …"},
      {envelope_with(escaped_doc, " " + good_sig), "signature is not valid base64: …"},
      {envelope_with(escaped_doc, good_sig.substr(0, 86) + "B="),
       "signature is not valid base64: …"},
      {PortalAnswer::envelope(kDoc, SignMode::Empty),
       "malformed signature: expected 64 bytes, got 0"},
      {PortalAnswer::envelope(kDoc, SignMode::Short),
       "malformed signature: expected 64 bytes, got 63"},
      {PortalAnswer::envelope(kDoc, SignMode::Long),
       "malformed signature: expected 64 bytes, got 65"},
      {PortalAnswer::envelope(kDoc, SignMode::WrongKey), "config signature verification failed"},
      {PortalAnswer::envelope(kDoc, SignMode::Tampered), "config signature verification failed"},
      {PortalAnswer::envelope(kDoc, SignMode::SmallOrderR), "config signature verification failed"},
      {PortalAnswer::envelope(kDoc, SignMode::SPlusL), "config signature verification failed"},
      {PortalAnswer::envelope(R"({"org_name":"Acme","version":3})"), "verified"},
      {PortalAnswer::envelope("not json"), "signed payload is not a valid config: expected ident…"},
      {PortalAnswer::envelope(R"({"org_name":"x"})"),
       "signed payload is not a valid config: missing field `version`…"},
      {PortalAnswer::envelope(R"({"version":-1})"),
       "signed payload is not a valid config: invalid value: integer `-1`, expected u32…"},
      {PortalAnswer::envelope(R"({"version":1,"profiles":{"other":{"theme":7}}})"),
       "signed payload is not a valid config: invalid type…"},
  };
  for (const auto& c : cases) {
    const std::string got = verify_error(c.envelope);
    // "…" is three bytes in UTF-8, so size() - 3 strips exactly the marker and leaves the prefix
    // to compare.
    if (c.error.ends_with("…")) {
      EXPECT_TRUE(got.starts_with(c.error.substr(0, c.error.size() - 3)))
          << c.envelope << " -> " << got;
    } else {
      EXPECT_EQ(got, c.error) << c.envelope;
    }
  }
}

TEST(ConfigSignature, ChecksRunInOrder) {
  // A bad algorithm is reported before a bad key, a bad key before bad
  // Base64, Base64 before the length, the signature before the document.
  VerifyKey not_a_point{};
  // First byte 2 encodes y = 2, which has no x on the curve, so the key fails to decode. Each call
  // below removes the earliest remaining fault, so the next check shows.
  not_a_point[0] = 2;
  const std::string bad_everything = R"({"payload":"nope","signature":"!","algorithm":"x"})";
  EXPECT_EQ(verify_error(bad_everything, not_a_point), "unsupported signature algorithm: x");
  EXPECT_TRUE(verify_error(R"({"payload":"nope","signature":"!"})", not_a_point)
                  .starts_with("invalid public key: "));
  EXPECT_TRUE(verify_error(R"({"payload":"nope","signature":"!"})")
                  .starts_with("signature is not valid base64"));
  // "AAAA" decodes to 3 bytes: it is valid Base64 but not 64 bytes long.
  EXPECT_TRUE(
      verify_error(R"({"payload":"nope","signature":"AAAA"})").starts_with("malformed signature"));
  // With the signature wrong, the payload "nope" is never read as a document.
  EXPECT_EQ(verify_error(PortalAnswer::envelope("nope", SignMode::WrongKey)),
            "config signature verification failed");
}

TEST(ConfigSignature, KeyDecodingOnlyRefusesBytesOffTheCurve) {
  VerifyKey two{};
  two[0] = 2;
  VerifyKey identity{};
  // 1 followed by zeros encodes y = 1, the neutral point. It decodes even though it has small
  // order.
  identity[0] = 1;
  EXPECT_FALSE(decodes_as_edwards_point(two));
  EXPECT_TRUE(decodes_as_edwards_point(identity));
  EXPECT_TRUE(decodes_as_edwards_point(test::kOrgPublicKey));
  EXPECT_TRUE(decodes_as_edwards_point(test::kOtherPublicKey));

  // The identity decodes, so a small-order key fails at the signature check.
  EXPECT_EQ(verify_error(PortalAnswer::envelope(kDoc), identity),
            "config signature verification failed");
  EXPECT_TRUE(verify_error(PortalAnswer::envelope(kDoc), two).starts_with("invalid public key: "));

  // Every real public key decodes; every point libsodium accepts decodes.
  ASSERT_GE(sodium_init(), 0);
  // Counts the random 32-byte strings that decode. With about half decoding, 200 draws should land
  // near 100, and the 60 to 140 band leaves room for chance.
  int decoded = 0;
  for (int i = 0; i < 200; ++i) {
    VerifyKey pk{};
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk.data(), sk);
    EXPECT_TRUE(decodes_as_edwards_point(pk));
    VerifyKey random{};
    randombytes_buf(random.data(), random.size());
    if (crypto_core_ed25519_is_valid_point(random.data())) {
      EXPECT_TRUE(decodes_as_edwards_point(random));
    }
    decoded += decodes_as_edwards_point(random) ? 1 : 0;
  }
  // About half of all y values have an x.
  EXPECT_GT(decoded, 60);
  EXPECT_LT(decoded, 140);
}

// The compiled-in key must decode and also pass libsodium's stricter check, which also refuses
// small-order points. A build without a key skips instead of failing.
TEST(ConfigSignature, BuiltInKeyIsAUsableKey) {
  const auto key = org_verify_key();
  if (!key) GTEST_SKIP() << "configured without TANDREL_ORG_VERIFY_KEY";
  ASSERT_GE(sodium_init(), 0);
  EXPECT_TRUE(decodes_as_edwards_point(*key));
  EXPECT_EQ(crypto_core_ed25519_is_valid_point(key->data()), 1) << "small order or off the curve";
}

// Without a built-in key, verify_raw reports an invalid public key. With a key other than the test
// organisation's, the fake portal's signatures cannot verify, so the test skips.
TEST(ConfigSignature, VerifyRawUsesTheBuiltInKey) {
  const auto key = org_verify_key();
  const std::string envelope = PortalAnswer::envelope(kDoc);
  auto r = verify_raw(envelope);
  if (!key) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("invalid configuration: invalid public key: "));
    return;
  }
  if (*key != test::kOrgPublicKey) GTEST_SKIP() << "built with another organisation key";
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->org_name, "Acme");
  EXPECT_FALSE(verify_raw(PortalAnswer::envelope(kDoc, SignMode::WrongKey)));
}

}  // namespace
}  // namespace tandrel::managed
