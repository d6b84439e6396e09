#pragma once
// File-system work of the desktop shortcuts that must never harm the user's
// own files: the managed folder is removed file by file (only the web
// shortcut files the module writes), links are never followed, and the record of the managed folder
// is trusted only when it names a folder directly on the Desktop.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tandrel::modules::desktop_shortcut {

// Component-wise equality ("a/b/" equals "a/b", "a/./b" equals "a/b").
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `candidate` names an entry directly inside `parent`, component by
// component, with no ".." anywhere.
bool is_direct_child(const std::filesystem::path& parent, const std::filesystem::path& candidate);

// Deletes the regular ".webloc" files directly inside the folder, then the
// folder itself when that left it empty. Links are never followed: a link in
// the folder's place, a link inside it, other files and subfolders stay.
void remove_managed_folder(const std::filesystem::path& folder);

// Removes, as remove_managed_folder does, the hidden folders on the Desktop
// in which a killed switch was making a new managed folder.
void remove_stale_staged_folders(const std::filesystem::path& desktop);

// The names of the ".webloc" entries directly inside the folder, whatever
// their type; none when it cannot be read. Clears the temporary files that
// killed writers left there.
std::set<std::string> shortcut_names_in(const std::filesystem::path& folder);

// Deletes the regular ".webloc" files directly inside the folder whose
// names are not in `keep`; links, other files and subfolders stay.
void remove_shortcuts_except(const std::filesystem::path& folder,
                             const std::set<std::string>& keep);

}  // namespace tandrel::modules::desktop_shortcut
