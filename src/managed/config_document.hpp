#pragma once
// The organisation's signed configuration: the envelope the portal serves
// and the document inside it. Plain values; they are only ever built by the
// readers in config_reader.hpp, and a document only after its signature
// verified (config_signature.hpp).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/profile_config.hpp"
#include "core/records.hpp"

namespace tandrel::managed {

// The envelope as received (or as read from the cache file). It is never
// written: the cache keeps the received text byte for byte.
struct SignedConfigEnvelope {
  // The document text, with the envelope's JSON escapes undone: exactly the
  // signed bytes (may hold any byte, NUL included).
  std::string payload;
  // Standard Base64 of the 64-byte signature.
  std::string signature;
  // "ed25519" when the envelope names none.
  std::string algorithm;
  bool operator==(const SignedConfigEnvelope&) const = default;
};

// The organisation's policy flags; carried, never acted on.
struct Policy {
  bool allow_personal_overrides = true;
  bool allow_additional_profiles = false;
  bool auto_switch_enabled = false;
  bool switch_confirmation = true;
  bool operator==(const Policy&) const = default;
};

// The managed configuration document.
struct Config {
  std::uint32_t version = 0;
  std::optional<std::string> org_id;
  std::optional<std::string> org_name;
  std::optional<std::string> signed_at;
  std::optional<std::string> signature;
  Policy policy;
  // Settings per key in byte order of the keys ("personal" before "work");
  // any key is kept, only "personal" and "work" are used.
  std::map<std::string, ProfileConfig> profiles;
  std::optional<AssuranceConfig> assurance;
  bool operator==(const Config&) const = default;
};

// The machine-wide provisioning file's document.
struct Provisioning {
  std::string portal_url;
  std::string org_id;
  bool operator==(const Provisioning&) const = default;
};

}  // namespace tandrel::managed
