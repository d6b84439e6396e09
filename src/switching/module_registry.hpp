#pragma once
// The ordered list of platform modules. Every visitor (switch, baseline
// capture, onboarding, module list) walks it front to back; there is no
// lookup by identifier.

#include <memory>
#include <vector>

#include "switching/platform_module.hpp"

namespace tandrel::switching {

class ModuleRegistry {
 public:
  using Modules = std::vector<std::unique_ptr<PlatformModule>>;

  ModuleRegistry() = default;
  ModuleRegistry(ModuleRegistry&&) noexcept = default;
  ModuleRegistry& operator=(ModuleRegistry&&) noexcept = default;
  ModuleRegistry(const ModuleRegistry&) = delete;
  ModuleRegistry& operator=(const ModuleRegistry&) = delete;

  // Takes the module, logs "registered platform module" and appends it.
  // Returns the registry so registrations chain.
  ModuleRegistry& register_module(std::unique_ptr<PlatformModule> module);

  // The modules in registration order.
  const Modules& modules() const { return modules_; }

 private:
  Modules modules_;
};

}  // namespace tandrel::switching
