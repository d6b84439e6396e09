// Virtual desktops of the Windows desktop shell. Not supported here: there
// is nothing to capture and apply refuses.
#include "modules/module_factories.hpp"
#include "modules/unsupported/unsupported_common.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "virtual_desktop";
constexpr std::string_view kReason =
    "virtual desktop switching needs the undocumented IVirtualDesktopManagerInternal "
    "(per-build IID); pending on-device validation";

class VirtualDesktop final : public unsupported::UnsupportedModule {
 public:
  VirtualDesktop() : UnsupportedModule(kId, "Virtual Desktop") {}

  Status apply(const Profile& /*profile*/) const override { return refuse(kReason); }
};

}  // namespace

ModulePtr make_virtual_desktop(const platform::Services& /*services*/) {
  return std::make_unique<VirtualDesktop>();
}

}  // namespace tandrel::modules
