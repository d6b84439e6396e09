// Records kept by the store for managed mode (assurance settings with their
// attestations and notices) and for the automation engine.

#include "json/codecs.hpp"
#include "json/writer.hpp"

namespace tandrel::json {

namespace {

constexpr std::string_view kAttestationKeys[] = {"id", "text", "cadence_days"};
constexpr std::string_view kCommsKeys[] = {"id", "title", "body", "requires_ack"};
constexpr std::string_view kAssuranceKeys[] = {
    "enabled", "enrolment_id", "evidence_endpoint", "posture_signals", "attestations", "comms"};

// The shape is built per call because the form varies by caller. Mask 0b011 requires id and text
// and leaves cadence_days optional.
constexpr RecordShape attestation_shape(RecordForm form) {
  return {"struct AttestationDef", kAttestationKeys, 0b011, form};
}
// Mask 0b0111 requires id, title and body; requires_ack may be absent.
constexpr RecordShape comms_shape(RecordForm form) {
  return {"struct CommsMessage", kCommsKeys, 0b0111, form};
}
// Mask 0: every assurance key is optional.
constexpr RecordShape assurance_shape(RecordForm form) {
  return {"struct AssuranceConfig", kAssuranceKeys, 0, form};
}

constexpr std::string_view kIntelligenceKeys[] = {"enabled", "auto_switch", "schedule", "network"};
// All three automation shapes have mask 0, so any of their keys may be left out.
constexpr RecordShape kIntelligenceShape{"struct IntelligenceConfig", kIntelligenceKeys, 0};
constexpr std::string_view kScheduleKeys[] = {"enabled", "work_days", "start", "end"};
constexpr RecordShape kScheduleShape{"struct ScheduleConfig", kScheduleKeys, 0};
constexpr std::string_view kTriggerKeys[] = {"enabled", "work_ssids", "personal_ssids"};
constexpr RecordShape kTriggerShape{"struct NetworkTriggerConfig", kTriggerKeys, 0};

template <class Src>
bool decode_attestation_t(Src& s, AttestationDef& a, RecordForm form) {
  // The caller's form is fixed into the shape before reading, e.g. ObjectOrArray from
  // read_assurance.
  const RecordShape shape = attestation_shape(form);
  return read_record(s, shape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_string(src, a.id);
      case 1:
        return read_string(src, a.text);
      default:
        // Index 2, cadence_days, goes through read_u32.
        return read_u32(src, a.cadence_days);
    }
  });
}

template <class Src>
bool decode_comms_t(Src& s, CommsMessage& m, RecordForm form) {
  const RecordShape shape = comms_shape(form);
  return read_record(s, shape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_string(src, m.id);
      case 1:
        return read_string(src, m.title);
      case 2:
        return read_string(src, m.body);
      default:
        return read_bool(src, m.requires_ack);
    }
  });
}

template <class Src>
bool decode_assurance_t(Src& s, AssuranceConfig& c, RecordForm form) {
  const RecordShape shape = assurance_shape(form);
  return read_record(s, shape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_bool(src, c.enabled);
      case 1:
        return read_optional_string(src, c.enrolment_id);
      case 2:
        return read_optional_string(src, c.evidence_endpoint);
      case 3:
        return read_string_list(src, c.posture_signals);
      case 4:
        // form is captured by value, so each attestation accepts the same record forms as the
        // outer record.
        return read_list(src, c.attestations, [form](Src& e, AttestationDef& a) {
          return decode_attestation_t(e, a, form);
        });
      default:
        // Index 5, comms, likewise passes the form down to each message.
        return read_list(src, c.comms,
                         [form](Src& e, CommsMessage& m) { return decode_comms_t(e, m, form); });
    }
  });
}

// Every key is optional and takes the record's default; null is a wrong type.
template <class Src>
bool decode_schedule(Src& s, ScheduleConfig& c) {
  return read_record(s, kScheduleShape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_bool(src, c.enabled);
      case 1:
        // Work days are a list of small numbers, each read through read_u8.
        return read_list(src, c.work_days, read_u8<Src>);
      case 2:
        // start and end are read as plain strings; their contents are not checked here.
        return read_string(src, c.start);
      default:
        return read_string(src, c.end);
    }
  });
}

template <class Src>
bool decode_trigger(Src& s, NetworkTriggerConfig& c) {
  return read_record(s, kTriggerShape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_bool(src, c.enabled);
      case 1:
        return read_string_list(src, c.work_ssids);
      default:
        return read_string_list(src, c.personal_ssids);
    }
  });
}

template <class Src>
bool decode_intelligence_t(Src& s, IntelligenceConfig& c) {
  return read_record(s, kIntelligenceShape, [&](Src& src, std::size_t i) {
    switch (i) {
      case 0:
        return read_bool(src, c.enabled);
      case 1:
        return read_bool(src, c.auto_switch);
      case 2:
        // The nested records are decoded straight into c.schedule and c.network, so null there is
        // refused rather than read as absent.
        return decode_schedule(src, c.schedule);
      default:
        return decode_trigger(src, c.network);
    }
  });
}

// Every field is written, in kAttestationKeys order, always in the object form.
void write_attestation_to(std::string& out, const AttestationDef& a) {
  ObjectWriter o(out);
  write_string(o.key("id"), a.id);
  write_string(o.key("text"), a.text);
  write_unsigned(o.key("cadence_days"), a.cadence_days);
  o.close();
}

void write_comms_message_to(std::string& out, const CommsMessage& m) {
  ObjectWriter o(out);
  write_string(o.key("id"), m.id);
  write_string(o.key("title"), m.title);
  write_string(o.key("body"), m.body);
  write_bool(o.key("requires_ack"), m.requires_ack);
  o.close();
}

}  // namespace

// These overloads give each template one entry point per source type.
bool decode_assurance(TextSource& s, AssuranceConfig& out, RecordForm form) {
  return decode_assurance_t(s, out, form);
}
bool decode_assurance(ValueSource& s, AssuranceConfig& out, RecordForm form) {
  return decode_assurance_t(s, out, form);
}
bool decode_attestation(TextSource& s, AttestationDef& out, RecordForm form) {
  return decode_attestation_t(s, out, form);
}
bool decode_attestation(ValueSource& s, AttestationDef& out, RecordForm form) {
  return decode_attestation_t(s, out, form);
}
bool decode_comms_message(TextSource& s, CommsMessage& out, RecordForm form) {
  return decode_comms_t(s, out, form);
}
bool decode_comms_message(ValueSource& s, CommsMessage& out, RecordForm form) {
  return decode_comms_t(s, out, form);
}
bool decode_intelligence(TextSource& s, IntelligenceConfig& out) {
  return decode_intelligence_t(s, out);
}
bool decode_intelligence(ValueSource& s, IntelligenceConfig& out) {
  return decode_intelligence_t(s, out);
}

// Unlike the settings document, every key is always written here, and missing strings appear as
// null through write_string_or_null.
void write_assurance_to(std::string& out, const AssuranceConfig& c) {
  ObjectWriter o(out);
  write_bool(o.key("enabled"), c.enabled);
  write_string_or_null(o.key("enrolment_id"), c.enrolment_id);
  write_string_or_null(o.key("evidence_endpoint"), c.evidence_endpoint);
  write_string_list(o.key("posture_signals"), c.posture_signals);
  // Attestations and notices use the object writers above, one object per element.
  write_list(o.key("attestations"), c.attestations, write_attestation_to);
  write_list(o.key("comms"), c.comms, write_comms_message_to);
  o.close();
}

std::string write_assurance(const AssuranceConfig& c) {
  std::string out;
  write_assurance_to(out, c);
  return out;
}

JsonResult<AssuranceConfig> read_assurance(std::string_view text) {
  return decode_text<AssuranceConfig>(text, [](TextSource& s, AssuranceConfig& c) {
    // Text reads accept both record forms, both for the outer record and for its nested lists.
    return decode_assurance(s, c, RecordForm::ObjectOrArray);
  });
}

// The same form as read_assurance, so a parsed value and its text decode alike.
JsonResult<AssuranceConfig> assurance_from_value(const Value& v) {
  return decode_value<AssuranceConfig>(v, [](ValueSource& s, AssuranceConfig& c) {
    return decode_assurance(s, c, RecordForm::ObjectOrArray);
  });
}

std::string write_attestation(const AttestationDef& a) {
  std::string out;
  write_attestation_to(out, a);
  return out;
}

// A single attestation, like a single notice below, accepts either record form.
JsonResult<AttestationDef> attestation_from_value(const Value& v) {
  return decode_value<AttestationDef>(v, [](ValueSource& s, AttestationDef& a) {
    return decode_attestation(s, a, RecordForm::ObjectOrArray);
  });
}

std::string write_comms_message(const CommsMessage& m) {
  std::string out;
  write_comms_message_to(out, m);
  return out;
}

JsonResult<CommsMessage> comms_message_from_value(const Value& v) {
  return decode_value<CommsMessage>(v, [](ValueSource& s, CommsMessage& m) {
    return decode_comms_message(s, m, RecordForm::ObjectOrArray);
  });
}

// Written inline: schedule is closed before the network key opens, and network is closed before o,
// so each brace closes its own member.
std::string write_intelligence(const IntelligenceConfig& c) {
  std::string out;
  ObjectWriter o(out);
  write_bool(o.key("enabled"), c.enabled);
  write_bool(o.key("auto_switch"), c.auto_switch);
  ObjectWriter schedule(o.key("schedule"));
  write_bool(schedule.key("enabled"), c.schedule.enabled);
  // The lambda adapts each uint8_t day to write_unsigned.
  write_list(schedule.key("work_days"), c.schedule.work_days,
             [](std::string& w, std::uint8_t day) { write_unsigned(w, day); });
  write_string(schedule.key("start"), c.schedule.start);
  write_string(schedule.key("end"), c.schedule.end);
  schedule.close();
  ObjectWriter network(o.key("network"));
  write_bool(network.key("enabled"), c.network.enabled);
  write_string_list(network.key("work_ssids"), c.network.work_ssids);
  write_string_list(network.key("personal_ssids"), c.network.personal_ssids);
  network.close();
  o.close();
  return out;
}

JsonResult<IntelligenceConfig> read_intelligence(std::string_view text) {
  // Both readers reach decode_intelligence_t through the overloads above, so text and parsed
  // values accept the same keys.
  return decode_text<IntelligenceConfig>(
      text, [](TextSource& s, IntelligenceConfig& c) { return decode_intelligence(s, c); });
}

JsonResult<IntelligenceConfig> intelligence_from_value(const Value& v) {
  return decode_value<IntelligenceConfig>(
      v, [](ValueSource& s, IntelligenceConfig& c) { return decode_intelligence(s, c); });
}

}  // namespace tandrel::json
