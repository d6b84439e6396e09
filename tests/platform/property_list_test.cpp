// Property lists from untrusted bytes: what libplist cannot take safely is
// refused before it parses; everything real Dock files hold is read.
#include "platform/property_list.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "support/plist_bytes.hpp"

namespace tandrel::platform {
namespace {

using test::bplist;
using test::nested_bplist;
using test::nested_xml;
using namespace std::string_literals;

// Turns each pair of hex digits into one byte, so the pair "4f" becomes 0x4F; a trailing odd digit
// is skipped because the loop needs two characters, and std::stoi throws on a pair that is not
// hex.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// The binary form libplist writes for a tree this reader gave back.
std::string to_binary(const PlistPtr& node) {
  // libplist's binary writer hands back its own buffer; the bytes are copied into the string
  // before plist_to_bin_free releases it, and a null buffer is read as an empty C string.
  char* bytes = nullptr;
  uint32_t length = 0;
  plist_to_bin(node.get(), &bytes, &length);
  std::string out(bytes ? bytes : "", length);
  plist_to_bin_free(bytes);
  return out;
}

TEST(PropertyList, RefusesWhatLibplistCannotTakeSafely) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // The reasons are compared whole, so these texts must match the reader's messages exactly; the
  // depth bound of 32 is also checked from below, where 32 levels are read.
  const std::string deep = "nesting deeper than 32 levels";
  const std::string nul = "a string holds a NUL byte";
  const std::string broken = "malformed binary property list";
  const std::vector<Case> cases = {
      {"NUL inside an XML string",
       from_hex("3c706c6973743e3c646963743e3c6b65793e70657273697374656e742d617070733c2f6b65793e3c61"
                "727261793e3c737472696e673e4100424344454647483c2f737472696e673e3c2f61727261793e3c2f"
                "646963743e3c2f706c6973743e"),
       nul},
      {"NUL inside an XML key", "<plist><dict><key>a\0b</key><true/></dict></plist>"s, nul},
      {"NUL inside a binary string",
       bplist({"\xA1\x01",
               "\x53"
               "A\0B"s}),
       nul},
      {"NUL inside a binary UTF-16 key", bplist({"\xD1\x01\x02", "\x62\x00\x41\x00\x00"s, "\x09"}),
       nul},
      // libplist would write these back as strings its own reader refuses.
      {"binary ASCII string with a byte above 0x7F", bplist({"\xA1\x01", "\x52\xFF\xFE"}),
       "a string is not valid UTF-8"},
      {"XML key that is not UTF-8", "<plist><dict><key>\xC3</key><true/></dict></plist>",
       "a string is not valid UTF-8"},
      {"deep XML", nested_xml(100000), deep},
      {"XML one level too deep", nested_xml(33), deep},
      {"deep binary", nested_bplist(250), deep},
      {"binary one level too deep", nested_bplist(33), deep},
      {"binary array holding itself", bplist({"\xA1\x00"s}), broken},
      {"binary reference past the objects", bplist({"\xA1\x05"}), broken},
      {"binary count past the end", bplist({"\xAF\x10\x7F\x01"}), broken},
      {"binary trailer only", "bplist00"s + std::string(32, '\0'), broken},
      {"shared arrays unfolding to 2^30 values",
       [] {
         // Each of the 30 arrays names the next object twice, so unfolding doubles the count at
         // every level: 2^30 leaves from 31 objects, while the 30 levels stay under the depth
         // bound, leaving only the value count to refuse it.
         std::vector<std::string> objects;
         for (int i = 0; i < 30; ++i) objects.push_back("\xA2"s + char(i + 1) + char(i + 1));
         objects.push_back("\x09");
         return bplist(objects);
       }(),
       "too many values"},
      {"XML closing more than it opened", "<plist></array></plist>", "malformed XML property list"},
      {"empty", "", "the file is empty"},
      {"not a property list", "hello", "not a property list"},
  };
  // ASSERT_FALSE stops at the first case that parses, so error() is only read on a failed result.
  for (const auto& c : cases) {
    const auto parsed = parse_property_list(c.bytes);
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.reason) << c.what;
  }
}

TEST(PropertyList, ReadsWhatRealFilesHold) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><!-- <array> in a comment --><dict>"
      "<key>a &lt;b&gt;</key><string><![CDATA[</dict>]]></string>"
      "<key>e</key><array/><key>n</key><integer>3</integer></dict></plist>";
  // The comment holding <array>, the escaped key and the CDATA holding </dict> must not change the
  // structure: exactly three keys shows each was read as text.
  const auto parsed = parse_property_list(xml);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(plist_get_node_type(parsed->get()), PLIST_DICT);
  EXPECT_EQ(plist_dict_get_size(parsed->get()), 3u);

  // Nesting up to the bound, in both forms, and back through the writer.
  for (const std::string& bytes : {nested_xml(32), nested_bplist(32)}) {
    // Each tree at the bound is written by libplist and read again, so what the reader accepts
    // also survives the output of libplist's own writer.
    const auto nested = parse_property_list(bytes);
    ASSERT_TRUE(nested) << nested.error();
    const auto again = parse_property_list(to_binary(*nested));
    ASSERT_TRUE(again) << again.error();
  }
  // A shared object referred to twice, and a dictionary with a UTF-16 key.
  const auto shared = parse_property_list(bplist({"\xA2\x01\x01", "\x51x"}));
  ASSERT_TRUE(shared) << shared.error();
  // One object named twice by the same array is a shared reference, not a cycle, and is read as
  // two values.
  EXPECT_EQ(plist_array_get_size(shared->get()), 2u);
  const auto keyed = parse_property_list(bplist({"\xD1\x01\x02", "\x61\x00\xE9"s, "\x09"}));
  ASSERT_TRUE(keyed) << keyed.error();
  // The UTF-16 key is found under its UTF-8 bytes, so keys are stored converted.
  EXPECT_NE(plist_dict_get_item(keyed->get(), "\xC3\xA9"), nullptr);
}

}  // namespace
}  // namespace tandrel::platform
