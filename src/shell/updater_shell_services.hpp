#pragma once
// The shell calls of the updater and of process restart over the real
// updater service: "updater.check" and "updater.download_and_install" go to
// the update services, "process.restart" runs the restart given.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell_calls.hpp"
#include "updater/update_services.hpp"

namespace tandrel::shell {

class UpdaterShellServices final : public ShellServices {
 public:
  UpdaterShellServices(std::unique_ptr<updater::UpdateServices> updates,
                       std::function<Status()> restart);

  Result<std::string> check_for_update() override;
  Status download_and_install(const json::Value& args, const ShellProgress& progress) override;
  Status restart() override;

 private:
  std::unique_ptr<updater::UpdateServices> updates_;
  std::function<Status()> restart_;
};

// The program's own: the build's endpoint and key, the system's trust
// store, installs over the executable, restart by re-executing it with the
// same arguments. exe is the executable's path as resolved at start.
std::unique_ptr<ShellServices> make_program_update_services(std::filesystem::path exe,
                                                            std::vector<std::string> argv);

}  // namespace tandrel::shell
