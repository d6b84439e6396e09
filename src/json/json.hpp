#pragma once
// Public surface of our JSON layer: the reader of text, the generic value,
// the writer helpers and the typed codecs of the records.
//
// Two readers exist for every record: over JSON text (messages end in
// " at line L column C", repeated known keys are refused) and over an
// already parsed value (no position). Both never throw.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/mode.hpp"
#include "core/profile.hpp"
#include "core/profile_config.hpp"
#include "core/records.hpp"

namespace tandrel::json {

// A generic JSON value; objects keep their members in ascending byte order.
using Value = nlohmann::json;

struct JsonError {
  std::string message;  // already carries the position for text reads
};

template <class T>
using JsonResult = expected<T, JsonError>;

// JsonError -> TandrelError of the Serialization kind.
TandrelError to_error(const JsonError& e);

// ---- generic values ----
// Reads any JSON value from text with our bounded reader (a repeated key in
// an object: the later one wins). Only whitespace may follow.
JsonResult<Value> parse_value(std::string_view text);
// Compact text of a generic value, object keys in ascending byte order.
// Invalid UTF-8 in strings is replaced, so this never fails.
std::string dump_value(const Value& v);

// ---- writer helpers ----
// Appends s as a JSON string: only '"', '\\' and C0 controls are escaped
// (\b \t \n \f \r short forms, others \u00xx); invalid UTF-8 becomes U+FFFD.
void write_string(std::string& out, std::string_view s);
std::string quoted(std::string_view s);
// The JSON form of an error: a JSON string of its message.
std::string error_json(const TandrelError& e);

// ---- modes and profiles ----
std::string write_mode(Mode m);                          // "\"work\""
std::string write_optional_mode(std::optional<Mode> m);  // or "null"
JsonResult<Mode> mode_from_value(const Value& v);
JsonResult<Mode> read_mode(std::string_view text);
std::string write_profile(const Profile& p);
std::string write_profiles(const std::vector<Profile>& ps);
JsonResult<Profile> profile_from_value(const Value& v);

// ---- the settings document ----
std::string write_profile_config(const ProfileConfig& c);
JsonResult<ProfileConfig> read_profile_config(std::string_view text);
JsonResult<ProfileConfig> profile_config_from_value(const Value& v);

// Module-state payloads of the Finder sidebar and theme modules.
Value named_paths_to_value(const std::vector<NamedPath>& paths);
JsonResult<std::vector<NamedPath>> named_paths_from_value(const Value& v);
Value appearance_to_value(std::optional<Appearance> a);
JsonResult<std::optional<Appearance>> optional_appearance_from_value(const Value& v);
std::string_view appearance_text(Appearance a);  // "light" / "dark"

// ---- store records of managed mode and automation ----
std::string write_assurance(const AssuranceConfig& c);
JsonResult<AssuranceConfig> read_assurance(std::string_view text);
JsonResult<AssuranceConfig> assurance_from_value(const Value& v);
std::string write_attestation(const AttestationDef& a);
JsonResult<AttestationDef> attestation_from_value(const Value& v);
std::string write_comms_message(const CommsMessage& m);
JsonResult<CommsMessage> comms_message_from_value(const Value& v);

std::string write_intelligence(const IntelligenceConfig& c);
JsonResult<IntelligenceConfig> read_intelligence(std::string_view text);
JsonResult<IntelligenceConfig> intelligence_from_value(const Value& v);

}  // namespace tandrel::json
