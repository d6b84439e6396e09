/*
 * Joins the organisation's notices with the device's read receipts and renders the result as JSON.
 * comms_views walks the notices in order, finds the first receipt with the same id, and derives
 * read, acknowledged and action_needed from it. write_comms_views serialises each view as an
 * object with a fixed key order.
 */
#include "managed/comms.hpp"

#include "json/writer.hpp"
#include "managed/clock.hpp"
#include "managed/org_items.hpp"

namespace tandrel::managed {

std::vector<CommsView> comms_views(const std::vector<CommsMessage>& notices,
                                   const std::vector<store::CommsReceipt>& receipts) {
  std::vector<CommsView> views;
  views.reserve(notices.size());
  for (const auto& notice : notices) {
    // Defaults for a notice with no receipt: unread, unacknowledged and needing action.
    CommsView view{notice.id, notice.title, notice.body, notice.requires_ack,
                   false,     std::nullopt, false,       true};
    // A linear search per notice, so the cost grows with notices times receipts.
    const auto receipt =
        std::find_if(receipts.begin(), receipts.end(),
                     [&](const store::CommsReceipt& r) { return r.id == notice.id; });
    if (receipt != receipts.end()) {
      view.read = true;
      // read_at can be null even for a read notice when the stored time falls outside what
      // to_rfc3339 writes.
      view.read_at = to_rfc3339(receipt->read_at);
      view.acknowledged = receipt->acknowledged;
      // For example, a notice with requires_ack and an unacknowledged receipt still needs action.
      // Without requires_ack, a read notice never needs action.
      view.action_needed = notice.requires_ack && !receipt->acknowledged;
    }
    views.push_back(std::move(view));
  }
  return views;
}

std::string write_comms_views(const std::vector<CommsView>& views) {
  std::string out;
  json::write_list(out, views, [](std::string& o, const CommsView& v) {
    json::ObjectWriter w(o);
    json::write_string(w.key("id"), v.id);
    json::write_string(w.key("title"), v.title);
    json::write_string(w.key("body"), v.body);
    json::write_bool(w.key("requires_ack"), v.requires_ack);
    json::write_bool(w.key("read"), v.read);
    json::write_string_or_null(w.key("read_at"), v.read_at);
    json::write_bool(w.key("acknowledged"), v.acknowledged);
    json::write_bool(w.key("action_needed"), v.action_needed);
    w.close();
  });
  return out;
}

}  // namespace tandrel::managed
