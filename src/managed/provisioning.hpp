#pragma once
// Enrolment from the machine-wide provisioning file, once per start.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

// The file's fixed system path (re-rooted by TANDREL_SYSROOT on Linux).
inline constexpr std::string_view kProvisioningPath =
    "/Library/Application Support/Tandrel/provision.json";

// Stores the file's portal URL and organisation id (trimmed) as the managed
// source when the device is not managed yet. True when it enrolled; false
// when the device is already managed (the file is not opened) or the file
// cannot be read as UTF-8 text (the usual case: there is none). A file that
// does not read as the document, or holds an empty value, is an
// InvalidConfig error and changes nothing.
Result<bool> apply_from(store::ProfileStore& store, const std::filesystem::path& path);

// The start-up step around apply_from: logs its outcome and never stops the
// start.
void run_provisioning_step(store::ProfileStore& store, const std::filesystem::path& path);

}  // namespace tandrel::managed
