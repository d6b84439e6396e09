#pragma once
// Release keys and signatures made with the minisign tool, as a publisher
// makes them, for the updater's tests.
//
//   MinisignKey key = make_minisign_key(dir / "a");
//   std::string sig = minisign_sign(key, file, "tandrel 0.2.0 linux-x86_64");
//   build setting: key.setting (152 characters, fewer for a key id with leading zeros)

#include <filesystem>
#include <string>

namespace tandrel::test {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text;  // the two-line .pub file
  std::string setting;      // Base64 of public_text: the build setting form
};

// A new key pair without a password in dir (created).
MinisignKey make_minisign_key(const std::filesystem::path& dir);

// The .minisig text of the file with that trusted comment; prehashed ("ED",
// the tool's default) unless legacy ("Ed", the whole file signed).
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy = false);

}  // namespace tandrel::test
