// The profiles of both modes, the current mode, the modules' saved states
// and the switch log.

#include "core/clock.hpp"
#include "core/log.hpp"
#include "json/json.hpp"
#include "store/profile_store.hpp"
#include "store/sqlite_statement.hpp"

namespace tandrel::store {
namespace {

// Log target under which unreadable stored rows are reported.
constexpr std::string_view kTarget = "tandrel_lib::profile::store";

constexpr const char* kGetProfile = "SELECT name, config FROM profiles WHERE mode = ?1";
// mode is the primary key, so each mode has at most one profile; saving again replaces name,
// config and update time in place.
constexpr const char* kUpsertProfile =
    "INSERT INTO profiles(mode, name, config, updated_at)\n"
    "  VALUES(?1, ?2, ?3, ?4)\n"
    "  ON CONFLICT(mode) DO UPDATE SET\n"
    "    name = excluded.name,\n"
    "    config = excluded.config,\n"
    "    updated_at = excluded.updated_at";
constexpr const char* kGetModuleState =
    "SELECT data FROM module_states WHERE module = ?1 AND scope = ?2";
// One row per (module, scope) pair; saving the same pair again overwrites the data and the capture
// time.
constexpr const char* kSaveModuleState =
    "INSERT INTO module_states(module, scope, data, captured_at)\n"
    "  VALUES(?1, ?2, ?3, ?4)\n"
    "  ON CONFLICT(module, scope) DO UPDATE SET\n"
    "    data = excluded.data,\n"
    "    captured_at = excluded.captured_at";
constexpr const char* kLogSwitch =
    "INSERT INTO switch_log(from_mode, to_mode, status, detail, at)\n"
    "  VALUES(?1, ?2, ?3, ?4, ?5)";

}  // namespace

// ---- profiles and the current mode ----

Result<std::optional<Profile>> ProfileStore::get_profile(Mode mode) {
  // The row is looked up by the mode's text form, the same form `upsert_profile` stores.
  auto st = statements_->prepare(kGetProfile);
  if (!st) return fail(st.error());
  if (Status s = st->bind({mode_text(mode)}); !s) return fail(s.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Profile>();
  auto name = st->text(0);
  if (!name) return fail(name.error());
  auto config_text = st->text(1);
  if (!config_text) return fail(config_text.error());
  auto config = json::read_profile_config(*config_text);
  // Unlike `get_assurance`, an unreadable config is an error here, logged with the mode and the
  // parse message, so it cannot be mistaken for a missing profile.
  if (!config) {
    // The row stays as it is; the user or a later write must replace it.
    TandrelError e = json::to_error(config.error());
    log::warn(kTarget, "stored profile cannot be read",
              {{"mode", std::string(mode_text(mode))}, {"error", e.message()}});
    return fail(std::move(e));
  }
  return std::optional<Profile>(Profile{mode, std::move(*name), std::move(*config)});
}

Result<Profile> ProfileStore::require_profile(Mode mode) {
  auto profile = get_profile(mode);
  if (!profile) return fail(profile.error());
  // Turns the empty case into a profile-not-found error naming the mode, so callers get either a
  // Profile or an error.
  if (!*profile) return fail(TandrelError::profile_not_found(std::string(mode_text(mode))));
  return std::move(**profile);
}

Result<std::vector<Profile>> ProfileStore::list_profiles() {
  std::vector<Profile> found;
  // A storage or read error on either mode fails the whole list, dropping a Personal profile
  // already found.
  for (Mode mode : {Mode::Personal, Mode::Work}) {
    auto profile = get_profile(mode);
    if (!profile) return fail(profile.error());
    if (*profile) found.push_back(std::move(**profile));
  }
  return found;
}

Status ProfileStore::upsert_profile(const Profile& profile) {
  // The config is serialised and the time taken before the statement is prepared; the time goes
  // into `updated_at` as RFC 3339 text.
  const std::string config = json::write_profile_config(profile.config);
  const std::string now = now_rfc3339();
  auto st = statements_->prepare(kUpsertProfile);
  if (!st) return fail(st.error());
  if (Status s = st->bind({mode_text(profile.mode), profile.name, config, now}); !s) return s;
  return st->run();
}

Result<std::optional<Mode>> ProfileStore::current_mode() {
  auto stored = meta_get("current_mode");
  if (!stored) return fail(stored.error());
  if (!*stored) return std::optional<Mode>();
  // The stored text is handed to `mode_from_text` unchanged.
  return mode_from_text(**stored);
}

Status ProfileStore::set_current_mode(Mode mode) {
  return meta_set("current_mode", mode_text(mode));
}

// ---- module states and the switch log ----

Result<std::optional<ModuleState>> ProfileStore::get_module_state(std::string_view module,
                                                                  std::string_view scope) {
  auto st = statements_->prepare(kGetModuleState);
  if (!st) return fail(st.error());
  if (Status s = st->bind({module, scope}); !s) return fail(s.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<ModuleState>();
  auto data = st->text(0);
  if (!data) return fail(data.error());
  // Stored data must parse as a generic JSON value; on failure the error is logged with module and
  // scope and returned, and the row is left untouched.
  auto value = json::parse_value(*data);
  if (!value) {
    TandrelError e = json::to_error(value.error());
    log::warn(
        kTarget, "stored module state cannot be read",
        {{"module", std::string(module)}, {"scope", std::string(scope)}, {"error", e.message()}});
    return fail(std::move(e));
  }
  // The module name comes from the argument, not from the row.
  return std::optional<ModuleState>(ModuleState{std::string(module), std::move(*value)});
}

Status ProfileStore::save_module_state(std::string_view scope, const ModuleState& state) {
  // Scope is a separate argument, so one module can keep states under several scopes, such as
  // `kBaselineScope`.
  const std::string data = json::dump_value(state.data);
  const std::string now = now_rfc3339();
  auto st = statements_->prepare(kSaveModuleState);
  if (!st) return fail(st.error());
  if (Status s = st->bind({state.module, scope, data, now}); !s) return s;
  return st->run();
}

Status ProfileStore::log_switch(std::optional<Mode> from, Mode to, std::string_view status,
                                std::optional<std::string_view> detail) {
  const std::string now = now_rfc3339();
  auto st = statements_->prepare(kLogSwitch);
  if (!st) return fail(st.error());
  // Binds position by position because from_mode and detail may be NULL, which a SqlParam list
  // (text or integer only) cannot express; each later bind runs only while the earlier ones
  // succeeded, and the first failure is returned before the run.
  Status s = from ? st->bind_text(1, mode_text(*from)) : st->bind_null(1);
  if (s) s = st->bind_text(2, mode_text(to));
  if (s) s = st->bind_text(3, status);
  if (s) s = detail ? st->bind_text(4, *detail) : st->bind_null(4);
  if (s) s = st->bind_text(5, now);
  if (!s) return s;
  return st->run();
}

}  // namespace tandrel::store
