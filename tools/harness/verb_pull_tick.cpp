// The pull-tick verb: one cycle of the managed pull loop, run as the loop
// runs it: on a thread of its own while this (main) thread serves the
// main-thread work the cycle hands over, such as the re-apply's switch.
#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "app/pull_hook.hpp"
#include "verbs.hpp"

namespace tandrel::harness {

int verb_pull_tick(HarnessContext& context, std::span<const std::string> args) {
  if (!args.empty()) {
    std::fputs("usage: pull-tick\n", stderr);
    return 2;
  }
  auto app = set_up_app(context, stdout_events());
  if (!app) {
    std::printf("%s\n", app.error().c_str());
    return 1;
  }
  const managed::PullServices services = app::pull_services(**app);
  std::atomic<bool> done = false;
  int status = 0;
  std::thread cycle([&] {
    try {
      managed::pull_tick(services);
    } catch (const std::exception& e) {
      std::printf("internal error: %s\n", e.what());
      status = 1;
    }
    done = true;
  });
  context.main_thread.run_until([&] { return done.load(); }, std::chrono::minutes(10));
  cycle.join();
  return status;
}

}  // namespace tandrel::harness
