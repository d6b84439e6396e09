// The yardstick for the desktop program's start-up and idle costs: a bare
// WebKitGTK window of the same size and title showing the same embedded
// page from the same scheme, with nothing else (no store, tray, shortcut,
// bridge or background threads).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/embedded_assets.hpp"
#include "shell/gtk/page_scheme.hpp"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  tandrel::shell::gtk::register_page_scheme(
      context, [](std::string_view path) { return tandrel::shell::assets::get(path); });
  GtkWidget* view = webkit_web_view_new_with_context(context);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tandrel");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 640);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  const std::string url(tandrel::shell::gtk::kPageUrl);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
