/*
 * Checks the pure helpers behind the desktop shortcuts: name cleaning, folder choice, .webloc
 * text, icon cache names, icon source choice, data: address decoding and path comparison. Most
 * tests run a table of inputs through one function and compare the exact results. Only icon_source
 * needs an object: a ShortcutIcons built with an empty service set, a cache folder and a favicon
 * base address.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/desktop_shortcuts/desktop_shortcut_files.hpp"
#include "modules/desktop_shortcuts/desktop_shortcut_icons.hpp"
#include "modules/desktop_shortcuts/desktop_shortcut_names.hpp"

namespace tandrel::modules::desktop_shortcut {
namespace {

TEST(DesktopShortcutNames, SanitizeMakesSafeFileNames) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"  ../Notes  ", "-Notes"},
      {"...", "shortcut"},
      {"", "shortcut"},
      {"a\\b/c:d*e?f\"g<h>i|j", "a-b-c-d-e-f-g-h-i-j"},
      {"tab\there\x7f", "tab-here-"},
      {"\xc2\x85Work", "-Work"},                 // U+0085 is replaced before trimming
      {"\xe3\x80\x80Work\xe3\x80\x80", "Work"},  // U+3000 is white space
      {". hidden .", "hidden"},
      {"Mail.app", "Mail.app"},
      {"Caf\xc3\xa9 \xe2\x9c\x93", "Caf\xc3\xa9 \xe2\x9c\x93"},
  };
  // Streaming c.in names the failing input in the message.
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.out) << c.in;
}

// With a null or all-white-space setting the default is used; any other setting goes through the
// same cleaning as sanitize.
TEST(DesktopShortcutNames, FolderNameDefaultsToWorkApps) {
  const std::string blank = " \t ";
  const std::string notes = " ../Notes ";
  EXPECT_EQ(folder_name(nullptr), "Work Apps");
  EXPECT_EQ(folder_name(&blank), "Work Apps");
  EXPECT_EQ(folder_name(&notes), "-Notes");
}

TEST(DesktopShortcutNames, WeblocEscapesOnlyMarkupCharacters) {
  // Only &, < and > are escaped; quotes stay as they are. An existing "&amp;" is escaped again to
  // "&amp;amp;", so input is never taken as already escaped. The surrounding spaces are trimmed
  // before the address goes into the fixed one-key plist.
  EXPECT_EQ(webloc_content("  https://a.test/?x=1&y=<2>&amp;\"q\"  "),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>URL</key>\n"
            "\t<string>https://a.test/?x=1&amp;y=&lt;2&gt;&amp;amp;\"q\"</string>\n"
            "</dict>\n"
            "</plist>\n");
}

// Each name is 16 hex digits plus an extension. Sources with no usable type ("" and "a") get
// ".ico", a data address without a media type gets ".img", and an http path ending in .png gets
// ".png". The exact digits pin the hash, so any change to it shows up here.
TEST(DesktopShortcutNames, CacheNamesHashTheSourceWithATrailingMarker) {
  EXPECT_EQ(icon_cache_name(""), "30406ea523c53def.ico");
  EXPECT_EQ(icon_cache_name("a"), "719b50b9a4f0e9f3.ico");
  EXPECT_EQ(icon_cache_name("data:,hello"), "3c3cefd95083c418.img");
  EXPECT_EQ(icon_cache_name("https://example.com/icon.png"), "7c43f5c6e49efc94.png");
  // Only the ending is checked: the extension also comes from a data address's media type.
  EXPECT_TRUE(icon_cache_name("data:image/x.png,1").ends_with(".png"));
}

// A non-blank own icon is used, trimmed. Otherwise the host is taken without user, port, path,
// query or fragment, with the scheme optional, and lower-cased with Unicode rules. It is then
// placed between the base + "ip3/" and ".ico". No host, a space, a percent escape, an empty label,
// a bracketed address or a host that stays non-ASCII after lower-casing gives no source.
TEST(DesktopShortcutNames, IconSourceUsesOwnIconOrAPlainLowerCaseHost) {
  // The expected sources show this base followed directly by "ip3/".
  ShortcutIcons icons({}, "/cache/icons", "https://fav.test/");
  struct Case {
    std::string url;
    std::optional<std::string> icon;
    std::optional<std::string> source;
  };
  const std::vector<Case> cases = {
      {"https://a.test", " https://cdn.test/x.png ", "https://cdn.test/x.png"},
      {"https://Example.COM/path", "  ", "https://fav.test/ip3/example.com.ico"},
      {"https://user:pw@Mail.Example.com:8443/inbox?x#y", std::nullopt,
       "https://fav.test/ip3/mail.example.com.ico"},
      {"example.org/path", std::nullopt, "https://fav.test/ip3/example.org.ico"},
      {"https://\xe2\x84\xaa"
       "elvin.test",
       std::nullopt, "https://fav.test/ip3/kelvin.test.ico"},  // KELVIN SIGN lower-cases to k
      {"https:///path", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"https://exa mple.com", std::nullopt, std::nullopt},
      {"https://%2e%2e/x", std::nullopt, std::nullopt},
      {"https://a..b/", std::nullopt, std::nullopt},
      {"https://[::1]/", std::nullopt, std::nullopt},
      {"https://\xc3\xa9t\xc3\xa9.fr", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // {"n", c.url, c.icon} is a DesktopShortcut with a fixed name; only the address and icon vary.
    EXPECT_EQ(icons.icon_source({"n", c.url, c.icon}), c.source) << c.url;
  }
}

// A comma is required, and only the first one splits, so "a,b" survives. Base64 is strict: padding
// is required, leftover bits must be zero and white space is refused. A plain payload is returned
// as is, with no percent-decoding.
TEST(DesktopShortcutNames, DataAddressesDecodeStrictly) {
  struct Case {
    std::string address;
    std::optional<std::string> data;
  };
  const std::vector<Case> cases = {
      {"data:;base64,QQ==", "A"},
      {"data:image/png;base64,iVBORw0KGgo=", "\x89PNG\r\n\x1a\n"},
      {"data:,hello%20world", "hello%20world"},
      {"data:text/plain,a,b", "a,b"},
      {"data:no-comma", std::nullopt},
      {"data:;base64,QQ", std::nullopt},    // padding missing
      {"data:;base64,QR==", std::nullopt},  // stray bits
      {"data:;base64,Q Q==", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_data_address(c.address), c.data) << c.address;
}

TEST(DesktopShortcutNames, PathChecksCompareComponents) {
  // Empty and "." components and a trailing slash are ignored; an absolute and a relative path
  // never match.
  EXPECT_TRUE(same_path("/a/b/", "/a//./b"));
  EXPECT_FALSE(same_path("/a/b", "a/b"));
  // The child must be exactly one component below the parent. The parent itself, an ancestor, a
  // "..", a grandchild and a relative path are all refused, because ".." is compared as a name and
  // not resolved.
  EXPECT_TRUE(is_direct_child("/h/Desktop/", "/h/Desktop/Work Apps"));
  EXPECT_FALSE(is_direct_child("/h/Desktop", "/h/Desktop"));
  EXPECT_FALSE(is_direct_child("/h/Desktop", "/h"));
  EXPECT_FALSE(is_direct_child("/h/Desktop", "/h/Desktop/.."));
  EXPECT_FALSE(is_direct_child("/h/Desktop", "/h/Desktop/a/b"));
  EXPECT_FALSE(is_direct_child("/h/Desktop", "h/Desktop/a"));
}

}  // namespace
}  // namespace tandrel::modules::desktop_shortcut
