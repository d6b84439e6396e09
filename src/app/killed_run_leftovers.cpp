#include "app/killed_run_leftovers.hpp"

#include "modules/web_filter/web_filter.hpp"
#include "platform/atomic_temp_files.hpp"

namespace tandrel::app {

void clear_killed_run_leftovers(const std::filesystem::path& data_dir,
                                const std::filesystem::path& module_base,
                                const platform::Services& services) {
  // Two levels reach every folder the program writes in (for example the
  // shortcuts' icon cache inside the modules' folder).
  constexpr int kLevels = 2;
  platform::remove_stale_atomic_temp_files(data_dir, kLevels);
  if (module_base != data_dir) platform::remove_stale_atomic_temp_files(module_base, kLevels);
  if (!services.state_dir.empty()) {
    platform::remove_stale_atomic_temp_files(services.state_dir, kLevels);
  }
  // The hosts file is read only when a rewrite was cut short; the answer
  // changes nothing here, since every switch tries again first.
  (void)modules::WebFilter::finish_interrupted_rewrite(
      modules::WebFilter::files_under(module_base, services.paths));
}

}  // namespace tandrel::app
