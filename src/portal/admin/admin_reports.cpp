/*
 * Turns portal database rows into the administrator's text: a devices table padded to widths
 * measured over every row, and one block per evidence report read back from its JSON payload. Text
 * a device sent passes through terminal_safe before it is measured or printed, and long cells are
 * cut to a fixed character count. A DevicesTable is used in order: cells() per row, measure() on
 * every row, then header() and line() once all widths are known.
 */
#include "portal/admin/admin_reports.hpp"

#include <algorithm>
#include <cstdint>

#include "json/json.hpp"
#include "portal/admin/terminal_text.hpp"

namespace tandrel::portal {
namespace {

std::string shown(std::string_view text) {
  return terminal_safe(text);
}

// A missing key shows as (none); a string shows as its text and any other value as its JSON form
// (a number 3 as 3, null as null), both made terminal-safe.
std::string text_of(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return "(none)";
  if (it->is_string()) return shown(it->get<std::string>());
  return shown(json::dump_value(*it));
}

// True only for a JSON boolean true; a missing key, the string "true" or the number 1 all read as
// false.
bool flag(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

// Characters, not bytes: shown text is UTF-8, and a column is as wide as
// what the terminal draws.
std::size_t width_of(std::string_view text) {
  // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (0xC3 0xA9) counts
  // as one.
  std::size_t width = 0;
  for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// A device may send any length of text; a column wider than this is cut,
// with a mark, so one device cannot widen every row of the listing.
constexpr std::size_t kMaxColumnWidth = 40;
constexpr const char* kCutMark = "\u2026";  // …

std::string fitted(std::string text) {
  if (width_of(text) <= kMaxColumnWidth) return text;
  // Stops at the lead byte of the 40th character, so resize keeps 39 whole characters and the mark
  // makes 40: a 50-letter name prints as its first 39 letters and the mark.
  std::size_t kept = 0, end = 0;
  // Cut before a character, never inside one.
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) continue;
    if (kept == kMaxColumnWidth - 1) break;
    ++kept;
  }
  text.resize(end);
  return text + kCutMark;
}

const json::Value& list(const json::Value& report, const char* key) {
  // A missing or non-array member yields this shared empty array, so callers can loop without
  // checks and the reference stays valid.
  static const json::Value empty = json::Value::array();
  const auto it = report.find(key);
  return it != report.end() && it->is_array() ? *it : empty;
}

// Nine titles, in the order cells() fills a row.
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

// The last column, never padded: one key as before; several (devices
// sharing an organisation's enrolment id, or a seed replaced) counted and
// the first marked, so that such an enrolment stands out.
std::string keys_cell(const DeviceRow& d) {
  if (d.keys.empty()) return "(none: known from check-ins only)";
  if (d.key_count <= 1) return "key " + shown(d.keys.front());
  std::string out = std::to_string(d.key_count) + " keys: ";
  for (std::size_t i = 0; i < d.keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += shown(d.keys[i]);
    if (i == 0) out += " (first)";
  }
  const auto listed = static_cast<std::int64_t>(d.keys.size());
  // key_count may exceed the keys listed: with 5 counted and 2 listed the cell reads "5 keys: A
  // (first), B and 3 more (see `evidence`)".
  if (d.key_count > listed) {
    out += " and " + std::to_string(d.key_count - listed) + " more (see `evidence`)";
  }
  return out;
}

}  // namespace

DevicesTable::DevicesTable() {
  // The titles are ASCII, so byte size equals width and each column starts at least as wide as its
  // title.
  for (const auto& title : devices_header()) widths_.push_back(title.size());
}

std::vector<std::string> DevicesTable::cells(const DeviceRow& d) {
  // Organisation and enrolment are cut but never dashed; the times and the key list are never cut.
  return {fitted(shown(d.last.org_id)),
          fitted(shown(d.last.enrolment_id)),
          or_dash(shown(d.last_at)),
          std::to_string(d.count),
          or_dash(shown(d.first_at)),
          or_dash(fitted(shown(d.last.agent_version))),
          or_dash(fitted(shown(d.last.platform))),
          or_dash(fitted(shown(d.remote))),
          keys_cell(d)};
}

void DevicesTable::measure(const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size() && i < widths_.size(); ++i) {
    widths_[i] = std::max(widths_[i], width_of(cells[i]));
  }
}

std::string DevicesTable::header() const {
  return line(devices_header());
}

std::string DevicesTable::line(const std::vector<std::string>& cells) const {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 == cells.size()) break;
    // Two spaces past the widest, at least one past a cell wider than
    // what was measured.
    const std::size_t width = width_of(cells[i]);
    const std::size_t widest = i < widths_.size() ? widths_[i] : 0;
    // With a widest of 12, a 5-character cell gets 9 spaces, so the next column starts 14
    // characters on.
    line.append(widest + 2 > width ? widest + 2 - width : 1, ' ');
  }
  return line + "\n";
}

std::string devices_text(const std::vector<DeviceRow>& devices) {
  if (devices.empty()) return kNoDevices;
  DevicesTable table;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(devices.size());
  // Every row's cells stay in memory so the widths are final before the header is printed.
  for (const auto& d : devices) table.measure(rows.emplace_back(DevicesTable::cells(d)));
  std::string out = table.header();
  for (const auto& cells : rows) out += table.line(cells);
  return out;
}

std::string evidence_entry(const EvidenceRow& e) {
  std::string out;
  out += "Evidence #" + std::to_string(e.id) + ", received " + e.received_at + " from " +
         shown(e.remote) + " (signature verified)\n";
  out += "  device key   " + shown(e.pubkey) + "\n";
  auto parsed = json::parse_value(e.payload);
  // A payload that is not a JSON object still gets its two header lines, one (unreadable) line and
  // the closing blank line.
  if (!parsed || !parsed->is_object()) {
    out += "  report       (unreadable)\n\n";
    return out;
  }
  const json::Value& r = *parsed;
  out += "  enrolment    " + text_of(r, "enrolment_id") + "   organisation " +
         text_of(r, "org_id") + "   agent " + text_of(r, "agent_version") + "\n";
  out += "  sent at      " + text_of(r, "sent_at") + "\n";
  for (const auto& p : list(r, "posture")) {
    // Entries that are not objects are skipped; the detail part appears whenever the key exists,
    // even with a null value.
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
