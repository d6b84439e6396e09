// The devices listing stays readable whatever devices send: a wide field is
// cut with a mark instead of widening every row, and an enrolment whose
// evidence came from more than one key says so, its first key marked.

#include "portal/admin/admin_reports.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tandrel::portal {
namespace {

DeviceRow device(const std::string& enrolment) {
  DeviceRow d;
  d.last = {enrolment, "acme", "0.1.0", "macos"};
  d.first_at = "2026-12-17T09:00:00Z";
  d.last_at = "2026-12-17T10:00:00Z";
  d.remote = "10.0.0.1";
  d.count = 3;
  return d;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Characters as a terminal draws them: UTF-8 continuation bytes take none.
std::size_t width_of(const std::string& line) {
  std::size_t width = 0;
  for (const char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

TEST(DevicesListing, AWideFieldIsCutWithAMarkAndTheOtherRowsKeepTheirWidth) {
  const std::string wide(256, 'w');
  struct Case {
    const char* field;
    void (*widen)(DeviceRow&, const std::string&);
  };
  const std::vector<Case> cases = {
      {"enrolment", [](DeviceRow& d, const std::string& w) { d.last.enrolment_id = w; }},
      {"agent", [](DeviceRow& d, const std::string& w) { d.last.agent_version = w; }},
      {"platform", [](DeviceRow& d, const std::string& w) { d.last.platform = w; }},
      {"address", [](DeviceRow& d, const std::string& w) { d.remote = w; }},
      {"organisation, as UTF-8",
       [](DeviceRow& d, const std::string&) {
         d.last.org_id.clear();
         for (int i = 0; i < 100; ++i) d.last.org_id += "\u00e9";
       }},
  };
  const std::string plain = devices_text({device("td_plain"), device("td_other")});
  const std::size_t plain_width = width_of(lines_of(plain)[1]);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    DeviceRow flooded = device("td_flooded");
    c.widen(flooded, wide);
    const auto lines = lines_of(devices_text({device("td_plain"), flooded}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find("\u2026"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[2].find(std::string(41, 'w')), std::string::npos) << lines[2];
    // The plain row grows by at most the cut column's width, not by 256.
    EXPECT_LE(width_of(lines[1]), plain_width + 40) << lines[1];
    // Every column still starts where the header's does.
    EXPECT_EQ(lines[0].find("LAST CHECK-IN"), lines[1].find("2026-12-17T10"));
    EXPECT_EQ(width_of(lines[0].substr(0, lines[0].find("LAST CHECK-IN"))),
              width_of(lines[2].substr(0, lines[2].find("2026-12-17T10"))));
  }
}

TEST(DevicesListing, AnEnrolmentWithSeveralKeysStandsOut) {
  struct Case {
    std::vector<std::string> keys;
    std::int64_t count;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {{}, 0, "(none: known from check-ins only)"},
      {{"KEY_A"}, 1, "key KEY_A"},
      {{"KEY_A", "KEY_B"}, 2, "2 keys: KEY_A (first), KEY_B"},
      {{"K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8"},
       11,
       "11 keys: K1 (first), K2, K3, K4, K5, K6, K7, K8 and 3 more (see `evidence`)"},
  };
  for (const auto& c : cases) {
    DeviceRow d = device("td_1");
    d.keys = c.keys;
    d.key_count = c.count;
    const auto lines = lines_of(devices_text({d}));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].ends_with("  " + c.shown)) << lines[1];
  }
}

}  // namespace
}  // namespace tandrel::portal
