// Virtual desktops of the Windows desktop shell. Not supported here: there
// is nothing to capture and apply refuses.
#include "modules/module_factories.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "virtual_desktop";
constexpr std::string_view kReason =
    "virtual desktop switching needs the undocumented IVirtualDesktopManagerInternal "
    "(per-build IID); pending on-device validation";

class VirtualDesktop final : public switching::PlatformModule {
 public:
  std::string_view id() const override { return kId; }
  std::string_view name() const override { return "Virtual Desktop"; }
  bool is_supported() const override { return false; }

  Result<ModuleState> snapshot_current() const override {
    return switching::null_module_state(kId);
  }

  Status apply(const Profile& /*profile*/) const override {
    return fail(TandrelError::unsupported(std::string(kReason)));
  }
};

}  // namespace

ModulePtr make_virtual_desktop(const platform::Services& /*services*/) {
  return std::make_unique<VirtualDesktop>();
}

}  // namespace tandrel::modules
