#include "portal/known_organisations.hpp"

namespace tandrel::portal {

namespace fs = std::filesystem;

KnownOrganisations::KnownOrganisations(fs::path config_dir, std::chrono::milliseconds refresh)
    : config_dir_(std::move(config_dir)), refresh_(refresh) {}

bool KnownOrganisations::contains(std::string_view org_id) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!read_ || now - read_at_ >= refresh_) {
    read_folder();
    read_at_ = now;
    read_ = true;
  }
  return names_.find(org_id) != names_.end();
}

void KnownOrganisations::read_folder() {
  names_.clear();
  std::error_code ec;
  for (fs::directory_iterator it(config_dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& file = it->path();
    std::error_code type_ec;
    // Followed like the configuration's own read: a link to a file counts.
    if (file.extension() == ".json" && fs::is_regular_file(file, type_ec)) {
      names_.insert(file.stem().string());
    }
  }
}

}  // namespace tandrel::portal
