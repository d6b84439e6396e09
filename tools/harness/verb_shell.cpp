// The shell verb: one allow-listed shell call, as the window's bridge
// answers it. Progress events come first, one line each.
#include <cstdio>

#include "shell/shell_calls.hpp"
#include "verbs.hpp"

namespace tandrel::harness {

int verb_shell(HarnessContext&, std::span<const std::string> args) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: shell NAME [JSON]\n", stderr);
    return 2;
  }
  shell::UpdatesOff updates;
  const std::string reply = shell::shell_call_reply(
      args[0], args.size() > 1 ? args[1] : "{}", updates,
      [](std::string_view event, std::string data) {
        std::printf("event %.*s %s\n", static_cast<int>(event.size()), event.data(), data.c_str());
      });
  std::printf("%s\n", reply.c_str());
  return reply.starts_with("{\"ok\":true") ? 0 : 1;
}

}  // namespace tandrel::harness
