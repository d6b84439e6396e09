#pragma once
// The sidebar favourites on Linux: the GTK bookmarks file
// HOME/.config/gtk-3.0/bookmarks, one bookmark per line, "URI" or
// "URI label". Only "file://" bookmarks whose folder or file exists resolve
// to a path (nothing is mounted to resolve one); every other line is kept
// as it stands. Each change rewrites the file in one step; changes between
// begin_changes and end_changes rewrite it once, at the end.

#include <memory>

#include "platform/env.hpp"
#include "platform/favorites.hpp"

namespace tandrel::platform {

class GtkBookmarksFavorites final : public Favorites {
 public:
  explicit GtkBookmarksFavorites(std::shared_ptr<const Env> env) : env_(std::move(env)) {}
  // nullptr when HOME is unset or empty, or the file exists but cannot be
  // read as a list (a folder, no permission, oversized).
  std::unique_ptr<FavoritesSession> open() override;

 private:
  std::shared_ptr<const Env> env_;
};

}  // namespace tandrel::platform
