#pragma once
// The settings window "main": a GtkWindow (900x640, at least 720x520,
// centred, created hidden, title "Tandrel") holding a WebKitGTK web view
// that shows the page from its own scheme. The view may only ever show the
// page's origin: navigation elsewhere and new windows are refused, and
// nothing is read from files.
//
// show, focus and emit may be called from any thread; off the main thread
// they are posted to the main loop and return at once.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/page_bridge.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/main_window.hpp"
#include "switching/event_sink.hpp"

typedef struct _GtkWidget GtkWidget;

namespace tandrel::shell::gtk {

struct WebWindowOptions {
  // Where the page's files come from (the embedded table by default).
  AssetLookup assets;
  // Where the view keeps its local storage and caches; none keeps them in
  // memory only.
  std::optional<std::filesystem::path> website_data_dir;
  std::optional<std::filesystem::path> website_cache_dir;
};

// Where the view keeps what the page stores and what it caches.
struct WebsiteDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};

class WebWindow final : public MainWindow, public switching::EventSink {
 public:
  explicit WebWindow(WebWindowOptions options);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  // Main thread, after the toolkit is initialised: builds the window hidden
  // and starts loading the page.
  void build();
  // As build, keeping the view's storage in these folders instead.
  void build(const WebsiteDirs& dirs);
  // Called when the window has been closed (main thread).
  void on_closed(std::function<void()> handler) { on_closed_ = std::move(handler); }
  // From here on the page's calls reach the app.
  void serve(commands::AppHandle& app, ShellServices& services);

  bool exists() override { return alive_.load(); }
  Status show() override;
  Status focus() override;
  void emit(std::string_view event, std::string payload_json) override;

  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_destroy(GtkWidget*, void* self);

  WebWindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<PageBridge> bridge_;
  std::function<void()> on_closed_;
  std::atomic<bool> alive_{false};
};

}  // namespace tandrel::shell::gtk
