// instance-probe: one launch against a runtime folder, for the
// single-instance tests.
//
//   tandrel-instance-probe DIR EXPECTED_HANDOVERS WAIT_MS
//
// Prints "owner handovers=N" after N later launches were handed over (or
// WAIT_MS passed), "handed-over", "unguarded PROBLEM" (exit 3) or
// "failed TEXT" (exit 1).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "shell/single_instance.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const int expected = std::atoi(argv[2]);
  const auto wait = std::chrono::milliseconds(std::atoi(argv[3]));
  std::mutex mutex;
  std::condition_variable changed;
  int handovers = 0;
  auto claim = tandrel::shell::claim_single_instance(
      argv[1], {argv[0], "--from-probe"}, "/", [&](std::vector<std::string> args, std::string) {
        std::lock_guard lock(mutex);
        if (args.size() == 2 && args[1] == "--from-probe") ++handovers;
        changed.notify_all();
      });
  if (!claim) {
    std::printf("failed %s\n", claim.error().message().c_str());
    return 1;
  }
  switch (claim->role) {
    case tandrel::shell::InstanceRole::HandedOver:
      std::printf("handed-over\n");
      return 0;
    case tandrel::shell::InstanceRole::Unguarded:
      std::printf("unguarded %s\n", claim->problem.c_str());
      return 3;
    case tandrel::shell::InstanceRole::Owner:
      break;
  }
  std::unique_lock lock(mutex);
  changed.wait_for(lock, wait, [&] { return handovers >= expected; });
  std::printf("owner handovers=%d\n", handovers);
  return 0;
}
