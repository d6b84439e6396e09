/*
 * Keeps fixed domain lists under four category ids and turns a list of ids into one sorted domain
 * list with no duplicates. domains_for_categories gathers the domains of each id it finds in
 * DISTRACTION_CATEGORIES, and is_distraction_category checks whether an id is in that table. Both
 * functions only read the constant table.
 */
#include "modules/web_filter/distraction_categories.hpp"

#include <algorithm>

namespace tandrel::modules {
namespace {

constexpr std::array<std::string_view, 8> kSocial = {"facebook.com", "instagram.com", "reddit.com",
                                                     "snapchat.com", "threads.net",   "tiktok.com",
                                                     "twitter.com",  "x.com"};
constexpr std::array<std::string_view, 5> kVideo = {"youtube.com", "netflix.com", "twitch.tv",
                                                    "hulu.com", "disneyplus.com"};
constexpr std::array<std::string_view, 4> kShopping = {"amazon.com", "ebay.com", "etsy.com",
                                                       "aliexpress.com"};
constexpr std::array<std::string_view, 3> kGaming = {"steampowered.com", "epicgames.com",
                                                     "roblox.com"};

}  // namespace

// Each entry holds an id, a label and its domain list. Lookups compare the id exactly.
const std::array<DistractionCategory, 4> DISTRACTION_CATEGORIES = {{
    {"social", "Social media & feeds", kSocial},
    {"video", "Video & streaming", kVideo},
    {"shopping", "Online shopping", kShopping},
    {"gaming", "Gaming", kGaming},
}};

// Unknown ids add nothing, and an empty list gives an empty result. Example: {"video", "social",
// "video"} gathers 5 + 8 + 5 domains, which come out as 13 once sorted and de-duplicated, starting
// with "disneyplus.com".
std::vector<std::string> domains_for_categories(const std::vector<std::string>& ids) {
  std::vector<std::string> domains;
  for (const auto& id : ids) {
    for (const auto& category : DISTRACTION_CATEGORIES) {
      if (category.id != id) continue;
      domains.insert(domains.end(), category.domains.begin(), category.domains.end());
    }
  }
  std::sort(domains.begin(), domains.end());
  // unique removes only adjacent repeats, so the sort above is needed for repeats to become
  // neighbours.
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
  return domains;
}

// True only for an id that equals one of the four table ids, case included.
bool is_distraction_category(std::string_view id) {
  return std::any_of(DISTRACTION_CATEGORIES.begin(), DISTRACTION_CATEGORIES.end(),
                     [&](const DistractionCategory& c) { return c.id == id; });
}

}  // namespace tandrel::modules
