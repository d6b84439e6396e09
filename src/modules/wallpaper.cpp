// The wallpaper module: sets the desktop picture of every screen from a
// picture file or a generated solid colour, and reads the main screen's
// picture back for baselines and captured profiles.

#include "modules/wallpaper.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/text.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/desktop_pictures.hpp"
#include "platform/file_urls.hpp"
#include "platform/private_dirs.hpp"
#include "platform/utf8_check.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "wallpaper";
constexpr int kSide = 256;
constexpr std::uint32_t kHeaderBytes = 54;
constexpr std::uint32_t kPixelBytes = kSide * kSide * 3;

void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Whether the file system knows the path (following links). A path with a
// NUL byte names nothing: the system call would only see the part before it.
bool path_exists(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

class Wallpaper final : public switching::PlatformModule {
 public:
  Wallpaper(const platform::Services& services, std::filesystem::path folder)
      : main_thread_(services.main_thread),
        pictures_(services.desktop_pictures),
        urls_(services.file_urls),
        folder_(std::move(folder)) {}

  std::string_view id() const override { return kId; }
  std::string_view name() const override { return "Wallpaper"; }
  bool is_supported() const override { return true; }

  Result<ModuleState> snapshot_current() const override {
    return switching::make_module_state(kId, current_wallpaper());
  }

  Status apply(const Profile& profile) const override {
    const auto& section = profile.config.wallpaper;
    if (!section) return {};
    switch (section->source) {
      case WallpaperSource::Url:
        return fail(TandrelError::invalid_config(
            "url wallpaper sources are cached by the managed-config pipeline (Phase 9); use a "
            "file or colour source for now"));
      case WallpaperSource::File:
        if (!path_exists(section->value)) {
          return fail(
              TandrelError::invalid_config("wallpaper file does not exist: " + section->value));
        }
        return set_wallpaper(section->value);
      case WallpaperSource::Color:
        break;
    }
    const auto colour = parse_hex_colour(section->value);
    if (!colour) {
      return fail(TandrelError::invalid_config(
          "invalid hex colour: " + quoted_literal(section->value) + " (expected #RRGGBB)"));
    }
    auto picture = ensure_solid_picture(*colour);
    if (!picture) return fail(std::move(picture.error()));
    return set_wallpaper(*picture);
  }

  Status revert(const ModuleState& state) const override {
    auto path = switching::payload<std::optional<std::string>>(state);
    if (!path) return fail(std::move(path.error()));
    if (!*path || (*path)->empty()) return {};
    return set_wallpaper(**path);
  }

  Status capture_into(ProfileConfig& config) const override {
    const auto path = current_wallpaper();
    if (path && !trim_white_space(*path).empty()) {
      config.wallpaper = WallpaperConfig{WallpaperSource::File, *path};
    }
    return {};
  }

 private:
  // The picture file of the colour, generated on first use. Whatever already
  // sits at its path is taken as it is; a new picture is written in one step,
  // so an interrupted write never leaves a partial file under that name.
  Result<std::string> ensure_solid_picture(Rgb colour) const {
    std::error_code ec;
    if (folder_.string().find('\0') != std::string::npos) {
      return fail(TandrelError::io(std::make_error_code(std::errc::invalid_argument)));
    }
    ec = platform::create_private_directories(folder_);
    if (ec) return fail(TandrelError::io(ec));
    const std::string path = (folder_ / solid_picture_name(colour)).string();
    if (!path_exists(path)) {
      ec = platform::replace_file_atomically(path, solid_picture_bmp(colour),
                                             platform::kPrivateFileMode);
      if (ec) return fail(TandrelError::io(ec));
    }
    return path;
  }

  // Sets the picture of every screen, in the system's order; the first
  // refusal stops, and screens already done keep the new picture.
  Status set_wallpaper(const std::string& path) const {
    return platform::on_main(*main_thread_, [&]() -> Status {
      if (!platform::is_valid_utf8(path)) {
        return fail(TandrelError::module(kId, "wallpaper path is not valid UTF-8"));
      }
      const auto url = urls_->absolute_file_url(path);
      if (!url) return fail(TandrelError::module(kId, "wallpaper path is not a usable file path"));
      for (const auto& screen : pictures_->screens()) {
        auto set = pictures_->set_picture_url(screen, *url);
        if (!set) return fail(TandrelError::module(kId, set.error()));
      }
      return {};
    });
  }

  // The main screen's picture path; none when there is no main screen, no
  // picture, or no path.
  std::optional<std::string> current_wallpaper() const {
    return platform::on_main(*main_thread_, [&]() -> std::optional<std::string> {
      const auto screen = pictures_->main_screen();
      if (!screen) return std::nullopt;
      const auto url = pictures_->picture_url(*screen);
      if (!url) return std::nullopt;
      const auto path = urls_->url_path(*url);
      if (!path || path->empty()) return std::nullopt;
      return lossy_utf8(*path);
    });
  }

  std::shared_ptr<platform::MainThread> main_thread_;
  std::shared_ptr<platform::DesktopPictures> pictures_;
  std::shared_ptr<platform::FileUrls> urls_;
  std::filesystem::path folder_;
};

}  // namespace

std::optional<Rgb> parse_hex_colour(std::string_view value) {
  if (!value.empty() && value.front() == '#') value.remove_prefix(1);
  if (value.size() != 6) return std::nullopt;
  int digits[6];
  for (std::size_t i = 0; i < 6; ++i) {
    digits[i] = text::hex_value(value[i]);
    if (digits[i] < 0) return std::nullopt;
  }
  return Rgb{static_cast<std::uint8_t>(digits[0] * 16 + digits[1]),
             static_cast<std::uint8_t>(digits[2] * 16 + digits[3]),
             static_cast<std::uint8_t>(digits[4] * 16 + digits[5])};
}

std::string solid_picture_name(Rgb colour) {
  const std::uint8_t rgb[] = {colour.red, colour.green, colour.blue};
  return "solid-" + text::hex_lower(rgb) + ".bmp";
}

std::string solid_picture_bmp(Rgb colour) {
  std::string out;
  out.reserve(kHeaderBytes + kPixelBytes);
  out += "BM";
  put_u32(out, kHeaderBytes + kPixelBytes);
  put_u16(out, 0);
  put_u16(out, 0);
  put_u32(out, kHeaderBytes);
  put_u32(out, 40);     // info header size
  put_u32(out, kSide);  // width
  put_u32(out, kSide);  // height, positive: rows run bottom-up
  put_u16(out, 1);      // colour planes
  put_u16(out, 24);     // bits per pixel
  put_u32(out, 0);      // no compression
  put_u32(out, kPixelBytes);
  put_u32(out, 2835);  // pixels per metre, both ways
  put_u32(out, 2835);
  put_u32(out, 0);  // palette
  put_u32(out, 0);  // important colours
  // A row is 768 bytes, a multiple of four, so rows need no padding.
  for (int pixel = 0; pixel < kSide * kSide; ++pixel) {
    out += static_cast<char>(colour.blue);
    out += static_cast<char>(colour.green);
    out += static_cast<char>(colour.red);
  }
  return out;
}

ModulePtr make_wallpaper(const platform::Services& services, std::string wallpapers_dir) {
  return std::make_unique<Wallpaper>(services, std::move(wallpapers_dir));
}

}  // namespace tandrel::modules
