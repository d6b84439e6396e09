#include "shell/gtk/status_icon_tray.hpp"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "shell/gtk/pixbufs.hpp"

// Xlib's macro of that name would hide the project's result type.
#undef Status

namespace tandrel::shell::gtk {

struct StatusIconTray::Icon {
  TrayIconSpec spec;
  GtkStatusIcon* status_icon = nullptr;
  GtkWidget* menu = nullptr;
};

namespace {

std::optional<TrayButton> button_of(guint number) {
  switch (number) {
    case 1:
      return TrayButton::Left;
    case 2:
      return TrayButton::Middle;
    case 3:
      return TrayButton::Right;
    default:
      return std::nullopt;
  }
}

void report(StatusIconTray::Icon& icon, guint number, TrayButtonState state) {
  auto button = button_of(number);
  if (!button || !icon.spec.on_pointer) return;
  icon.spec.on_pointer(TrayPointerEvent{TrayPointerEvent::Kind::Click, *button, state});
}

gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto& icon = *static_cast<StatusIconTray::Icon*>(data);
  if (event->type == GDK_BUTTON_PRESS) report(icon, event->button, TrayButtonState::Down);
  if (event->type == GDK_2BUTTON_PRESS) report(icon, event->button, TrayButtonState::Double);
  return FALSE;  // the icon still opens its menu on the secondary click
}

gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  report(*static_cast<StatusIconTray::Icon*>(data), event->button, TrayButtonState::Up);
  return FALSE;
}

void on_popup(GtkStatusIcon* status_icon, guint button, guint time, gpointer data) {
  auto& icon = *static_cast<StatusIconTray::Icon*>(data);
  gtk_menu_popup(GTK_MENU(icon.menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon,
                 button, time);
}

struct MenuItemData {
  StatusIconTray::Icon* icon;
  std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto& item = *static_cast<MenuItemData*>(data);
  if (item.icon->spec.on_menu) item.icon->spec.on_menu(item.id);
}

GtkWidget* build_menu(StatusIconTray::Icon& icon) {
  GtkWidget* menu = gtk_menu_new();
  for (const TrayMenuEntry& entry : icon.spec.menu) {
    GtkWidget* item = nullptr;
    if (entry.is_separator()) {
      item = gtk_separator_menu_item_new();
    } else {
      // Plain labels: no mnemonics, no accelerators.
      const std::string label(entry.label);
      item = gtk_menu_item_new_with_label(label.c_str());
      g_signal_connect_data(
          item, "activate", G_CALLBACK(on_activate), new MenuItemData{&icon, std::string(entry.id)},
          [](gpointer p, GClosure*) { delete static_cast<MenuItemData*>(p); }, GConnectFlags{});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// The icon's window is named by its class (WM_CLASS), as trays sort and
// tests find it. gtk_status_icon_set_name would do it by hiding, unrealizing
// and showing again the icon's window, which the tray host has usually
// embedded by then; GDK then sees that window mapped anew without having
// seen it unmapped and prints a critical line at every start. The class is
// set on the window as it is instead.
void name_icon_window(GtkStatusIcon* status_icon, const std::string& name) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return;
  const Window window = gtk_status_icon_get_x11_window_id(status_icon);
  if (window == 0) return;
  std::string res_name = name;
  std::string res_class = name;
  XClassHint hint{res_name.data(), res_class.data()};
  XSetClassHint(GDK_DISPLAY_XDISPLAY(gdk_display), window, &hint);
}

}  // namespace

Status StatusIconTray::register_icon(TrayIconSpec spec) {
  if (icon_) return fail(TandrelError::other("the status-bar icon is already registered"));
  auto* icon = new Icon{std::move(spec)};
  icon->menu = build_menu(*icon);
  g_object_ref_sink(icon->menu);
  GdkPixbuf* picture = pixbuf_of(icon->spec.picture);
  icon->status_icon = gtk_status_icon_new_from_pixbuf(picture);
  g_object_unref(picture);
  if (!icon->status_icon) {
    delete icon;
    return fail(TandrelError::other("the status-bar icon could not be created"));
  }
  const std::string id = icon->spec.id;
  const std::string tooltip = icon->spec.tooltip;
  name_icon_window(icon->status_icon, id);
  gtk_status_icon_set_title(icon->status_icon, "Tandrel");
  gtk_status_icon_set_tooltip_text(icon->status_icon, tooltip.c_str());
  g_signal_connect(icon->status_icon, "button-press-event", G_CALLBACK(on_press), icon);
  g_signal_connect(icon->status_icon, "button-release-event", G_CALLBACK(on_release), icon);
  g_signal_connect(icon->status_icon, "popup-menu", G_CALLBACK(on_popup), icon);
  gtk_status_icon_set_visible(icon->status_icon, TRUE);
  icon_ = icon;
  return {};
}

bool StatusIconTray::has_icon(std::string_view id) const {
  return icon_ && icon_->spec.id == id;
}

Status StatusIconTray::set_tooltip(std::string_view id, std::string_view text) {
  if (!has_icon(id)) return fail(TandrelError::other("no such status-bar icon"));
  const std::string tooltip(text);
  gtk_status_icon_set_tooltip_text(icon_->status_icon, tooltip.c_str());
  return {};
}

Status StatusIconTray::set_picture(std::string_view id, const pictures::RgbaPicture& picture) {
  if (!has_icon(id)) return fail(TandrelError::other("no such status-bar icon"));
  GdkPixbuf* pixbuf = pixbuf_of(picture);
  gtk_status_icon_set_from_pixbuf(icon_->status_icon, pixbuf);
  g_object_unref(pixbuf);
  return {};
}

}  // namespace tandrel::shell::gtk
