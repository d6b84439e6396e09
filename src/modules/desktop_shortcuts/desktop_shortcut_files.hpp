#pragma once
// File-system work of the desktop shortcuts that must never harm the user's
// own files: the managed folder is removed file by file (only the web
// shortcut files the module writes), files are written without following
// links, and the record of the managed folder is trusted only when it names
// a folder directly on the Desktop.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// Writes the file in place (created 0644 or truncated). Refuses links,
// folders, pipes and other non-regular files. Gives the failure, if any.
std::error_code write_regular_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace tandrel::modules::desktop_shortcut
