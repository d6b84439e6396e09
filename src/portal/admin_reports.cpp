/*
 * Builds the text an administrator reads: an aligned table of enrolments and a block per verified
 * evidence report. Each string a device sent passes through terminal_safe before it joins the
 * output. DevicesTable needs two passes: measure every row first so each column's width is its
 * widest cell, then call header and line, which pad cells to those widths. An empty list gives
 * kNoDevices or kNoEvidence in place of a table or blocks.
 */
#include "portal/admin_reports.hpp"

#include <algorithm>

#include "json/json.hpp"
#include "portal/terminal_text.hpp"

namespace tandrel::portal {
namespace {

std::string shown(std::string_view text) {
  return terminal_safe(text);
}

// A missing key shows as "(none)". A string shows without quotes. Any other value, such as a
// number or an object, is dumped as JSON text and then escaped, so 3 shows as 3.
std::string text_of(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return "(none)";
  if (it->is_string()) return shown(it->get<std::string>());
  return shown(json::dump_value(*it));
}

// True only for a JSON true. A missing key, a non-boolean or false all count as false.
bool flag(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

void pad_to(std::string& line, std::size_t width) {
  // Pads up to width. When the line already reaches it, one space is still added so adjacent cells
  // never run together.
  line.append(width > line.size() ? width - line.size() : 1, ' ');
}

const json::Value& list(const json::Value& report, const char* key) {
  // A static empty array, so the returned reference stays valid when the key is missing or is not
  // an array.
  static const json::Value empty = json::Value::array();
  const auto it = report.find(key);
  return it != report.end() && it->is_array() ? *it : empty;
}

const std::vector<std::string>& devices_header() {
  static const std::vector<std::string> header = {"ORGANISATION", "ENROLMENT",  "LAST CHECK-IN",
                                                  "CHECK-INS",    "FIRST SEEN", "AGENT",
                                                  "PLATFORM",     "FROM",       "EVIDENCE FROM"};
  return header;
}

// An enrolment known only from its evidence has no check-in to show.
std::string or_dash(std::string text) {
  return text.empty() ? "-" : text;
}

// Nine cells, in the same order as devices_header. The widths in DevicesTable are indexed by
// position, so the two lists must stay aligned.
std::vector<std::string> device_cells(const DeviceRow& d) {
  return {shown(d.last.org_id),
          shown(d.last.enrolment_id),
          or_dash(shown(d.last_at)),
          std::to_string(d.count),
          or_dash(shown(d.first_at)),
          or_dash(shown(d.last.agent_version)),
          or_dash(shown(d.last.platform)),
          or_dash(shown(d.remote)),
          d.bound_key ? "key " + shown(*d.bound_key) : "(none: known from check-ins only)"};
}

}  // namespace

DevicesTable::DevicesTable() {
  // Widths start at the titles' lengths, so the header always fits its columns.
  for (const auto& title : devices_header()) widths_.push_back(title.size());
}

// Widths only grow. Every row to be printed must be measured before header or line is called, or a
// longer cell pushes its row out of line.
void DevicesTable::measure(const DeviceRow& device) {
  const auto cells = device_cells(device);
  for (std::size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], cells[i].size());
}

std::string DevicesTable::header() const {
  return line_of(devices_header());
}

std::string DevicesTable::line(const DeviceRow& device) const {
  return line_of(device_cells(device));
}

std::string DevicesTable::line_of(const std::vector<std::string>& cells) const {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    // The target is where this cell started plus its column width plus 2. For example, with
    // widths_[0] = 12 and a first cell "acme", the target is 4 - 4 + 12 + 2 = 14, so 10 spaces
    // follow. The last cell gets no padding.
    if (i + 1 < cells.size()) pad_to(line, line.size() - cells[i].size() + widths_[i] + 2);
  }
  return line + "\n";
}

std::string devices_text(const std::vector<DeviceRow>& devices) {
  if (devices.empty()) return kNoDevices;
  DevicesTable table;
  for (const auto& d : devices) table.measure(d);
  std::string out = table.header();
  for (const auto& d : devices) out += table.line(d);
  return out;
}

std::string evidence_entry(const EvidenceRow& e) {
  std::string out;
  out += "Evidence #" + std::to_string(e.id) + ", received " + e.received_at + " from " +
         shown(e.remote) + " (signature verified)\n";
  out += "  device key   " + shown(e.pubkey) + "\n";
  auto parsed = json::parse_value(e.payload);
  // A payload that is not a JSON object still gets its header lines, then one "(unreadable)" line.
  if (!parsed || !parsed->is_object()) {
    out += "  report       (unreadable)\n\n";
    return out;
  }
  const json::Value& r = *parsed;
  out += "  enrolment    " + text_of(r, "enrolment_id") + "   organisation " +
         text_of(r, "org_id") + "   agent " + text_of(r, "agent_version") + "\n";
  out += "  sent at      " + text_of(r, "sent_at") + "\n";
  for (const auto& p : list(r, "posture")) {
    // Entries that are not objects are skipped rather than failing the whole report.
    if (!p.is_object()) continue;
    std::string line = "  posture      " + text_of(p, "name") + ": " + text_of(p, "status");
    if (p.contains("detail")) line += " (" + text_of(p, "detail") + ")";
    out += line + ", read " + text_of(p, "read_at") + "\n";
  }
  for (const auto& a : list(r, "attestations")) {
    if (!a.is_object()) continue;
    out +=
        "  attestation  " + text_of(a, "id") + " confirmed " + text_of(a, "acknowledged_at") + "\n";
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
  // A blank line separates each entry from the next.
  out += "\n";
  return out;
}

std::string evidence_text(const std::vector<EvidenceRow>& evidence) {
  if (evidence.empty()) return kNoEvidence;
  std::string out;
  for (const auto& e : evidence) out += evidence_entry(e);
  return out;
}

}  // namespace tandrel::portal
