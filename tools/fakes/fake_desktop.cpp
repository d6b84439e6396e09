/*
 * Implements recording fakes for the tray, main window, global shortcut and launch-at-login
 * services. Each call first appends a fixed entry to an optional shared Journal. It then either
 * fails as its public fail fields direct, or records the request in fields and counters that tests
 * read back. The tray and shortcut fakes keep the registered callbacks so tests can fire them with
 * click, choose and press. Journal and FakeWindow guard their state with a mutex; the tray's
 * fields are plain.
 */
#include "fakes/fake_desktop.hpp"

#include "shell/tray_pictures.hpp"

namespace tandrel::fakes {
namespace {

// A null journal is allowed and is every constructor's default; then nothing is recorded.
void note(Journal* journal, std::string entry) {
  if (journal) journal->add(std::move(entry));
}

}  // namespace

void Journal::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Status FakeTray::register_icon(shell::TrayIconSpec s) {
  // Noted before the failure check, so refused registrations also appear in the journal.
  note(journal_, "tray.register");
  if (fail_register) return fail(TandrelError::other(*fail_register));
  tooltip = s.tooltip;
  picture = s.picture;
  spec = std::move(s);
  return {};
}

bool FakeTray::has_icon(std::string_view id) const {
  return spec && spec->id == id;
}

Status FakeTray::set_tooltip(std::string_view, std::string_view text) {
  note(journal_, "tray.tooltip");
  if (fail_setters) return fail(TandrelError::other("tooltip refused"));
  tooltip = std::string(text);
  ++tooltip_sets;
  return {};
}

Status FakeTray::set_picture(std::string_view, const shell::pictures::RgbaPicture& p) {
  note(journal_, "tray.picture");
  if (fail_setters) return fail(TandrelError::other("picture refused"));
  picture = p;
  ++picture_sets;
  return {};
}

// Matches by the address where the pixels start, not by comparing contents, so only pictures
// sharing the storage of the shell's named arrays are recognised.
std::string FakeTray::picture_name() const {
  const auto* data = picture.pixels.data();
  if (!data) return "none";
  if (data == shell::pictures::kDefaultIconPixels.data()) return "default";
  if (data == shell::pictures::kPersonalPixels.data()) return "personal";
  if (data == shell::pictures::kWorkPixels.data()) return "work";
  return "unknown";
}

void FakeTray::click(shell::TrayButton button, shell::TrayButtonState state) {
  if (spec && spec->on_pointer) {
    spec->on_pointer({shell::TrayPointerEvent::Kind::Click, button, state});
  }
}

void FakeTray::choose(std::string_view menu_id) {
  if (spec && spec->on_menu) spec->on_menu(menu_id);
}

bool FakeWindow::exists() {
  std::lock_guard lock(mutex_);
  return exists_;
}

Status FakeWindow::show() {
  // The journal entry comes before the lock and the existence check, so a show on a gone window is
  // still recorded.
  note(journal_, "window.show");
  std::lock_guard lock(mutex_);
  if (!exists_) return fail(TandrelError::other("window is gone"));
  visible_ = true;
  ++shows_;
  return {};
}

Status FakeWindow::focus() {
  note(journal_, "window.focus");
  std::lock_guard lock(mutex_);
  if (!exists_) return fail(TandrelError::other("window is gone"));
  focused_ = true;
  return {};
}

FakeWindow::Snapshot FakeWindow::snapshot() const {
  std::lock_guard lock(mutex_);
  return {exists_, visible_, focused_, shows_};
}

void FakeWindow::set_exists(bool exists) {
  std::lock_guard lock(mutex_);
  exists_ = exists;
}

Status FakeShortcut::register_switch_shortcut(std::function<void(bool)> handler) {
  note(journal_, "shortcut.register");
  if (fail_register) return fail(TandrelError::other(*fail_register));
  handler_ = std::move(handler);
  return {};
}

bool FakeShortcut::press(bool pressed) {
  if (!handler_) return false;
  handler_(pressed);
  return true;
}

Status FakeLaunchAtLogin::enable() {
  note(journal_, "autostart.enable");
  // Counted before the failure check, so failed attempts also raise enables.
  ++enables;
  if (fail_enable) return fail(TandrelError::io(*fail_enable));
  return {};
}

}  // namespace tandrel::fakes
