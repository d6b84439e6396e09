#pragma once
// The stored state of the folder-redirection module: the Desktop and
// Documents locations, each optional.

#include <optional>
#include <string>

#include "switching/module_payload.hpp"

namespace tandrel::modules {

struct FolderSnapshot {
  std::optional<std::string> desktop;
  std::optional<std::string> documents;
  bool operator==(const FolderSnapshot&) const = default;
};

}  // namespace tandrel::modules

namespace tandrel::switching {

// {"desktop": text or null, "documents": text or null}; read back also from
// the two-element array form [desktop, documents].
template <>
struct PayloadTraits<modules::FolderSnapshot> {
  static json::Value to_value(const modules::FolderSnapshot& s);
  static Result<modules::FolderSnapshot> from_value(const json::Value& v);
};

}  // namespace tandrel::switching
