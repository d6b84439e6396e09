#pragma once
// How the organisation's settings for a mode combine with the local ones.

#include <optional>

#include "core/profile_config.hpp"

namespace tandrel::managed {

// Each section the managed settings carry replaces the local one whole (an
// empty managed list too); sections they lack stay local. The web filter is
// the exception: when both sides have one, the block lists are joined,
// sorted by bytes and cleared of duplicates; otherwise the side that has one
// is kept as it is.
ProfileConfig merge_profile(const ProfileConfig& local,
                            const std::optional<ProfileConfig>& managed);

}  // namespace tandrel::managed
