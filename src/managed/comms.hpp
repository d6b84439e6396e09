#pragma once
// Organisation notices joined with the receipts kept on the device.

#include <optional>
#include <string>
#include <vector>

#include "core/records.hpp"
#include "store/profile_store.hpp"

namespace tandrel::managed {

struct CommsView {
  std::string id;
  std::string title;
  std::string body;
  bool requires_ack = false;
  bool read = false;
  std::optional<std::string> read_at;
  bool acknowledged = false;
  bool action_needed = true;
  bool operator==(const CommsView&) const = default;
};

// One view per notice, in order; the first receipt with the same id (byte
// for byte) counts. An unread notice always needs action; a read one only
// while it asks for an acknowledgement it has not had.
std::vector<CommsView> comms_views(const std::vector<CommsMessage>& notices,
                                   const std::vector<store::CommsReceipt>& receipts);

std::string write_comms_views(const std::vector<CommsView>& views);

}  // namespace tandrel::managed
