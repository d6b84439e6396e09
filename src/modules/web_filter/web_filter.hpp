#pragma once
// The distraction blocker: keeps the domains of the active mode's block list
// unreachable by pointing them at this machine in a marked block at the end
// of the hosts file. It never fails a switch: a hosts file it cannot update
// gives a warning and the module counts as applied.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "modules/web_filter/hosts_rewrite_journal.hpp"
#include "platform/services.hpp"
#include "switching/platform_module.hpp"

namespace tandrel::modules {

class WebFilter final : public switching::PlatformModule {
 public:
  // The system hosts file; callers re-root it through SystemPaths.
  static constexpr std::string_view kHostsPath = "/etc/hosts";

  // The copy of a rewrite in progress, in the module's base folder.
  static constexpr std::string_view kRewriteJournalName = "hosts-rewrite";

  WebFilter(platform::Services services, hosts::HostsFiles files)
      : services_(std::move(services)), files_(std::move(files)) {}

  // The system hosts file (re-rooted through `paths`) and the journal of its
  // rewrites under `base_dir`.
  static hosts::HostsFiles files_under(const std::filesystem::path& base_dir,
                                       const platform::SystemPaths& paths);

  std::string_view id() const override { return "web_filter"; }
  std::string_view name() const override { return "Distraction blocker"; }
  bool is_supported() const override { return true; }
  // Always the empty array: restoring means removing the block.
  Result<ModuleState> snapshot_current() const override;
  // Writes the profile's block list (none when the section is absent).
  Status apply(const Profile& profile) const override;
  // Removes the block, whatever the state says.
  Status revert(const ModuleState& state) const override;

  const std::string& hosts_path() const { return files_.hosts; }

  // Rewrites the block in the hosts file to hold exactly these entries (in
  // the form the user wrote them), after putting back a file that a killed
  // rewrite left torn. Never fails: problems are logged as warnings.
  static void write_domains(const hosts::HostsFiles& files,
                            const std::vector<std::string>& domains);

  // Puts back a hosts file that a killed rewrite left torn (start-up does
  // this before anything else runs). False when the file may still be torn
  // and must not be written now; problems are logged as warnings.
  static bool finish_interrupted_rewrite(const hosts::HostsFiles& files);

  // Whether the current user can write the file at `path`, after asking for
  // the right through an administrator prompt when the user cannot. Blocks
  // until the prompt is answered. Never fails.
  bool ensure_writable(const std::string& path) const;

 private:
  platform::Services services_;
  hosts::HostsFiles files_;
};

}  // namespace tandrel::modules
