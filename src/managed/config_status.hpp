#pragma once
// What a pull leaves behind and how the page is told about it: the result of
// one pull, the stored pull-status texts and the configuration status.

#include <optional>
#include <string>

#include "core/error.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

// The result of one successful pull.
struct ManagedStatus {
  // The applied document's organisation name, when it names one.
  std::optional<std::string> org_name;
  // The portal could not be reached and the cached copy was applied.
  bool from_cache = false;
  bool operator==(const ManagedStatus&) const = default;
};

// "ok: Acme", "ok: (unnamed org)", "ok: " (an empty name), "ok: Acme (from cache)".
std::string pull_status_ok(const ManagedStatus& status);
// "error: " and the error's message.
std::string pull_status_error(const TandrelError& error);

// The managed state as the page reads it.
struct ConfigStatus {
  bool managed = false;
  std::optional<std::string> org_name;    // none when missing or empty
  std::optional<std::string> portal_url;  // only while managed
  std::optional<std::string> org_id;      // only while managed
  std::optional<std::string> pull_status;
  std::optional<std::string> pull_at;  // decimal Unix seconds, as stored
  bool operator==(const ConfigStatus&) const = default;
};

// Compact JSON, the six keys always written in order; pull_at as a string.
std::string write_config_status(const ConfigStatus& status);

// Reads the status from the store (reads only).
Result<ConfigStatus> build_status(store::ProfileStore& store);

}  // namespace tandrel::managed
