/*
 * Builds the page's organisation-facing commands and the functions behind them. Each function that
 * takes the state runs its whole body inside one with_core call, so the store reads, the single
 * write and the JSON writing all happen under the core lock, and a store failure is passed out as
 * the result's error. Each row supplies its parameters through CommandCall in a fixed order,
 * shared state first and then arguments, and turns a result into an Answer with answer_from.
 * Commands with nothing to return answer the JSON text null.
 */
#include "commands/assurance_commands.hpp"

#include "commands/command_arguments.hpp"

#include "managed/offboarding.hpp"
#include "managed/org_answers.hpp"
#include "managed/privacy_summary.hpp"

namespace tandrel::commands {
namespace {

using switching::Core;

// Maps a finished write to the JSON text null, or moves its error into the result so the caller
// answers with that error's message.
Result<std::string> null_when_done(Status done) {
  if (!done) return fail(std::move(done).error());
  return std::string("null");
}

// A command that names one organisation item by its "id".
template <class Command>
CommandRow id_command(std::string_view name, Command command) {
  // The lambda holds a copy of the command and asks for the state before the id, so an unpublished
  // state is reported even when the id is missing too. The clock is always the system clock here,
  // so only a direct call of the named function can supply another.
  return {name, [command](CommandCall& call) {
            auto* state = call.state();
            if (!state) return call.rejected();
            auto id = call.required("id", string_argument);
            if (!id) return call.rejected();
            return answer_from(command(*state, *id, managed::system_clock()));
          }};
}

}  // namespace

// The signal registry is rebuilt from the given tools on every call and scanned with the clock;
// the store is never touched, so no state or lock is needed.
std::string get_posture(const managed::SignalTools& tools, const managed::Clock& clock) {
  return managed::write_posture_signals(managed::build_signal_registry(tools).scan(clock));
}

Result<std::string> get_attestations(switching::AppState& state, const managed::Clock& clock) {
  return state.with_core([&](Core& core) -> Result<std::string> {
    auto views = managed::list_attestations(core.store(), clock);
    if (!views) return fail(std::move(views).error());
    return managed::write_attestation_views(*views);
  });
}

Result<std::string> acknowledge_attestation(switching::AppState& state, std::string_view id,
                                            const managed::Clock& clock) {
  return state.with_core([&](Core& core) -> Result<std::string> {
    return null_when_done(managed::acknowledge_attestation(core.store(), id, clock));
  });
}

Result<std::string> get_comms(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    auto views = managed::list_comms(core.store());
    if (!views) return fail(std::move(views).error());
    return managed::write_comms_views(*views);
  });
}

Result<std::string> mark_comm_read(switching::AppState& state, std::string_view id,
                                   const managed::Clock& clock) {
  return state.with_core([&](Core& core) -> Result<std::string> {
    return null_when_done(managed::mark_comm_read(core.store(), id, clock));
  });
}

Result<std::string> acknowledge_comm(switching::AppState& state, std::string_view id,
                                     const managed::Clock& clock) {
  return state.with_core([&](Core& core) -> Result<std::string> {
    return null_when_done(managed::acknowledge_comm(core.store(), id, clock));
  });
}

Result<std::string> get_privacy_summary(switching::AppState& state) {
  return state.with_core([](Core& core) -> Result<std::string> {
    auto summary = managed::read_privacy_summary(core.store());
    if (!summary) return fail(std::move(summary).error());
    return managed::write_privacy_summary(*summary);
  });
}

Result<std::string> perform_offboarding(switching::AppState& state,
                                        const managed::EvidenceServices& services,
                                        const std::optional<std::string>& reason) {
  return state.with_core([&](Core& core) -> Result<std::string> {
    auto result = managed::perform_offboarding(core, services, reason);
    if (!result) return fail(std::move(result).error());
    return managed::write_offboarding_result(*result);
  });
}

void add_assurance_commands(std::vector<CommandRow>& rows) {
  // This command needs no published state: it reads only the platform services, so it can answer
  // ok even before start-up publishes the state.
  rows.push_back({"get_posture", [](CommandCall& call) {
                    const auto& services = call.app().services();
                    return Answer{true, get_posture({services.processes, services.paths},
                                                    managed::system_clock())};
                  }});
  // Wrapped in a lambda because state_command passes only the state, while get_attestations also
  // needs a clock.
  rows.push_back(state_command("get_attestations", [](switching::AppState& state) {
    return get_attestations(state, managed::system_clock());
  }));
  rows.push_back(id_command("acknowledge_attestation", acknowledge_attestation));
  rows.push_back(state_command("get_comms", get_comms));
  rows.push_back(id_command("mark_comm_read", mark_comm_read));
  rows.push_back(id_command("acknowledge_comm", acknowledge_comm));
  rows.push_back(state_command("get_privacy_summary", get_privacy_summary));
  // An absent or null reason becomes none, while a value of another type rejects the call. The
  // evidence services borrow the raw HTTP client pointer and the tools from the app's services for
  // the length of this call only.
  rows.push_back({"perform_offboarding", [](CommandCall& call) {
                    auto* state = call.state();
                    if (!state) return call.rejected();
                    auto reason = call.optional_text("reason");
                    if (!reason) return call.rejected();
                    const auto& services = call.app().services();
                    managed::EvidenceServices portal;
                    portal.http = services.http.get();
                    portal.tools = {services.processes, services.paths};
                    return answer_from(perform_offboarding(*state, portal, *reason));
                  }});
}

}  // namespace tandrel::commands
