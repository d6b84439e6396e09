#include "platform/system_paths.hpp"

#include <filesystem>
#include <system_error>

#include "platform/env.hpp"

namespace tandrel::platform {
namespace {

constexpr std::string_view kSysrootVariable = "TANDREL_SYSROOT";

}  // namespace

SystemPaths SystemPaths::from_env(const Env& env) {
  const auto value = env.get(kSysrootVariable);
  if (!value || value->empty()) return SystemPaths();
  // A relative root would move with the working directory; pin it now.
  std::error_code ec;
  auto root = std::filesystem::absolute(*value, ec);
  if (ec) return SystemPaths(*value);
  return SystemPaths(root.lexically_normal().string());
}

std::string SystemPaths::resolve(std::string_view absolute_path) const {
  // Only absolute paths name a system file; anything else (or a path cut
  // short by a NUL byte) resolves to the empty path, which every file and
  // process call refuses, instead of some file relative to the working
  // directory or the real root.
  if (absolute_path.empty() || absolute_path.front() != '/' ||
      absolute_path.find('\0') != std::string_view::npos) {
    return {};
  }
  std::string root = sysroot_;
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (root.empty()) return std::string(absolute_path);
  // Lexically normal form drops "/.." at the top, so no path leaves the root.
  const auto inside = std::filesystem::path(absolute_path).lexically_normal().string();
  return root + inside;
}

}  // namespace tandrel::platform
