#pragma once
// The bytes of the icon file formats the bundle ships, written from RGBA
// pictures (straight alpha, row by row from the top).
#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::generators {

struct Picture {
  int size = 0;  // width and height
  std::vector<std::uint8_t> rgba;
};

// A PNG file: 8-bit RGBA, no interlacing.
std::string png_file(const Picture& picture);

// An Apple icon file with the pictures of 32, 128, 256 and 512 pixels.
// Returns "" for any other size.
std::string icns_file(const std::vector<Picture>& pictures);

// A Windows icon file: one PNG entry per picture, at most 256 pixels each.
// Returns "" for a larger one.
std::string ico_file(const std::vector<Picture>& pictures);

}  // namespace tandrel::generators
