// Opens the program's window code on a probe page (tests/fixtures/probe-page)
// and prints what the page could do: the page's own report (its title
// "probe:{...}"), then "address: URL" once it has tried to navigate away.
// Exits 0 after both lines, 2 when the page never reports.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "commands/app_handle.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk/gtk_thread.hpp"
#include "shell/gtk/web_window.hpp"
#include "shell/shell_calls.hpp"

namespace tandrel::shell::assets {
std::span<const EmbeddedAsset> probe_page_table();
}

namespace {

using namespace tandrel;

// An app with nothing published: commands answer as before start-up.
class BareApp final : public commands::AppHandle {
 public:
  switching::AppState* state() override { return nullptr; }
  automation::Intelligence* intelligence() override { return nullptr; }
  const platform::Services& services() override { return services_; }
  switching::EventSink& events() override { return events_; }

 private:
  platform::Services services_;
  switching::NullEventSink events_;
};

gboolean give_up(gpointer) {
  std::puts("timeout: the page never reported");
  std::fflush(stdout);
  std::_Exit(2);
}

gboolean report_address(gpointer view) {
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
  std::printf("address: %s\n", uri ? uri : "");
  std::fflush(stdout);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  if (!title || std::strncmp(title, "probe:", 6) != 0) return;
  std::printf("%s\n", title);
  std::fflush(stdout);
  g_timeout_add(1500, report_address, view);
}

}  // namespace

int main() {
  shell::gtk::adopt_gtk_thread();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::puts("cannot open display");
    return 1;
  }
  static const shell::assets::AssetTable table(shell::assets::probe_page_table());
  shell::gtk::WebWindowOptions options;
  options.assets = [](std::string_view path) { return table.get(path); };
  static shell::gtk::WebWindow window(std::move(options));
  static BareApp app;
  static shell::UpdatesOff no_updates;
  window.build();
  window.serve(app, no_updates);
  (void)window.show();
  g_signal_connect(window.view(), "notify::title", G_CALLBACK(on_title), nullptr);
  g_timeout_add_seconds(60, give_up, nullptr);
  gtk_main();
  std::fflush(stdout);
  std::_Exit(0);
}
