#pragma once
// The shell's own calls that the page may make (beside the app's
// commands), as an explicit allow-list: application information, the
// updater and process restart. Anything else (process exit, launch at
// login, global shortcuts, ...) is refused with
// "shell call `NAME` is not allowed".
//
// To add a call: add a row to the table in shell_calls.cpp. A row that
// takes long (network, install) sets long_running, so the window runs it
// off the main thread and answers when it ends.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "json/json.hpp"

namespace tandrel::shell {

// Progress of a long call, as events with a name and JSON data (the
// updater's "Started" {"contentLength":N|null}, "Progress"
// {"chunkLength":N}, "Finished" null). May be empty.
using ShellProgress = std::function<void(std::string_view event, std::string data_json)>;

// The event that carries a shell call's progress to the page:
// {"call":NAME,"event":EVENT,"data":DATA}.
inline constexpr std::string_view kShellProgressEvent = "shell://progress";

// The payload of that event; `data_json` is already JSON.
std::string shell_progress_payload(std::string_view call, std::string_view event,
                                   std::string_view data_json);

// The services behind the calls whose answers are not fixed values.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // The newer release as JSON ({"rid":…,"version":…,"body":…,"date":…}) or
  // null when there is none.
  virtual Result<std::string> check_for_update() = 0;
  // Downloads, verifies and installs the release a check named ({"rid":…}).
  virtual Status download_and_install(const json::Value& args, const ShellProgress& progress) = 0;
  // Replaces the running program with its (updated) executable.
  virtual Status restart() = 0;
};

// For builds and runs without an updater: every updater call and restart
// fails with a clear text, nothing is fetched or run.
class UpdatesOff final : public ShellServices {
 public:
  Result<std::string> check_for_update() override;
  Status download_and_install(const json::Value& args, const ShellProgress& progress) override;
  Status restart() override;
};

struct ShellCallResult {
  bool ok = false;
  std::string json;  // the value, or a JSON string holding the failure text
};

struct ShellCallRow {
  std::string_view name;
  bool long_running;
  std::function<ShellCallResult(const json::Value& args, ShellServices& services,
                                const ShellProgress& progress)>
      run;
};

// The allow-list.
std::span<const ShellCallRow> shell_call_table();
// The row of that exact name, or null when the call is not allowed.
const ShellCallRow* find_shell_call(std::string_view name);

// One call as the bridge answers it: {"ok":true,"value":V} or
// {"ok":false,"error":"text"}. Arguments that are not a JSON object count
// as {}. Runs on the calling thread; never throws.
std::string shell_call_reply(std::string_view name, std::string_view args_json,
                             ShellServices& services, const ShellProgress& progress = {});

}  // namespace tandrel::shell
