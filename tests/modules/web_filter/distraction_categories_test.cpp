// The distraction categories: their table and the domains they block.

#include "modules/web_filter/distraction_categories.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "modules/web_filter/hosts_block.hpp"

namespace tandrel::modules {
namespace {

using Strings = std::vector<std::string>;

TEST(DistractionCategories, TableRowsAndDomains) {
  const std::vector<std::tuple<std::string, std::string, std::size_t>> expected = {
      {"social", "Social media & feeds", 8},
      {"video", "Video & streaming", 5},
      {"shopping", "Online shopping", 4},
      {"gaming", "Gaming", 3}};
  ASSERT_EQ(DISTRACTION_CATEGORIES.size(), expected.size());
  Strings all;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& row = DISTRACTION_CATEGORIES[i];
    EXPECT_EQ(row.id, std::get<0>(expected[i]));
    EXPECT_EQ(row.label, std::get<1>(expected[i]));
    EXPECT_EQ(row.domains.size(), std::get<2>(expected[i]));
    for (const auto domain : row.domains) {
      // Bare and two labels: what the blocker keeps of it is the same text.
      EXPECT_EQ(hosts::normalize_domain(domain), std::string(domain));
      EXPECT_EQ(std::count(domain.begin(), domain.end(), '.'), 1) << domain;
      EXPECT_FALSE(domain.starts_with("www.")) << domain;
      all.emplace_back(domain);
    }
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "domains repeat";
}

// Ids match exactly: duplicates and unknown ids are ignored, so gaming and social give 3 + 8 = 11,
// sorted and independent of request order. Variants in case or spacing match nothing.
TEST(DistractionCategories, DomainsForCategories) {
  const auto gaming_and_social = domains_for_categories({"gaming", "social", "gaming", "nope"});
  EXPECT_EQ(gaming_and_social.size(), 11u);
  EXPECT_TRUE(std::is_sorted(gaming_and_social.begin(), gaming_and_social.end()));
  EXPECT_EQ(domains_for_categories({"social", "gaming"}), gaming_and_social);
  EXPECT_TRUE(domains_for_categories({"Gaming", " social", ""}).empty());
  EXPECT_TRUE(domains_for_categories({}).empty());
}

}  // namespace
}  // namespace tandrel::modules
