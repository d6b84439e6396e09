// The envelope, the configuration document and the provisioning file, read
// by fixed records over JSON text.

#include "managed/config_reader.hpp"

#include "json/codecs.hpp"
#include "json/decode.hpp"

namespace tandrel::managed {

namespace {

using json::read_bool;
using json::read_optional_string;
using json::read_record;
using json::read_string;
using json::RecordForm;
using json::RecordShape;
using json::TextSource;

// The position of each key in these lists is the index the record reader passes to the decoder
// lambda: in the envelope, key 0 is payload, 1 is signature and 2 is algorithm.
constexpr std::string_view kEnvelopeKeys[] = {"payload", "signature", "algorithm"};
// The mask 0b011 sets the bits of the first two keys, payload and signature, but not that of
// algorithm, which decode_envelope presets.
constexpr RecordShape kEnvelopeShape{"struct SignedConfigEnvelope", kEnvelopeKeys, 0b011,
                                     RecordForm::ObjectOnly};

constexpr std::string_view kConfigKeys[] = {"version",   "org_id", "org_name", "signed_at",
                                            "signature", "policy", "profiles", "assurance"};
constexpr RecordShape kConfigShape{"struct Config", kConfigKeys, 0b1, RecordForm::ObjectOnly};

constexpr std::string_view kPolicyKeys[] = {"allow_personal_overrides", "allow_additional_profiles",
                                            "auto_switch_enabled", "switch_confirmation"};
constexpr RecordShape kPolicyShape{"struct Policy", kPolicyKeys, 0, RecordForm::ObjectOnly};

constexpr std::string_view kProvisioningKeys[] = {"portal_url", "org_id"};
constexpr RecordShape kProvisioningShape{"struct Provisioning", kProvisioningKeys, 0b11,
                                         RecordForm::ObjectOnly};

bool decode_envelope(TextSource& s, SignedConfigEnvelope& e) {
  // This is set before reading, so an envelope without "algorithm" keeps ed25519, and one that has
  // the key replaces this value.
  e.algorithm = std::string(default_algorithm());
  return read_record(s, kEnvelopeShape, [&](TextSource& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_string(src, e.payload);
      case 1:
        return read_string(src, e.signature);
      default:
        return read_string(src, e.algorithm);
    }
  });
}

bool decode_policy(TextSource& s, Policy& p) {
  return read_record(s, kPolicyShape, [&](TextSource& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_bool(src, p.allow_personal_overrides);
      case 1:
        return read_bool(src, p.allow_additional_profiles);
      case 2:
        return read_bool(src, p.auto_switch_enabled);
      default:
        return read_bool(src, p.switch_confirmation);
    }
  });
}

// Any key; a repeated key replaces the earlier value, and every value,
// the replaced one too, must read as settings.
bool decode_profiles(TextSource& s, std::map<std::string, ProfileConfig>& out) {
  return json::read_map(s, "a map", [&](TextSource& src, std::string key) {
    // Each value is read into a fresh ProfileConfig and stored only after it decodes, so a failing
    // value never reaches out; the lambda then returns false.
    ProfileConfig value;
    if (!json::decode_profile_config(src, value)) return false;
    out.insert_or_assign(std::move(key), std::move(value));
    return true;
  });
}

// The cases follow kConfigKeys: 0 is the version as an unsigned 32-bit number, 1 to 4 are optional
// strings, 5 is the policy record, 6 is the profiles map and 7 is the assurance settings.
bool decode_config(TextSource& s, Config& c) {
  return read_record(s, kConfigShape, [&](TextSource& src, std::size_t i) {
    switch (i) {
      case 0:
        return json::read_u32(src, c.version);
      case 1:
        return read_optional_string(src, c.org_id);
      case 2:
        return read_optional_string(src, c.org_name);
      case 3:
        return read_optional_string(src, c.signed_at);
      case 4:
        return read_optional_string(src, c.signature);
      case 5:
        return decode_policy(src, c.policy);
      case 6:
        return decode_profiles(src, c.profiles);
      default:
        // Null is accepted for assurance; any other value must be an object, read by
        // decode_assurance.
        return json::read_nullable(src, c.assurance, [](TextSource& a, AssuranceConfig& v) {
          return json::decode_assurance(a, v, RecordForm::ObjectOnly);
        });
    }
  });
}

bool decode_provisioning(TextSource& s, Provisioning& p) {
  return read_record(s, kProvisioningShape, [&](TextSource& src, std::size_t i) {
    // There are only two keys, so index 0 fills portal_url and any other index fills org_id.
    return read_string(src, i == 0 ? p.portal_url : p.org_id);
  });
}

}  // namespace

// This is lower case, but verification compares the envelope's algorithm ignoring ASCII case, so
// "Ed25519" matches too.
std::string_view default_algorithm() {
  return "ed25519";
}

// The three readers differ only in result type and decoder; decode_text runs the decoder over the
// whole text.
json::JsonResult<SignedConfigEnvelope> read_envelope(std::string_view text) {
  return json::decode_text<SignedConfigEnvelope>(text, decode_envelope);
}

json::JsonResult<Config> read_config(std::string_view text) {
  return json::decode_text<Config>(text, decode_config);
}

json::JsonResult<Provisioning> read_provisioning(std::string_view text) {
  return json::decode_text<Provisioning>(text, decode_provisioning);
}

}  // namespace tandrel::managed
