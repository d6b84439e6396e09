#pragma once
// Hand-built property lists for tests of hostile input: binary lists made
// of raw objects (shapes libplist would never write) and deep XML.
//
//   bplist({"\xA1\x01", "\xA0"})   // an array holding an empty array
//   nested_xml(40)                 // <plist>, 40 nested <array>s, a <string>

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::test {

// A binary property list whose objects are the given raw bytes, in order,
// the first one the top object. References inside the objects are one
// byte (object numbers below 256).
inline std::string bplist(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint32_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    out += object;
  }
  const std::uint64_t table = out.size();
  auto put = [&out](std::uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      out += static_cast<char>((value >> shift) & 0xFF);
    }
  };
  for (const auto offset : offsets) put(offset, 4);
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x01';  // reference size
  put(objects.size(), 8);
  put(0, 8);  // top object
  put(table, 8);
  return out;
}

// Arrays nested `depth` deep, each holding the next; the innermost is empty.
inline std::string nested_bplist(int depth) {
  std::vector<std::string> objects;
  for (int i = 0; i + 1 < depth; ++i)
    objects.push_back(std::string("\xA1") + static_cast<char>(i + 1));
  objects.push_back("\xA0");
  return bplist(objects);
}

// Arrays nested `depth` deep in XML, the innermost holding one string.
inline std::string nested_xml(std::size_t depth) {
  std::string out = "<plist>";
  for (std::size_t i = 0; i < depth; ++i) out += "<array>";
  out += "<string>x</string>";
  for (std::size_t i = 0; i < depth; ++i) out += "</array>";
  return out + "</plist>";
}

}  // namespace tandrel::test
