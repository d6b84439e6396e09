#include "platform/property_list.hpp"

#include "core/utf8.hpp"

#include <fmt/format.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace tandrel::platform {

void PlistFree::operator()(void* node) const {
  plist_free(static_cast<plist_t>(node));
}

namespace {

using Refusal = std::optional<std::string>;

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::string_view kNulInString = "a string holds a NUL byte";
constexpr std::string_view kNotUtf8 = "a string is not valid UTF-8";
constexpr std::string_view kMalformedBinary = "malformed binary property list";
constexpr std::string_view kMalformedXml = "malformed XML property list";
// Each shared object of a binary list is copied wherever it is referred to,
// so a small file could unfold into an enormous tree: the unfolded count of
// values is bounded too (a real Dock file holds a few thousand).
constexpr std::uint64_t kMaxPlistValues = 1u << 20;

std::string too_deep() {
  return fmt::format("nesting deeper than {} levels", kMaxPlistDepth);
}

// ---- XML ----

// XML elements nest two levels more than the values they hold: <plist>
// wraps the top value, and every leaf value is an element of its own.
constexpr int kMaxXmlDepth = kMaxPlistDepth + 2;

std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
  const auto at = text.find(end, from);
  return at == std::string_view::npos ? at : at + end.size();
}

// Just past the ">" closing the tag that starts before `from`; quoted
// attribute values may hold ">".
std::size_t tag_end(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\'') {
      i = text.find(text[i], i + 1);
      if (i == std::string_view::npos) return i;
    } else if (text[i] == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// Counts element nesting the way an XML parser meets it: comments, CDATA
// sections, processing instructions and declarations hold no elements.
Refusal check_xml(std::string_view text) {
  // XML has no NUL character, not even as a reference (which libplist
  // refuses itself); a raw one would end up inside a string or key.
  if (text.find('\0') != std::string_view::npos) return std::string(kNulInString);
  int depth = 0;
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i)) {
    const std::string_view rest = text.substr(i);
    std::size_t next = std::string_view::npos;
    if (rest.starts_with("<!--")) {
      next = after(text, i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      next = after(text, i + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      next = after(text, i + 2, "?>");
    } else if (rest.starts_with("<!")) {
      next = tag_end(text, i + 2);
    } else if (rest.starts_with("</")) {
      if (depth == 0) return std::string(kMalformedXml);
      --depth;
      next = tag_end(text, i + 2);
    } else {
      next = tag_end(text, i + 1);
      if (next != std::string_view::npos && text[next - 2] != '/' && ++depth > kMaxXmlDepth) {
        return too_deep();
      }
    }
    if (next == std::string_view::npos) return std::string(kMalformedXml);
    i = next;
  }
  return std::nullopt;
}

// ---- binary ----

class BinaryCheck {
 public:
  explicit BinaryCheck(std::string_view bytes) : bytes_(bytes) {}

  Refusal run() {
    if (!read_trailer()) return std::string(kMalformedBinary);
    state_.assign(count_, kUnseen);
    values_.assign(count_, 0);
    return walk();
  }

 private:
  static constexpr std::uint8_t kUnseen = 0xFF;
  static constexpr std::uint8_t kOnPath = 0xFE;

  struct Container {
    std::uint64_t object;
    std::uint64_t refs_at;
    std::uint64_t ref_count;
    std::uint64_t next = 0;
    std::uint8_t deepest_child = 0;
    std::uint64_t values = 1;
  };

  // A big-endian number of `width` bytes at `at`; none past the objects.
  std::optional<std::uint64_t> number(std::uint64_t at, unsigned width) const {
    if (at > limit_ || width > limit_ - at) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned k = 0; k < width; ++k) {
      value = value << 8 | static_cast<unsigned char>(bytes_[at + k]);
    }
    return value;
  }

  bool read_trailer() {
    if (bytes_.size() < kBinaryMagic.size() + 32) return false;
    const std::uint64_t trailer = bytes_.size() - 32;
    limit_ = bytes_.size();
    offset_size_ = static_cast<unsigned char>(bytes_[trailer + 6]);
    ref_size_ = static_cast<unsigned char>(bytes_[trailer + 7]);
    if (offset_size_ < 1 || offset_size_ > 8 || ref_size_ < 1 || ref_size_ > 8) return false;
    count_ = *number(trailer + 8, 8);
    top_ = *number(trailer + 16, 8);
    table_ = *number(trailer + 24, 8);
    if (count_ == 0 || top_ >= count_) return false;
    if (table_ < kBinaryMagic.size() || table_ > trailer) return false;
    if (count_ > (trailer - table_) / offset_size_) return false;
    limit_ = trailer;
    return true;
  }

  // The length field of the object starting at `at` and where its content
  // begins.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> length(std::uint64_t at) const {
    const unsigned info = static_cast<unsigned char>(bytes_[at]) & 0x0F;
    if (info != 0x0F) return std::pair{std::uint64_t{info}, at + 1};
    const auto marker = number(at + 1, 1);
    if (!marker || (*marker & 0xF0) != 0x10 || (*marker & 0x0F) > 3) return std::nullopt;
    const unsigned width = 1u << (*marker & 0x0F);
    const auto value = number(at + 2, width);
    if (!value) return std::nullopt;
    return std::pair{*value, at + 2 + width};
  }

  // Enters one object: a container is pushed on the path, anything else is
  // finished at once. Records the finished object's height and values.
  Refusal enter(std::uint64_t index) {
    if (index >= count_) return std::string(kMalformedBinary);
    if (state_[index] == kOnPath) return std::string(kMalformedBinary);  // holds itself
    if (state_[index] != kUnseen) return std::nullopt;
    const auto offset = number(table_ + index * offset_size_, offset_size_);
    if (!offset || *offset < kBinaryMagic.size() || *offset >= limit_) {
      return std::string(kMalformedBinary);
    }
    const unsigned type = static_cast<unsigned char>(bytes_[*offset]) >> 4;
    if (type == 0x5 || type == 0x6 || type == 0xA || type == 0xB || type == 0xC || type == 0xD) {
      const auto field = length(*offset);
      if (!field) return std::string(kMalformedBinary);
      const auto [n, content] = *field;
      if (type == 0x5 || type == 0x6) return check_string(index, type, n, content);
      const std::uint64_t refs = type == 0xD ? 2 * n : n;
      if (n > limit_ || refs > (limit_ - content) / ref_size_) {
        return std::string(kMalformedBinary);
      }
      if (path_.size() >= static_cast<std::size_t>(kMaxPlistDepth)) return too_deep();
      state_[index] = kOnPath;
      path_.push_back(Container{index, content, refs});
      return std::nullopt;
    }
    state_[index] = 0;
    values_[index] = 1;
    return std::nullopt;
  }

  Refusal check_string(std::uint64_t index, unsigned type, std::uint64_t n, std::uint64_t content) {
    const unsigned unit = type == 0x6 ? 2 : 1;
    if (n > (limit_ - content) / unit) return std::string(kMalformedBinary);
    const std::string_view text = bytes_.substr(content, n * unit);
    for (std::size_t k = 0; k < text.size(); k += unit) {
      if (text.substr(k, unit).find_first_not_of('\0') == std::string_view::npos) {
        return std::string(kNulInString);
      }
    }
    state_[index] = 0;
    values_[index] = 1;
    return std::nullopt;
  }

  // Depth-first from the top object; each object is looked at once, its
  // height and unfolded value count kept for every later reference.
  Refusal walk() {
    if (auto refused = enter(top_)) return refused;
    while (!path_.empty()) {
      Container& c = path_.back();
      if (c.next == c.ref_count) {
        const Container done = c;
        path_.pop_back();
        state_[done.object] = static_cast<std::uint8_t>(done.deepest_child + 1);
        values_[done.object] = done.values;
        if (!path_.empty()) adopt(path_.back(), done.object);
        continue;
      }
      const auto child = number(c.refs_at + c.next * ref_size_, ref_size_);
      ++c.next;
      if (!child) return std::string(kMalformedBinary);
      if (auto refused = enter(*child)) return refused;
      if (state_[*child] == kOnPath) continue;  // pushed: finished later
      Container& parent = path_.back();
      if (path_.size() + state_[*child] > static_cast<std::size_t>(kMaxPlistDepth)) {
        return too_deep();
      }
      adopt(parent, *child);
      if (parent.values > kMaxPlistValues) return "too many values";
    }
    return std::nullopt;
  }

  void adopt(Container& parent, std::uint64_t child) {
    parent.deepest_child = std::max(parent.deepest_child, state_[child]);
    parent.values = std::min(parent.values + values_[child], kMaxPlistValues + 1);
  }

  std::string_view bytes_;
  std::uint64_t limit_ = 0;
  unsigned offset_size_ = 0;
  unsigned ref_size_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t table_ = 0;
  // Per object: kUnseen, kOnPath, or its height (containers nested in it,
  // itself included).
  std::vector<std::uint8_t> state_;
  std::vector<std::uint64_t> values_;
  std::vector<Container> path_;
};

// After parsing: no string holds a NUL byte (a second line of defence), and
// every string and key is UTF-8. libplist copies the bytes of a binary
// "ASCII" string or of XML text as they stand, and its binary writer turns a
// string that is not UTF-8 into one its own reader refuses: the Dock file
// written back would be unreadable.
Refusal check_tree(plist_t root) {
  std::vector<plist_t> pending{root};
  while (!pending.empty()) {
    plist_t node = pending.back();
    pending.pop_back();
    switch (plist_get_node_type(node)) {
      case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (text && std::memchr(text, '\0', length) != nullptr) return std::string(kNulInString);
        if (text && !utf8::is_valid(std::string_view(text, length))) {
          return std::string(kNotUtf8);
        }
        break;
      }
      case PLIST_ARRAY: {
        const std::uint32_t size = plist_array_get_size(node);
        for (std::uint32_t k = 0; k < size; ++k) pending.push_back(plist_array_get_item(node, k));
        break;
      }
      case PLIST_DICT: {
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
          char* key = nullptr;
          plist_t value = nullptr;
          plist_dict_next_item(node, it, &key, &value);
          const bool key_ok = key == nullptr || utf8::is_valid(key);
          std::free(key);
          if (!key_ok) {
            std::free(it);
            return std::string(kNotUtf8);
          }
          if (!value) break;
          pending.push_back(value);
        }
        std::free(it);
        break;
      }
      default:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

expected<PlistPtr, std::string> parse_property_list(std::string_view bytes) {
  using Refused = unexpected<std::string>;
  if (bytes.empty()) return Refused("the file is empty");
  if (bytes.size() > kMaxPlistBytes) return Refused("larger than 64 MiB");
  const bool binary = bytes.starts_with(kBinaryMagic);
  if (auto refused = binary ? BinaryCheck(bytes).run() : check_xml(bytes)) {
    return Refused(std::move(*refused));
  }
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
  PlistPtr owned(root);
  if (!owned) return Refused("not a property list");
  if (auto refused = check_tree(root)) return Refused(std::move(*refused));
  return owned;
}

}  // namespace tandrel::platform
