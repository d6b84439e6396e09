#include "shell/gtk/x11_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstring>

// Xlib's "Status" macro would hide our Status type.
#undef Status

namespace tandrel::shell::gtk {
namespace {

// The keyboard position of W on a US layout (row AD, second key), and its
// usual keycode when the server does not name its keys.
constexpr const char* kPhysicalW = "AD02";
constexpr unsigned kEvdevW = 25;

unsigned physical_w(Display* display) {
  unsigned found = 0;
  XkbDescPtr keyboard = XkbGetMap(display, 0, XkbUseCoreKbd);
  if (keyboard && XkbGetNames(display, XkbKeyNamesMask, keyboard) == Success && keyboard->names &&
      keyboard->names->keys) {
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
      if (std::strncmp(keyboard->names->keys[code].name, kPhysicalW, XkbKeyNameLength) == 0) {
        found = static_cast<unsigned>(code);
        break;
      }
    }
  }
  if (keyboard) XkbFreeKeyboard(keyboard, 0, True);
  return found ? found : kEvdevW;
}

// Caps Lock and Num Lock (Mod2 on nearly every server) must not stop the
// shortcut, so each combination of them is grabbed too.
constexpr unsigned kSwitchModifiers = ControlMask | Mod1Mask;
constexpr unsigned kIgnoredModifiers[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Without detectable auto-repeat the server sends a release right before
// each repeated press, with the same time stamp.
bool is_repeat_release(Display* display, const XKeyEvent& release) {
  if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
  XEvent next;
  XPeekEvent(display, &next);
  return next.type == KeyPress && next.xkey.keycode == release.keycode &&
         next.xkey.time == release.time;
}

GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto& grab = *static_cast<X11Shortcut::Grab*>(data);
  auto* event = static_cast<XEvent*>(native);
  if ((event->type != KeyPress && event->type != KeyRelease) ||
      event->xkey.keycode != grab.keycode) {
    return GDK_FILTER_CONTINUE;
  }
  if (event->type == KeyPress) {
    if (grab.down) return GDK_FILTER_REMOVE;  // auto-repeat
    grab.down = true;
    grab.handler(true);
    return GDK_FILTER_REMOVE;
  }
  if (is_repeat_release(event->xkey.display, event->xkey)) return GDK_FILTER_REMOVE;
  grab.down = false;
  grab.handler(false);
  return GDK_FILTER_REMOVE;
}

}  // namespace

Status X11Shortcut::register_switch_shortcut(std::function<void(bool pressed)> handler) {
  if (grab_) return fail(TandrelError::other("the switch shortcut is already registered"));
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) {
    return fail(TandrelError::other("global shortcuts need an X11 display"));
  }
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  // Repeated presses of a held key then come without releases between them.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(display, True, &detectable);

  const unsigned keycode = physical_w(display);
  const Window root = DefaultRootWindow(display);
  gdk_x11_display_error_trap_push(gdk_display);
  for (const unsigned ignored : kIgnoredModifiers) {
    XGrabKey(display, static_cast<int>(keycode), kSwitchModifiers | ignored, root, False,
             GrabModeAsync, GrabModeAsync);
  }
  XSync(display, False);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {
    gdk_x11_display_error_trap_push(gdk_display);
    for (const unsigned ignored : kIgnoredModifiers) {
      XUngrabKey(display, static_cast<int>(keycode), kSwitchModifiers | ignored, root);
    }
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return fail(TandrelError::other("Control+Alt+W is already taken by another program"));
  }

  grab_ = new Grab{std::move(handler), keycode};
  gdk_window_add_filter(gdk_get_default_root_window(), on_x_event, grab_);
  return {};
}

}  // namespace tandrel::shell::gtk
