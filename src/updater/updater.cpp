/*
 * Implements the update flow in two calls. check fetches the manifest over HTTPS and offers it
 * only when its version is strictly newer than the running one and it lists this platform; it then
 * stores the artifact under a fresh random rid. download_and_install looks that release up by rid,
 * streams the file into a staged temp file, verifies the minisign signature and its trusted
 * comment, and only then commits over the install target. mutex_ guards the stored offers and
 * installing_, while network and file work run outside it.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "core/log.hpp"
#include "core/text.hpp"
#include "crypto/blake2b.hpp"
#include "crypto/random.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"
#include "platform/atomic_file_writer.hpp"
#include "updater/semver.hpp"

namespace tandrel::updater {
namespace {

constexpr std::string_view kLogTarget = "tandrel_lib::updater";

TandrelError updates_off() {
  return TandrelError::other("updates are not available: this build has no update key");
}

bool is_https(std::string_view url) {
  return url.starts_with("https://");
}

// 16 random bytes give a 32-character lowercase hex id, and a failing random source fails the
// whole check.
Result<std::string> new_rid() {
  std::array<std::uint8_t, 16> bytes{};
  if (Status ok = crypto::random_bytes(bytes); !ok) return fail(ok.error());
  return text::hex_lower(bytes);
}

// Keeps the latest few offers: a page checks from its banner and its card.
constexpr std::size_t kMaxOffers = 8;

}  // namespace

// The name is chosen at compile time, and a build for any other processor stops with an error.
std::string_view this_update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this processor"
#endif
}

// The manifest's notes go out as "body", and a missing notes or date leaves its key out rather
// than writing null.
std::string offer_json(const std::optional<UpdateOffer>& offer) {
  if (!offer) return "null";
  std::string out;
  json::ObjectWriter object(out);
  json::write_string(object.key("rid"), offer->rid);
  json::write_string(object.key("version"), offer->version);
  if (offer->body) json::write_string(object.key("body"), *offer->body);
  if (offer->date) json::write_string(object.key("date"), *offer->date);
  object.close();
  return out;
}

Updater::Updater(UpdaterSettings settings, platform::HttpClient& http)
    : settings_(std::move(settings)), http_(http) {
  // An empty setting leaves key_ unset, and both check and download_and_install refuse to run
  // without it.
  if (settings_.public_key.empty()) return;
  auto key = minisign::parse_public_key_setting(settings_.public_key);
  if (key) {
    key_ = *key;
  } else {
    // Fail closed: a key nothing can verify with turns updates off.
    log::warn(kLogTarget, "update public key is not usable; updates are off",
              {{"error", key.error().message()}});
  }
}

Result<std::optional<UpdateOffer>> Updater::check() {
  if (!key_) return fail(updates_off());
  if (!is_https(settings_.endpoint)) {
    return fail(TandrelError::other("update check failed: the manifest address is not https"));
  }
  platform::HttpRequest request;
  request.url = settings_.endpoint;
  request.https_only = true;
  request.timeout = settings_.manifest_timeout;
  request.max_body = settings_.manifest_max_bytes;
  auto response = http_.send(request);
  if (!response) {
    return fail(TandrelError::other("update check failed: " + response.error().message()));
  }
  if (!response->ok()) {
    return fail(TandrelError::other(
        fmt::format("update check failed: the server answered {}", response->status)));
  }
  auto manifest = read_update_manifest(response->body);
  if (!manifest) return fail(manifest.error());

  const auto offered = parse_semantic_version(manifest->version);
  if (!offered) {
    return fail(TandrelError::other(
        fmt::format("release manifest is not valid: version `{}` is not a semantic version",
                    manifest->version)));
  }
  const auto current = parse_semantic_version(settings_.current_version);
  // If the running version does not parse, no comparison is made and any valid manifest version is
  // offered. For example, 0.2.0 against a current 0.2.0 compares 0 and gives no offer, and
  // 0.2.0-rc.1 against 0.2.0 sorts lower and also gives none.
  if (current && compare_versions(*offered, *current) <= 0) return std::optional<UpdateOffer>{};

  // A release without this platform is not an error: it is logged at info level and yields no
  // offer.
  const auto artifact = manifest->artifacts.find(settings_.platform);
  if (artifact == manifest->artifacts.end()) {
    log::info(kLogTarget, "release has no download for this platform",
              {{"version", manifest->version}, {"platform", settings_.platform}});
    return std::optional<UpdateOffer>{};
  }
  auto rid = new_rid();
  if (!rid) return fail(rid.error());

  UpdateOffer offer{*rid, manifest->version, manifest->notes, manifest->date};
  // Only the map update is locked, because the fetch above runs without the mutex.
  std::lock_guard lock(mutex_);
  // With eight stored offers, the entry that sorts first by rid is dropped, so the map never holds
  // more than eight.
  if (offers_.size() >= kMaxOffers) offers_.erase(offers_.begin());
  offers_.emplace(*rid, Release{manifest->version, artifact->second});
  return std::optional<UpdateOffer>{std::move(offer)};
}

Status Updater::download_and_install(std::string_view rid, const UpdateProgress& progress) {
  if (!key_) return fail(updates_off());
  // The release is copied out under the lock so the rest can run unlocked. installing_ is set in
  // the same critical section, so of two concurrent calls only one gets past it.
  Release release;
  {
    std::lock_guard lock(mutex_);
    const auto found = offers_.find(rid);
    if (found == offers_.end()) {
      return fail(TandrelError::other("no such update: check for updates first"));
    }
    if (installing_) return fail(TandrelError::other("an update is already being installed"));
    installing_ = true;
    release = found->second;
  }
  // Clears installing_ on every return from here on, failures included, so a later call can try
  // again.
  struct Done {
    Updater& self;
    ~Done() {
      std::lock_guard lock(self.mutex_);
      self.installing_ = false;
    }
  } done{*this};

  const auto failed = [](std::string_view what) {
    return fail(TandrelError::other(fmt::format("update failed: {}", what)));
  };
  if (!is_https(release.artifact.url)) return failed("the download address is not https");
  // Refuse a signature that cannot be ours before downloading anything.
  auto signature = minisign::parse_signature(release.artifact.minisig);
  if (!signature) return fail(signature.error());
  // A signature from another key id is refused before anything is downloaded, and it is reported
  // with the error verify gives for this key and signature.
  if (signature->key_id != key_->key_id) {
    return fail(minisign::verify(*key_, *signature, {}).error());
  }

  // The download goes straight to a temporary file beside the target, so a
  // release (or an endless answer, stopped at the cap) never sits in memory.
  // Its digest is taken as it arrives; the target is replaced only after
  // the signature verified.
  if (settings_.install_target.empty()) return failed("no file to install over");
  platform::AtomicFileWriter staged(settings_.install_target);
  if (std::error_code ec = staged.open()) {
    return failed(
        fmt::format("could not install {}: {}", settings_.install_target.string(), ec.message()));
  }
  crypto::Blake2b512Stream digest;
  std::error_code write_error;

  // A missing callback becomes a no-op, so the lambdas below can call report without checking.
  const UpdateProgress report = progress ? progress : [](std::string_view, std::string) {};
  bool started = false;
  platform::HttpRequest request;
  request.url = release.artifact.url;
  request.https_only = true;
  request.timeout = settings_.download_timeout;
  request.max_body = settings_.download_max_bytes;
  // Another answer than 2xx is not read: its status is all that counts.
  request.body_use = platform::BodyUse::ReadOnSuccess;
  // Each piece is appended to the temp file. After a write error the sink returns false and keeps
  // the error for the check after send. Only a prehashed signature needs the running digest.
  request.body_sink = [&](std::string_view piece) {
    write_error = staged.write(piece);
    if (write_error) return false;
    if (signature->prehashed) digest.update(piece);
    return true;
  };
  // Started is sent once, on the first chunk, carrying the announced length or null when the
  // server gave none.
  request.on_chunk = [&](std::optional<std::uint64_t> length, std::size_t chunk) {
    if (!started) {
      started = true;
      report("Started",
             fmt::format("{{\"contentLength\":{}}}", length ? std::to_string(*length) : "null"));
    }
    report("Progress", fmt::format("{{\"chunkLength\":{}}}", chunk));
  };
  auto response = http_.send(request);
  if (!response) return failed("download: " + response.error().message());
  if (!response->ok()) {
    return failed(fmt::format("download: the server answered {}", response->status));
  }
  if (write_error) {
    return failed(fmt::format("could not write {}: {}", staged.temp_path(), write_error.message()));
  }
  if (!response->body_error.empty()) return failed("download: " + response->body_error);
  // An empty body fires no chunk, so Started is sent here with length 0 to keep Started before
  // Finished.
  if (!started) report("Started", "{\"contentLength\":0}");
  report("Finished", "null");

  Result<std::string> comment = [&]() -> Result<std::string> {
    if (signature->prehashed) return minisign::verify_digest(*key_, *signature, digest.finish());
    // A signature of the whole file is checked over the file as written,
    // mapped rather than read into memory.
    std::string_view written;
    if (std::error_code ec = staged.view(written)) {
      return fail(TandrelError::other(
          fmt::format("update failed: could not read {}: {}", staged.temp_path(), ec.message())));
    }
    return minisign::verify(*key_, *signature, written);
  }();
  if (!comment) return fail(comment.error());
  // For example, version 0.2.0 on linux-x86_64 must carry the trusted comment "tandrel 0.2.0
  // linux-x86_64", so a valid signature made for 0.1.9 is refused here.
  const std::string expected = fmt::format("tandrel {} {}", release.version, settings_.platform);
  if (*comment != expected) {
    return fail(TandrelError::other(fmt::format(
        "update signature is not valid: it is for \"{}\", expected \"{}\"", *comment, expected)));
  }

  // This is reached only after both checks pass, and every earlier return leaves the install
  // target as it was.
  if (std::error_code ec = staged.commit()) {
    return failed(
        fmt::format("could not install {}: {}", settings_.install_target.string(), ec.message()));
  }
  log::info(kLogTarget, "update installed", {{"version", release.version}});
  return {};
}

}  // namespace tandrel::updater
