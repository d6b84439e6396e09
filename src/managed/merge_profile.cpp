/*
 * Builds the effective profile by copying the local settings and letting each section the managed
 * settings carry overwrite its local counterpart through one small helper. The web filter is the
 * only section merged rather than replaced.
 */
#include "managed/merge_profile.hpp"

#include <algorithm>

namespace tandrel::managed {

namespace {

template <class T>
void take_if_present(std::optional<T>& local, const std::optional<T>& managed) {
  // A present managed value overwrites local even when it holds an empty list; an absent one
  // leaves local as it was.
  if (managed) local = managed;
}

}  // namespace

ProfileConfig merge_profile(const ProfileConfig& local,
                            const std::optional<ProfileConfig>& managed) {
  ProfileConfig out = local;
  // No managed settings: the local copy comes back unchanged.
  if (!managed) return out;
  const ProfileConfig& m = *managed;
  take_if_present(out.wallpaper, m.wallpaper);
  take_if_present(out.theme, m.theme);
  take_if_present(out.taskbar_pins, m.taskbar_pins);
  take_if_present(out.explorer_favourites, m.explorer_favourites);
  take_if_present(out.browser, m.browser);
  take_if_present(out.auto_launch, m.auto_launch);
  take_if_present(out.auto_close, m.auto_close);
  take_if_present(out.app_launch_delay_ms, m.app_launch_delay_ms);
  take_if_present(out.notifications, m.notifications);
  take_if_present(out.network, m.network);
  take_if_present(out.folder_redirect, m.folder_redirect);
  take_if_present(out.desktop_shortcuts, m.desktop_shortcuts);
  take_if_present(out.desktop_shortcuts_folder, m.desktop_shortcuts_folder);
  if (m.web_filter) {
    if (!out.web_filter) {
      out.web_filter = m.web_filter;
    } else {
      // Only block_domains is joined; the web filter's other fields stay as local had them.
      auto& domains = out.web_filter->block_domains;
      domains.insert(domains.end(), m.web_filter->block_domains.begin(),
                     m.web_filter->block_domains.end());
      // std::unique drops only adjacent repeats, so sorting must come first: {"b.com","a.com"}
      // plus {"a.com"} gives {"b.com","a.com","a.com"}, then {"a.com","a.com","b.com"}, then
      // {"a.com","b.com"}.
      std::stable_sort(domains.begin(), domains.end());
      domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
    }
  }
  return out;
}

}  // namespace tandrel::managed
