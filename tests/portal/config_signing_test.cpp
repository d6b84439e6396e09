// Signing configuration documents: the device's own reader decides what may
// be signed, and the signature covers the document's bytes exactly as the
// administrator wrote them.

#include "portal/admin/config_signing.hpp"

#include <gtest/gtest.h>

#include "managed/config_reader.hpp"
#include "managed/config_signature.hpp"
#include "support/org_keys.hpp"

namespace tandrel::portal {
namespace {

crypto::Ed25519KeyPair key_from(const test::Key32& seed) {
  auto key = crypto::Ed25519KeyPair::from_seed(seed);
  EXPECT_TRUE(key);
  return std::move(*key);
}

TEST(ConfigSigning, TheDeviceVerifiesTheDocumentAsWritten) {
  const auto key = key_from(test::kOrgSeed);
  // Spacing, a line feed, non-ASCII text and an escape the writer would
  // write differently: all must survive byte for byte.
  const std::string document =
      "{ \"version\": 3,\n  \"org_name\": \"Caf\xc3\xa9 \\u0041\",\n  \"profiles\": {} }\n";
  auto envelope = sign_config(document, key);
  ASSERT_TRUE(envelope) << envelope.error().message();
  auto read = managed::read_envelope(*envelope);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->payload, document);
  auto config = managed::verify_text_with_key(*envelope, test::kOrgPublicKey);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_EQ(config->version, 3u);
  EXPECT_EQ(config->org_name, "Caf\xc3\xa9 A");
  // Another organisation's key does not verify it.
  EXPECT_FALSE(managed::verify_text_with_key(*envelope, test::kOtherPublicKey));
}

TEST(ConfigSigning, RefusesWhatEveryDeviceWouldRefuse) {
  const auto key = key_from(test::kOrgSeed);
  for (const std::string document : {"", "{}", R"({"version":-1})", R"({"version":1,"version":2})",
                                     R"({"version":1,"policy":null})", R"({"version":1} trailing)",
                                     R"([1])", "{\"version\":1,\"org_name\":\"\xff\"}"}) {
    auto envelope = sign_config(document, key);
    ASSERT_FALSE(envelope) << document;
    EXPECT_EQ(envelope.error().message().rfind(
                  "invalid configuration: invalid configuration document: ", 0),
              0u)
        << envelope.error().message();
  }
}

}  // namespace
}  // namespace tandrel::portal
