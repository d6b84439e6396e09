/*
 * Tests the three JSON readers, read_envelope, read_config and read_provisioning, by feeding each
 * one literal texts and checking either the decoded fields or the start of the error message. Each
 * refusal table pairs an input with the prefix its message must begin with, so anything after that
 * prefix may vary. The passing cases show that unknown keys are skipped, that absent optional
 * fields take their defaults, and that surrounding whitespace is accepted. The refusals show that
 * missing, mistyped and trailing input is rejected, as is a repeated known field. A repeated
 * unknown key is still accepted.
 */
#include "managed/config_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tandrel::managed {
namespace {

// One input the reader must reject; only the start of its message is compared.
struct Refusal {
  const char* text;
  const char* error_start;  // the reader's message starts with this
};

TEST(ConfigReader, EnvelopeReadsFieldsDefaultsAndSkipsUnknownKeys) {
  // The unknown key pubkey appears twice, with values of different shapes, and is skipped both
  // times, so duplicates are refused only for known fields.
  auto e = read_envelope(
      " \n{\"pubkey\":[1,{\"x\":null}],\"payload\":\"a\\u0000\\\"b\",\"signature\":\"c\","
      "\"pubkey\":1}\t\r\n");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->payload, std::string("a\0\"b", 4));
  EXPECT_EQ(e->signature, "c");
  // algorithm was absent from the text, so it takes its default.
  EXPECT_EQ(e->algorithm, "ed25519");
  // A given algorithm is kept byte for byte, with its case and trailing space; the reader does not
  // normalise it.
  EXPECT_EQ(read_envelope(R"({"payload":"","signature":"","algorithm":"ED25519 "})")->algorithm,
            "ED25519 ");
}

TEST(ConfigReader, EnvelopeRefusals) {
  // An explicit null for the optional algorithm is a type error, not the default. The empty text
  // fails as end of input rather than as a missing field.
  const Refusal cases[] = {
      {R"({"signature":"s"})", "missing field `payload`"},
      {R"({"payload":"p"})", "missing field `signature`"},
      {R"({})", "missing field `payload`"},
      {R"({"payload":"p","signature":"s","algorithm":null})", "invalid type: null"},
      {R"({"payload":"p","payload":"q","signature":"s"})", "duplicate field `payload`"},
      {R"({"payload":1,"signature":"s"})", "invalid type: integer `1`"},
      {R"({"payload":"p","signature":"s"} {})", "trailing characters"},
      {R"(["p","s"])", "invalid type: sequence"},
      {"", "EOF while parsing"},
  };
  // ASSERT_FALSE ends the whole test at the first case that parses, so the later cases are not run
  // after it.
  for (const auto& c : cases) {
    auto e = read_envelope(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_TRUE(e.error().message.starts_with(c.error_start))
        << c.text << " -> " << e.error().message;
  }
}

// Config{} is the value that all defaults produce, so the minimal document, an empty policy object
// and explicit nulls must all equal it.
TEST(ConfigReader, ConfigReadsEveryFieldWithDefaults) {
  auto minimal = read_config(R"({"version":0})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(*minimal, Config{});
  EXPECT_EQ(*read_config(R"({"version":0,"policy":{}})"), *minimal);
  // null counts as absent for assurance and org_name, unlike policy and profiles, whose null is
  // refused in ConfigRefusals.
  EXPECT_EQ(*read_config(R"({"version":0,"assurance":null,"org_name":null})"), *minimal);

  // 4294967295 is the largest u32, the top of the accepted range. The unknown keys new_flag, later
  // and future_section are skipped at every level.
  auto full = read_config(R"({
    "version": 4294967295, "org_id": "o1", "org_name": "Acme", "signed_at": "t", "signature": "x",
    "policy": {"allow_personal_overrides": false, "allow_additional_profiles": true,
               "auto_switch_enabled": true, "switch_confirmation": false, "new_flag": 1},
    "profiles": {"work": {"theme": {"appearance": "dark"}}, "Personal": {}, "personal": {}},
    "assurance": {"enabled": true, "attestations": [{"id": "a", "text": "t"}],
                  "comms": [{"id": "c", "title": "T", "body": "B"}], "later": {}},
    "future_section": {"anything": [1, 2]}
  })");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->version, 4294967295u);
  EXPECT_EQ(full->org_id, "o1");
  EXPECT_EQ(full->org_name, "Acme");
  EXPECT_EQ(full->signed_at, "t");
  EXPECT_EQ(full->signature, "x");
  EXPECT_EQ(full->policy, (Policy{false, true, true, false}));
  // Profiles iterate in byte order of their keys: "P" (0x50) sorts before "p" (0x70) and "w". Keys
  // that differ only in case stay separate entries.
  std::vector<std::string> keys;
  for (const auto& [k, v] : full->profiles) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Personal", "personal", "work"}));
  ASSERT_TRUE(full->profiles.at("work").theme);
  EXPECT_EQ(full->profiles.at("work").theme->appearance, Appearance::Dark);
  ASSERT_TRUE(full->assurance);
  EXPECT_TRUE(full->assurance->enabled);
  // An attestation without cadence_days gets 0, and a comms message without a fourth member gets
  // false.
  EXPECT_EQ(full->assurance->attestations, (std::vector<AttestationDef>{{"a", "t", 0}}));
  EXPECT_EQ(full->assurance->comms, (std::vector<CommsMessage>{{"c", "T", "B", false}}));

  // An empty assurance object is present but default, so assurance holds AssuranceConfig{} rather
  // than being empty.
  auto empty_assurance = read_config(R"({"version":1,"assurance":{}})");
  ASSERT_TRUE(empty_assurance);
  EXPECT_EQ(empty_assurance->assurance, AssuranceConfig{});
}

// With one profile key given twice, the later value replaces the earlier one whole, so its theme
// is gone. The earlier value is still read and type-checked, so a bad first copy fails the
// document.
TEST(ConfigReader, RepeatedProfileKeyTakesTheLaterValueButChecksBoth) {
  auto c = read_config(
      R"({"version":1,"profiles":{"work":{"theme":{"appearance":"dark"}},"work":{"auto_launch":["a"]}}})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_FALSE(c->profiles.at("work").theme);
  EXPECT_EQ(c->profiles.at("work").auto_launch, std::vector<std::string>{"a"});

  auto bad_first = read_config(R"({"version":1,"profiles":{"work":{"theme":1},"work":{}}})");
  ASSERT_FALSE(bad_first);
}

TEST(ConfigReader, ConfigRefusals) {
  // The cases -1 and 4294967296 sit just outside u32. 1.0 and 1e2 are refused as floats even
  // though they are integral, and 1e2 is reported in its normalised form 100.0. The "dark" case
  // fails because theme must be an object.
  const Refusal cases[] = {
      {R"({})", "missing field `version`"},
      {R"({"org_name":"x"})", "missing field `version`"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"version":1e2})", "invalid type: floating point `100.0`, expected u32"},
      {R"({"version":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"version":1,"version":1})", "duplicate field `version`"},
      {R"({"version":1,"policy":null})", "invalid type: null"},
      {R"({"version":1,"policy":{"switch_confirmation":null}})", "invalid type: null"},
      {R"({"version":1,"profiles":null})", "invalid type: null"},
      {R"({"version":1,"profiles":{"kiosk":{"theme":"dark"}}})", "invalid type"},
      {R"({"version":1,"assurance":{"attestations":[{"id":"a"}]}})", "missing field `text`"},
      {R"({"version":1,"assurance":{"attestations":[["a","t"]]}})", "invalid type: sequence"},
      {R"({"version":1,"assurance":{"comms":[{"id":"c","title":"t"}]}})", "missing field `body`"},
      {R"({"version":1,"assurance":{"attestations":[{"id":"a","text":"t","cadence_days":-5}]}})",
       "invalid value: integer `-5`, expected u32"},
      {R"({"version":1}x)", "trailing characters"},
      {R"([1])", "invalid type: sequence"},
  };
  for (const auto& c : cases) {
    auto r = read_config(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error_start))
        << c.text << " -> " << r.error().message;
  }
  // Type errors met on the way come before missing fields.
  EXPECT_TRUE(read_config(R"({"org_name":5})").error().message.starts_with("invalid type"));
}

TEST(ConfigReader, Provisioning) {
  // portal_url keeps its surrounding spaces and the unknown comment key is skipped. Only
  // portal_url and org_id are required, and both must be strings.
  auto p = read_provisioning(R"( {"comment":"x","portal_url":" https://p ","org_id":"o"} )");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(*p, (Provisioning{" https://p ", "o"}));

  const Refusal cases[] = {
      {R"({})", "missing field `portal_url`"},
      {R"({"portal_url":"u"})", "missing field `org_id`"},
      {R"({"portal_url":"u","org_id":null})", "invalid type: null"},
      {R"({"portal_url":"u","org_id":7})", "invalid type: integer `7`"},
      {R"({"portal_url":"u","portal_url":"v","org_id":"o"})", "duplicate field `portal_url`"},
      {"", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto r = read_provisioning(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().message.starts_with(c.error_start))
        << c.text << " -> " << r.error().message;
  }
}

}  // namespace
}  // namespace tandrel::managed
