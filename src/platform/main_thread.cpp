/*
 * Gives the main-thread fault its single exit, which logs, writes to stderr and aborts.
 */
#include "platform/main_thread.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace tandrel::platform {

void main_thread_fault() {
  constexpr const char* kMessage = "exec_sync ran the closure";
  log::error("tandrel_lib::platform", kMessage);
  std::fprintf(stderr, "%s\n", kMessage);
  std::abort();
}

}  // namespace tandrel::platform
