#pragma once
// The operations behind the attestation and notice commands. Each runs
// under the caller's core lock, reads first and writes at most one row, last.
// Ids that name no current item, or assurance absent or disabled: nothing
// is stored and the call succeeds.

#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "managed/attestations.hpp"
#include "managed/clock.hpp"
#include "managed/comms.hpp"

namespace tandrel::store {
class ProfileStore;
}

namespace tandrel::managed {

// The confirmation rows are read even when no attestation is current.
Result<std::vector<AttestationView>> list_attestations(store::ProfileStore& store,
                                                       const Clock& clock);
// Sets the confirmation time to now, also when the attestation was not due.
Status acknowledge_attestation(store::ProfileStore& store, std::string_view id, const Clock& clock);

// The receipts are read even when no notice is current.
Result<std::vector<CommsView>> list_comms(store::ProfileStore& store);
// The first read time stays.
Status mark_comm_read(store::ProfileStore& store, std::string_view id, const Clock& clock);
// Marks the notice acknowledged (and read now, when it was never read),
// whether or not it asks for an acknowledgement.
Status acknowledge_comm(store::ProfileStore& store, std::string_view id, const Clock& clock);

}  // namespace tandrel::managed
