#pragma once
// Keeps the program to one running instance per user. The first launch
// holds a lock file and listens on a Unix socket in a private runtime
// folder; a later launch finds the lock taken, tells the running instance
// through the socket (which then shows and focuses its window) and ends.
//
// Trust: the folder must be ours, a real folder (no link) and 0700; the
// socket is 0600 and its peer's uid is checked on both sides; a message is
// read only up to 64 KiB with a one-second time-out, and its content changes
// nothing beyond "show the window". Descriptors are close-on-exec, so a
// child that outlives the program does not keep the lock.
//
//   auto claim = claim_single_instance(dir, argv, cwd, [&](auto, auto) { show(); });
//   if (!claim) { report claim.error(); exit 1 }        // lock held, nobody answered
//   if (claim->role == InstanceRole::HandedOver) exit 0;

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tandrel::shell {

// Called on the guard's listening thread for each later launch.
using OnSecondInstance = std::function<void(std::vector<std::string> argv, std::string cwd)>;

// The running instance's side: holds the lock and serves the socket until
// destroyed (the program keeps it for its whole life).
class InstanceGuard {
 public:
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  struct Impl;
  explicit InstanceGuard(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

enum class InstanceRole {
  Owner,       // this process is the one instance
  HandedOver,  // another instance runs and was told; this launch ends
  Unguarded,   // the runtime folder cannot be trusted or used: run without a guard
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Unguarded;
  std::unique_ptr<InstanceGuard> guard;  // Owner only
  std::string problem;                   // Unguarded (and an Owner that cannot listen): why
};

// Fails only when another instance holds the lock and could not be told
// (after retrying for about two seconds): the caller must not start a
// second full instance then.
Result<InstanceClaim> claim_single_instance(const std::filesystem::path& runtime_dir,
                                            const std::vector<std::string>& argv,
                                            const std::string& cwd, OnSecondInstance on_second);

}  // namespace tandrel::shell
