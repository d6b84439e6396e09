#pragma once
// Text a device sent, made safe to print on an administrator's terminal.
// Every control character (C0, DEL, C1: U+009B is a terminal's CSI), every
// invisible format character (bidi controls, zero-width characters, the
// byte-order mark: all of Unicode's category Cf) and the line and
// paragraph separators are shown as \u{HEX}, their code point; bytes that
// are not UTF-8 as \xHH. Everything else, UTF-8 included, is kept.

#include <string>
#include <string_view>

namespace tandrel::portal {

std::string terminal_safe(std::string_view text);

}  // namespace tandrel::portal
