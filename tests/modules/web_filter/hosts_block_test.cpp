// The block as text: domain clean-up and how a new hosts file is composed
// from the current one.

#include "modules/web_filter/hosts_block.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tandrel::modules::hosts {
namespace {

const std::string B(kBeginMarker);
const std::string E(kEndMarker);

std::string lines_for(const std::string& d) {
  return "127.0.0.1 " + d + "\n::1 " + d + "\n127.0.0.1 www." + d + "\n::1 www." + d + "\n";
}
std::string block(const std::vector<std::string>& domains) {
  std::string out = B + "\n";
  for (const auto& d : domains) out += lines_for(d);
  return out + E + "\n";
}

TEST(HostsBlock, MarkersAreTheExactBytes) {
  EXPECT_EQ(B, "# >>> tandrel distraction blocker (managed \xE2\x80\x94 do not edit)");
  EXPECT_EQ(E, "# <<< tandrel distraction blocker");
}

TEST(HostsBlock, NormalizesEntries) {
  struct Case {
    std::string entry;
    std::optional<std::string> domain;
  };
  const std::vector<Case> cases = {
      {"  HTTPS://WWW.Example.COM:8443/path?q=1  ", "example.com"},
      {"example.com", "example.com"},
      {"http://news.site.org/", "news.site.org"},
      {"https://http://a.com", "a.com"},
      {"www.www.x.com", "www.x.com"},
      // Unicode lower case, not only ASCII: "ÉCOLE.FR".
      {"\u00C9COLE.FR", "\u00E9cole.fr"},
      {"under_score.com.", "under_score.com."},
      {"nodot", std::nullopt},
      {"has space.com", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"www.", std::nullopt},
      {"https://", std::nullopt},
      {":80", std::nullopt},
      // A control character anywhere refuses the entry: a line break would
      // add a hosts line that sends a bank's name to an outside address.
      {"evil.com\n6.6.6.6 bank.com", std::nullopt},
      {"evil.com\r6.6.6.6\tbank.com", std::nullopt},
      {"tab\t.com", std::nullopt},
      {std::string("nul\0.com", 8), std::nullopt},
      {"del\x7F.com", std::nullopt},
      {"a.com/\nevil", std::nullopt},
      // Surrounding line breaks are white space and are trimmed away.
      {"\nclean.com\n", "clean.com"},
      // The scheme and "www." are recognised in any ASCII case.
      {"HTTP://Www.Mixed.COM:80/Path", "mixed.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_domain(c.entry), c.domain) << c.entry;
  }
}

TEST(HostsBlock, NormalizedListIsByteSortedWithoutRepeats) {
  EXPECT_EQ(normalize_domains(
                {"b.com", "https://www.A.com/x", "a.com", "bad", "\xC3\xA9.com", "Z.com", "b.com"}),
            (std::vector<std::string>{"a.com", "b.com", "z.com", "\xC3\xA9.com"}));
}

TEST(HostsBlock, ComposesNewFileText) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> domains;
    std::string expected;
  };
  const std::string user = "##\n# Host Database\n127.0.0.1\tlocalhost  \n\n255.255.255.255 bh\n";
  const std::vector<Case> cases = {
      {"empty file, no domain", "", {}, ""},
      {"empty file, one domain", "", {"a.com"}, block({"a.com"})},
      {"blank-only file", " \n\t\n\n", {"a.com"}, block({"a.com"})},
      {"user text kept byte for byte",
       user,
       {"a.com", "b.org"},
       user + "\n" + block({"a.com", "b.org"})},
      {"no final line feed", "x y", {}, "x y\n"},
      {"trailing blank lines dropped, inner kept", "a\n\nb\n\n \n\n", {}, "a\n\nb\n"},
      {"CRLF endings become LF", "a\r\nb\r\n", {}, "a\nb\n"},
      {"lone CR stays", "a\rb\n", {}, "a\rb\n"},
      {"block replaced", "u\n\n" + block({"old.com"}), {"new.com"}, "u\n\n" + block({"new.com"})},
      {"block removed", "u\n\n" + block({"old.com"}), {}, "u\n"},
      {"block only, removed", block({"old.com"}), {}, ""},
      {"two blocks, user lines between and after",
       "u1\n" + block({"x.com"}) + "u2\n" + block({"y.com"}) + "u3\n",
       {"z.com"},
       "u1\nu2\nu3\n\n" + block({"z.com"})},
      {"CRLF block", "u\r\n" + B + "\r\n127.0.0.1 x.com\r\n" + E + "\r\n", {}, "u\n"},
      {"markers with white space around", "u\n  " + B + " \t\nx\n\t" + E + "  \n", {}, "u\n"},
      {"stray end marker is the user's", "u\n" + E + "\nv\n", {}, "u\n" + E + "\nv\n"},
      {"unmatched begin swallows nothing",
       "u1\n" + B + "\nu2\nu3\n",
       {"a.com"},
       "u1\nu2\nu3\n\n" + block({"a.com"})},
      {"stray begin does not pair with a later block's end",
       "u1\n" + B + "\nu2\n" + block({"x.com"}) + "u3\n",
       {},
       "u1\nu2\nu3\n"},
      {"unmatched begin after an end marker",
       "u1\n" + E + "\n" + B + "\nu2\n",
       {},
       "u1\n" + E + "\nu2\n"},
      {"blank lines before a block kept when user lines follow",
       "u\n\n \n" + block({"x.com"}) + "v\n",
       {},
       "u\n\n \nv\n"},
      {"blank-only lines before a block, user line after",
       " \n\n" + block({"x.com"}) + "v\n",
       {},
       " \n\nv\n"},
      {"blank lines after a block dropped", "u\n\n" + block({"x.com"}) + "\n \n", {}, "u\n"},
      {"marker text inside a user line is not a marker",
       "# note: " + B + "\n",
       {},
       "# note: " + B + "\n"},
  };
  for (const auto& c : cases) {
    const auto composed = compose_hosts_text(c.file, c.domains);
    EXPECT_EQ(composed.text, c.expected) << c.name;
    // The user's part is a prefix that ends where the block (if any) starts.
    ASSERT_LE(composed.user_length, composed.text.size()) << c.name;
    const auto rest = std::string_view(composed.text).substr(composed.user_length);
    EXPECT_TRUE(rest.empty() || rest.starts_with(B) || rest.starts_with("\n" + B)) << c.name;
  }
}

TEST(HostsBlock, ComposingTwiceIsStable) {
  const std::string file = "a\r\n\r\n" + block({"x.com"}) + "b\n\n\n";
  const auto once = compose_hosts_text(file, {"c.com", "a.com"});
  EXPECT_EQ(compose_hosts_text(once.text, {"c.com", "a.com"}).text, once.text);
}

}  // namespace
}  // namespace tandrel::modules::hosts
