// The libsodium wrappers against published test vectors, and the
// strictness of the Base64 reader.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/random.hpp"

namespace tandrel::crypto {
namespace {

// Renders bytes as lower-case hex, two digits per byte, high nibble first.
template <std::size_t N>
std::string hex(const std::array<std::uint8_t, N>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

// Reads N bytes from 2N hex characters. A pair that is not hex makes stoi throw, and text that is
// too short makes substr or stoi throw.
template <std::size_t N>
std::array<std::uint8_t, N> from_hex(std::string_view text) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(text.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// Input lengths from 0 to 6 bytes cover every padding case: lengths of 0, 1 and 2 modulo 3 end
// with no, two and one padding characters.
TEST(Base64, EncodesAndDecodesStandardBase64) {
  for (std::string_view bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const std::string text = base64_encode(bytes);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_EQ(base64_encode(std::string_view("foobar")), "Zm9vYmFy");
  // These bytes map to + and /, the two non-alphanumeric characters of the standard alphabet.
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff", 2)), "+/8=");
}

// Only canonical padded text in the standard alphabet is accepted. Missing or extra padding, set
// unused bits, white space including a final newline, URL-safe characters and any other character
// are all refused.
TEST(Base64, RefusesAnythingButStrictBase64) {
  for (std::string_view text : {"Zm9vYg",              // padding missing
                                "Zm9vYh==",            // unused bits set
                                "Zm9v YmFy",           // white space
                                "Zm9vYmFy\n", "-_8=",  // URL-safe alphabet
                                "Zm9vYmFy=", "Zm9vYmFy====", "Zm9v!mFy"}) {
    EXPECT_FALSE(base64_decode(text)) << text;
  }
}

// base64_decode_exact succeeds only when the decoded length equals the buffer size. A refusal
// zeroes the buffer, clearing even the bytes from the earlier successful decode.
TEST(Base64, ExactDecodeNeedsTheWholeBuffer) {
  std::array<std::uint8_t, 3> out{};
  ASSERT_TRUE(base64_decode_exact("Zm9v", out));
  EXPECT_EQ(hex(out), "666f6f");
  EXPECT_FALSE(base64_decode_exact("Zm8=", out));      // two bytes
  EXPECT_FALSE(base64_decode_exact("Zm9vYmFy", out));  // six bytes
  EXPECT_EQ(hex(out), "000000") << "a refused decode leaves nothing behind";
}

// Fixed digests of abc and of empty input, at both digest sizes.
TEST(Blake2b, MatchesTheReferenceDigests) {
  EXPECT_EQ(hex(blake2b_512(std::string_view("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  EXPECT_EQ(hex(blake2b_256(std::string_view("abc"))),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  EXPECT_EQ(hex(blake2b_256(std::string_view(""))),
            "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8");

  // In pieces, the same digest as in one go.
  std::string data(100000, '\0');
  // Fills the buffer with i*7 cut to a byte, so the content varies along its length.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  Blake2b512Stream stream;
  // 333 does not divide 100000, so the last piece is short, and pieces straddle the 128-byte block
  // boundaries.
  for (std::size_t at = 0; at < data.size(); at += 333) {
    stream.update(std::string_view(data).substr(at, 333));
  }
  // An empty update must leave the digest unchanged.
  stream.update({});
  EXPECT_EQ(hex(stream.finish()), hex(blake2b_512(std::string_view(data))));
  Blake2b512Stream abc;
  abc.update("ab");
  abc.update("c");
  EXPECT_EQ(hex(abc.finish()), hex(blake2b_512(std::string_view("abc"))));
}

// RFC 8032, section 7.1, test 1.
constexpr std::string_view kSeed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// Public key and signature of the empty message that the seed above must produce.
constexpr std::string_view kPublic =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr std::string_view kSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";

// Ed25519 signing is deterministic: the same seed and message always give the same key and
// signature, so both must equal the stored hex exactly.
TEST(Ed25519, SignsAndVerifiesTheRfcVector) {
  const auto seed = from_hex<kEd25519SeedSize>(kSeed);
  auto pair = Ed25519KeyPair::from_seed(seed);
  ASSERT_TRUE(pair);
  EXPECT_EQ(hex(pair->public_key()), kPublic);
  const Ed25519Signature signature = pair->sign(std::string_view(""));
  EXPECT_EQ(hex(signature), kSignature);
  EXPECT_TRUE(ed25519_verify(pair->public_key(), std::string_view(""), signature));
}

// Changing the message, or flipping one bit of the signature or the key, must each make
// verification fail.
TEST(Ed25519, RefusesAChangedMessageSignatureOrKey) {
  const auto key = from_hex<kEd25519PublicKeySize>(kPublic);
  const auto signature = from_hex<kEd25519SignatureSize>(kSignature);
  EXPECT_TRUE(ed25519_verify(key, std::string_view(""), signature));
  EXPECT_FALSE(ed25519_verify(key, std::string_view("x"), signature));
  auto bent = signature;
  bent[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(key, std::string_view(""), bent));
  auto other = key;
  other[0] ^= 1;
  EXPECT_FALSE(ed25519_verify(other, std::string_view(""), signature));
}

// Two independent 32-byte draws should not match unless the generator is stuck. wipe must leave
// every byte zero.
TEST(Random, FillsAndWipes) {
  std::array<std::uint8_t, 32> a{};
  std::array<std::uint8_t, 32> b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
  wipe(a);
  EXPECT_EQ(a, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace tandrel::crypto
