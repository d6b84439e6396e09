#include "modules/unsupported/unsupported_common.hpp"

#include <filesystem>

namespace tandrel::modules::unsupported {
std::error_code create_folder_all(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ec;
  // create_directories reports nothing for an existing non-folder at the
  // end of some library versions; a file in the way is an error here.
  if (!std::filesystem::is_directory(path, ec)) {
    return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

}  // namespace tandrel::modules::unsupported
