/*
 * Pulls the organisation's signed configuration, keeps the last fetched copy on disk and applies
 * it to the profile store. refresh fetches first; on a failure that is not the program ending, it
 * falls back to the cache only when the cache's source record names the same portal and
 * organisation. The text is verified before it is cached or applied, so text that fails
 * verification is never written or merged. apply_config then merges each recognised profile,
 * stores the organisation name and sets or clears assurance.
 */
#include "managed/config_pull.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/log.hpp"
#include "json/writer.hpp"
#include "managed/config_reader.hpp"
#include "managed/file_text.hpp"
#include "managed/merge_profile.hpp"
#include "platform/atomic_file.hpp"
#include "platform/private_dirs.hpp"

namespace tandrel::managed {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "tandrel_lib::config::manager";
// The cache holds at most one fetched answer; leave room above the fetch cap.
constexpr std::size_t kMaxCacheBytes = std::size_t{16} << 20;
// The cap on the source record read back from disk.
constexpr std::size_t kMaxSourceBytes = std::size_t{1} << 20;

// The text to verify, plus whether it came from the cache, so that refresh does not write a cached
// copy back.
struct Candidate {
  std::string text;
  bool from_cache = false;
};

// Writes {"portal_url":…,"org_id":…}; cache_belongs_to reads it back with read_provisioning and
// compares both fields byte for byte.
std::string source_record(std::string_view portal_url, std::string_view org_id) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_string(w.key("portal_url"), portal_url);
  json::write_string(w.key("org_id"), org_id);
  w.close();
  return out;
}

// Whether the cached copy was fetched for this portal and organisation.
bool cache_belongs_to(const fs::path& cache_path, std::string_view portal_url,
                      std::string_view org_id) {
  // A missing, oversized or unreadable record means the cache is not used.
  auto text = read_file_text(cache_source_path(cache_path), kMaxSourceBytes);
  if (!text) return false;
  auto source = read_provisioning(*text);
  return source && source->portal_url == portal_url && source->org_id == org_id;
}

// The cached copy after a failed fetch, or the error to return.
Result<Candidate> cached_copy(const fs::path& cache_path, std::string_view portal_url,
                              std::string_view org_id, TandrelError fetch_error) {
  log::warn(kTarget, "config fetch failed; falling back to cache",
            {{"error", fetch_error.message()}});
  std::error_code ec;
  const auto status = fs::status(cache_path, ec);
  // With no cache file, the caller gets the original fetch error, not a file error.
  if (ec || !fs::exists(status)) return fail(std::move(fetch_error));
  if (!cache_belongs_to(cache_path, portal_url, org_id)) {
    log::warn(kTarget, "cached config was fetched for another portal or organisation; ignoring it");
    return fail(std::move(fetch_error));
  }
  auto text = read_file_text(cache_path, kMaxCacheBytes);
  // A cache that exists but cannot be read replaces the fetch error with its own read error.
  if (!text) return fail(text.error());
  return Candidate{std::move(*text), true};
}

// The old source record is removed first and the new one written last, so
// that whatever step fails, a copy never stands under another source's record.
Status write_cache(const fs::path& cache_path, std::string_view text, std::string_view portal_url,
                   std::string_view org_id) {
  std::error_code ec;
  if (cache_path.has_parent_path())
    ec = platform::create_private_directories(cache_path.parent_path());
  if (ec) return fail(TandrelError::io(ec));
  const fs::path source_path = cache_source_path(cache_path);
  // Removing a record that does not exist sets no error, so a first write goes ahead.
  fs::remove(source_path, ec);
  if (ec) return fail(TandrelError::io(ec));
  if (auto e = platform::replace_file_atomically(cache_path, text, platform::kPrivateFileMode))
    return fail(TandrelError::io(e));
  if (auto e = platform::replace_file_atomically(source_path, source_record(portal_url, org_id),
                                                 platform::kPrivateFileMode)) {
    return fail(TandrelError::io(e));
  }
  return {};
}

}  // namespace

// For example, "/x/config.json" and "/x/config" both give "/x/config.source.json".
fs::path cache_source_path(const fs::path& cache_path) {
  fs::path p = cache_path;
  p.replace_extension(".source.json");
  return p;
}

Status apply_config(store::ProfileStore& store, const Config& config) {
  for (const auto& [key, managed] : config.profiles) {
    // Keys that name no mode are skipped with a debug log, not treated as errors.
    const auto mode = mode_from_text(key);
    if (!mode) {
      log::debug(kTarget, "ignoring unknown profile key in managed config", {{"mode", key}});
      continue;
    }
    auto stored = store.get_profile(*mode);
    // On a store error, profiles merged earlier in this loop have already been upserted.
    if (!stored) return fail(stored.error());
    // A mode with no stored profile starts from its display name before the managed settings are
    // merged in.
    Profile base =
        *stored ? std::move(**stored) : Profile{*mode, std::string(mode_display_name(*mode)), {}};
    base.config = merge_profile(base.config, managed);
    if (Status s = store.upsert_profile(base); !s) return s;
  }
  // An absent organisation name is stored as an empty string.
  if (Status s = store.meta_set("managed_org_name", config.org_name.value_or("")); !s) return s;
  std::optional<AssuranceConfig> assurance;
  // Assurance that is present but disabled is stored as none, the same as absent assurance.
  if (config.assurance && config.assurance->enabled) assurance = config.assurance;
  return store.set_assurance(assurance);
}

Result<ManagedStatus> refresh(store::ProfileStore& store, platform::HttpClient& http,
                              const fs::path& cache_path, std::string_view portal_url,
                              std::string_view org_id, const RefreshOptions& options) {
  Candidate candidate;
  if (auto fetched = fetch(http, portal_url, org_id, options.limits)) {
    candidate.text = std::move(*fetched);
  } else if (fetched.error().is_program_ending()) {
    // Not a portal that cannot be reached: the cached copy is not a stand-in.
    return fail(fetched.error());
  } else {
    auto cached = cached_copy(cache_path, portal_url, org_id, fetched.error());
    if (!cached) return fail(cached.error());
    candidate = std::move(*cached);
  }

  // Verifies with the configured key when one is set, and through verify_raw otherwise.
  auto config =
      options.key ? verify_text_with_key(candidate.text, *options.key) : verify_raw(candidate.text);
  if (!config) return fail(config.error());

  // Only fresh text is written; a failed cache write ends the refresh before anything is applied.
  if (!candidate.from_cache) {
    if (Status s = write_cache(cache_path, candidate.text, portal_url, org_id); !s) {
      return fail(s.error());
    }
  }
  if (Status s = apply_config(store, *config); !s) return fail(s.error());
  // Reports the organisation name and whether the cache supplied the configuration.
  return ManagedStatus{config->org_name, candidate.from_cache};
}

}  // namespace tandrel::managed
