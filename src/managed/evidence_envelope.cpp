/*
 * Signs an evidence report with the device's Ed25519 key and wraps it in a JSON envelope, and
 * reads the organisation id back out of a queued envelope. envelope_org_id parses the envelope's
 * payload string as a second JSON document, because the report travels as text rather than as a
 * nested object.
 */
#include "managed/evidence_envelope.hpp"

#include <fmt/format.h>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "json/json.hpp"
#include "json/writer.hpp"

namespace tandrel::managed {

Result<std::string> sign_evidence(store::ProfileStore& store, std::string_view report_json) {
  std::optional<crypto::Ed25519KeyPair> key;
  {
    auto seed = store.device_signing_seed();
    if (!seed) return fail(seed.error());
    auto made = crypto::Ed25519KeyPair::from_seed(seed->bytes());
    if (!made) {
      return fail(TandrelError::invalid_config(
          fmt::format("envelope serialise: {}", made.error().message())));
    }
    key.emplace(std::move(*made));
  }
  const crypto::Ed25519Signature signature = key->sign(report_json);
  std::string out;
  json::ObjectWriter w(out);
  json::write_string(w.key("algorithm"), "ed25519");
  json::write_string(w.key("pubkey"), crypto::base64_encode(key->public_key()));
  json::write_string(w.key("payload"), report_json);
  json::write_string(w.key("signature"), crypto::base64_encode(signature));
  w.close();
  return out;
}

std::optional<std::string> envelope_org_id(std::string_view envelope) {
  auto outer = json::parse_value(envelope);
  if (!outer || !outer->is_object()) return std::nullopt;
  auto payload = outer->find("payload");
  if (payload == outer->end() || !payload->is_string()) return std::nullopt;
  auto report = json::parse_value(payload->get_ref<const std::string&>());
  if (!report || !report->is_object()) return std::nullopt;
  auto org = report->find("org_id");
  // A non-string org_id also gives none, so such an envelope never equals any organisation id.
  if (org == report->end() || !org->is_string()) return std::nullopt;
  return org->get<std::string>();
}

}  // namespace tandrel::managed
