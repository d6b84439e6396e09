#pragma once
// What an administrator reads: the enrolments with their last check-in, and
// the verified evidence reports as text. Everything a device sent is shown
// terminal-safe, so a report cannot rewrite the terminal. Both are made a
// row at a time, so a listing never holds the database's rows.

#include <cstddef>
#include <string>
#include <vector>

#include "portal/store/portal_db.hpp"

namespace tandrel::portal {

// The devices table, aligned: every row's cells are measured before any
// is printed.
class DevicesTable {
 public:
  DevicesTable();
  // One enrolment's row as printed, a cell per column.
  static std::vector<std::string> cells(const DeviceRow& device);
  void measure(const std::vector<std::string>& cells);
  std::string header() const;
  std::string line(const std::vector<std::string>& cells) const;

 private:
  std::vector<std::size_t> widths_;
};

inline constexpr const char* kNoDevices = "No device has checked in yet.\n";
inline constexpr const char* kNoEvidence = "No evidence has arrived yet.\n";

// One report, ending with an empty line.
std::string evidence_entry(const EvidenceRow& evidence);

// Both listings whole.
std::string devices_text(const std::vector<DeviceRow>& devices);
std::string evidence_text(const std::vector<EvidenceRow>& evidence);

}  // namespace tandrel::portal
