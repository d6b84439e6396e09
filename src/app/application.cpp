#include "app/application.hpp"

#include "managed/provisioning.hpp"
#include "modules/registry.hpp"
#include "store/profile_store.hpp"

namespace tandrel::app {

Application::Application(AppDirs dirs, platform::Services services)
    : dirs_(std::move(dirs)), services_(std::move(services)) {}

std::filesystem::path Application::registry_base() const {
  return dirs_.cache_dir ? *dirs_.cache_dir : dirs_.data_dir.value_or(".");
}

const switching::ModuleRegistry& Application::registry() {
  if (!registry_) registry_.emplace(modules::build_registry(registry_base(), services_));
  return *registry_;
}

expected<switching::AppState*, std::string> Application::set_up() {
  if (state_) return state_.get();
  if (!dirs_.data_dir) return unexpected<std::string>("no data directory given (--data-dir)");
  const auto& data_dir = *dirs_.data_dir;
  if (auto made = store::create_data_dir(data_dir); !made) {
    return unexpected<std::string>("could not resolve app data dir: " + made.error().message());
  }
  auto opened = store::ProfileStore::open((data_dir / store::ProfileStore::kFileName).string());
  if (!opened) return unexpected<std::string>("could not open store: " + opened.error().message());

  switching::Switcher switcher(modules::build_registry(registry_base(), services_),
                               /*rollback_on_failure=*/false);
  switching::Core core(std::move(switcher), std::move(*opened));
  if (auto onboarded = core.ensure_onboarded(); !onboarded) {
    return unexpected<std::string>("onboarding failed: " + onboarded.error().message());
  }
  // Enrols the device from the machine-wide provisioning file, if any;
  // logs its outcome and never stops the start.
  managed::run_provisioning_step(core.store(), services_.paths.resolve(managed::kProvisioningPath));
  state_ = std::make_unique<switching::AppState>(std::move(core));
  intelligence_ = std::make_unique<automation::Intelligence>();
  return state_.get();
}

}  // namespace tandrel::app
