// tandrel: the desktop program. run() wires the GTK desktop into the
// display-free start-up (app::run_with): logging, the single-instance guard,
// launch at login, the display and the hidden window, the setup step, the
// main loop. A missing display ends it before setup, so nothing is written.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/program_hooks.hpp"
#include "app/run.hpp"
#include "platform/linux/queue_main_thread.hpp"
#include "platform/services.hpp"
#include "shell/gtk/gtk_desktop.hpp"
#include "shell/process_restart.hpp"
#include "shell/xdg_dirs.hpp"

namespace tandrel {
namespace {

namespace fs = std::filesystem;

// The start-up's view of the GTK desktop.
class ProgramDesktop final : public app::Desktop {
 public:
  explicit ProgramDesktop(shell::gtk::GtkDesktop& desktop) : desktop_(desktop) {}
  Status open() override { return desktop_.open(); }
  void build_window(const std::optional<app::WindowStorage>& storage) override {
    if (!storage) return desktop_.build_window(std::nullopt);
    desktop_.build_window(shell::gtk::WebsiteDirs{storage->data, storage->cache});
  }
  shell::TrayBackend& tray() override { return desktop_.tray(); }
  shell::GlobalShortcut& shortcut() override { return desktop_.shortcut(); }
  shell::MainWindow& window() override { return desktop_.window(); }
  switching::EventSink& events() override { return desktop_.events(); }
  int run_loop(app::RunningApp& app) override {
    return desktop_.run_loop(app, app.shell_services());
  }
  void quit(int status) override { desktop_.quit(status); }

 private:
  shell::gtk::GtkDesktop& desktop_;
};

// The executable as it is now: an update replaces the file, and restart
// must start the new one under the same name.
fs::path own_executable(int argc, char** argv) {
  if (auto captured = shell::ProcessRestart::capture(argc, argv)) return captured->executable();
  std::error_code ec;
  auto guessed = fs::absolute(argc > 0 ? argv[0] : "tandrel", ec);
  return ec ? fs::path("tandrel") : guessed;
}

std::string working_directory() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Where the Linux stand-ins of the macOS services keep their state.
std::string standin_state_dir(const platform::Env& env) {
  auto home = env.get("HOME");
  if (!home || home->empty()) home = shell::system_passwd_home()();
  return home ? *home + "/.local/state/tandrel-standin" : std::string();
}

}  // namespace

int run(int argc, char** argv) {
  auto main_thread = std::make_shared<platform::QueueMainThread>();
  platform::ProcessEnv process_env;
  platform::Services services =
      platform::default_services(main_thread, standin_state_dir(process_env));

  shell::gtk::DesktopOptions desktop_options;
  desktop_options.main_thread = main_thread;
  // Lives as long as the process: the loop, the guard's thread and the
  // background threads reach it until the very end.
  auto* desktop = new shell::gtk::GtkDesktop(std::move(desktop_options));
  auto* program_desktop = new ProgramDesktop(*desktop);

  app::RunOptions options;
  options.argv.assign(argv, argv + argc);
  options.cwd = working_directory();
  options.exe = own_executable(argc, argv);
  options.services = std::move(services);
  options.hooks = app::program_hooks();
  const int status = app::run_with(*program_desktop, std::move(options));

  // Detached threads may still be inside the core: leave without running
  // static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace tandrel

int main(int argc, char** argv) {
  return tandrel::run(argc, argv);
}
