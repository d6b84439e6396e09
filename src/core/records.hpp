/*
 * Plain value records with defaulted equality. Unlike the profile settings, their members are not
 * optional but carry defaults, so a default-constructed record is disabled and its lists are
 * empty, apart from the schedule's days.
 */
#pragma once
// Records kept by the store on behalf of managed mode and the automation
// engine: the organisation's assurance settings and the automation settings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

struct AttestationDef {
  std::string id;
  std::string text;
  std::uint32_t cadence_days = 0;
  bool operator==(const AttestationDef&) const = default;
};

struct CommsMessage {
  std::string id;
  std::string title;
  std::string body;
  bool requires_ack = false;
  bool operator==(const CommsMessage&) const = default;
};

struct AssuranceConfig {
  bool enabled = false;
  std::optional<std::string> enrolment_id;
  std::optional<std::string> evidence_endpoint;
  std::vector<std::string> posture_signals;
  std::vector<AttestationDef> attestations;
  std::vector<CommsMessage> comms;
  bool operator==(const AssuranceConfig&) const = default;
};

struct ScheduleConfig {
  bool enabled = false;
  // Defaults to the five day numbers 1 to 5, held as small unsigned integers.
  std::vector<std::uint8_t> work_days{1, 2, 3, 4, 5};
  // Times are kept as text, 09:00 to 17:00 by default; nothing here checks their form.
  std::string start = "09:00";
  std::string end = "17:00";
  bool operator==(const ScheduleConfig&) const = default;
};

struct NetworkTriggerConfig {
  bool enabled = false;
  std::vector<std::string> work_ssids;
  std::vector<std::string> personal_ssids;
  bool operator==(const NetworkTriggerConfig&) const = default;
};

struct IntelligenceConfig {
  bool enabled = false;
  bool auto_switch = false;
  // The nested schedule and network settings take part in this record's equality.
  ScheduleConfig schedule;
  NetworkTriggerConfig network;
  bool operator==(const IntelligenceConfig&) const = default;
};

}  // namespace tandrel
