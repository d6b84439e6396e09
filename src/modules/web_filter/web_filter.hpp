#pragma once
// The distraction blocker: keeps the domains of the active mode's block list
// unreachable by pointing them at this machine in a marked block at the end
// of the hosts file. It never fails a switch: a hosts file it cannot update
// gives a warning and the module counts as applied.

#include <string>
#include <string_view>
#include <vector>

#include "platform/services.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::modules {

class WebFilter final : public switching::PlatformModule {
 public:
  // The system hosts file; callers re-root it through SystemPaths.
  static constexpr std::string_view kHostsPath = "/etc/hosts";

  WebFilter(platform::Services services, std::string hosts_path)
      : services_(std::move(services)), hosts_path_(std::move(hosts_path)) {}

  std::string_view id() const override { return "web_filter"; }
  std::string_view name() const override { return "Distraction blocker"; }
  bool is_supported() const override { return true; }
  // Always the empty array: restoring means removing the block.
  Result<ModuleState> snapshot_current() const override;
  // Writes the profile's block list (none when the section is absent).
  Status apply(const Profile& profile) const override;
  // Removes the block, whatever the state says.
  Status revert(const ModuleState& state) const override;

  const std::string& hosts_path() const { return hosts_path_; }

  // Rewrites the block at `path` to hold exactly these entries (in the form
  // the user wrote them). Never fails: problems are logged as warnings.
  static void write_domains(const std::string& path, const std::vector<std::string>& domains);

  // Whether the current user can write the file at `path`, after asking for
  // the right through an administrator prompt when the user cannot. Blocks
  // until the prompt is answered. Never fails.
  bool ensure_writable(const std::string& path) const;

 private:
  platform::Services services_;
  std::string hosts_path_;
};

}  // namespace tandrel::modules
