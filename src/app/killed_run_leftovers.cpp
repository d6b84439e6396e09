#include "app/killed_run_leftovers.hpp"

#include "modules/web_filter/web_filter.hpp"
#include "platform/atomic_temp_files.hpp"

namespace tandrel::app {

void clear_killed_run_leftovers(const std::filesystem::path& data_dir,
                                const std::filesystem::path& module_base,
                                const platform::Services& services) {
  // Two levels reach every folder the program writes in (for example the
  // shortcuts' icon cache inside the modules' folder). Hidden folders a
  // killed switch was making in them go too.
  constexpr int kLevels = 2;
  const auto clear = [](const std::filesystem::path& folder) {
    platform::remove_stale_atomic_temp_files(folder, kLevels, platform::StaleFolders::Remove);
  };
  clear(data_dir);
  if (module_base != data_dir) clear(module_base);
  if (!services.state_dir.empty()) clear(services.state_dir);
  // The hosts file is read only when a rewrite was cut short; the answer
  // changes nothing here, since every switch tries again first.
  (void)modules::WebFilter::finish_interrupted_rewrite(
      modules::WebFilter::files_under(module_base, services.paths));
}

}  // namespace tandrel::app
