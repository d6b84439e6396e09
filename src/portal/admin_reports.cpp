#include "portal/admin_reports.hpp"

#include <algorithm>

#include "json/json.hpp"

namespace tandrel::portal {
namespace {

// Controls (and DEL) as \xNN; everything else, UTF-8 included, as it is.
std::string shown(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string text_of(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return "(none)";
  if (it->is_string()) return shown(it->get<std::string>());
  return shown(json::dump_value(*it));
}

bool flag(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

void pad_to(std::string& line, std::size_t width) {
  line.append(width > line.size() ? width - line.size() : 1, ' ');
}

const json::Value& list(const json::Value& report, const char* key) {
  static const json::Value empty = json::Value::array();
  const auto it = report.find(key);
  return it != report.end() && it->is_array() ? *it : empty;
}

}  // namespace

std::string devices_text(const std::vector<DeviceRow>& devices) {
  if (devices.empty()) return "No device has checked in yet.\n";
  const std::vector<std::string> header = {"ORGANISATION", "ENROLMENT",  "LAST CHECK-IN",
                                           "CHECK-INS",    "FIRST SEEN", "AGENT",
                                           "PLATFORM",     "FROM"};
  std::vector<std::vector<std::string>> rows = {header};
  for (const auto& d : devices) {
    rows.push_back({shown(d.last.org_id), shown(d.last.enrolment_id), d.last_at,
                    std::to_string(d.count), d.first_at, shown(d.last.agent_version),
                    shown(d.last.platform), shown(d.remote)});
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) pad_to(line, line.size() - row[i].size() + widths[i] + 2);
    }
    out += line + "\n";
  }
  return out;
}

std::string evidence_text(const std::vector<EvidenceRow>& evidence) {
  if (evidence.empty()) return "No evidence has arrived yet.\n";
  std::string out;
  for (const auto& e : evidence) {
    out += "Evidence #" + std::to_string(e.id) + ", received " + e.received_at + " from " +
           shown(e.remote) + " (signature verified)\n";
    out += "  device key   " + shown(e.pubkey) + "\n";
    auto parsed = json::parse_value(e.payload);
    if (!parsed || !parsed->is_object()) {
      out += "  report       (unreadable)\n\n";
      continue;
    }
    const json::Value& r = *parsed;
    out += "  enrolment    " + text_of(r, "enrolment_id") + "   organisation " +
           text_of(r, "org_id") + "   agent " + text_of(r, "agent_version") + "\n";
    out += "  sent at      " + text_of(r, "sent_at") + "\n";
    for (const auto& p : list(r, "posture")) {
      if (!p.is_object()) continue;
      std::string line = "  posture      " + text_of(p, "name") + ": " + text_of(p, "status");
      if (p.contains("detail")) line += " (" + text_of(p, "detail") + ")";
      out += line + ", read " + text_of(p, "read_at") + "\n";
    }
    for (const auto& a : list(r, "attestations")) {
      if (!a.is_object()) continue;
      out += "  attestation  " + text_of(a, "id") + " confirmed " + text_of(a, "acknowledged_at") +
             "\n";
    }
    for (const auto& c : list(r, "comms_receipts")) {
      if (!c.is_object()) continue;
      out += "  notice       " + text_of(c, "message_id") + " read " + text_of(c, "read_at") +
             (flag(c, "acknowledged") ? ", acknowledged" : ", not acknowledged") + "\n";
    }
    const auto off = r.find("offboarding");
    if (off != r.end() && off->is_object()) {
      out += "  OFFBOARDED   at " + text_of(*off, "at") + ", reason \"" + text_of(*off, "reason") +
             "\", reverted to Personal: " + (flag(*off, "reverted_to_personal") ? "yes" : "no") +
             ", managed settings removed: " + (flag(*off, "managed_removed") ? "yes" : "no") + "\n";
    }
    out += "\n";
  }
  return out;
}

}  // namespace tandrel::portal
