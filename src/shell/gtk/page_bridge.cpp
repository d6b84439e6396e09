/*
 * Connects the page in the web view to the program. At document start a bridge script is injected
 * into the top frame, and two reply-capable message handlers, invoke and shell, are registered.
 * Each message is refused until the page is shown and serve has supplied the app and services; it
 * is then read as JSON naming the call and its arguments. Invoke messages go to the command
 * dispatcher and are answered at once. Shell calls go to the shell call table, with long-running
 * ones run on a detached thread and answered back on the main loop; deliver_event sends events the
 * other way.
 */
#include "shell/gtk/page_bridge.hpp"

#include <webkit2/webkit2.h>

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "commands/dispatcher.hpp"
#include "core/log.hpp"
#include "json/json.hpp"
#include "shell/gtk/gtk_thread.hpp"
#include "shell/gtk/page_bridge_script.hpp"
#include "shell/shell_calls.hpp"

namespace tandrel::shell::gtk {

constexpr std::string_view kLogTarget = "tandrel_lib::shell";

// Both handlers share this through one pointer given to g_signal_connect. app and services stay
// null until serve runs.
struct PageBridge::Handlers {
  std::function<bool()> page_is_shown;
  std::function<void(std::string_view, std::string)> send_event;
  commands::AppHandle* app = nullptr;
  ShellServices* services = nullptr;
};

namespace {

std::string refusal(std::string_view text) {
  return commands::reply_envelope(false, json::quoted(text));
}

// Every answer, refusal or result, goes back as a JS string holding JSON text. The local reference
// to the value is released once it is handed to the reply.
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The message's {NAME_KEY: text, "args": {...}}: the name and the arguments
// as JSON text, or none when the message has another shape.
struct Request {
  std::string name;
  std::string args_json;
};
// The message must be a JS string of JSON text, such as {"cmd":"get_status","args":{}}. An absent
// args becomes "{}", and an args of any other JSON kind is passed on as its dumped text.
std::optional<Request> read_request(JSCValue* value, const char* name_key) {
  if (!jsc_value_is_string(value)) return std::nullopt;
  char* text = jsc_value_to_string(value);
  auto parsed = json::parse_value(text ? text : "");
  g_free(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto name = parsed->find(name_key);
  if (name == parsed->end() || !name->is_string()) return std::nullopt;
  auto args = parsed->find("args");
  return Request{name->get<std::string>(),
                 args == parsed->end() ? std::string("{}") : json::dump_value(*args)};
}

// The refusal for a message that must not reach the app, or none.
std::optional<std::string> refuse_early(const PageBridge::Handlers& h) {
  // The shown-page check comes first, so a message from elsewhere is refused even before serve has
  // run.
  if (!h.page_is_shown()) return refusal("calls are only accepted from the Tandrel page");
  if (!h.app || !h.services) return refusal(kNotReady);
  return std::nullopt;
}

// Answers a message that must not reach the app, or one of another shape,
// and gives the request of one that may.
std::optional<Request> accept(const PageBridge::Handlers& h, JSCValue* value,
                              WebKitScriptMessageReply* reply, const char* name_key) {
  JSCContext* context = jsc_value_get_context(value);
  if (auto refused = refuse_early(h)) {
    reply_with(reply, context, *refused);
    return std::nullopt;
  }
  auto request = read_request(value, name_key);
  // A malformed message is answered here, so callers only need to return when no request comes
  // back.
  if (!request) {
    reply_with(reply, context,
               refusal("expected {\"" + std::string(name_key) + "\":NAME,\"args\":{…}}"));
  }
  return request;
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  auto& h = *static_cast<PageBridge::Handlers*>(data);
  auto request = accept(h, value, reply, "cmd");
  // Returning TRUE tells WebKit this handler takes charge of the reply, including after a refusal.
  if (!request) return TRUE;
  std::string answer;
  try {
    // Runs on the main thread and holds it until the dispatcher answers. An exception becomes a
    // refusal carrying its message.
    answer = commands::bridge_reply(request->name, request->args_json, *h.app);
  } catch (const std::exception& e) {
    answer = refusal(e.what());
  }
  reply_with(reply, jsc_value_get_context(value), answer);
  return TRUE;
}

gboolean on_shell(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                  gpointer data) {
  auto& h = *static_cast<PageBridge::Handlers*>(data);
  auto request = accept(h, value, reply, "call");
  if (!request) return TRUE;
  JSCContext* context = jsc_value_get_context(value);
  // The name and send_event are copied because progress may be called from the worker thread after
  // this handler has returned.
  const std::string name = request->name;
  auto send_event = h.send_event;
  ShellProgress progress = [name, send_event](std::string_view event, std::string data_json) {
    send_event(kShellProgressEvent, shell_progress_payload(name, event, data_json));
  };
  const ShellCallRow* row = find_shell_call(name);
  // Calls with no row or not marked long-running are answered synchronously here.
  if (!row || !row->long_running) {
    reply_with(reply, context, shell_call_reply(name, request->args_json, *h.services, progress));
    return TRUE;
  }
  // Network and install work runs off the main thread; the answer comes
  // back to it. The reply and its context stay referenced until then.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  ShellServices* services = h.services;
  // WebKit calls are made only on the main loop, so finish posts the reply there. That posted step
  // also drops the two references taken above.
  auto finish = [reply, context](std::string text) {
    post_to_main([reply, context, text = std::move(text)] {
      reply_with(reply, context, text);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  };
  try {
    std::thread([finish, name, args = request->args_json, services, progress] {
      finish(shell_call_reply(name, args, *services, progress));
    }).detach();
  } catch (const std::system_error&) {
    log::error(kLogTarget, "failed to spawn thread", {{"call", name}});
    finish(refusal("failed to spawn thread"));
  }
  return TRUE;
}

}  // namespace

PageBridge::PageBridge(WebKitUserContentManager* content, std::function<bool()> page_is_shown,
                       std::function<void(std::string_view, std::string)> send_event)
    : handlers_(new Handlers{std::move(page_is_shown), std::move(send_event)}) {
  // Copied into a std::string to get the null-terminated text WebKit needs.
  const std::string source(kBridgeScript);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  webkit_user_content_manager_register_script_message_handler_with_reply(content, "invoke",
                                                                         nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "shell", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke),
                   handlers_);
  g_signal_connect(content, "script-message-with-reply-received::shell", G_CALLBACK(on_shell),
                   handlers_);
}

// The handlers stay: the content manager may still deliver a message while
// the program ends, and the program's bridge lives as long as it does.
PageBridge::~PageBridge() = default;

void PageBridge::serve(commands::AppHandle& app, ShellServices& services) {
  handlers_->app = &app;
  handlers_->services = &services;
}

void deliver_event(WebKitWebView* view, std::string_view event, const std::string& payload_json) {
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  const std::string name(event);
  g_variant_builder_add(&arguments, "{sv}", "n", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "p", g_variant_new_string(payload_json.c_str()));
  // The event name and payload are passed as the function arguments n and p rather than spliced
  // into the source, and the payload is parsed with JSON.parse. A page without the bridge object
  // ignores the event, and the call's result is not awaited.
  webkit_web_view_call_async_javascript_function(view,
                                                 "const bridge = window.__TANDREL_IPC__;"
                                                 "if (bridge) bridge._emit(n, JSON.parse(p));",
                                                 -1, g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tandrel::shell::gtk
