#pragma once
// The updater service: checks the release manifest, then downloads,
// verifies and installs the release it offered.
//
// Only HTTPS is ever fetched (redirects too), with TLS verification, time
// limits and size caps. The manifest's download address and signature stay
// here: the page only names an offer by the id a check gave it. The download
// streams into a temporary file beside the target (memory stays flat, the
// cap is checked as bytes arrive); the target is replaced only once the
// minisign signature verifies against the build's key and its trusted
// comment names this product, the offered version and this platform
// ("tandrel 0.2.0 linux-x86_64"), so a signed file of another version or
// platform cannot be replayed. The replacement is one step (sync, rename,
// sync the folder); a refused or failed download leaves no file behind.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/http_client.hpp"
#include "tandrel_version.hpp"
#include "updater/minisign.hpp"
#include "updater/update_manifest.hpp"

namespace tandrel::updater {

// The manifest key of the platform this program was built for.
std::string_view this_update_platform();

struct UpdaterSettings {
  // HTTPS address of the release manifest.
  std::string endpoint;
  // The build's minisign public key (Base64 of the two-line key text);
  // empty turns updates off.
  std::string public_key;
  // The running program's version.
  std::string current_version = std::string(build_settings::kVersion);
  std::string platform = std::string(this_update_platform());
  // The file an install replaces (the running program's executable).
  std::filesystem::path install_target;
  std::chrono::milliseconds manifest_timeout{30000};
  std::size_t manifest_max_bytes = std::size_t{1} << 20;
  std::chrono::milliseconds download_timeout{std::chrono::minutes(10)};
  std::size_t download_max_bytes = std::size_t{256} << 20;
};

struct UpdateOffer {
  std::string rid;  // names this offer in download_and_install
  std::string version;
  std::optional<std::string> body;  // release notes
  std::optional<std::string> date;
};

// {"rid":…,"version":…,"body":…,"date":…} (absent parts left out), or null.
std::string offer_json(const std::optional<UpdateOffer>& offer);

// Progress of a download: "Started" {"contentLength":N|null}, "Progress"
// {"chunkLength":N} per piece, "Finished" null once all bytes are in.
using UpdateProgress = std::function<void(std::string_view event, std::string data_json)>;

class Updater {
 public:
  Updater(UpdaterSettings settings, platform::HttpClient& http);

  // Whether the build has a key (without one nothing is ever offered).
  bool enabled() const { return key_.has_value(); }

  // Fetches the manifest; a strictly newer version with an entry for this
  // platform is offered, anything else gives none. Thread-safe.
  Result<std::optional<UpdateOffer>> check();

  // Downloads the offered release, verifies it and installs it over the
  // install target. Blocking: call it off the main thread. Thread-safe; a
  // second install while one runs is refused.
  Status download_and_install(std::string_view rid, const UpdateProgress& progress);

 private:
  struct Release {
    std::string version;
    UpdateArtifact artifact;
  };

  UpdaterSettings settings_;
  platform::HttpClient& http_;
  std::optional<minisign::PublicKey> key_;
  std::mutex mutex_;
  std::map<std::string, Release, std::less<>> offers_;
  bool installing_ = false;
};

}  // namespace tandrel::updater
