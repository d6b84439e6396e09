// Minisign keys and signatures made by the minisign tool, read and checked
// with our libsodium verifier.

#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>

#include "support/minisign_tool.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::updater::minisign {
namespace {

using test::MinisignKey;
using test::TempDir;

class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    key_ = new MinisignKey(test::make_minisign_key(*dir_ / "key"));
    other_ = new MinisignKey(test::make_minisign_key(*dir_ / "other"));
    test::write_file(*dir_ / "file.bin", kData);
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_;
    delete dir_;
  }

  static PublicKey public_key(const MinisignKey& k) {
    auto key = parse_public_key_setting(k.setting);
    EXPECT_TRUE(key) << key.error().message();
    return key.value_or(PublicKey{});
  }
  static std::string sign(const MinisignKey& k, const std::string& comment, bool legacy = false) {
    return test::minisign_sign(k, *dir_ / "file.bin", comment, legacy);
  }
  static Result<std::string> check(const std::string& sig_text, std::string_view data = kData) {
    auto sig = parse_signature(sig_text);
    if (!sig) return fail(sig.error());
    return verify(public_key(*key_), *sig, data);
  }

  // The key id as the tool wrote it in the key's comment line.
  static std::string tool_key_id(const MinisignKey& k) {
    constexpr std::string_view kPrefix = "untrusted comment: minisign public key ";
    const std::string_view text = k.public_text;
    EXPECT_TRUE(text.starts_with(kPrefix)) << text;
    if (!text.starts_with(kPrefix)) return {};
    const auto id = text.substr(kPrefix.size());
    return std::string(id.substr(0, id.find('\n')));
  }

  static constexpr std::string_view kData = "release bytes\n\x01\x02\x03";
  static inline TempDir* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
};

TEST_F(MinisignTest, BuildSettingIsTheToolsKeyFileAndNamesItsKeyId) {
  // 152 characters, a few fewer for a key id whose first byte is zero.
  EXPECT_LE(key_->setting.size(), 152u);
  const PublicKey key = public_key(*key_);
  // The tool prints the key id in the public key file's comment line; read
  // as numbers, the two must be the same.
  const std::string printed = tool_key_id(*key_);
  std::uint64_t number = 0;
  const auto read = std::from_chars(printed.data(), printed.data() + printed.size(), number, 16);
  ASSERT_TRUE(read.ec == std::errc{} && read.ptr == printed.data() + printed.size()) << printed;
  EXPECT_EQ(number, key_id_number(key.key_id)) << printed;
  auto same = parse_public_key_text(key_->public_text);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->key, key.key);
}

TEST(MinisignKeyId, PrintedAsTheToolPrintsIt) {
  // Stored least significant byte first; printed in upper-case hexadecimal
  // without leading zeros, as the tool prints key ids.
  const struct {
    KeyId id;
    std::uint64_t number;
    const char* text;
  } cases[] = {
      {{0x4D, 0xA8, 0x7E, 0x17, 0xA6, 0x11, 0xCA, 0x69}, 0x69CA11A6177EA84D, "69CA11A6177EA84D"},
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0x0123456789ABCDEF, "123456789ABCDEF"},
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1, "1"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, "0"},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 0x8000000000000000, "8000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_id_number(c.id), c.number) << c.text;
    EXPECT_EQ(key_id_text(c.id), c.text);
  }

  // A key the tool made with a zero first byte in its id: the comment names
  // it in 14 digits and the build setting has 148 characters.
  constexpr std::string_view kShortIdKey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMkQyOUM1RUQ0NTlBRjkKUldUNW1rWHR4U2t0QUVQ"
      "NE9QU3d5a2tvQlM2Mm1ybitYSkpxQUc2MjlyUnlSSkc0d1hUNWo2bnkK";
  ASSERT_EQ(kShortIdKey.size(), 148u);
  auto key = parse_public_key_setting(kShortIdKey);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key_id_text(key->key_id), "2D29C5ED459AF9");
}

TEST_F(MinisignTest, PrehashedAndLegacySignaturesVerifyAndGiveTheTrustedComment) {
  for (bool legacy : {false, true}) {
    const std::string text = sign(*key_, "tandrel 0.2.0 linux-x86_64", legacy);
    auto sig = parse_signature(text);
    ASSERT_TRUE(sig) << sig.error().message();
    EXPECT_EQ(sig->prehashed, !legacy);
    auto comment = check(text);
    ASSERT_TRUE(comment) << comment.error().message();
    EXPECT_EQ(*comment, "tandrel 0.2.0 linux-x86_64");
  }
}

TEST_F(MinisignTest, RefusesTamperedDataOtherKeysAndForgedComments) {
  for (bool legacy : {false, true}) {
    const std::string text = sign(*key_, "tandrel 0.2.0 linux-x86_64", legacy);
    std::string flipped(kData);
    flipped[3] ^= 0x01;
    auto tampered = check(text, flipped);
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error().message(),
              "update signature is not valid: the signature does not match the file");

    // Both key ids appear as the tool prints them, so a publisher can match
    // them with the key files.
    auto foreign = check(sign(*other_, "tandrel 0.2.0 linux-x86_64", legacy));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "update signature is not valid: signed by key " +
                                             tool_key_id(*other_) + ", expected key " +
                                             tool_key_id(*key_));

    // A trusted comment edited by hand keeps the file signature valid but
    // not the global signature.
    std::string forged = text;
    const auto at = forged.find("0.2.0");
    ASSERT_NE(at, std::string::npos);
    forged.replace(at, 5, "0.3.0");
    auto replay = check(forged);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().message(),
              "update signature is not valid: the trusted comment is not signed by the key");
  }
}

TEST_F(MinisignTest, MalformedTextsAreRefused) {
  const std::string good = sign(*key_, "tandrel 0.2.0 linux-x86_64");
  const auto lines = [&] {
    std::vector<std::string> out;
    std::string rest = good;
    for (auto at = rest.find('\n'); at != std::string::npos; at = rest.find('\n')) {
      out.push_back(rest.substr(0, at));
      rest.erase(0, at + 1);
    }
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  const auto join = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += p + "\n";
    return out;
  };
  const std::string other_algorithm = [&] {
    // "EX" instead of "ED": the first two bytes of the signature line.
    std::string line = lines[1];
    line[1] = 'V';
    return line;
  }();
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "expected four lines"},
      {join({lines[0], lines[1], lines[2]}), "expected four lines"},
      {join({"comment", lines[1], lines[2], lines[3]}),
       "the first line is not an untrusted comment"},
      {join({lines[0], lines[1], "comment: x", lines[3]}),
       "the third line is not a trusted comment"},
      {join({lines[0], lines[1] + " ", lines[2], lines[3]}),
       "the signature line is not Base64 of 74 bytes"},
      {join({lines[0], lines[1].substr(4), lines[2], lines[3]}),
       "the signature line is not Base64 of 74 bytes"},
      {join({lines[0], other_algorithm, lines[2], lines[3]}), "unsupported signature algorithm"},
      {join({lines[0], lines[1], lines[2], lines[3].substr(0, 40)}),
       "the global signature is not Base64 of 64 bytes"},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature(c.text);
    ASSERT_FALSE(sig) << c.text;
    EXPECT_EQ(sig.error().message(), "update signature is not valid: " + c.message) << c.text;
  }
  // Windows line ends and a missing final line break are read alike.
  std::string crlf;
  for (const auto& l : lines) crlf += l + "\r\n";
  EXPECT_TRUE(check(crlf));
  EXPECT_TRUE(check(good.substr(0, good.size() - 1)));
}

TEST_F(MinisignTest, MalformedPublicKeysAreRefused) {
  EXPECT_FALSE(parse_public_key_setting(""));
  EXPECT_FALSE(parse_public_key_setting(key_->setting.substr(4)));
  EXPECT_FALSE(parse_public_key_text("untrusted comment: x\n"));
  EXPECT_FALSE(parse_public_key_text("untrusted comment: x\nRWQ=\n"));
  std::string not_ed = key_->public_text;
  const auto line2 = not_ed.find('\n') + 1;
  not_ed[line2 + 1] = 'X';  // "RW" -> "RX": another algorithm tag
  EXPECT_FALSE(parse_public_key_text(not_ed));
}

}  // namespace
}  // namespace tandrel::updater::minisign
