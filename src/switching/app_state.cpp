/*
 * Stops a thread that would take the state lock twice, and closes the store once the lock can be
 * had within a limit.
 */
#include "switching/app_state.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/log.hpp"

namespace tandrel::switching {

void AppState::check_not_owner() const {
  if (owner_.load() != std::this_thread::get_id()) return;
  // Locking again would hang this thread for good; stop loudly instead.
  static constexpr const char* kMessage =
      "state lock taken again by the thread that already holds it";
  log::error("tandrel_lib::state", kMessage);
  std::fprintf(stderr, "%s\n", kMessage);
  std::abort();
}

bool AppState::close_store(std::chrono::milliseconds limit) {
  check_not_owner();
  // closed_ is set under the lock, so the operation in progress ends first and every later one
  // sees the flag.
  std::unique_lock lock(mutex_, limit);
  if (!lock.owns_lock()) return false;
  closed_ = true;
  core_.store().close();
  return true;
}

}  // namespace tandrel::switching
