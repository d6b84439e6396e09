#pragma once
// The check-in and evidence endpoints of the fake organisation portal. Each
// evidence envelope is checked as a real portal would (key order, key and
// signature lengths, a strict Ed25519 signature over the payload string's
// bytes, a compact payload) and answered from a list of statuses.
//
//   FakePortal portal;
//   PortalUploads uploads(portal);
//   uploads.evidence_statuses({204, 204, 500});   // then 500 for the rest
//   ... a cycle ...
//   EXPECT_EQ(uploads.evidence().size(), 3u);

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fake_portal.hpp"

namespace tandrel::test {

// One evidence upload as the portal saw it.
struct CheckedEvidence {
  // Why the envelope was refused (answered 400); empty when it verified.
  std::string problem;
  std::string pubkey;   // the Base64 text as sent
  std::string payload;  // the signed report text
  int answered = 0;     // the status sent back
};

// Checks one envelope; the problem text, or empty when it is sound.
CheckedEvidence check_evidence_envelope(const std::string& body);

class PortalUploads {
 public:
  // Adds POST /api/checkin and POST `evidence_path` to the portal.
  explicit PortalUploads(FakePortal& portal, std::string evidence_path = "/api/evidence");

  // Answers, one per request in order; the last one repeats. Default {204}.
  void checkin_statuses(std::vector<int> statuses);
  // As above, for envelopes that verify; a refused one is answered 400 and
  // takes no status from the list.
  void evidence_statuses(std::vector<int> statuses);

  std::vector<CheckedEvidence> evidence() const;
  // Waits until this many evidence uploads arrived; false after the limit.
  bool wait_for_evidence(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tandrel::test
