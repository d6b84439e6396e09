// The stored records of managed mode (assurance settings, attestations,
// notices) and of the automation engine.

#include <gtest/gtest.h>

#include <string>

#include "json/codecs.hpp"
#include "json/json.hpp"

namespace tandrel::json {
namespace {

// Pairs an input with the text expected back, which serves both for reads that succeed and for
// refusals. The helpers return either the written form or the error message.
struct Case {
  std::string in;
  std::string out;  // written form after reading, or the error message
};

// Written form of a record with every field absent: `enabled` false, the two nullable strings null
// and the three lists empty, in the writer's fixed key order. Reading "{}" or "[]" must produce
// exactly this text.
constexpr const char* kEmptyAssurance =
    R"({"enabled":false,"enrolment_id":null,"evidence_endpoint":null,)"
    R"("posture_signals":[],"attestations":[],"comms":[]})";

// Reads the text and writes the result straight back, so one string comparison checks both the
// reader's defaults and the writer's key order. On failure it returns the message, which carries
// line and column.
std::string assurance_round_trip(std::string_view text) {
  auto r = read_assurance(text);
  return r ? write_assurance(*r) : r.error().message;
}

// The cases show several rules. Object keys may come in any order. Unknown keys are skipped, even
// the repeated "x". Duplicate list entries and an empty `enrolment_id` are kept as given. A
// missing `cadence_days` is written as 0 and a missing `requires_ack` as false. The positional
// array form fills fields in declaration order and defaults the rest, so "[true]" sets only
// `enabled`. Nested items may also be positional: ["a","t",7] becomes id, text and cadence_days.
TEST(Assurance, ReadsStoredForms) {
  const Case cases[] = {
      {"{}", kEmptyAssurance},
      {kEmptyAssurance, kEmptyAssurance},
      {"[]", kEmptyAssurance},
      {"[true]", R"({"enabled":true,"enrolment_id":null,"evidence_endpoint":null,)"
                 R"("posture_signals":[],"attestations":[],"comms":[]})"},
      {R"({"x":1,"x":2,"comms":[{"body":"b","title":"t","id":"c1","z":null}],)"
       R"("attestations":[{"text":"T","id":"a1"},{"id":"a2","text":"U","cadence_days":4294967295}],)"
       R"("posture_signals":["firewall","firewall"],"evidence_endpoint":"https://e/","enrolment_id":"",)"
       R"("enabled":true})",
       R"({"enabled":true,"enrolment_id":"","evidence_endpoint":"https://e/",)"
       R"("posture_signals":["firewall","firewall"],)"
       R"("attestations":[{"id":"a1","text":"T","cadence_days":0},)"
       R"({"id":"a2","text":"U","cadence_days":4294967295}],)"
       R"("comms":[{"id":"c1","title":"t","body":"b","requires_ack":false}]})"},
      {"[false,\"e\",null,[],[[\"a\",\"t\",7]],[[\"c\",\"t\",\"b\",true]]]",
       R"({"enabled":false,"enrolment_id":"e","evidence_endpoint":null,"posture_signals":[],)"
       R"("attestations":[{"id":"a","text":"t","cadence_days":7}],)"
       R"("comms":[{"id":"c","title":"t","body":"b","requires_ack":true}]})"},
  };
  // The input is streamed after a failed expectation so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(assurance_round_trip(c.in), c.out) << c.in;
}

// Null counts as the wrong type, not as an absent field. A repeated known field is refused, unlike
// the repeated unknown "x" above. `cadence_days` must be a whole number from 0 to 4294967295, so
// -1 and 4294967296 are out of range, while 1.0 and "1" are the wrong type. The array form has six
// slots, so a seventh element is trailing. The column is that of the last character read: in
// {"enabled":null}, `null` ends at column 15. Empty input reports column 0.
TEST(Assurance, Refusals) {
  const Case cases[] = {
      {R"({"enabled":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"posture_signals":null})",
       "invalid type: null, expected a sequence at line 1 column 23"},
      {R"({"enabled":true,"enabled":true})", "duplicate field `enabled` at line 1 column 25"},
      {R"({"attestations":[{"id":"a"}]})", "missing field `text` at line 1 column 27"},
      {R"({"attestations":[{"text":"t"}]})", "missing field `id` at line 1 column 29"},
      {R"({"attestations":[{"id":"a","text":"t","cadence_days":-1}]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 55"},
      {R"({"attestations":[{"id":"a","text":"t","cadence_days":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 63"},
      {R"({"attestations":[{"id":"a","text":"t","cadence_days":1.0}]})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 56"},
      {R"({"attestations":[{"id":"a","text":"t","cadence_days":"1"}]})",
       "invalid type: string \"1\", expected u32 at line 1 column 56"},
      {R"({"comms":[{"id":"c"}]})", "missing field `title` at line 1 column 20"},
      {R"({"comms":[{"id":"c","title":"t","body":"b","requires_ack":null}]})",
       "invalid type: null, expected a boolean at line 1 column 62"},
      {"[true,null,null,[],[],[],1]", "trailing characters at line 1 column 26"},
      {"null", "invalid type: null, expected struct AssuranceConfig at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(assurance_round_trip(c.in), c.out) << c.in;
}

// With RecordForm::ObjectOnly the positional form is refused both for the whole record and for an
// item nested inside it. The error is left in the source and collected with take_error. A
// successful decode is accepted only once finish() also succeeds.
TEST(Assurance, DocumentsFromOutsideAreObjectsOnly) {
  AssuranceConfig c;
  TextSource array_form("[true]");
  EXPECT_FALSE(decode_assurance(array_form, c, RecordForm::ObjectOnly));
  EXPECT_EQ(array_form.take_error().message,
            "invalid type: sequence, expected struct AssuranceConfig at line 1 column 0");
  TextSource item_as_array(R"({"comms":[["c","t","b"]]})");
  EXPECT_FALSE(decode_assurance(item_as_array, c, RecordForm::ObjectOnly));
  EXPECT_EQ(item_as_array.take_error().message,
            "invalid type: sequence, expected struct CommsMessage at line 1 column 10");
  TextSource object(R"({"enabled":true})");
  EXPECT_TRUE(decode_assurance(object, c, RecordForm::ObjectOnly) && object.finish());
  EXPECT_TRUE(c.enabled);
}

// Writers escape the quote in the id (a"1 becomes a\"1) and emit fields in declaration order.
// Value readers accept any key order. Their messages have no line or column, since there is no
// source text.
TEST(Assurance, ItemWritersAndValueReaders) {
  const AttestationDef a{"a\"1", "Confirm", 30};
  EXPECT_EQ(write_attestation(a), R"({"id":"a\"1","text":"Confirm","cadence_days":30})");
  auto a2 = attestation_from_value(parse_value(write_attestation(a)).value());
  ASSERT_TRUE(a2.has_value());
  EXPECT_EQ(*a2, a);
  const CommsMessage m{"c", "T", "B", true};
  EXPECT_EQ(write_comms_message(m), R"({"id":"c","title":"T","body":"B","requires_ack":true})");
  auto m2 = comms_message_from_value(parse_value(R"({"body":"B","title":"T","id":"c",)"
                                                 R"("requires_ack":true})")
                                         .value());
  ASSERT_TRUE(m2.has_value());
  EXPECT_EQ(*m2, m);
  auto bad = comms_message_from_value(parse_value(R"({"id":"c"})").value());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "missing field `title`");
  auto whole = assurance_from_value(parse_value(R"({"enabled":true,"comms":[]})").value());
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(whole->enabled);
}

// Written form of a default-built IntelligenceConfig: everything off, work_days 1 to 5, hours
// 09:00 to 17:00, and no SSIDs.
constexpr const char* kDefaultIntelligence =
    R"({"enabled":false,"auto_switch":false,)"
    R"("schedule":{"enabled":false,"work_days":[1,2,3,4,5],"start":"09:00","end":"17:00"},)"
    R"("network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}})";

// Text path: reads the document and writes it back, or returns the error message with its
// position.
std::string intelligence_text(std::string_view text) {
  auto r = read_intelligence(text);
  return r ? write_intelligence(*r) : r.error().message;
}

// Value path: the text is first parsed into a generic value. Its `value()` assumes the parse
// succeeded, so every input sent here must be well-formed JSON.
std::string intelligence_value(std::string_view text) {
  auto r = intelligence_from_value(parse_value(text).value());
  return r ? write_intelligence(*r) : r.error().message;
}

// Defaults apply per key, also inside nested objects: giving only `start` keeps the default `end`
// and work_days. An explicit empty work_days stays empty rather than reverting to 1 to 5. Entries
// are only checked to fit a u8, so 200, 0, 255 and duplicates pass unchanged. In the array form
// the schedule slot is itself an array; [true,[7,200,7,0,255]] fills only enabled and work_days,
// and start and end keep their defaults.
TEST(Intelligence, DefaultsPerKey) {
  EXPECT_EQ(write_intelligence(IntelligenceConfig{}), kDefaultIntelligence);
  const Case cases[] = {
      {"{}", kDefaultIntelligence},
      {"[]", kDefaultIntelligence},
      {R"({"schedule":{"start":"08:00"},"zz":1})",
       R"({"enabled":false,"auto_switch":false,)"
       R"("schedule":{"enabled":false,"work_days":[1,2,3,4,5],"start":"08:00","end":"17:00"},)"
       R"("network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}})"},
      {R"([true,true,[true,[7,200,7,0,255]],[true,["w"],["p","p"]]])",
       R"({"enabled":true,"auto_switch":true,)"
       R"("schedule":{"enabled":true,"work_days":[7,200,7,0,255],"start":"09:00","end":"17:00"},)"
       R"("network":{"enabled":true,"work_ssids":["w"],"personal_ssids":["p","p"]}})"},
      {R"({"schedule":{"work_days":[]}})",
       R"({"enabled":false,"auto_switch":false,)"
       R"("schedule":{"enabled":false,"work_days":[],"start":"09:00","end":"17:00"},)"
       R"("network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}})"},
  };
  // Both readers must agree on every case.
  for (const auto& c : cases) {
    EXPECT_EQ(intelligence_text(c.in), c.out) << c.in;
    EXPECT_EQ(intelligence_value(c.in), c.out) << c.in;
  }
}

// work_days entries must be whole numbers from 0 to 255. A duplicate key is refused inside the
// nested schedule object too. A null schedule or network is refused rather than defaulted. The
// top-level array form has four slots, so a fifth is trailing.
TEST(Intelligence, Refusals) {
  const Case text_cases[] = {
      {R"({"schedule":null})",
       "invalid type: null, expected struct ScheduleConfig at line 1 column 16"},
      {R"({"network":null})",
       "invalid type: null, expected struct NetworkTriggerConfig at line 1 column 15"},
      {R"({"enabled":null})", "invalid type: null, expected a boolean at line 1 column 15"},
      {R"({"enabled":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {R"({"schedule":{"work_days":[256]}})",
       "invalid value: integer `256`, expected u8 at line 1 column 29"},
      {R"({"schedule":{"work_days":[-1]}})",
       "invalid value: integer `-1`, expected u8 at line 1 column 28"},
      {R"({"schedule":{"work_days":[1.5]}})",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 29"},
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled` at line 1 column 25"},
      {R"({"schedule":{"end":"1","end":"2"}})", "duplicate field `end` at line 1 column 28"},
      {"[false,false,[],[],1]", "trailing characters at line 1 column 20"},
      {"5", "invalid type: integer `5`, expected struct IntelligenceConfig at line 1 column 1"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(intelligence_text(c.in), c.out) << c.in;
  // Without text, an over-long array is reported as a length error instead of "trailing
  // characters", and no message has a position.
  const Case value_cases[] = {
      {R"({"schedule":null})", "invalid type: null, expected struct ScheduleConfig"},
      {"[false,false,[],[],1]", "invalid length 5, expected fewer elements in array"},
      {R"({"schedule":{"work_days":[256]}})", "invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(intelligence_value(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tandrel::json
