#pragma once
// The page's door to the program. A script injected into the page's top
// frame before its own script defines window.__TANDREL_IPC__ (invoke, call,
// listen); it posts JSON text to two script-message handlers and gets JSON
// text back:
//   "invoke" {cmd, args}  -> the app's commands, through the same bridge
//                            function the harness serves
//   "shell"  {call, args} -> the allow-listed shell calls; long ones run on a
//                            worker thread and answer when they end
// Replies are {"ok":true,"value":V} or {"ok":false,"error":"text"}; the shim
// resolves with the value or rejects with the error text. Events go to the
// page as JSON text that the shim parses (never pasted into script text).
// Only the page's own origin may call: a message while the view shows any
// other address is refused.

#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebView WebKitWebView;

namespace tandrel::commands {
class AppHandle;
}

namespace tandrel::shell {
class ShellServices;
}

namespace tandrel::shell::gtk {

// What the page is told while the program is still starting.
inline constexpr std::string_view kNotReady = "Tandrel is still starting";

class PageBridge {
 public:
  // `page_is_shown` says whether the view currently shows the page's origin.
  // `send_event` delivers an event to the page from any thread.
  PageBridge(WebKitUserContentManager* content, std::function<bool()> page_is_shown,
             std::function<void(std::string_view event, std::string payload_json)> send_event);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // From here on the page's calls reach the app (main thread, before the
  // loop handles the page's messages).
  void serve(commands::AppHandle& app, ShellServices& services);

  struct Handlers;

 private:
  Handlers* handlers_;
};

// Calls the page's listeners of `event` with the parsed payload (main
// thread). A page that is not listening, or not loaded, drops it.
void deliver_event(WebKitWebView* view, std::string_view event, const std::string& payload_json);

}  // namespace tandrel::shell::gtk
