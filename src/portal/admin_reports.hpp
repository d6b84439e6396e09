#pragma once
// What an administrator reads: the enrolments with their last check-in, and
// the verified evidence reports as text. Everything a device sent is shown
// with control characters escaped, so a report cannot rewrite the terminal.

#include <string>
#include <vector>

#include "portal/portal_db.hpp"

namespace tandrel::portal {

std::string devices_text(const std::vector<DeviceRow>& devices);
std::string evidence_text(const std::vector<EvidenceRow>& evidence);

}  // namespace tandrel::portal
