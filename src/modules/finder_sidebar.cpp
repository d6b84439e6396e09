// The Finder sidebar module: replaces the file and folder entries of the
// sidebar's favourites with the profile's list. Entries that do not resolve
// to a path are neither captured nor removed.

#include <filesystem>

#include "core/log.hpp"
#include "modules/module_factories.hpp"
#include "modules/module_text.hpp"
#include "platform/favorites.hpp"
#include "switching/module_payload.hpp"

namespace tandrel::modules {
namespace {

constexpr std::string_view kId = "finder_sidebar";
constexpr std::string_view kLogTarget = "tandrel_lib::modules::finder_sidebar";

// The last component of the path, ignoring trailing slashes; "" for "/" and
// for a last component of "." or "..".
std::string last_component(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last == "." || last == "..") return "";
  return std::string(last);
}

class FinderSidebar final : public switching::PlatformModule {
 public:
  explicit FinderSidebar(const platform::Services& services) : favorites_(services.favorites) {}

  std::string_view id() const override { return kId; }
  std::string_view name() const override { return "Finder Sidebar"; }
  bool is_supported() const override { return true; }

  Result<ModuleState> snapshot_current() const override {
    return switching::make_module_state(kId, read_favorites());
  }

  // An empty list leaves the sidebar alone.
  Status apply(const Profile& profile) const override {
    const auto& list = profile.config.explorer_favourites;
    if (!list || list->empty()) return {};
    return set_favorites(*list);
  }

  // An empty saved list is restored too: it leaves no file favourites.
  Status revert(const ModuleState& state) const override {
    auto list = switching::payload<std::vector<NamedPath>>(state);
    if (!list) return fail(std::move(list.error()));
    return set_favorites(*list);
  }

  Status capture_into(ProfileConfig& config) const override {
    auto list = read_favorites();
    if (!list.empty()) config.explorer_favourites = std::move(list);
    return {};
  }

 private:
  // The item's name and path, when it resolves to a path.
  static std::optional<NamedPath> item_file(platform::FavoritesSession& session,
                                            platform::FavoritesSession::Item item) {
    const auto path = session.resolved_path(item);
    if (!path) return std::nullopt;
    auto name = session.display_name(item);
    std::string shown = name ? lossy_utf8(*name) : lossy_utf8(last_component(*path));
    return NamedPath{std::move(shown), lossy_utf8(*path)};
  }

  std::vector<NamedPath> read_favorites() const {
    std::vector<NamedPath> list;
    auto session = favorites_->open();
    if (!session) return list;
    const auto items = session->snapshot();
    if (!items) return list;
    for (const auto item : *items) {
      if (auto entry = item_file(*session, item)) list.push_back(std::move(*entry));
    }
    return list;
  }

  // Removes every entry that resolves to a path, then adds the given ones at
  // the end in their order. Paths are used exactly as stored. The list is
  // stored once, after all the changes.
  Status set_favorites(const std::vector<NamedPath>& list) const {
    auto session = favorites_->open();
    if (!session) return fail(TandrelError::module(kId, "could not open the Favorites list"));
    session->begin_changes();
    if (const auto items = session->snapshot()) {
      for (const auto item : *items) {
        if (session->resolved_path(item)) session->remove(item);
      }
    }
    std::vector<const std::string*> added;
    for (const auto& entry : list) {
      switch (session->insert_last(entry.name, entry.path)) {
        case platform::FavoritesSession::Insert::Added:
          added.push_back(&entry.path);
          break;
        case platform::FavoritesSession::Insert::BadPath:
          log::warn(kLogTarget, "skipping Finder favorite with bad path", {{"path", entry.path}});
          break;
        case platform::FavoritesSession::Insert::Refused:
          log::warn(kLogTarget, "could not add Finder favorite", {{"path", entry.path}});
          break;
      }
    }
    if (!session->end_changes()) {
      for (const auto* path : added) {
        log::warn(kLogTarget, "could not add Finder favorite", {{"path", *path}});
      }
    }
    return {};
  }

  std::shared_ptr<platform::Favorites> favorites_;
};

}  // namespace

ModulePtr make_finder_sidebar(const platform::Services& services) {
  return std::make_unique<FinderSidebar>(services);
}

}  // namespace tandrel::modules
