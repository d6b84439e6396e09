#pragma once
// The page's commands for what the organisation asks of the device: its
// posture readings, attestations, notices and the privacy summary. Each
// answers the JSON text of its result; all but get_posture take the core
// lock once for their reads and their one write.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_table.hpp"
#include "core/error.hpp"
#include "managed/clock.hpp"
#include "managed/evidence_upload.hpp"
#include "managed/signals.hpp"
#include "switching/app_state.hpp"

namespace tandrel::commands {

// Runs the posture tools and never fails; takes no lock.
std::string get_posture(const managed::SignalTools& tools, const managed::Clock& clock);
Result<std::string> get_attestations(switching::AppState& state, const managed::Clock& clock);
Result<std::string> acknowledge_attestation(switching::AppState& state, std::string_view id,
                                            const managed::Clock& clock);
Result<std::string> get_comms(switching::AppState& state);
Result<std::string> mark_comm_read(switching::AppState& state, std::string_view id,
                                   const managed::Clock& clock);
Result<std::string> acknowledge_comm(switching::AppState& state, std::string_view id,
                                     const managed::Clock& clock);
Result<std::string> get_privacy_summary(switching::AppState& state);
// The whole offboarding under one lock; no event.
Result<std::string> perform_offboarding(switching::AppState& state,
                                        const managed::EvidenceServices& services,
                                        const std::optional<std::string>& reason);

// get_posture, get_attestations, acknowledge_attestation, get_comms,
// mark_comm_read, acknowledge_comm, get_privacy_summary, perform_offboarding
void add_assurance_commands(std::vector<CommandRow>& rows);

}  // namespace tandrel::commands
