#include "portal/known_organisations.hpp"

#include <cerrno>

namespace tandrel::portal {

namespace fs = std::filesystem;

KnownOrganisations::KnownOrganisations(fs::path config_dir, std::chrono::milliseconds refresh)
    : config_dir_(std::move(config_dir)), refresh_(refresh) {}

Lookup KnownOrganisations::look_up(std::string_view org_id) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A failed read is tried again at the next call: it is the answer to
  // that call that must not be a guess.
  if (!read_ || last_read_failed_ || now - read_at_ >= refresh_) {
    last_read_failed_ = !read_folder();
    if (!last_read_failed_) {
      read_at_ = now;
      read_ = true;
    }
  }
  if (names_.find(org_id) != names_.end()) return Lookup::known;
  return last_read_failed_ ? Lookup::could_not_look : Lookup::unknown;
}

bool KnownOrganisations::read_folder() {
  std::set<std::string, std::less<>> names;
  std::error_code ec;
  fs::directory_iterator it(config_dir_, ec);
  if (ec) {
    const bool absent =
        ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
    if (absent) names_.clear();
    return absent;
  }
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    std::error_code type_ec;
    // Followed like the configuration's own read: a link to a file counts.
    if (file.extension() == ".json" && fs::is_regular_file(file, type_ec)) {
      names.insert(file.stem().string());
    }
  }
  if (ec) return false;
  names_ = std::move(names);
  return true;
}

}  // namespace tandrel::portal
