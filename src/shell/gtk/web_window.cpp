/*
 * Builds and drives the settings window. build wires up a web context (data manager, rare memory
 * polling, page scheme), a content manager carrying the page bridge, and a locked-down view inside
 * a hidden toplevel, then starts loading the page. The policy handlers keep the view on the page
 * origin. on_destroy clears the widget pointers and the alive flag, so later show, focus and emit
 * tasks do nothing.
 */
#include "shell/gtk/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/log.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk/gtk_thread.hpp"
#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/pixbufs.hpp"
#include "shell/tray_pictures.hpp"

namespace tandrel::shell::gtk {
namespace {

constexpr std::string_view kLogTarget = "tandrel_lib::shell";
constexpr double kMemoryPollSeconds = 300;

// Only the page's own addresses may be shown, in the window or in a frame;
// a request for a new window is always refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Returning FALSE leaves decisions on responses to WebKit's default handling; only navigation
  // and new-window actions are filtered here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only a plain navigation can be allowed: a new-window action is refused even for a page
  // address, and a null URI is refused and logged as empty. Returning TRUE marks the decision as
  // handled.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && is_page_url(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    log::debug(kLogTarget, "page navigation refused", {{"url", uri ? uri : ""}});
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// Returning null from "create" means no new view is made for the request.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

WebKitWebsiteDataManager* data_manager(const WebWindowOptions& options) {
  // Storage is kept on disk only when both folders are given; if either is missing, everything
  // stays in memory.
  if (!options.website_data_dir || !options.website_cache_dir) {
    return webkit_website_data_manager_new_ephemeral();
  }
  const std::string data = options.website_data_dir->string();
  const std::string cache = options.website_cache_dir->string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                         "base-cache-directory", cache.c_str(), nullptr);
}

WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-javascript", TRUE, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls",
               FALSE, "allow-modal-dialogs", FALSE, nullptr);
  return settings;
}

}  // namespace

WebWindow::WebWindow(WebWindowOptions options) : options_(std::move(options)) {
  // When no lookup is given, the page is served from the embedded asset table.
  if (!options_.assets) options_.assets = [](std::string_view path) { return assets::get(path); };
}

// The window belongs to GTK; it goes with the process.
WebWindow::~WebWindow() = default;

// Any folders already in the options are replaced by these.
void WebWindow::build(const WebsiteDirs& dirs) {
  options_.website_data_dir = dirs.data;
  options_.website_cache_dir = dirs.cache;
  build();
}

void WebWindow::build() {
  const auto& config = app_config::kMainWindow;
  WebKitWebsiteDataManager* manager = data_manager(options_);
  // The web process polls its memory use; an idle settings window should
  // cost next to nothing, so it looks rarely.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(pressure, kMemoryPollSeconds);
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(manager);
  // The scheme must be registered before the view loads kPageUrl at the end of build.
  register_page_scheme(context, options_.assets);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge is attached to the content manager before the view exists, so its script and
  // handlers are present for the first load. Its origin check reads view_ at call time.
  bridge_ = std::make_unique<PageBridge>(
      content,
      [this] {
        // A null view_, before build or after destroy, counts as not showing the page, so its
        // messages are refused.
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri && is_page_url(uri);
      },
      [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); });

  WebKitSettings* settings = page_settings();
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const std::string title(config.title);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry minimum{};
  minimum.min_width = config.min_width;
  minimum.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  if (config.centered) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = pixbuf_of(pictures::default_icon());
  gtk_window_set_icon(GTK_WINDOW(window_), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  // The alive flag turns true only once the destroy handler is connected. The window itself stays
  // hidden; only the view is shown.
  alive_.store(true);

  const std::string url(kPageUrl);
  // Loading comes last, after the scheme, bridge and policy handler are in place, so the first
  // navigation passes through on_decide_policy.
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebWindow::on_destroy(GtkWidget*, void* self) {
  auto* window = static_cast<WebWindow*>(self);
  // Clearing the pointers makes tasks that are already posted see null and skip their GTK calls.
  window->alive_.store(false);
  window->window_ = nullptr;
  window->view_ = nullptr;
  if (window->on_closed_) window->on_closed_();
}

void WebWindow::serve(commands::AppHandle& app, ShellServices& services) {
  // Does nothing if build has not run, since there is no bridge yet.
  if (bridge_) bridge_->serve(app, services);
}

Status WebWindow::show() {
  run_or_post([this] {
    // window_ is checked inside the task because the window may be destroyed between posting and
    // running.
    if (window_) gtk_widget_show(window_);
  });
  return {};
}

Status WebWindow::focus() {
  run_or_post([this] {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  });
  return {};
}

void WebWindow::emit(std::string_view event, std::string payload_json) {
  // Always through the loop: the sender may hold the core lock, and the
  // page must see events in the order they were sent.
  post_to_main([this, name = std::string(event), payload = std::move(payload_json)] {
    // view_ is read when the task runs, so events posted after the window closes are dropped.
    if (view_) deliver_event(view_, name, payload);
  });
}

}  // namespace tandrel::shell::gtk
