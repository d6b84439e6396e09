#pragma once
// The typed decoders and writers of our records, for readers that embed them
// in larger documents (the managed configuration holds ProfileConfig maps and
// assurance settings). Each decoder reads one value from the source and
// returns false on the first error, which stays in the source.

#include <string>
#include <vector>

#include "core/mode.hpp"
#include "core/profile.hpp"
#include "core/profile_config.hpp"
#include "core/records.hpp"
#include "json/decode.hpp"
#include "json/source.hpp"

namespace tandrel::json {

bool decode_mode(TextSource& s, Mode& out);
bool decode_mode(ValueSource& s, Mode& out);
bool decode_profile(TextSource& s, Profile& out);
bool decode_profile(ValueSource& s, Profile& out);
bool decode_profile_config(TextSource& s, ProfileConfig& out);
bool decode_profile_config(ValueSource& s, ProfileConfig& out);
// The Finder sidebar's stored state: a list of NamedPath.
bool decode_named_paths(ValueSource& s, std::vector<NamedPath>& out);

// Assurance settings and their items. The stored form also accepts the
// positional array form; documents from outside are objects only.
bool decode_assurance(TextSource& s, AssuranceConfig& out, RecordForm form);
bool decode_assurance(ValueSource& s, AssuranceConfig& out, RecordForm form);
bool decode_attestation(TextSource& s, AttestationDef& out, RecordForm form);
bool decode_attestation(ValueSource& s, AttestationDef& out, RecordForm form);
bool decode_comms_message(TextSource& s, CommsMessage& out, RecordForm form);
bool decode_comms_message(ValueSource& s, CommsMessage& out, RecordForm form);

bool decode_intelligence(TextSource& s, IntelligenceConfig& out);
bool decode_intelligence(ValueSource& s, IntelligenceConfig& out);

// Writers that append to an output (the whole-text forms are in json.hpp).
void write_profile_config_to(std::string& out, const ProfileConfig& c);
void write_assurance_to(std::string& out, const AssuranceConfig& c);

}  // namespace tandrel::json
