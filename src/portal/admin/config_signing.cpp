#include "portal/admin/config_signing.hpp"

#include "crypto/base64.hpp"
#include "json/writer.hpp"
#include "managed/config_reader.hpp"
#include "managed/config_signature.hpp"

namespace tandrel::portal {

Result<std::string> sign_config(std::string_view document, const crypto::Ed25519KeyPair& key) {
  if (auto read = managed::read_config(document); !read) {
    return fail(
        TandrelError::invalid_config("invalid configuration document: " + read.error().message));
  }
  const crypto::Ed25519Signature signature = key.sign(document);
  std::string envelope;
  json::ObjectWriter w(envelope);
  json::write_string(w.key("payload"), document);
  json::write_string(w.key("signature"), crypto::base64_encode(signature));
  json::write_string(w.key("algorithm"), "ed25519");
  w.close();
  // The writer replaces invalid UTF-8, which would change the signed bytes;
  // the reader refused such a document already, and this proves it.
  if (auto verified = managed::verify_text_with_key(envelope, key.public_key()); !verified) {
    return fail(verified.error());
  }
  return envelope;
}

}  // namespace tandrel::portal
