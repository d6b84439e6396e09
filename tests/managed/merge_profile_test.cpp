/*
 * Tests merge_profile, which lays managed profile settings over local ones. Each row of a table
 * reads both sides from JSON, merges them and compares the written result. A managed field
 * replaces the local one whole, even as an empty list, while a null or absent section leaves the
 * local one. Web filter domains are the exception: when both sides have entries they are joined,
 * sorted by bytes and deduplicated. An empty managed domain list leaves the local list untouched,
 * and a one-sided list keeps its duplicates and order.
 */
#include "managed/merge_profile.hpp"

#include <gtest/gtest.h>

#include "json/json.hpp"

namespace tandrel::managed {
namespace {

// A text that fails to read fails the test and yields an empty ProfileConfig, so the later cases
// still run.
ProfileConfig doc(std::string_view text) {
  auto c = json::read_profile_config(text);
  EXPECT_TRUE(c) << text << ": " << c.error().message;
  return c ? *c : ProfileConfig{};
}

TEST(MergeProfile, Table) {
  struct Case {
    const char* local;
    const char* managed;  // null: no managed settings
    const char* merged;
  };
  const Case cases[] = {
      {R"({"theme":{"appearance":"dark"}})", nullptr, R"({"theme":{"appearance":"dark"}})"},
      {R"({"theme":{"appearance":"dark"}})", "{}", R"({"theme":{"appearance":"dark"}})"},
      {R"({"theme":{"appearance":"dark"},"auto_launch":["a"]})",
       R"({"theme":{"appearance":"light"}})",
       R"({"theme":{"appearance":"light"},"auto_launch":["a"]})"},
      // A managed empty list replaces a local list with entries.
      {R"({"auto_launch":["a","b"]})", R"({"auto_launch":[]})", R"({"auto_launch":[]})"},
      // Sections with inner fields are replaced whole.
      {R"({"network":{"default_printer":"P"}})", R"({"network":{"vpn_connect":"V"}})",
       R"({"network":{"vpn_connect":"V"}})"},
      // null in the managed settings is no section.
      {R"({"browser":{"browser":"b","profile":"p"}})", R"({"browser":null})",
       R"({"browser":{"browser":"b","profile":"p"}})"},
      {"{}", R"({"app_launch_delay_ms":5,"desktop_shortcuts_folder":"F"})",
       R"({"app_launch_delay_ms":5,"desktop_shortcuts_folder":"F"})"},
      // Web filter: joined, sorted by bytes, duplicates removed, when both have one.
      {R"({"web_filter":{"block_domains":["b","a"]}})",
       R"({"web_filter":{"block_domains":["a","c"]}})",
       R"({"web_filter":{"block_domains":["a","b","c"]}})"},
      {R"({"web_filter":{"block_domains":["a.com"]}})",
       R"({"web_filter":{"block_domains":["B.com","a.com"]}})",
       R"({"web_filter":{"block_domains":["B.com","a.com"]}})"},
      {"{}", R"({"web_filter":{"block_domains":["c","a","a"]}})",
       R"({"web_filter":{"block_domains":["c","a","a"]}})"},
      {R"({"web_filter":{"block_domains":["z","z"]}})", "{}",
       R"({"web_filter":{"block_domains":["z","z"]}})"},
      {R"({"web_filter":{"block_domains":["x"]}})", R"({"web_filter":{"block_domains":[]}})",
       R"({"web_filter":{"block_domains":["x"]}})"},
  };
  for (const auto& c : cases) {
    // A null managed text means no managed settings at all, unlike "{}", which has settings with
    // every section absent. Both leave the local settings unchanged.
    std::optional<ProfileConfig> managed;
    if (c.managed) managed = doc(c.managed);
    EXPECT_EQ(json::write_profile_config(merge_profile(doc(c.local), managed)), c.merged)
        << c.local << " + " << (c.managed ? c.managed : "none");
  }
}

}  // namespace
}  // namespace tandrel::managed
