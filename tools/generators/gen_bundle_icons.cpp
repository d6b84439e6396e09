// gen-bundle-icons: writes the bundle's five icon files, drawn from the
// same picture as the 32x32 window icon (hexagon_picture.hpp):
//
//   tandrel-gen-bundle-icons OUT_DIR
//
// OUT_DIR/icons/32x32.png, 128x128.png, 128x128@2x.png (256x256),
// icon.icns (32 to 512) and icon.ico (32 to 256). Our own writers, so the
// build needs no image tool.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hexagon_picture.hpp"
#include "icon_files.hpp"

namespace {

using tandrel::generators::Picture;

Picture picture(int size) {
  return Picture{size, tandrel::generators::draw_hexagon(size, true)};
}

std::vector<Picture> pictures(std::initializer_list<int> sizes) {
  std::vector<Picture> out;
  for (int size : sizes) out.push_back(picture(size));
  return out;
}

// Whole or not at all: a build stopped half way leaves no cut file.
bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  if (bytes.empty()) {
    std::fprintf(stderr, "gen-bundle-icons: nothing to write for %s\n", path.c_str());
    return false;
  }
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
      std::fprintf(stderr, "gen-bundle-icons: cannot write %s\n", tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "gen-bundle-icons: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tandrel-gen-bundle-icons OUT_DIR\n", stderr);
    return 2;
  }
  namespace gen = tandrel::generators;
  const std::filesystem::path dir = std::filesystem::path(argv[1]) / "icons";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "gen-bundle-icons: cannot create %s\n", dir.c_str());
    return 1;
  }
  const bool written =
      write_file(dir / "32x32.png", gen::png_file(picture(32))) &&
      write_file(dir / "128x128.png", gen::png_file(picture(128))) &&
      write_file(dir / "128x128@2x.png", gen::png_file(picture(256))) &&
      write_file(dir / "icon.icns", gen::icns_file(pictures({32, 128, 256, 512}))) &&
      write_file(dir / "icon.ico", gen::ico_file(pictures({32, 64, 128, 256})));
  return written ? 0 : 1;
}
