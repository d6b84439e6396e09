#pragma once
// One configuration pull: fetch the signed configuration (or fall back to
// the last verified copy when the portal cannot be reached), verify it,
// keep the received text as the new cached copy, merge the managed settings
// into the stored profiles and store the organisation's name and assurance
// settings.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "managed/config_fetch.hpp"
#include "managed/config_signature.hpp"
#include "managed/config_status.hpp"
#include "platform/http_client.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

// The cached copy's file name in the application data directory.
inline constexpr std::string_view kCacheFileName = "managed-config.json";

// Beside the cached copy: the portal URL and organisation id it was fetched
// for. A copy without a matching record is never used.
std::filesystem::path cache_source_path(const std::filesystem::path& cache_path);

struct RefreshOptions {
  // The key the document must be signed with; null means the organisation
  // key built into the program (the only choice outside tests).
  const VerifyKey* key = nullptr;
  FetchLimits limits;
};

// Runs one pull. The caller holds the core lock and passes the core's
// store; refresh takes no lock of its own.
//
// Only a failed fetch falls back to the cache (logged at warn level), and
// only to a copy fetched for this portal URL and organisation id; without
// one the fetch error is returned. A fetched document that fails
// verification ends the pull: nothing is merged and the cache is left as it
// was. The cache is written only from the portal, after verification and
// before anything is merged. A fetch cut short because the program is
// ending fails with that error (is_program_ending) and nothing else happens.
Result<ManagedStatus> refresh(store::ProfileStore& store, platform::HttpClient& http,
                              const std::filesystem::path& cache_path, std::string_view portal_url,
                              std::string_view org_id, const RefreshOptions& options = {});

// Merges a verified document's settings into the stored profiles, then
// stores its organisation name and assurance settings.
Status apply_config(store::ProfileStore& store, const Config& config);

}  // namespace tandrel::managed
