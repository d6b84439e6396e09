#pragma once
// The file manager's sidebar favourites, as a shared list of items. A
// session is one open list; it is released when the session goes. Changes
// take effect at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::platform {

class FavoritesSession {
 public:
  using Item = std::uint64_t;
  enum class Insert { Added, BadPath, Refused };

  virtual ~FavoritesSession() = default;
  // The items of the list in order; none when no snapshot can be taken.
  virtual std::optional<std::vector<Item>> snapshot() = 0;
  // The file-system path the item resolves to without user interaction and
  // without mounting volumes; none when it does not resolve to a path.
  virtual std::optional<std::string> resolved_path(Item item) = 0;
  // The item's display name; none when it has none.
  virtual std::optional<std::string> display_name(Item item) = 0;
  virtual void remove(Item item) = 0;
  // Adds a folder-style item for the path (its bytes, as given) at the end
  // of the list under the display name. BadPath: no URL can be made from the
  // path; Refused: the list did not take the item.
  virtual Insert insert_last(const std::string& name, const std::string& path) = 0;

  // Between these two calls the list may hold its changes back and store
  // them in one step at the end; an insert then counts as Added when the
  // list can take it. False when the changes could not be stored. Lists
  // that store every change at once need neither.
  virtual void begin_changes() {}
  virtual bool end_changes() { return true; }
};

class Favorites {
 public:
  virtual ~Favorites() = default;
  // Opens the list; nullptr when it cannot be opened.
  virtual std::unique_ptr<FavoritesSession> open() = 0;
};

}  // namespace tandrel::platform
