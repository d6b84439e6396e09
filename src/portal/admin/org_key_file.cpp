#include "portal/admin/org_key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/text.hpp"
#include "crypto/random.hpp"
#include "portal/service/file_io.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSeedFileSize = 65;  // 64 hex digits and a line feed

TandrelError file_error(const fs::path& file, const char* what, int err) {
  return TandrelError::io(std::string(what) + " " + file.string() + ": " + std::strerror(err));
}

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The 32 bytes the 64 hex digits (and an optional line feed) of a key file
// give; the seed file and the public key file share that form.
bool key_from_hex(std::string& text, std::array<std::uint8_t, 32>& key) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  bool ok = text.size() == 2 * key.size();
  for (std::size_t i = 0; ok && i < key.size(); ++i) {
    const int hi = text::hex_value(text[2 * i]), lo = text::hex_value(text[2 * i + 1]);
    ok = hi >= 0 && lo >= 0;
    if (ok) key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return ok;
}

TandrelError not_the_seed(const fs::path& file) {
  return TandrelError::other(
      file.string() +
      " is the organisation's verification key, which devices are built with; "
      "sign with the secret seed keygen made beside it: " +
      (file.parent_path() / kSeedFileName).string());
}

// The folder the key folder is (or will be) made in: its parent, or, when
// that is missing too, the nearest folder above it that exists.
fs::path holding_folder(const fs::path& dir) {
  std::error_code ec;
  fs::path holder = fs::absolute(dir, ec);
  if (ec) holder = dir;
  holder = holder.lexically_normal();
  if (!holder.has_filename()) holder = holder.parent_path();  // a trailing slash
  do {
    holder = holder.parent_path();
  } while (holder.has_relative_path() && !fs::exists(holder, ec));
  return holder;
}

// Whoever may write the folder holding the key folder may rename that away
// and put one of their own in its place (with their verification key, which
// devices would then be built with), unless the sticky bit keeps each entry
// to its owner, as in /tmp. The mend is to take the others' write away; the
// sticky bit alone is no mend for a folder others share on purpose, and only
// the folder's owner could set it.
std::optional<TandrelError> others_may_swap(const fs::path& dir) {
  const fs::path holder = holding_folder(dir);
  struct stat st {};
  if (::stat(holder.c_str(), &st) != 0) return file_error(holder, "cannot read", errno);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0) return std::nullopt;
  return TandrelError::other(holder.string() + " may be written by others (mode " +
                             octal_mode(st.st_mode) + "), who could put a key folder of " +
                             "their own in the place of " + dir.string() +
                             "; keep the key in a folder only you may write, or make this " +
                             "one so: chmod go-w " + holder.string());
}

}  // namespace

std::string public_key_hex(const crypto::Ed25519PublicKey& key) {
  return text::hex_lower(key);
}

Result<std::string> make_org_key(const fs::path& dir) {
  std::error_code ec;
  if (auto swappable = others_may_swap(dir)) return fail(*swappable);
  // A folder made here is the owner's alone. One that exists keeps its mode
  // unless others may write it: they could swap the seed for one of their
  // own, or the public key file the devices are built with, so it is
  // refused with the command that mends it.
  struct stat st {};
  if (!fs::exists(dir, ec)) {
    if (fs::create_directories(dir, ec); ec) return fail(TandrelError::io(ec));
    fs::permissions(dir, fs::perms::owner_all, ec);
    if (ec) return fail(TandrelError::io(ec));
  } else if (!fs::is_directory(dir, ec)) {
    return fail(TandrelError::other(dir.string() + " is not a folder"));
  } else if (::stat(dir.c_str(), &st) != 0) {
    return fail(file_error(dir, "cannot read", errno));
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(TandrelError::other(dir.string() + " may be written by others (mode " +
                                    octal_mode(st.st_mode) +
                                    "), who could replace the key in it; make it yours "
                                    "alone: chmod 700 " +
                                    dir.string()));
  }
  const fs::path seed_file = dir / kSeedFileName;
  const fs::path public_file = dir / kPublicKeyFileName;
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
  if (written && ::fsync(fd) != 0) written = fail(file_error(seed_file, "cannot sync", errno));
  ::close(fd);
  if (!written) {
    ::unlink(seed_file.c_str());
    return fail(written.error());
  }

  const std::string public_hex = public_key_hex(pair->public_key());
  if (auto saved = write_file_atomically(public_file, public_hex + "\n", 0644); !saved) {
    return fail(saved.error());
  }
  return public_hex;
}

Result<crypto::Ed25519KeyPair> load_org_key(const fs::path& seed_file) {
  // Both files are 64 hex digits, so the public key given in the seed's
  // place would "sign" with a key no device trusts: it is told by its name,
  // or by being the very key kept beside the seed; a link by the file it
  // leads to.
  std::error_code ec;
  fs::path real = fs::weakly_canonical(seed_file, ec);
  if (ec) real = seed_file;
  if (real.filename() == kPublicKeyFileName) return fail(not_the_seed(real));
  mode_t mode = 0;
  auto text = read_small_file(seed_file, kSeedFileSize + 1, &mode);
  if (!text) return fail(text.error());
  std::array<std::uint8_t, crypto::kEd25519SeedSize> seed{};
  const bool ok = key_from_hex(*text, seed);
  crypto::wipe(*text);
  if (!ok) {
    crypto::wipe(seed);
    return fail(TandrelError::other(seed_file.string() +
                                    " is not an organisation seed file (64 hex digits)"));
  }
  std::optional<crypto::Ed25519PublicKey> beside;
  const fs::path beside_file = real.parent_path() / kPublicKeyFileName;
  if (auto kept = read_small_file(beside_file, kSeedFileSize + 1)) {
    crypto::Ed25519PublicKey key{};
    if (key_from_hex(*kept, key)) beside = key;
  }
  if (beside && std::equal(seed.begin(), seed.end(), beside->begin())) {
    crypto::wipe(seed);
    return fail(not_the_seed(real));
  }
  // As a shell's key tools do: a secret others could read may be theirs
  // already, and is refused until it is the owner's alone.
  if ((mode & 077) != 0) {
    crypto::wipe(seed);
    // Said before the mend, so that a copy of the verification key kept
    // under another name is not made private and then taken for a seed.
    return fail(TandrelError::other(
        seed_file.string() + " may be read by others (mode " + octal_mode(mode) +
        "); sign takes the organisation's secret signing seed (" + kSeedFileName +
        ", made by keygen), not its verification key (" + kPublicKeyFileName +
        ", which devices are built with); if this is the seed, make it yours alone: chmod 600 " +
        seed_file.string()));
  }
  auto pair = crypto::Ed25519KeyPair::from_seed(seed);
  crypto::wipe(seed);
  if (pair && beside && pair->public_key() != *beside) {
    return fail(TandrelError::other(
        seed_file.string() + " does not belong to the verification key beside it (" +
        beside_file.string() + "): devices built with that key would refuse what it signs"));
  }
  return pair;
}

}  // namespace tandrel::portal
