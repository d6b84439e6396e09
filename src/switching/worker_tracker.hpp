#pragma once
// Short-lived detached worker threads (VPN reconciliation, the app launch
// and quit sequence, icon fetching) that the process can wait for.
//
//   spawn_worker("network", [=] { reconcile_vpn(...); });
//   ...
//   bool idle = wait_for_workers(std::chrono::seconds(10));   // harness, tests
//
// Modules start every background thread through spawn_worker. The threads
// are detached: nothing joins them and a switch never waits for them, but
// the tracker counts them so a test or the harness can wait (with a bound)
// until they are done before it looks at the results or exits. Objects a
// worker uses must outlive it (the process's services live until exit).

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace tandrel::switching {

// Starts the work on a new detached thread. The work should not throw; if it
// does, the exception is logged and the thread ends. When no thread can be
// created the program stops with "failed to spawn thread".
void spawn_worker(std::string_view name, std::function<void()> work);

// Number of workers that have started and not yet finished.
std::size_t live_workers();

// Blocks until no worker is running or the limit has passed. True when idle.
// Workers that wait for the main thread need the main thread to keep
// running its queue meanwhile.
bool wait_for_workers(std::chrono::milliseconds limit);

}  // namespace tandrel::switching
