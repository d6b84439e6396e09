#pragma once
// The global switch shortcut: Control+Option (Alt)+the physical W key,
// whatever the keyboard layout. One press calls the handler with true, its
// release with false; auto-repeat of a held key does not call it again.

#include <functional>

#include "core/error.hpp"

namespace tandrel::shell {

class GlobalShortcut {
 public:
  virtual ~GlobalShortcut() = default;
  // Fails when the combination cannot be taken (another program holds it).
  // The handler runs on the main thread.
  virtual Status register_switch_shortcut(std::function<void(bool pressed)> handler) = 0;
};

}  // namespace tandrel::shell
