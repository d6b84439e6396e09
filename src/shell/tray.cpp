/*
 * Implements the tray's behaviour: the fixed menu table, the tooltip and picture for each mode,
 * and the handlers that turn clicks, menu ids and the shortcut into mode switches. Every switch
 * goes through run_locked, which enters the core lock through AppState::with_core and turns a
 * missing state or an exception into an error result, so nothing throws back into the main loop.
 * After a successful switch, after_switch updates the icon from the report's target mode and emits
 * the mode-changed event with the written report. create registers the icon first and then reads
 * the current mode, because refresh does nothing until the icon exists.
 */
#include "shell/tray.hpp"

#include <array>
#include <exception>

#include "core/log.hpp"

namespace tandrel::shell {
namespace {

// Labels hold UTF-8 bytes: "…" is U+2026.
constexpr std::array<TrayMenuEntry, 7> kMenu = {{
    {"switch_work", "Switch to Work"},
    {"switch_personal", "Switch to Personal"},
    {"", ""},
    {"open_settings", "Open Settings\xE2\x80\xA6"},
    {"about", "About Tandrel"},
    {"", ""},
    {"quit", "Quit"},
}};

// Runs a switch under the core lock. An operation that fails abnormally
// poisons the lock; the handlers run on the main loop and must not throw.
template <class Op>
Result<switching::SwitchReport> run_locked(commands::AppHandle& app, Op&& op) {
  // The state can be null before it is published; the switch then fails with an error instead of
  // running.
  switching::AppState* state = app.state();
  if (!state) return fail(TandrelError::other("application state is not ready"));
  // Stays as the message when the exception is not a std::exception, giving "switch failed
  // abnormally: unknown failure".
  std::string what = "unknown failure";
  try {
    // A failure the operation reports as a Result passes through unchanged; only exceptions are
    // caught below.
    return state->with_core(op);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return fail(TandrelError::other("switch failed abnormally: " + what));
}

}  // namespace

// kMenu has static storage, so the returned span stays valid for the whole program, as
// TrayIconSpec::menu needs.
std::span<const TrayMenuEntry> tray_menu() {
  return kMenu;
}

// No mode gives just "Tandrel"; a known mode gives "Tandrel", an em dash between spaces, and the
// mode's display name.
std::string tray_tooltip(std::optional<Mode> mode) {
  if (!mode) return "Tandrel";
  // U+2014 between single spaces.
  return "Tandrel \xE2\x80\x94 " + std::string(mode_display_name(*mode));
}

pictures::RgbaPicture tray_picture(Mode mode) {
  // Any mode other than Work gets the personal picture.
  return mode == Mode::Work ? pictures::work() : pictures::personal();
}

Result<switching::SwitchReport> locked_switch(commands::AppHandle& app, Mode target) {
  return run_locked(app, [&](switching::Core& core) { return core.switch_mode(target); });
}

Tray::Tray(commands::AppHandle& app, TrayBackend& backend, MainWindow& window,
           std::function<void(int)> exit_app)
    : app_(app), backend_(backend), window_(window), exit_app_(std::move(exit_app)) {}

Status Tray::create() {
  TrayIconSpec spec;
  spec.id = std::string(kTrayId);
  spec.picture = pictures::default_icon();
  spec.tooltip = tray_tooltip(std::nullopt);
  spec.menu = tray_menu();
  spec.on_pointer = [this](const TrayPointerEvent& event) { on_pointer(event); };
  spec.on_menu = [this](std::string_view id) { on_menu_event(id); };
  // A backend failure is returned as it is, before any mode is read.
  if (auto registered = backend_.register_icon(std::move(spec)); !registered) return registered;

  // Any failure to read the mode (store, poisoned lock) counts as none.
  std::optional<Mode> mode;
  // Without a state the mode stays none, so the tooltip reads "Tandrel" and the default picture
  // stays.
  if (switching::AppState* state = app_.state()) {
    try {
      auto current =
          state->with_core([](switching::Core& core) { return core.store().current_mode(); });
      if (current) mode = *current;
    } catch (...) {
    }
  }
  refresh(mode);
  return {};
}

void Tray::refresh(std::optional<Mode> mode) {
  // Before register_icon has succeeded this is a no-op; failures of the setters are discarded.
  if (!backend_.has_icon(kTrayId)) return;
  (void)backend_.set_tooltip(kTrayId, tray_tooltip(mode));
  // With no mode the picture is left alone, so whatever is shown (the default after create) stays.
  if (mode) (void)backend_.set_picture(kTrayId, tray_picture(*mode));
}

void Tray::on_pointer(const TrayPointerEvent& event) {
  // Only the release of a left click toggles; presses, double clicks, enter, move and leave are
  // ignored, so one click switches once.
  if (event.kind == TrayPointerEvent::Kind::Click && event.button == TrayButton::Left &&
      event.state == TrayButtonState::Up) {
    toggle();
  }
}

void Tray::on_menu_event(std::string_view id) {
  if (id == "switch_work") {
    switch_to(Mode::Work);
  } else if (id == "switch_personal") {
    switch_to(Mode::Personal);
  } else if (id == "open_settings") {
    show_settings();
  } else if (id == "about") {
    // The window is shown before show-about is emitted, with a JSON null payload.
    show_settings();
    app_.events().emit(kShowAboutEvent, "null");
  } else if (id == "quit") {
    exit_app_(0);
  } else {
    // Separator rows have an empty id; that and any unknown id is only logged at debug level.
    log::debug(kTrayLogTarget, "unhandled tray menu id", {{"id", std::string(id)}});
  }
}

void Tray::on_shortcut(bool pressed) {
  if (pressed) toggle();
}

void Tray::show_settings() {
  show_and_focus(window_);
}

void Tray::toggle() {
  // Reading the mode and switching happen in one lock section, so no other switch can change the
  // mode in between. Example: Work goes to Personal; any other current mode goes to Work.
  auto report = run_locked(app_, [](switching::Core& core) -> Result<switching::SwitchReport> {
    auto current = core.store().current_mode();
    if (!current) return fail(current.error());
    const Mode target = *current == Mode::Work ? Mode::Personal : Mode::Work;
    return core.switch_mode(target);
  });
  // On failure nothing is refreshed and no event is sent; the error is only logged.
  if (!report) {
    log::error(kTrayLogTarget, "tray toggle failed", {{"error", report.error().message()}});
    return;
  }
  after_switch(*report);
}

void Tray::switch_to(Mode mode) {
  auto report = locked_switch(app_, mode);
  if (!report) {
    log::error(kTrayLogTarget, "tray switch failed",
               {{"error", report.error().message()}, {"mode", std::string(mode_text(mode))}});
    return;
  }
  after_switch(*report);
}

void Tray::after_switch(const switching::SwitchReport& report) {
  // The icon follows the report's target mode rather than a fresh read of the store.
  refresh(report.to);
  app_.events().emit(kModeChangedEvent, switching::write_switch_report(report));
}

}  // namespace tandrel::shell
