/*
 * Builds the bytes of PNG, Apple icns and Windows ico files from square RGBA pictures, entirely in
 * memory. png_file deflates the rows with zlib and frames them as IHDR, IDAT and IEND chunks.
 * icns_file and ico_file both reuse it: icns for its 256 and 512 pixel elements, and ico for every
 * entry. icns stores 32 and 128 pixels as run-length colour planes plus an alpha mask. Any
 * failure, such as a picture of the wrong size or a compression error, makes the public function
 * return an empty string.
 */
#include "icon_files.hpp"

#include <zlib.h>

#include <string_view>

namespace tandrel::generators {
namespace {

void put_u32_be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}
void put_u16_le(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put_u32_le(std::string& out, std::uint32_t v) {
  put_u16_le(out, v & 0xffff);
  put_u16_le(out, v >> 16);
}

// A PNG chunk: its length counts only the data, while the CRC-32 covers the type and the data
// together.
void put_chunk(std::string& out, std::string_view type, std::string_view data) {
  put_u32_be(out, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + std::string(data);
  out += typed;
  const auto* bytes = reinterpret_cast<const Bytef*>(typed.data());
  put_u32_be(out, static_cast<std::uint32_t>(
                      crc32(crc32(0, nullptr, 0), bytes, static_cast<uInt>(typed.size()))));
}

// The image data: each row behind a filter byte 0 (none), deflated.
std::string deflated_rows(const Picture& picture) {
  // Four bytes per pixel, and each row gains a leading filter byte, so a 32-pixel picture gives 32
  // rows of 129 bytes, 4128 in all.
  const std::size_t row = static_cast<std::size_t>(picture.size) * 4;
  std::string raw;
  raw.reserve((row + 1) * picture.size);
  for (int y = 0; y < picture.size; ++y) {
    raw += '\0';
    raw.append(reinterpret_cast<const char*>(picture.rgba.data()) + y * row, row);
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    // An empty result tells png_file the compression failed.
    return {};
  }
  packed.resize(size);
  return packed;
}

// The Apple icon files' run-length code: a control byte below 0x80 is
// followed by that many plus one bytes as they are; one from 0x80 up by one
// byte repeated (control - 0x80 + 3) times.
void put_runs(std::string& out, const std::vector<std::uint8_t>& bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  const auto run_at = [&](std::size_t at) {
    std::size_t run = 1;
    while (at + run < n && run < 130 && bytes[at + run] == bytes[at]) ++run;
    return run;
  };
  while (i < n) {
    // Example: bytes 5 5 5 5 7 9 come out as 0x81 5 (four fives), then 0x01 7 9 (two literal
    // bytes).
    if (const std::size_t run = run_at(i); run >= 3) {
      out += static_cast<char>(0x80 + run - 3);
      out += static_cast<char>(bytes[i]);
      i += run;
      continue;
    }
    const std::size_t start = i;
    while (i < n && i - start < 128 && run_at(i) < 3) ++i;
    out += static_cast<char>(i - start - 1);
    out.append(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
  }
}

// One plane of the interleaved RGBA bytes: which is 0 for red up to 3 for alpha.
std::vector<std::uint8_t> channel(const Picture& picture, int which) {
  std::vector<std::uint8_t> out;
  out.reserve(picture.rgba.size() / 4);
  for (std::size_t i = static_cast<std::size_t>(which); i < picture.rgba.size(); i += 4) {
    out.push_back(picture.rgba[i]);
  }
  return out;
}

void put_element(std::string& out, std::string_view type, std::string_view data) {
  out += type;
  // The element's length includes its own 8-byte type and length header.
  put_u32_be(out, static_cast<std::uint32_t>(8 + data.size()));
  out += data;
}

// The elements of one picture. 32 and 128 pixels in the classic form every
// reader knows (run-length colour plus an 8-bit mask); the larger sizes,
// which only exist as PNG elements, as PNG.
bool put_icns_elements(std::string& out, const Picture& picture) {
  if (picture.size == 32 || picture.size == 128) {
    // The 128-pixel it32 colour data starts with four zero bytes that the 32-pixel form lacks.
    std::string colour = picture.size == 128 ? std::string(4, '\0') : std::string();
    for (int c = 0; c < 3; ++c) put_runs(colour, channel(picture, c));
    const auto mask = channel(picture, 3);
    put_element(out, picture.size == 32 ? "il32" : "it32", colour);
    put_element(out, picture.size == 32 ? "l8mk" : "t8mk",
                std::string_view(reinterpret_cast<const char*>(mask.data()), mask.size()));
    return true;
  }
  const std::string_view type = picture.size == 256 ? "ic08" : picture.size == 512 ? "ic09" : "";
  const std::string png = png_file(picture);
  if (type.empty() || png.empty()) return false;
  put_element(out, type, png);
  return true;
}

}  // namespace

std::string png_file(const Picture& picture) {
  if (picture.size <= 0 ||
      picture.rgba.size() != static_cast<std::size_t>(picture.size) * picture.size * 4) {
    return {};
  }
  const std::string data = deflated_rows(picture);
  if (data.empty()) return {};
  std::string out("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32_be(header, static_cast<std::uint32_t>(picture.size));
  put_u32_be(header, static_cast<std::uint32_t>(picture.size));
  header += std::string("\x08\x06\x00\x00\x00",
                        5);  // 8 bits, RGBA, deflate, standard filters, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", data);
  put_chunk(out, "IEND", {});
  return out;
}

std::string icns_file(const std::vector<Picture>& pictures) {
  std::string elements;
  for (const auto& picture : pictures) {
    if (!put_icns_elements(elements, picture)) return {};
  }
  std::string out = "icns";
  put_u32_be(out, static_cast<std::uint32_t>(8 + elements.size()));
  return out + elements;
}

std::string ico_file(const std::vector<Picture>& pictures) {
  constexpr std::uint32_t kHeader = 6, kEntry = 16;
  std::string out;
  put_u16_le(out, 0);  // reserved
  put_u16_le(out, 1);  // an icon, not a cursor
  put_u16_le(out, static_cast<std::uint32_t>(pictures.size()));
  std::string images;
  // Images start after the 6-byte header and one 16-byte entry per picture: four pictures put the
  // first image at byte 70.
  std::uint32_t offset = kHeader + kEntry * static_cast<std::uint32_t>(pictures.size());
  for (const auto& picture : pictures) {
    const std::string png = png_file(picture);
    if (png.empty() || picture.size > 256) return {};
    const auto side = static_cast<char>(picture.size == 256 ? 0 : picture.size);  // 0 means 256
    out += side;
    out += side;
    out += '\0';          // no palette
    out += '\0';          // reserved
    put_u16_le(out, 1);   // colour planes
    put_u16_le(out, 32);  // bits per pixel
    put_u32_le(out, static_cast<std::uint32_t>(png.size()));
    put_u32_le(out, offset);
    offset += static_cast<std::uint32_t>(png.size());
    images += png;
  }
  return out + images;
}

}  // namespace tandrel::generators
