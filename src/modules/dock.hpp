#pragma once
// Pieces of the Dock module that stand on their own.

#include <string>
#include <string_view>

namespace tandrel::modules {

// The path a Dock tile's URL text names: a leading "file://" removed, then
// every trailing "/", then each "%XX" decoded; the bytes read as UTF-8 with
// invalid sequences replaced.
std::string dock_tile_path(std::string_view url_text);

}  // namespace tandrel::modules
