// The queue of signed evidence envelopes waiting for upload, oldest first,
// capped to the newest ProfileStore::kEvidenceQueueCap.

#include "store/profile_store.hpp"
#include "store/sqlite_statement.hpp"

namespace tandrel::store {
namespace {

// The autoincrement id grows with each insert and is never reused, so id order is arrival order,
// which both the trim and the pending list rely on.
constexpr const char* kEnqueueEvidence =
    "INSERT INTO evidence_queue(envelope, created_at) VALUES(?1, ?2)";
// Keeps the ?1 highest ids: with a cap of 200 and ids 1 to 201 present, only row 1 is deleted.
constexpr const char* kTrimEvidence =
    "DELETE FROM evidence_queue WHERE id NOT IN (\n"
    "  SELECT id FROM evidence_queue ORDER BY id DESC LIMIT ?1\n"
    ")";
constexpr const char* kPendingEvidence =
    "SELECT id, envelope FROM evidence_queue ORDER BY id ASC LIMIT ?1";
constexpr const char* kDeleteEvidence = "DELETE FROM evidence_queue WHERE id = ?1";

}  // namespace

// The insert and the trim commit separately; if the trim fails, the new row stays and the queue
// sits above the cap until a later enqueue trims it.
Status ProfileStore::enqueue_evidence(std::string_view envelope, std::string_view created_at) {
  {
    // The braces end the insert statement's scope before the trim statement is prepared.
    auto st = statements_->prepare(kEnqueueEvidence);
    if (!st) return fail(st.error());
    if (Status s = st->bind({envelope, created_at}); !s) return s;
    if (Status s = st->run(); !s) return s;
  }
  auto st = statements_->prepare(kTrimEvidence);
  if (!st) return fail(st.error());
  if (Status s = st->bind({kEvidenceQueueCap}); !s) return s;
  return st->run();
}

// SQLite reads a negative LIMIT as no limit; a limit of 0 gives an empty list.
Result<std::vector<QueuedEvidence>> ProfileStore::pending_evidence(std::int64_t limit) {
  auto st = statements_->prepare(kPendingEvidence);
  if (!st) return fail(st.error());
  if (Status s = st->bind({limit}); !s) return fail(s.error());
  std::vector<QueuedEvidence> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return rows;
    auto id = st->integer(0);
    if (!id) return fail(id.error());
    auto envelope = st->text(1);
    if (!envelope) return fail(envelope.error());
    rows.push_back({*id, std::move(*envelope)});
  }
}

// An id that is not queued deletes nothing and still succeeds.
Status ProfileStore::delete_evidence(std::int64_t id) {
  auto st = statements_->prepare(kDeleteEvidence);
  if (!st) return fail(st.error());
  if (Status s = st->bind({id}); !s) return s;
  return st->run();
}

}  // namespace tandrel::store
