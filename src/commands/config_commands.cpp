/*
 * Implements the managed configuration commands: reading the config status, storing the portal and
 * organisation to pull from, and pulling on demand. Each one does its store work inside one
 * with_core call. refresh_now keeps the lock through the network request, records the pull outcome
 * with its start time and then answers the fresh status as JSON. set_managed_source and
 * refresh_managed_config are registered as plain functions because they read arguments or app
 * services that state_command does not supply.
 */
#include "commands/config_commands.hpp"

#include <fmt/format.h>

#include <chrono>

#include "commands/command_arguments.hpp"
#include "managed/config_pull.hpp"
#include "managed/config_status.hpp"
#include "modules/module_text.hpp"

namespace tandrel::commands {

namespace {

Result<std::string> status_json(store::ProfileStore& store) {
  auto status = managed::build_status(store);
  if (!status) return fail(status.error());
  return managed::write_config_status(*status);
}

std::int64_t unix_seconds_now() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
      .time_since_epoch()
      .count();
}

// One pull under the core lock, held through the portal request. It only
// merges: no re-apply, no event, no check-in, no evidence.
Result<std::string> refresh_now(switching::AppState& state, platform::HttpClient& http,
                                const std::filesystem::path& cache_path) {
  return state.with_core([&](switching::Core& core) -> Result<std::string> {
    auto& store = core.store();
    auto source = store.get_managed_source();
    if (!source) return fail(source.error());
    // With no managed source stored there is nothing to pull, so the current status is answered as
    // a success rather than an error.
    if (!*source) return status_json(store);
    // Taken before the pull, so the stored status records when the attempt began and not when it
    // ended.
    const std::int64_t started = unix_seconds_now();
    auto pulled =
        managed::refresh(store, http, cache_path, (*source)->portal_url, (*source)->org_id);
    if (!pulled) {
      // A pull the program's end cut short has no outcome to record.
      if (!pulled.error().is_program_ending()) {
        (void)store.set_pull_status(managed::pull_status_error(pulled.error()), started);
      }
      return fail(pulled.error());
    }
    if (Status s = store.set_pull_status(managed::pull_status_ok(*pulled), started); !s) {
      return fail(s.error());
    }
    return status_json(store);
  });
}

Answer refresh_managed_config(CommandCall& call) {
  AppHandle& app = call.app();
  auto* state = call.state();
  if (!state) return call.rejected();
  auto data_dir = app.app_data_dir();
  if (!data_dir) {
    return answer_from(fail(
        TandrelError::invalid_config(fmt::format("app data dir: {}", data_dir.error().message()))));
  }
  const auto& http = app.services().http;
  if (!http) {
    return answer_from(fail(TandrelError::invalid_config("http client: no HTTP client")));
  }
  return answer_from(refresh_now(*state, *http, *data_dir / managed::kCacheFileName));
}

Answer set_managed_source(CommandCall& call) {
  auto* state = call.state();
  if (!state) return call.rejected();
  auto url = call.required("url", string_argument);
  if (!url) return call.rejected();
  auto org_id = call.required("orgId", string_argument);
  if (!org_id) return call.rejected();
  // Surrounding white space is trimmed from both values before they are stored; the trimmed
  // strings are not checked any further here.
  const std::string portal(modules::trim_white_space(*url));
  const std::string org(modules::trim_white_space(*org_id));
  return answer_from(state->with_core([&](switching::Core& core) -> Result<std::string> {
    if (Status s = core.store().set_managed_source(portal, org); !s) return fail(s.error());
    return std::string("null");
  }));
}

}  // namespace

void add_config_commands(std::vector<CommandRow>& rows) {
  rows.push_back(state_command("get_config_status", [](switching::AppState& state) {
    return state.with_core([](switching::Core& core) { return status_json(core.store()); });
  }));
  rows.push_back({"set_managed_source", set_managed_source});
  rows.push_back({"refresh_managed_config", refresh_managed_config});
}

}  // namespace tandrel::commands
