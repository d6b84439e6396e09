/*
 * Sets an environment variable through setenv or unsetenv and puts back the earlier value, or its
 * absence, when the guard is destroyed.
 */
#include "scoped_env.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <utility>

namespace tandrel::test {
namespace {

void assign(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // An unset variable leaves previous_ empty, so the destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  assign(name_, value);
}

ScopedEnv::ScopedEnv(ScopedEnv&& other) noexcept
    : name_(std::move(other.name_)), previous_(std::move(other.previous_)) {
  // Only the moved-to guard restores, so the value is put back once.
  other.active_ = false;
}

ScopedEnv::~ScopedEnv() {
  if (active_) assign(name_, previous_);
}

ScopedEnv prepend_path(const std::filesystem::path& dir) {
  std::string value = dir.string();
  if (const char* old = std::getenv("PATH"); old && *old) {
    value += ':';
    value += old;
  }
  return ScopedEnv("PATH", value);
}

}  // namespace tandrel::test
