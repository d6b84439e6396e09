/*
 * Drives the minisign command-line tool through run_tool to make an unencrypted key pair and to
 * sign files, then reads the files it wrote back as text. Tool failures become gtest failures
 * rather than exceptions, so callers get a half-filled key or an empty signature.
 */
#include "minisign_tool.hpp"

#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "run_tool.hpp"
#include "temp_dir.hpp"

namespace tandrel::test {
MinisignKey make_minisign_key(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  MinisignKey key{dir / "release.pub", dir / "release.key", "", ""};
  // -W skips the password and -f replaces key files already in dir.
  const ToolRun run = run_tool({"minisign", "-G", "-f", "-W", "-p", key.public_file.string(), "-s",
                                key.secret_file.string()});
  if (run.exit_code != 0) {
    ADD_FAILURE() << "minisign -G failed: " << run.output;
    return key;
  }
  key.public_text = read_file(key.public_file);
  key.setting = crypto::base64_encode(std::string_view(key.public_text));
  return key;
}

std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          const std::string& trusted_comment, bool legacy) {
  const auto sig = std::filesystem::path(file.string() + ".minisig");
  std::vector<std::string> args{"minisign", "-S",           "-s", key.secret_file.string(),
                                "-m",       file.string(),  "-x", sig.string(),
                                "-t",       trusted_comment};
  if (legacy) args.push_back("-l");
  const ToolRun run = run_tool(args);
  if (run.exit_code != 0) {
    ADD_FAILURE() << "minisign -S failed: " << run.output;
    // An empty string tells the caller that signing failed; the test is already marked as failed.
    return {};
  }
  return read_file(sig);
}

}  // namespace tandrel::test
