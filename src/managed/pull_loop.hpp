#pragma once
// The background pull: one detached loop that pulls the organisation's
// configuration every 15 minutes and, after each successful pull, re-applies
// the active mode when its settings changed, tells the page, checks in and
// runs the evidence cycle.
//
// Every step that needs the core takes the core lock on its own; the lock
// is never held from one step to the next. The re-apply is a whole locked
// switch handed to the main thread, while the pull thread waits holding no
// lock, so a page command or a status-bar action at the same moment can
// never deadlock with it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/mode.hpp"
#include "managed/config_pull.hpp"
#include "managed/evidence_upload.hpp"
#include "platform/main_thread.hpp"
#include "store/profile_store.hpp"
#include "switching/app_state.hpp"
#include "switching/event_sink.hpp"

namespace tandrel::managed {

inline constexpr std::string_view kConfigRefreshedEvent = "managed-config-refreshed";

// The compact settings text of the mode's stored profile; none without a
// mode or a stored profile.
Result<std::optional<std::string>> active_profile_json(store::ProfileStore& store,
                                                       std::optional<Mode> mode);

// What a cycle works with; everything must outlive the loop.
struct PullServices {
  switching::AppState* state = nullptr;
  platform::MainThread* main_thread = nullptr;
  switching::EventSink* events = nullptr;
  // The application data directory (the cached copy lives there).
  std::function<Result<std::filesystem::path>()> data_dir;
  // The HTTP client, posture tools and clock of check-in and evidence.
  EvidenceServices portal;
  RefreshOptions refresh;
};

// One cycle. Unmanaged: nothing is sent or logged. A failed pull records
// the error as the pull status and ends the cycle (no re-apply, no event,
// no check-in, no evidence). A pull cut short because the program is ending
// ends the cycle the same way but records nothing.
void pull_tick(const PullServices& services);

struct PullPacing {
  std::chrono::milliseconds first_delay{5'000};
  // Counted from the end of the previous cycle.
  std::chrono::milliseconds interval{900'000};
};

// Starts the loop as one of the process's background loops: the first
// cycle after `first_delay`, then one `interval` after each. A fault
// escaping a cycle is logged and the loop goes on. "failed to spawn thread"
// when no thread can be created.
Status spawn_auto_pull(PullServices services, PullPacing pacing = {});

}  // namespace tandrel::managed
