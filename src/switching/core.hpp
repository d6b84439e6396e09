#pragma once
// The program's working heart: the switcher with its modules, and the store.
// Reached only through AppState once start-up has published it.

#include "core/error.hpp"
#include "store/profile_store.hpp"
#include "switching/switcher.hpp"

namespace tandrel::switching {

class Core {
 public:
  Core(Switcher switcher, store::ProfileStore store)
      : switcher_(std::move(switcher)), store_(std::move(store)) {}
  Core(Core&&) noexcept = default;
  Core& operator=(Core&&) = delete;

  Switcher& switcher() { return switcher_; }
  const Switcher& switcher() const { return switcher_; }
  store::ProfileStore& store() { return store_; }

  // Makes sure both profiles, the baselines and a current mode exist, and
  // records that onboarding ran. Run at every start, before the state is
  // published. The first error ends it; what was written before stays.
  Status ensure_onboarded();

  // One switch through the switcher with this core's store.
  Result<SwitchReport> switch_mode(Mode target) { return switcher_.switch_mode(store_, target); }

 private:
  // Declared first so it is destroyed last: the store's connection closes
  // before the modules go.
  Switcher switcher_;
  store::ProfileStore store_;
};

}  // namespace tandrel::switching
