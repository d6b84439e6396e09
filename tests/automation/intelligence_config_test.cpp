// The automation settings document as the engine sees it: one reader for the
// stored text and the command argument, the compact writer, and the store's
// "unreadable means the whole defaults" rule.

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::automation {
namespace {

constexpr const char* kDefaults =
    R"({"enabled":false,"auto_switch":false,)"
    R"("schedule":{"enabled":false,"work_days":[1,2,3,4,5],"start":"09:00","end":"17:00"},)"
    R"("network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}})";

// The document read from text and from an already-parsed value, written back;
// "refused" when the reader refuses it.
std::pair<std::string, std::string> read_both(std::string_view text) {
  auto from_text = json::read_intelligence(text);
  auto parsed = json::parse_value(text);
  if (!parsed) return {"unparsable", "unparsable"};
  auto from_value = json::intelligence_from_value(*parsed);
  auto show = [](const json::JsonResult<IntelligenceConfig>& r) {
    return r ? json::write_intelligence(*r) : std::string("refused");
  };
  return {show(from_text), show(from_value)};
}

TEST(IntelligenceConfigReader, BothFormsReadAlike) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"{}", kDefaults},
      {"[]", kDefaults},
      {R"({"network":{},"schedule":[],"auto_switch":false,"enabled":false,"extra":[1,{}]})",
       kDefaults},
      {R"([true])",
       R"({"enabled":true,"auto_switch":false,)"
       R"("schedule":{"enabled":false,"work_days":[1,2,3,4,5],"start":"09:00","end":"17:00"},)"
       R"("network":{"enabled":false,"work_ssids":[],"personal_ssids":[]}})"},
      {R"({"schedule":[true,[5,5,0,255],"","x"],"network":[false,[" a "],[""]]})",
       R"({"enabled":false,"auto_switch":false,)"
       R"("schedule":{"enabled":true,"work_days":[5,5,0,255],"start":"","end":"x"},)"
       R"("network":{"enabled":false,"work_ssids":[" a "],"personal_ssids":[""]}})"},
      // Wrong types, null included, and day numbers outside 0..255.
      {R"({"enabled":null})", "refused"},
      {R"({"auto_switch":0})", "refused"},
      {R"({"schedule":null})", "refused"},
      {R"({"network":"off"})", "refused"},
      {R"({"schedule":{"start":null}})", "refused"},
      {R"({"schedule":{"work_days":null}})", "refused"},
      {R"({"schedule":{"work_days":[256]}})", "refused"},
      {R"({"schedule":{"work_days":[-1]}})", "refused"},
      {R"({"schedule":{"work_days":["1"]}})", "refused"},
      {R"({"schedule":{"work_days":[1.0]}})", "refused"},
      {R"({"schedule":{"work_days":[1e0]}})", "refused"},
      {R"({"network":{"work_ssids":[null]}})", "refused"},
      // Surplus values in the array form.
      {R"([false,false,{},{},null])", "refused"},
      {R"({"schedule":[false,[],"09:00","17:00",1]})", "refused"},
      {R"({"network":[false,[],[],[]]})", "refused"},
  };
  for (const auto& c : cases) {
    auto [text, value] = read_both(c.in);
    EXPECT_EQ(text, c.out) << c.in;
    EXPECT_EQ(value, c.out) << c.in;
  }
}

TEST(IntelligenceConfigReader, NamesTheRecordsInItsMessages) {
  const std::pair<const char*, const char*> cases[] = {
      {"true", "struct IntelligenceConfig"},
      {R"({"schedule":1})", "struct ScheduleConfig"},
      {R"({"network":null})", "struct NetworkTriggerConfig"},
  };
  for (const auto& [in, record] : cases) {
    auto read = json::intelligence_from_value(json::parse_value(in).value());
    ASSERT_FALSE(read) << in;
    EXPECT_NE(read.error().message.find(record), std::string::npos) << read.error().message;
  }
}

TEST(IntelligenceConfigStore, WritesEveryKeyAndReadsUnreadableTextAsTheDefaults) {
  test::StoreFixture db;
  const auto stored = [&] {
    return db.rows("SELECT value FROM app_meta WHERE key='intelligence'");
  };
  EXPECT_EQ(json::write_intelligence(IntelligenceConfig{}), kDefaults);

  // Unknown keys are read and dropped: they never reach the stored text.
  auto read = json::read_intelligence(R"({"zz":1,"enabled":true,"network":{"yy":[]}})");
  ASSERT_TRUE(read);
  ASSERT_TRUE(db.store().set_intelligence(*read));
  EXPECT_EQ(stored(), std::string(kDefaults).replace(11, 5, "true"));

  // Only the stored text can repeat a key; one bad key spoils the whole text.
  for (const char* text : {R"({"enabled":true,"enabled":true})",
                           R"({"enabled":true,"schedule":{"end":"1","end":"2"}})",
                           R"({"enabled":true,"auto_switch":"yes"})", "", "{"}) {
    db.exec(std::string("UPDATE app_meta SET value = '") + text + "' WHERE key = 'intelligence'");
    EXPECT_EQ(db.store().get_intelligence().value(), IntelligenceConfig{}) << text;
    EXPECT_EQ(stored(), text);  // kept until the next save
  }
}

}  // namespace
}  // namespace tandrel::automation
