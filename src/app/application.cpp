/*
 * Holds the given directories and services, building the module registry once, on first request,
 * and keeping it.
 */
#include "app/application.hpp"

#include "modules/registry.hpp"

namespace tandrel::app {

Application::Application(AppDirs dirs, platform::Services services)
    : dirs_(std::move(dirs)), services_(std::move(services)) {}

std::filesystem::path Application::registry_base() const {
  // With neither directory set, the base falls back to ".".
  return dirs_.cache_dir ? *dirs_.cache_dir : dirs_.data_dir.value_or(".");
}

const switching::ModuleRegistry& Application::registry() {
  if (!registry_) registry_.emplace(modules::build_registry(registry_base(), services_));
  return *registry_;
}

}  // namespace tandrel::app
