#include "harness_setup.hpp"

#include <unistd.h>

#include <cstdio>

#include "app/automation_hook.hpp"
#include "shell/xdg_dirs.hpp"

namespace tandrel::harness {
namespace {

// Events as "event NAME JSON" lines on standard error.
class StderrEvents final : public switching::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::fprintf(stderr, "event %.*s %s\n", static_cast<int>(event.size()), event.data(),
                 payload_json.c_str());
  }
};

std::filesystem::path own_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("/usr/bin/tandrel") : exe;
}

}  // namespace

HarnessDesktop::HarnessDesktop(const platform::Env& env, bool fake_autostart) {
  if (fake_autostart) {
    launch_at_login_ = std::make_unique<fakes::FakeLaunchAtLogin>(&journal);
    return;
  }
  const shell::XdgDirs dirs{env, shell::system_passwd_home()};
  if (auto config = dirs.config_home()) {
    launch_at_login_ =
        std::make_unique<shell::XdgAutostart>(*config / "autostart", own_executable());
  } else {
    launch_at_login_ = std::make_unique<shell::UnavailableLaunchAtLogin>(config.error());
  }
}

expected<void, std::string> harness_setup(HarnessContext& context, app::RunningApp& app,
                                          HarnessDesktop& desktop,
                                          std::function<void(int)> exit_app) {
  const auto& given = context.application.dirs();
  const platform::Services& services = context.application.services();
  const shell::XdgDirs xdg{*services.env, shell::system_passwd_home()};

  app::SetupPaths paths;
  paths.data_dir = [&]() -> Result<std::filesystem::path> {
    if (given.data_dir) return *given.data_dir;
    return xdg.data_dir();
  };
  paths.cache_dir = [&]() -> Result<std::filesystem::path> {
    if (given.cache_dir) return *given.cache_dir;
    if (given.data_dir) return fail(TandrelError::other("no cache directory given"));
    return xdg.cache_dir();
  };
  paths.provisioning_file = services.paths.resolve(app::kProvisioningFile);

  app::DesktopServices desktop_services{desktop.tray, desktop.shortcut, desktop.window,
                                        desktop.launch_at_login(), std::move(exit_app)};
  app::SetupHooks hooks;
  hooks.start_automation = app::start_automation_thread;
  return app::setup_app(app, paths, desktop_services, hooks);
}

}  // namespace tandrel::harness

namespace tandrel::harness {

expected<app::RunningApp*, std::string> set_up_app(HarnessContext& context) {
  static StderrEvents events;
  static std::unique_ptr<app::RunningApp> app;
  static std::unique_ptr<HarnessDesktop> desktop;
  if (app) return app.get();
  auto made = std::make_unique<app::RunningApp>(context.application.services(), events);
  desktop = std::make_unique<HarnessDesktop>(*context.application.services().env, false);
  if (auto set_up = harness_setup(context, *made, *desktop,
                                  [](int status) {
                                    std::fflush(stdout);
                                    std::_Exit(status);
                                  });
      !set_up) {
    return unexpected<std::string>(set_up.error());
  }
  app = std::move(made);
  return app.get();
}

}  // namespace tandrel::harness
