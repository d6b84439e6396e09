// The call verb: one page command through the real dispatcher.
#include <cstdio>
#include <stdexcept>

#include "commands/app_handle.hpp"
#include "commands/dispatcher.hpp"
#include "verbs.hpp"

namespace tandrel::harness {
namespace {

void poison(switching::AppState& state) {
  try {
    state.with_core([](switching::Core&) -> Status { throw std::runtime_error("poisoned"); });
  } catch (const std::runtime_error&) {
    // Expected: the lock is now poisoned for the rest of the run.
  }
}

}  // namespace

int verb_call(HarnessContext& context, std::span<const std::string> args) {
  bool poisoned = false;
  if (!args.empty() && args.front() == "--poison") {
    poisoned = true;
    args = args.subspan(1);
  }
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: call [--poison] NAME [JSON]\n", stderr);
    return 2;
  }
  if (args.size() > 1) {
    if (auto error = object_arguments_error(args[1])) {
      std::fprintf(stderr, "call: the arguments are refused: %s\n", error->c_str());
      return 2;
    }
  }
  auto app = set_up_app(context);
  if (!app) {
    std::printf("%s\n", app.error().c_str());
    return 1;
  }
  if (poisoned) poison(*(*app)->state());
  const std::string reply =
      commands::bridge_reply(args[0], args.size() > 1 ? args[1] : "{}", **app);
  std::printf("%s\n", reply.c_str());
  return reply.starts_with("{\"ok\":true") ? 0 : 1;
}

}  // namespace tandrel::harness
