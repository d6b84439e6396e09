/*
 * Holds the allow-list of shell calls and turns one call into the JSON reply envelope.
 * shell_call_reply looks the name up in kRows, parses the arguments, and runs the row's function
 * with the services and a progress callback. It then wraps the resulting ShellCallResult.
 * UpdatesOff supplies services whose every call fails.
 */
#include "shell/shell_calls.hpp"

#include <array>
#include <exception>

#include "commands/dispatcher.hpp"
#include "core/log.hpp"
#include "json/writer.hpp"
#include "shell/app_config.hpp"

namespace tandrel::shell {
namespace {

ShellCallResult value(std::string json) {
  return {true, std::move(json)};
}
ShellCallResult failure(std::string_view text) {
  // The failure text travels as a JSON string, so a failed reply's error is a quoted string rather
  // than raw JSON.
  return {false, json::quoted(text)};
}

ShellCallResult from_status(const Status& status) {
  return status ? value("null") : failure(status.error().message());
}

ShellCallResult fixed_text(std::string_view text) {
  return value(json::quoted(text));
}

// The array size must match the row count. The generic lambdas accept the arguments the
// std::function signature passes and ignore those they do not use. Only the two updater rows are
// marked long_running.
const std::array<ShellCallRow, 8> kRows = {{
    {"app.name", false, [](auto&, auto&, auto&) { return fixed_text(app_config::kProductName); }},
    {"app.version", false, [](auto&, auto&, auto&) { return fixed_text(app_config::kVersion); }},
    {"app.identifier", false,
     [](auto&, auto&, auto&) { return fixed_text(app_config::kIdentifier); }},
    // The shell ships with the program, so it carries the program's version.
    {"app.shell_version", false,
     [](auto&, auto&, auto&) { return fixed_text(app_config::kVersion); }},
    // Not installed from a bundle format the page knows.
    {"app.bundle_type", false, [](auto&, auto&, auto&) { return value("null"); }},
    {"updater.check", true,
     [](auto&, ShellServices& services, auto&) {
       auto found = services.check_for_update();
       // The check's JSON, a release object or null, is passed through unchanged as the value.
       return found ? value(std::move(*found)) : failure(found.error().message());
     }},
    {"updater.download_and_install", true,
     [](const json::Value& args, ShellServices& services, const ShellProgress& progress) {
       return from_status(services.download_and_install(args, progress));
     }},
    {"process.restart", false,
     [](auto&, ShellServices& services, auto&) { return from_status(services.restart()); }},
}};

std::string envelope(const ShellCallResult& result) {
  return commands::reply_envelope(result.ok, result.json);
}

}  // namespace

Result<std::string> UpdatesOff::check_for_update() {
  return fail(TandrelError::other("updates are not available in this build"));
}

Status UpdatesOff::download_and_install(const json::Value&, const ShellProgress&) {
  return fail(TandrelError::other("updates are not available in this build"));
}

Status UpdatesOff::restart() {
  return fail(TandrelError::other("restart is not available in this build"));
}

std::span<const ShellCallRow> shell_call_table() {
  return kRows;
}

const ShellCallRow* find_shell_call(std::string_view name) {
  for (const auto& row : kRows) {
    // Matching is exact and case-sensitive, in table order, so "App.name" is not found.
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string shell_progress_payload(std::string_view call, std::string_view event,
                                   std::string_view data_json) {
  std::string out;
  json::ObjectWriter w(out);
  json::write_string(w.key("call"), call);
  json::write_string(w.key("event"), event);
  // data_json is appended raw, so the caller must pass valid JSON. For example, call
  // updater.download_and_install, event Progress and data {"chunkLength":512} give
  // {"call":"updater.download_and_install","event":"Progress","data":{"chunkLength":512}}.
  w.key("data") += data_json;
  w.close();
  return out;
}

std::string shell_call_reply(std::string_view name, std::string_view args_json,
                             ShellServices& services, const ShellProgress& progress) {
  const ShellCallRow* row = find_shell_call(name);
  if (!row) return envelope(failure("shell call `" + std::string(name) + "` is not allowed"));
  json::Value args = json::Value::object();
  // Malformed JSON and non-object values such as [1] both leave args as {}, so rows only see an
  // object.
  if (!args_json.empty()) {
    auto parsed = json::parse_value(args_json);
    if (parsed && parsed->is_object()) args = std::move(*parsed);
  }
  // An empty progress callback is swapped for a no-op, so rows can call it without checking.
  const ShellProgress report = progress ? progress : [](std::string_view, std::string) {};
  std::string what = "unknown failure";
  try {
    return envelope(row->run(args, services, report));
  } catch (const std::exception& e) {
    // A thrown exception becomes a logged, failed reply instead of leaving the function. A throw
    // that is not a std::exception keeps the text "unknown failure".
    what = e.what();
  } catch (...) {
  }
  log::error("tandrel_lib", "shell call failed abnormally",
             {{"call", std::string(name)}, {"error", what}});
  return envelope(failure("shell call " + std::string(name) + " failed: " + what));
}

}  // namespace tandrel::shell
