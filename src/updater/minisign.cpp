/*
 * Parses minisign keys and .minisig texts into fixed-size arrays and checks them with Ed25519.
 * parse_signature yields a Signature that verify or verify_digest checks against a PublicKey. The
 * check takes the key id first, then the signature over the data or its digest, then the global
 * signature over the signature bytes plus the trusted comment. It returns that comment only when
 * all three pass. Signature problems are reported through refused, key problems as invalid
 * configuration.
 */
#include "updater/minisign.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"

namespace tandrel::updater::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Decoded lengths: two algorithm bytes, the 8-byte key id, then a 32-byte key (42 in all) or a
// 64-byte signature (74 in all).
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

TandrelError refused(std::string_view what) {
  return TandrelError::other(fmt::format("update signature is not valid: {}", what));
}

// Splits into lines; one final line break is allowed, and a carriage return
// before a line break is dropped (files written on Windows).
std::vector<std::string_view> lines_of(std::string_view text) {
  // "a\r\nb\n" gives "a" and "b". "a\n\n" gives "a" and an empty line, so a second final line
  // break changes the line count the callers check.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  for (;;) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
Status decode_exact(std::string_view text, std::array<std::uint8_t, N>& out,
                    std::string_view what) {
  if (!crypto::base64_decode_exact(text, out)) {
    return fail(refused(fmt::format("{} is not Base64 of {} bytes", what, N)));
  }
  return {};
}

}  // namespace

std::uint64_t key_id_number(const KeyId& id) {
  std::uint64_t number = 0;
  // Reads the bytes from last to first, shifting left each time, so id[0] lands in the lowest
  // byte: {0x01, 0x02, then zeros} gives 0x0201, or 513.
  for (auto it = id.rbegin(); it != id.rend(); ++it) number = (number << 8) | *it;
  return number;
}

std::string key_id_text(const KeyId& id) {
  // For that id the text is "201": {:X} prints upper case with no padding.
  return fmt::format("{:X}", key_id_number(id));
}

Result<PublicKey> parse_public_key_text(std::string_view text) {
  const auto lines = lines_of(text);
  // A key text with a trailing blank line, or any extra line, is refused here.
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return fail(TandrelError::invalid_config(
        "update public key is not a minisign public key (two lines expected)"));
  }
  std::array<std::uint8_t, kKeyBytes> raw{};
  if (!crypto::base64_decode_exact(lines[1], raw)) {
    return fail(TandrelError::invalid_config("update public key line is not Base64 of 42 bytes"));
  }
  if (raw[0] != 'E' || raw[1] != 'd') {
    return fail(TandrelError::invalid_config("update public key is not an Ed25519 key"));
  }
  PublicKey key;
  // Bytes 2 to 9 are the key id, kept in stored order, and bytes 10 to 41 are the key.
  std::copy_n(raw.begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw.begin() + 10, 32, key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_setting(std::string_view base64_text) {
  // The setting wraps the whole two-line text in Base64 again, so it is decoded once here and once
  // more inside.
  auto text = crypto::base64_decode(base64_text);
  if (!text) return fail(TandrelError::invalid_config("update public key is not Base64"));
  return parse_public_key_text(*text);
}

Result<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4) return fail(refused("expected four lines"));
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return fail(refused("the first line is not an untrusted comment"));
  }
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return fail(refused("the third line is not a trusted comment"));
  }
  std::array<std::uint8_t, kSignatureBytes> raw{};
  if (Status ok = decode_exact(lines[1], raw, "the signature line"); !ok) return fail(ok.error());
  Signature sig;
  // Only "Ed" and "ED" are accepted; the flag decides whether verify hashes the data before the
  // Ed25519 check.
  if (raw[0] == 'E' && raw[1] == 'D') {
    sig.prehashed = true;
  } else if (raw[0] == 'E' && raw[1] == 'd') {
    sig.prehashed = false;
  } else {
    return fail(refused("unsupported signature algorithm"));
  }
  std::copy_n(raw.begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw.begin() + 10, 64, sig.signature.begin());
  // Kept byte for byte after the prefix, since the global signature covers exactly these bytes.
  sig.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  if (Status ok = decode_exact(lines[3], sig.global_signature, "the global signature"); !ok) {
    return fail(ok.error());
  }
  return sig;
}

namespace {

Status same_key(const PublicKey& key, const Signature& signature) {
  if (signature.key_id != key.key_id) {
    return fail(refused(fmt::format("signed by key {}, expected key {}",
                                    key_id_text(signature.key_id), key_id_text(key.key_id))));
  }
  return {};
}

// The global signature binds the trusted comment to the file's signature.
Result<std::string> trusted_comment(const PublicKey& key, const Signature& signature) {
  // The signed message is the 64 signature bytes directly followed by the comment, with no
  // separator.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (!crypto::ed25519_verify(key.key, std::string_view(global), signature.global_signature)) {
    return fail(refused("the trusted comment is not signed by the key"));
  }
  return signature.trusted_comment;
}

}  // namespace

Result<std::string> verify(const PublicKey& key, const Signature& signature,
                           std::string_view data) {
  // Prehashed signatures are hashed here and handed to verify_digest, which does the key id check
  // itself.
  if (signature.prehashed) return verify_digest(key, signature, crypto::blake2b_512(data));
  if (Status same = same_key(key, signature); !same) return fail(same.error());
  if (!crypto::ed25519_verify(key.key, data, signature.signature)) {
    return fail(refused("the signature does not match the file"));
  }
  return trusted_comment(key, signature);
}

Result<std::string> verify_digest(const PublicKey& key, const Signature& signature,
                                  const crypto::Blake2b512& digest) {
  if (Status same = same_key(key, signature); !same) return fail(same.error());
  // An "Ed" signature covers the raw data, which a digest cannot reproduce.
  if (!signature.prehashed) {
    return fail(refused("a signature of the whole file cannot be checked against a digest"));
  }
  if (!crypto::ed25519_verify(key.key, digest, signature.signature)) {
    return fail(refused("the signature does not match the file"));
  }
  return trusted_comment(key, signature);
}

}  // namespace tandrel::updater::minisign
