// The serve verb: the real setup behind a loopback HTTP bridge, for the
// page's browser tests and for driving the program by hand.
//
// Prints "HARNESS_READY http://127.0.0.1:PORT TOKEN" once listening, then
// serves until POST /__test/quit, the menu's "Quit", SIGINT, SIGTERM or
// SIGHUP (unless started ignoring it; a second SIGINT or SIGTERM ends it at
// once, a second SIGHUP is the same request), or standard input closing when
// it is a pipe or a terminal (the test that started it is gone; Ctrl+D by
// hand). Each of these ends as the program's
// Quit does: network waits give up at once, and the store is closed before
// the harness exits (harness_main.cpp). Standard input that is /dev/null or
// a file is not watched, so `serve </dev/null &` keeps serving. Every
// request needs the token (header X-Harness-Token; GET requests may pass
// ?token= instead) and a Host naming 127.0.0.1 or localhost with the port,
// so neither another local user's process nor a web page reaching loopback
// through DNS rebinding can drive it. Every request runs on the main-thread
// executor, one at a time.
#include <httplib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <thread>

#include "app/setup.hpp"
#include "automation/tick.hpp"
#include "bridge_http_server.hpp"
#include "commands/dispatcher.hpp"
#include "event_hub.hpp"
#include "harness_setup.hpp"
#include "intelligence_controls.hpp"
#include "json/writer.hpp"
#include "platform/end_signal_counter.hpp"
#include "platform/end_signal_watch.hpp"
#include "platform/process_ending.hpp"
#include "shell/app_config.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/shell_calls.hpp"
#include "verbs.hpp"

namespace tandrel::harness {
namespace {

constexpr auto kStreamPoll = std::chrono::milliseconds(200);

// Limits for a client that floods or starves the bridge, which any local
// user and a web page that finds the port can reach. A body may carry up
// to 1 MiB (the page's largest command is a few KiB); a client that sends
// nothing for a second, before or within its request, is dropped, so slow
// senders cannot hold the request threads; a request's head may take at
// most 64 KiB (BridgeHttpServer), so a line that never ends is not held
// whole; and every connection carries one request and is then closed, so
// what a refused client goes on sending is never read as a next request.
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
constexpr time_t kReadTimeoutSeconds = 1;

std::string random_token() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) throw std::runtime_error("no random bytes for the token");
    got += static_cast<std::size_t>(n);
  }
  std::string token;
  char hex[3];
  for (const unsigned char b : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    token += hex;
  }
  return token;
}

// Compares without stopping at the first difference.
bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void reply_json(httplib::Response& res, std::string body, int status = 200) {
  res.status = status;
  res.set_content(std::move(body), "application/json");
}

void refuse(httplib::Response& res, int status, std::string_view why) {
  reply_json(res, commands::reply_envelope(false, json::quoted(why)), status);
}

// The JSON object of a request body, or none.
std::optional<json::Value> body_object(const httplib::Request& req) {
  auto parsed = json::parse_value(req.body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> string_member(const json::Value& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

class Server {
 public:
  Server(HarnessContext& context, app::RunningApp& app, HarnessDesktop& desktop, EventHub& hub)
      : context_(context), app_(app), desktop_(desktop), hub_(hub), token_(random_token()) {}

  int port() const { return port_; }
  const std::string& token() const { return token_; }

  bool bind() {
    port_ = http_.bind_to_any_port("127.0.0.1");
    return port_ > 0;
  }

  void routes() {
    http_.new_task_queue = [] { return new httplib::ThreadPool(16); };
    http_.set_payload_max_length(kMaxBodyBytes);
    http_.set_read_timeout(kReadTimeoutSeconds, 0);
    http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (!allowed(req)) {
        refuse(res, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });

    http_.Get(R"(/|/index\.html|/assets/.*)",
              [this](const auto& req, auto& res) { on_main([&] { serve_asset(req, res); }); });
    http_.Post("/__ipc/invoke", [this](const auto& req, auto& res) { invoke(req, res); });
    http_.Post("/__ipc/shell", [this](const auto& req, auto& res) { shell_call(req, res); });
    http_.Get("/__ipc/events", [this](const auto&, auto& res) { stream_events(res); });
    http_.Post("/__test/tray", [this](const auto& req, auto& res) { tray_event(req, res); });
    http_.Get("/__test/tray", [this](const auto&, auto& res) { tray_state(res); });
    http_.Post("/__test/shortcut", [this](const auto& req, auto& res) { shortcut(req, res); });
    http_.Get("/__test/window", [this](const auto&, auto& res) { window_state(res); });
    http_.Post("/__test/poison", [this](const auto&, auto& res) { poison(res); });
    http_.Post("/__test/second-instance",
               [this](const auto& req, auto& res) { second_instance(req, res); });
    http_.Post("/__test/emit", [this](const auto& req, auto& res) { emit(req, res); });
    http_.Get("/__test/intelligence", [this](const auto&, auto& res) { intelligence_state(res); });
    http_.Post("/__test/intelligence",
               [this](const auto& req, auto& res) { set_pending(req, res); });
    http_.Post("/__test/intelligence-tick",
               [this](const auto&, auto& res) { intelligence_tick(res); });
    http_.Post("/__test/quit", [this](const auto&, auto& res) {
      reply_json(res, "{\"ok\":true}");
      request_stop(0);
    });
  }

  // Serves on this thread until stopped.
  void listen() { http_.listen_after_bind(); }

  // Ends the streams and the server; the first status wins. As the
  // program's Quit, it begins the end of the process: requests still waiting
  // on the network (a pull on a silent portal) give up at once.
  void request_stop(int status) {
    platform::begin_process_end();
    int expected = -1;
    exit_status_.compare_exchange_strong(expected, status);
    hub_.close();
    http_.stop();
  }
  bool stopping() const { return exit_status_.load() >= 0; }
  int exit_status() const { return std::max(exit_status_.load(), 0); }

 private:
  bool allowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(port_);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    if (same_secret(req.get_header_value("X-Harness-Token"), token_)) return true;
    return req.method == "GET" && req.has_param("token") &&
           same_secret(req.get_param_value("token"), token_);
  }

  // Runs the work on the main-thread executor and waits for it.
  template <class F>
  void on_main(F&& work) {
    context_.main_thread.run_sync([&] {
      try {
        work();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "serve: request failed: %s\n", e.what());
      }
    });
  }

  void serve_asset(const httplib::Request& req, httplib::Response& res) {
    const shell::assets::ServedAsset* asset = shell::assets::get(req.path);
    res.set_header("Content-Security-Policy",
                   std::string(shell::app_config::kContentSecurityPolicy));
    if (!asset) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.set_content(asset->body, asset->mime.c_str());
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto cmd = body ? string_member(*body, "cmd") : std::nullopt;
    if (!cmd) return refuse(res, 400, "expected {\"cmd\":NAME,\"args\":{…}}");
    const std::string args =
        body->contains("args") ? json::dump_value((*body)["args"]) : std::string("{}");
    on_main([&] { reply_json(res, commands::bridge_reply(*cmd, args, app_)); });
  }

  void shell_call(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto call = body ? string_member(*body, "call") : std::nullopt;
    if (!call) return refuse(res, 400, "expected {\"call\":NAME,\"args\":{…}}");
    const std::string args =
        body->contains("args") ? json::dump_value((*body)["args"]) : std::string("{}");
    const std::string name = *call;
    auto progress = [this, name](std::string_view event, std::string data) {
      hub_.emit(shell::kShellProgressEvent, shell::shell_progress_payload(name, event, data));
    };
    // Long calls (network, install) run off the main thread, as in the window.
    const shell::ShellCallRow* row = shell::find_shell_call(name);
    if (row && row->long_running) {
      reply_json(res, shell::shell_call_reply(name, args, context_.shell_services, progress));
      return;
    }
    on_main([&] {
      reply_json(res, shell::shell_call_reply(name, args, context_.shell_services, progress));
    });
  }

  void stream_events(httplib::Response& res) {
    auto subscriber = hub_.subscribe();
    res.set_header("Cache-Control", "no-store");
    auto greeted = std::make_shared<bool>(false);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, subscriber, greeted](std::size_t, httplib::DataSink& sink) {
          if (!*greeted) {
            *greeted = true;
            static constexpr std::string_view kHello = ": connected\n\n";
            return sink.write(kHello.data(), kHello.size());
          }
          auto event = hub_.next(*subscriber, kStreamPoll);
          if (hub_.closed()) return false;
          if (!event) return sink.is_writable();
          const std::string text =
              "event: " + event->name + "\ndata: " + event->payload_json + "\n\n";
          return sink.write(text.data(), text.size());
        },
        [this, subscriber](bool) { hub_.unsubscribe(subscriber); });
  }

  void tray_event(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    if (!body) return refuse(res, 400, "expected a JSON object");
    if (auto menu = string_member(*body, "menu")) {
      on_main([&] { desktop_.tray.choose(*menu); });
      return reply_json(res, "{\"ok\":true}");
    }
    const auto button = string_member(*body, "button");
    const auto state = string_member(*body, "state");
    static const std::map<std::string, shell::TrayButton> kButtons = {
        {"left", shell::TrayButton::Left},
        {"right", shell::TrayButton::Right},
        {"middle", shell::TrayButton::Middle}};
    static const std::map<std::string, shell::TrayButtonState> kStates = {
        {"down", shell::TrayButtonState::Down},
        {"up", shell::TrayButtonState::Up},
        {"double", shell::TrayButtonState::Double}};
    if (!button || !state || !kButtons.contains(*button) || !kStates.contains(*state)) {
      return refuse(res, 400,
                    "expected {\"button\":\"left|right|middle\",\"state\":\"down|up|double\"} "
                    "or {\"menu\":ID}");
    }
    on_main([&] { desktop_.tray.click(kButtons.at(*button), kStates.at(*state)); });
    reply_json(res, "{\"ok\":true}");
  }

  void tray_state(httplib::Response& res) {
    on_main([&] {
      std::string out;
      json::ObjectWriter w(out);
      json::write_string(w.key("tooltip"), desktop_.tray.tooltip);
      json::write_string(w.key("picture"), desktop_.tray.picture_name());
      w.close();
      reply_json(res, std::move(out));
    });
  }

  void shortcut(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto it = body ? body->find("pressed") : json::Value::iterator{};
    if (!body || it == body->end() || !it->is_boolean()) {
      return refuse(res, 400, "expected {\"pressed\":true|false}");
    }
    const bool pressed = it->get<bool>();
    bool registered = false;
    on_main([&] { registered = desktop_.shortcut.press(pressed); });
    if (!registered) return refuse(res, 409, "the shortcut is not registered");
    reply_json(res, "{\"ok\":true}");
  }

  void window_state(httplib::Response& res) {
    const auto w = desktop_.window.snapshot();
    std::string out;
    json::ObjectWriter writer(out);
    json::write_bool(writer.key("visible"), w.visible);
    json::write_bool(writer.key("focused"), w.focused);
    json::write_unsigned(writer.key("shows"), static_cast<std::uint64_t>(w.shows));
    writer.close();
    reply_json(res, std::move(out));
  }

  void poison(httplib::Response& res) {
    on_main([&] {
      if (switching::AppState* state = app_.state()) {
        try {
          state->with_core(
              [](switching::Core&) -> Status { throw std::runtime_error("poisoned"); });
        } catch (const std::runtime_error&) {
        }
      }
    });
    reply_json(res, "{\"ok\":true}");
  }

  void second_instance(const httplib::Request& req, httplib::Response& res) {
    if (!body_object(req)) return refuse(res, 400, "expected {\"argv\":[…]}");
    // The guard's thread hands over; the window marshals to main itself.
    app::on_second_instance(desktop_.window);
    reply_json(res, "{\"ok\":true}");
  }

  void emit(const httplib::Request& req, httplib::Response& res) {
    auto body = body_object(req);
    auto event = body ? string_member(*body, "event") : std::nullopt;
    if (!event) return refuse(res, 400, "expected {\"event\":NAME,\"payload\":…}");
    const std::string payload =
        body->contains("payload") ? json::dump_value((*body)["payload"]) : std::string("null");
    on_main([&] { app_.events().emit(*event, payload); });
    reply_json(res, "{\"ok\":true}");
  }

  void intelligence_state(httplib::Response& res) {
    on_main([&] { reply_json(res, intelligence_state_json(*app_.intelligence())); });
  }

  void set_pending(const httplib::Request& req, httplib::Response& res) {
    std::optional<std::string> wrong;
    on_main([&] { wrong = set_pending_suggestion(*app_.intelligence(), req.body); });
    if (wrong) return refuse(res, 400, *wrong);
    reply_json(res, "{\"ok\":true}");
  }

  // One tick at once, as the automation thread runs it.
  void intelligence_tick(httplib::Response& res) {
    on_main([&] { automation::tick(*app_.state(), *app_.intelligence()); });
    reply_json(res, "{\"ok\":true}");
  }

  HarnessContext& context_;
  app::RunningApp& app_;
  HarnessDesktop& desktop_;
  EventHub& hub_;
  BridgeHttpServer http_;
  std::string token_;
  int port_ = 0;
  std::atomic<int> exit_status_{-1};
};

// The pull loop's pacing: the program's unless --pull-delay-ms and
// --pull-interval-ms (milliseconds) shorten it.
std::optional<managed::PullPacing> pull_pacing(std::span<const std::string> args) {
  managed::PullPacing pacing;
  for (std::size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& value = args[i + 1];
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
        value.size() > 9) {
      return std::nullopt;
    }
    const std::chrono::milliseconds ms{std::stol(value)};
    if (args[i] == "--pull-delay-ms") {
      pacing.first_delay = ms;
    } else if (args[i] == "--pull-interval-ms") {
      pacing.interval = ms;
    } else {
      return std::nullopt;
    }
  }
  return pacing;
}

// Standard input is watched only when it can close: a pipe, a socket or a
// terminal. /dev/null or a file reads as closed at once.
bool standard_input_can_close() {
  struct stat st {};
  if (::fstat(0, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(0) == 1;
}

}  // namespace

int verb_serve(HarnessContext& context, std::span<const std::string> args) {
  const auto pacing = pull_pacing(args);
  if (!pacing) {
    std::fputs("usage: serve [--pull-delay-ms N] [--pull-interval-ms N]\n", stderr);
    return 2;
  }
  // Long-lived objects: request threads and the stdin watcher may still
  // touch them while the process ends.
  static auto* const hub = new EventHub();
  static auto* const app = new app::RunningApp(context.application.services(), *hub);
  static auto* const desktop =
      new HarnessDesktop(*context.application.services().env, /*fake_autostart=*/true);
  static auto* const server = new Server(context, *app, *desktop, *hub);

  if (auto set_up = harness_setup(
          context, *app, *desktop, [](int status) { server->request_stop(status); }, pacing);
      !set_up) {
    std::printf("%s\n", set_up.error().c_str());
    return 1;
  }
  server->routes();
  if (!server->bind()) {
    std::printf("cannot listen on 127.0.0.1\n");
    return 1;
  }
  // Watched before the harness says it is ready: a signal sent on that word
  // must find its handler, not the default action that kills the process.
  // The first SIGINT, SIGTERM or SIGHUP, or standard input closing where it
  // can, stops the server (a second SIGINT or SIGTERM ends the process at
  // once, see platform/end_signal_counter.hpp).
  auto watch = platform::EndSignalWatch::start(platform::count_end_signals(),
                                               [](int) { server->request_stop(0); },
                                               {.standard_input = standard_input_can_close()});
  if (!watch) {
    std::printf("%s\n", watch.error().message().c_str());
    return 1;
  }
  std::printf("HARNESS_READY http://127.0.0.1:%d %s\n", server->port(), server->token().c_str());
  std::fflush(stdout);
  std::atomic<bool> listener_done = false;
  std::thread listener([&listener_done] {
    server->listen();
    listener_done = true;
  });
  // This thread is the main thread: it runs the requests' work until the
  // server stops, and then until the requests still waiting for it are
  // answered and the listener has ended (a stop that came before the
  // listener was up is repeated).
  auto& main_thread = context.main_thread;
  main_thread.run_until([] { return server->stopping(); }, std::chrono::hours(24 * 365));
  while (
      !main_thread.run_until([&] { return listener_done.load(); }, std::chrono::milliseconds(50))) {
    server->request_stop(0);
  }
  listener.join();
  main_thread.run_pending();
  return server->exit_status();
}

}  // namespace tandrel::harness
