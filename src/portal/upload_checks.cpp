/*
 * Checks two kinds of upload body from an agent, each a JSON object. A check-in has its four
 * fields copied out as short strings. An evidence envelope has its Ed25519 signature over the
 * payload text verified before that payload is read as a report. Both paths share helpers that
 * parse the object and fetch string fields, and the first failed check ends the read with an error
 * naming the body and the key.
 */
#include "portal/upload_checks.hpp"

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "json/json.hpp"

namespace tandrel::portal {
namespace {

// Identifiers and versions are short; a longer one is not from our agent.
constexpr std::size_t kMaxFieldSize = 256;

unexpected<TandrelError> refused(std::string why) {
  return fail(TandrelError::other(std::move(why)));
}

Result<json::Value> read_object(std::string_view text, const char* what) {
  auto value = json::parse_value(text);
  if (!value) return refused(std::string(what) + " is not JSON: " + value.error().message);
  if (!value->is_object()) return refused(std::string(what) + " is not a JSON object");
  return std::move(*value);
}

Result<std::string> string_field(const json::Value& object, const char* key, const char* what) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) {
    return refused(std::string(what) + " has no string `" + key + "`");
  }
  return it->get<std::string>();
}

// Like string_field, but the text must be 1 to 256 bytes: 256 passes, while 257 or an empty string
// is refused. A missing or non-string field keeps string_field's own error.
Result<std::string> short_field(const json::Value& object, const char* key, const char* what) {
  auto text = string_field(object, key, what);
  if (text && (text->empty() || text->size() > kMaxFieldSize)) {
    return refused(std::string(what) + " `" + key + "` is empty or longer than " +
                   std::to_string(kMaxFieldSize) + " bytes");
  }
  return text;
}

}  // namespace

Result<Checkin> read_checkin(std::string_view body) {
  auto object = read_object(body, "check-in");
  if (!object) return fail(object.error());
  Checkin c;
  // Fields are read in this order, and the first missing, non-string, empty or oversized one is
  // the error reported. A partly filled Checkin is never returned.
  for (auto [key, out] : {std::pair{"enrolment_id", &c.enrolment_id},
                          {"org_id", &c.org_id},
                          {"agent_version", &c.agent_version},
                          {"platform", &c.platform}}) {
    auto text = short_field(*object, key, "check-in");
    if (!text) return fail(text.error());
    *out = std::move(*text);
  }
  return c;
}

Result<VerifiedEvidence> verify_evidence(std::string_view body) {
  auto envelope = read_object(body, "evidence envelope");
  if (!envelope) return fail(envelope.error());
  VerifiedEvidence e;
  auto algorithm = string_field(*envelope, "algorithm", "evidence envelope");
  if (!algorithm) return fail(algorithm.error());
  // The algorithm is checked before any other field, so an envelope naming another algorithm is
  // refused whatever else it holds.
  if (*algorithm != "ed25519") return refused("evidence envelope algorithm is not ed25519");
  for (auto [key, out] :
       {std::pair{"pubkey", &e.pubkey}, {"payload", &e.payload}, {"signature", &e.signature}}) {
    auto text = string_field(*envelope, key, "evidence envelope");
    if (!text) return fail(text.error());
    *out = std::move(*text);
  }

  crypto::Ed25519PublicKey key{};
  if (!crypto::base64_decode_exact(e.pubkey, key)) {
    return refused("evidence pubkey is not the Base64 of 32 bytes");
  }
  crypto::Ed25519Signature signature{};
  if (!crypto::base64_decode_exact(e.signature, signature)) {
    return refused("evidence signature is not the Base64 of 64 bytes");
  }
  // The signature is checked over the payload string exactly as it arrived, before it is parsed.
  // The three fields stay in e as received text.
  if (!crypto::ed25519_verify(key, e.payload, signature)) {
    return refused("evidence signature does not verify");
  }

  // Signed, but by whom is all the signature says: still only a report is
  // kept.
  auto report = read_object(e.payload, "evidence payload");
  if (!report) return fail(report.error());
  // Only org_id and enrolment_id are taken from the signed report, under the same 1 to 256 byte
  // rule as the check-in.
  auto org = short_field(*report, "org_id", "evidence report");
  if (!org) return fail(org.error());
  auto enrolment = short_field(*report, "enrolment_id", "evidence report");
  if (!enrolment) return fail(enrolment.error());
  e.org_id = std::move(*org);
  e.enrolment_id = std::move(*enrolment);
  return e;
}

}  // namespace tandrel::portal
