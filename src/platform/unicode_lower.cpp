#include "platform/unicode_lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace tandrel::platform {

std::string lower_unicode(std::string_view input) {
  // ASCII text (nearly every domain and host name) lower-cases byte by
  // byte, exactly as the full mapping would; only other text goes to ICU.
  if (text::is_ascii(input)) {
    std::string out(input);
    text::ascii_lower_in_place(out);
    return out;
  }
  auto wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

}  // namespace tandrel::platform
