// The shell verb: one allow-listed shell call, as the window's bridge
// answers it. Progress events come first, one line each.
#include <cstdio>

#include "json/json.hpp"
#include "shell/shell_calls.hpp"
#include "verbs.hpp"

namespace tandrel::harness {

int verb_shell(HarnessContext& context, std::span<const std::string> args) {
  if (args.empty() || args.size() > 2) {
    std::fputs("usage: shell NAME [JSON]\n", stderr);
    return 2;
  }
  if (args.size() > 1) {
    if (auto error = object_arguments_error(args[1])) {
      std::fprintf(stderr, "shell: the arguments are refused: %s\n", error->c_str());
      return 2;
    }
  }
  const auto progress = [](std::string_view event, std::string data) {
    std::printf("event %.*s %s\n", static_cast<int>(event.size()), event.data(), data.c_str());
  };
  std::string call_args = args.size() > 1 ? args[1] : "{}";
  // Each run is a new process, so an install without a "rid" first checks,
  // as the page does, and installs what that check offered.
  if (args[0] == "updater.download_and_install") {
    auto given = json::parse_value(call_args);
    if (!given || !given->is_object() || !given->contains("rid")) {
      auto offer = context.shell_services.check_for_update();
      if (!offer) {
        std::printf("{\"ok\":false,\"error\":%s}\n", json::quoted(offer.error().message()).c_str());
        return 1;
      }
      auto value = json::parse_value(*offer);
      if (!value || !value->is_object() || !value->contains("rid") ||
          !(*value)["rid"].is_string()) {
        std::puts("{\"ok\":false,\"error\":\"no update is available\"}");
        return 1;
      }
      call_args = "{\"rid\":" + json::quoted((*value)["rid"].get<std::string>()) + "}";
    }
  }
  const std::string reply =
      shell::shell_call_reply(args[0], call_args, context.shell_services, progress);
  std::printf("%s\n", reply.c_str());
  return reply.starts_with("{\"ok\":true") ? 0 : 1;
}

}  // namespace tandrel::harness
