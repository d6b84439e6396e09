#pragma once
// The setup hooks the program itself starts with: the automation thread and
// the managed pull loop, each at its production pace. The desktop program
// passes them as RunOptions::hooks; tests and the harness choose their own.

#include "app/setup.hpp"

namespace tandrel::app {

SetupHooks program_hooks();

}  // namespace tandrel::app
