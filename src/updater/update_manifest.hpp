#pragma once
// The release manifest ("latest.json") the updater checks:
//
//   {"version":"0.2.0","notes":"…","date":"2026-12-01T10:00:00Z",
//    "artifacts":{"linux-x86_64":{"url":"https://…","minisig":"<.minisig text>"}}}
//
// "version" and "artifacts" are required; "notes" and "date" may be left
// out or null. Unknown keys are skipped, a key given twice is refused.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tandrel::updater {

struct UpdateArtifact {
  std::string url;
  std::string minisig;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  // Keyed by platform ("linux-x86_64").
  std::map<std::string, UpdateArtifact> artifacts;
};

// Reads the manifest text; errors are "release manifest is not valid: …".
Result<UpdateManifest> read_update_manifest(std::string_view text);

}  // namespace tandrel::updater
