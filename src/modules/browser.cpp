/*
 * Detects which browsers from a fixed table are installed and launches a configured one with a
 * chosen profile. detect_installed walks kKnownBrowsers, keeps the first executable path that
 * exists, reads that browser's profile index under a size cap and a UTF-8 check, and parses it by
 * kind. detect_browsers drops the executable path and adds display names, and
 * write_detected_browsers turns that list into JSON. Browser::apply runs detection again on each
 * call, builds the arguments with browser_launch_arguments and starts the browser detached; once
 * the environment service is present, problems are logged rather than returned.
 */
#include "modules/browser.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "core/log.hpp"
#include "json/decode.hpp"
#include "json/json.hpp"
#include "json/source.hpp"
#include "json/writer.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "platform/bounded_file.hpp"
#include "platform/env_paths.hpp"
#include "platform/utf8_check.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {

// Table order is the order of detection results. Each entry tries the system Applications copy
// before the one under HOME, then names the file that indexes its profiles; three entries are of
// Chromium kind and one of Firefox kind.
const std::array<KnownBrowser, 4> kKnownBrowsers{{
    {"chrome",
     "Google Chrome",
     {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
      "%HOME%/Applications/Google Chrome.app/Contents/MacOS/Google Chrome"},
     "%HOME%/Library/Application Support/Google/Chrome/Local State",
     BrowserKind::Chromium},
    {"edge",
     "Microsoft Edge",
     {"/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge",
      "%HOME%/Applications/Microsoft Edge.app/Contents/MacOS/Microsoft Edge"},
     "%HOME%/Library/Application Support/Microsoft Edge/Local State",
     BrowserKind::Chromium},
    {"brave",
     "Brave",
     {"/Applications/Brave Browser.app/Contents/MacOS/Brave Browser",
      "%HOME%/Applications/Brave Browser.app/Contents/MacOS/Brave Browser"},
     "%HOME%/Library/Application Support/BraveSoftware/Brave-Browser/Local State",
     BrowserKind::Chromium},
    {"firefox",
     "Mozilla Firefox",
     {"/Applications/Firefox.app/Contents/MacOS/firefox",
      "%HOME%/Applications/Firefox.app/Contents/MacOS/firefox"},
     "%HOME%/Library/Application Support/Firefox/profiles.ini",
     BrowserKind::Firefox},
}};

namespace {

constexpr std::string_view kTarget = "tandrel_lib::modules::browser";

// Profile indexes are a few kilobytes to a few megabytes; anything far
// beyond that is not one, and is not read into memory.
constexpr std::size_t kMaxIndexBytes = 16 * 1024 * 1024;

// An embedded NUL would cut the path short at c_str(), so such a path counts as absent, like an
// empty one. stat follows links, so a link to an existing file counts and a dangling one does not.
bool path_exists(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The whole file as UTF-8 text; empty when it cannot be read, is too large
// or is not UTF-8.
std::string read_index(const std::string& path) {
  // Every failure, including a file over kMaxIndexBytes, becomes empty text, and both parsers turn
  // that into no profiles.
  auto text = platform::read_bounded_file(path, {.max_bytes = kMaxIndexBytes});
  if (!text || !platform::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

// "Local State" is read through three one-field records; every other key is
// skipped, a repeated known key makes the document unreadable, and each
// record may also be given as an array of its one field.
constexpr std::string_view kLocalStateKeys[] = {"profile"};
constexpr std::string_view kProfileSectionKeys[] = {"info_cache"};
constexpr std::string_view kProfileEntryKeys[] = {"name"};
constexpr json::RecordShape kLocalState{"struct LocalState", kLocalStateKeys, 1};
constexpr json::RecordShape kProfileSection{"struct ProfileSection", kProfileSectionKeys, 1};
constexpr json::RecordShape kProfileEntry{"struct ProfileEntry", kProfileEntryKeys, 0};

// Profile directory name -> display name, if any. The map keeps its keys in
// byte order, which is the order the list is shown in.
using InfoCache = std::map<std::string, std::optional<std::string>>;

// Walks the nesting top-level object, then "profile", then "info_cache", then one object per
// profile directory, then "name". For {"profile":{"info_cache":{"Default":{"name":"Work"},"Profile
// 1":{}}}} the map becomes Default mapped to "Work" and "Profile 1" mapped to none. A false from
// any inner callback fails the whole decode.
bool decode_local_state(json::TextSource& s, InfoCache& out) {
  return json::read_record(s, kLocalState, [&](json::TextSource& section, std::size_t) {
    return json::read_record(section, kProfileSection, [&](json::TextSource& cache, std::size_t) {
      return json::read_map(cache, "a map", [&](json::TextSource& entry, std::string dir) {
        std::optional<std::string> name;
        if (!json::read_record(entry, kProfileEntry, [&](json::TextSource& n, std::size_t) {
              return json::read_optional_string(n, name);
            })) {
          return false;
        }
        out[std::move(dir)] = std::move(name);  // a repeated directory: the later entry wins
        return true;
      });
    });
  });
}

}  // namespace

// The directory name becomes the profile id passed at launch, and it is also the fallback display
// name, so an unnamed "Profile 1" shows as "Profile 1". A decode failure gives an empty list,
// never a partial one.
std::vector<BrowserProfile> parse_chromium_profiles(std::string_view text) {
  // Our bounded reader: hostile nesting or size cannot exhaust the stack.
  const auto cache = json::decode_text<InfoCache>(text, decode_local_state);
  if (!cache) return {};
  std::vector<BrowserProfile> profiles;
  for (const auto& [dir, name] : *cache) profiles.push_back({dir, name.value_or(dir)});
  return profiles;
}

// Reads the INI text line by line. Inside a section whose header begins "[Profile", the last Name=
// value is held, and it is emitted when the next header or the end of the text is reached. For
// "[Profile0]\nName=work\n[General]\nName=x" the result is just work, used as both id and display
// name because the launch passes it to -P. A section with no Name or an empty one gives nothing,
// and repeated names are not merged.
std::vector<BrowserProfile> parse_firefox_profiles(std::string_view text) {
  std::vector<BrowserProfile> profiles;
  bool in_profile = false;
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) profiles.push_back({pending, pending});
    pending.clear();
  };
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    // A trailing carriage return is dropped, so CRLF files read the same as LF files.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      flush();
      in_profile = line.size() >= 8 && line.starts_with("[Profile");
    } else if (in_profile && line.starts_with("Name=")) {
      pending = std::string(trim_white_space(line.substr(5)));
    }
  }
  flush();
  return profiles;
}

// A browser counts as installed only when one of its executables exists, and only then is its
// profile index read. An absent or unreadable index still yields the browser, with no profiles.
std::vector<InstalledBrowser> detect_installed(const platform::Env& env,
                                               const platform::SystemPaths& paths) {
  std::vector<InstalledBrowser> found;
  for (const auto& known : kKnownBrowsers) {
    std::optional<std::string> executable;
    for (const auto candidate : known.executables) {
      std::string path = platform::expand_env_vars(candidate, env);
      // The copy under the system's Applications folder is a system path;
      // the one under HOME is the user's own.
      if (candidate.starts_with('/')) path = paths.resolve(path);
      if (path_exists(path)) {
        executable = std::move(path);
        break;
      }
    }
    if (!executable) continue;
    const auto text = read_index(platform::expand_env_vars(known.profile_index, env));
    auto profiles = known.kind == BrowserKind::Chromium ? parse_chromium_profiles(text)
                                                        : parse_firefox_profiles(text);
    found.push_back(
        {std::string(known.id), std::move(*executable), std::move(profiles), known.kind});
  }
  return found;
}

std::vector<DetectedBrowser> detect_browsers(const platform::Env& env,
                                             const platform::SystemPaths& paths) {
  std::vector<DetectedBrowser> out;
  for (auto& installed : detect_installed(env, paths)) {
    std::string name;
    // The table ids are distinct, so exactly one entry supplies the display name of each detected
    // browser.
    for (const auto& known : kKnownBrowsers) {
      if (known.id == installed.id) name = known.display_name;
    }
    out.push_back({std::move(installed.id), std::move(name), std::move(installed.profiles)});
  }
  return out;
}

std::string write_detected_browsers(const std::vector<DetectedBrowser>& browsers) {
  // Writes the two shared fields and returns the still-open object. A browser adds "profiles"
  // before closing it, while each profile closes it at once. The output looks like
  // [{"id":…,"name":…,"profiles":[{"id":"Default","name":"Work"}]}].
  const auto id_and_name = [](std::string& out, const auto& item) {
    json::ObjectWriter object(out);
    json::write_string(object.key("id"), item.id);
    json::write_string(object.key("name"), item.name);
    return object;
  };
  std::string out;
  json::write_list(out, browsers, [&](std::string& o, const DetectedBrowser& browser) {
    auto object = id_and_name(o, browser);
    json::write_list(object.key("profiles"), browser.profiles,
                     [&](std::string& p, const auto& profile) { id_and_name(p, profile).close(); });
    object.close();
  });
  return out;
}

// For "firefox" the profile is a separate argument after -P, so a leading "-" would be read as an
// option and is refused. Every other id gets one joined argument, so ("x", "Profile 2") gives
// {"--profile-directory=Profile 2"} and needs no check.
Result<std::vector<std::string>> browser_launch_arguments(std::string_view browser_id,
                                                          std::string_view profile) {
  if (browser_id == "firefox") {
    if (profile.starts_with('-')) {
      return fail(TandrelError::other(
          fmt::format("refused profile {}: a profile beginning with \"-\" would be read as an "
                      "option",
                      quoted_literal(profile))));
    }
    return std::vector<std::string>{"-P", std::string(profile)};
  }
  return std::vector<std::string>{fmt::format("--profile-directory={}", profile)};
}

// The module keeps no state of its own to capture.
Result<ModuleState> Browser::snapshot_current() const {
  return switching::null_module_state(id());
}

// A missing selection, or a blank browser or profile, leaves nothing to do and succeeds. The only
// error returned is a missing environment service. An undetected browser, refused arguments or a
// failed spawn are logged as warnings and still return success, so the switch goes on.
Status Browser::apply(const Profile& profile) const {
  const auto& selection = profile.config.browser;
  if (!selection || trim_white_space(selection->browser).empty() ||
      trim_white_space(selection->profile).empty()) {
    return {};
  }
  if (!env_) return fail(TandrelError::module(id(), "no environment service"));
  std::optional<InstalledBrowser> found;
  // Detection runs afresh here, so installs and removals since start-up are seen; the first entry
  // with the configured id is used.
  for (auto& installed : detect_installed(*env_, paths_)) {
    if (installed.id == selection->browser) {
      found = std::move(installed);
      break;
    }
  }
  if (!found) {
    log::warn(kTarget, "configured browser not detected; skipping browser switch",
              {{"browser", selection->browser}});
    return {};
  }
  auto args = browser_launch_arguments(found->id, selection->profile);
  if (!args) {
    log::warn(kTarget, "browser launch failed",
              {{"browser", found->id}, {"error", args.error().message()}});
    return {};
  }
  // The browser shares this process's standard streams and is started detached rather than
  // awaited.
  platform::ProcessRequest request;
  request.program = found->executable;
  request.args = std::move(*args);
  request.stdout_mode = platform::StreamMode::Inherit;
  request.stderr_mode = platform::StreamMode::Inherit;
  request.inherit_stdin = true;
  if (auto started = processes_->spawn_detached(request); !started) {
    log::warn(kTarget, "browser launch failed",
              {{"browser", found->id}, {"error", started.error().detail()}});
    return {};
  }
  log::info(kTarget, "browser launched", {{"browser", found->id}, {"profile", selection->profile}});
  return {};
}

ModulePtr make_browser(const platform::Services& services) {
  return std::make_unique<Browser>(services);
}

}  // namespace tandrel::modules
