/*
 * Creates and loads an organisation's Ed25519 signing key. make_org_key checks the folder and
 * refuses to touch any existing key file. It then draws a random seed, stores it as lowercase hex
 * in an owner-only file that it creates exclusively, and writes the public key as hex beside it.
 * load_org_key reads the seed file back, accepts exactly 64 hex digits with an optional final line
 * feed, and derives the key pair from them. Seed bytes and seed text are wiped on every path once
 * they have been used.
 */
#include "portal/org_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/text.hpp"
#include "crypto/random.hpp"
#include "portal/file_io.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSeedFileSize = 65;  // 64 hex digits and a line feed

// Builds messages of the form "cannot create <path>: <strerror text>"; callers pass errno
// directly, so the code is taken from the failing call.
TandrelError file_error(const fs::path& file, const char* what, int err) {
  return TandrelError::io(std::string(what) + " " + file.string() + ": " + std::strerror(err));
}

}  // namespace

std::string public_key_hex(const crypto::Ed25519PublicKey& key) {
  return text::hex_lower(key);
}

Result<std::string> make_org_key(const fs::path& dir) {
  std::error_code ec;
  // A folder made here is the owner's alone; one that exists keeps its mode.
  if (!fs::exists(dir, ec)) {
    // Only the last folder gets owner_all (0700); parents created on the way keep the default
    // mode.
    if (fs::create_directories(dir, ec); ec) return fail(TandrelError::io(ec));
    fs::permissions(dir, fs::perms::owner_all, ec);
    if (ec) return fail(TandrelError::io(ec));
  } else if (!fs::is_directory(dir, ec)) {
    return fail(TandrelError::other(dir.string() + " is not a folder"));
  }
  const fs::path seed_file = dir / kSeedFileName;
  const fs::path public_file = dir / kPublicKeyFileName;
  // symlink_status does not follow links, so a planted link is refused rather than read through.
  // Any existing entry, regular or not, ends the call before a new key exists.
  for (const fs::path& file : {seed_file, public_file}) {
    const fs::file_type type = fs::symlink_status(file, ec).type();
    if (type == fs::file_type::not_found) continue;
    if (type != fs::file_type::regular) {
      return fail(TandrelError::other(file.string() + " is not a regular file; refusing it"));
    }
    return fail(TandrelError::other("refusing to overwrite the key in " + dir.string() +
                                    ": devices may already trust it"));
  }

  std::array<std::uint8_t, crypto::kEd25519SeedSize> seed{};
  if (auto made = crypto::random_bytes(seed); !made) return fail(made.error());
  auto pair = crypto::Ed25519KeyPair::from_seed(seed);
  // The seed is wiped as soon as the pair and its text exist, and the text is wiped on every later
  // exit.
  std::string text = text::hex_lower(seed) + "\n";
  crypto::wipe(seed);
  if (!pair) {
    crypto::wipe(text);
    return fail(pair.error());
  }

  // O_EXCL: a file that appeared meanwhile (or a planted link) is never
  // followed or reused; the mode is the file's from its first byte.
  const int fd =
      ::open(seed_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    crypto::wipe(text);
    return fail(file_error(seed_file, "cannot create", errno));
  }
  auto written = write_all(fd, text);
  crypto::wipe(text);
  // fsync runs only after a complete write, and a sync failure replaces the success so the cleanup
  // below runs.
  if (written && ::fsync(fd) != 0) written = fail(file_error(seed_file, "cannot sync", errno));
  ::close(fd);
  // A partial seed file is removed; otherwise the existence check above would refuse every later
  // attempt in this folder.
  if (!written) {
    ::unlink(seed_file.c_str());
    return fail(written.error());
  }

  const std::string public_hex = public_key_hex(pair->public_key());
  // The public key is written only after the seed is on disk; the returned hex has no line feed.
  if (auto saved = write_file_atomically(public_file, public_hex + "\n", 0644); !saved) {
    return fail(saved.error());
  }
  return public_hex;
}

Result<crypto::Ed25519KeyPair> load_org_key(const fs::path& seed_file) {
  // The read limit is one byte above the 65 bytes a valid file holds.
  auto text = read_small_file(seed_file, kSeedFileSize + 1);
  if (!text) return fail(text.error());
  std::string& t = *text;
  if (!t.empty() && t.back() == '\n') t.pop_back();
  std::array<std::uint8_t, crypto::kEd25519SeedSize> seed{};
  // Once the line feed is dropped, exactly 64 characters must remain. Each pair of digits is one
  // byte, high digit first, so "a0" gives 10*16+0 = 160. A negative hex_value marks a non-hex
  // character and stops the loop.
  bool ok = t.size() == 2 * seed.size();
  for (std::size_t i = 0; ok && i < seed.size(); ++i) {
    const int hi = text::hex_value(t[2 * i]), lo = text::hex_value(t[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    if (ok) seed[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  crypto::wipe(t);
  if (!ok) {
    crypto::wipe(seed);
    return fail(TandrelError::other(seed_file.string() +
                                    " is not an organisation seed file (64 hex digits)"));
  }
  auto pair = crypto::Ed25519KeyPair::from_seed(seed);
  crypto::wipe(seed);
  return pair;
}

}  // namespace tandrel::portal
