/*
 * Fake portal endpoints for check-in and evidence uploads, both answering from scripted status
 * lists kept in one mutex-guarded State. The handlers hold copies of the shared_ptr, so State
 * lives as long as the portal keeps them, even after this object is gone. Each evidence body is
 * verified by check_evidence_envelope outside the lock, then recorded and announced through the
 * condition variable that wait_for_evidence sleeps on.
 */
#include "portal_uploads.hpp"

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"

namespace tandrel::test {
namespace {

// The next status of the list (the last one repeats).
int take(std::vector<int>& statuses, std::size_t& used) {
  if (statuses.empty()) return 204;
  // Indexes by the use count but stops at the last entry: with {204, 204, 500} the calls return
  // 204, 204, 500, 500 and so on.
  const int status = statuses[std::min(used, statuses.size() - 1)];
  ++used;
  return status;
}

}  // namespace

struct PortalUploads::State {
  std::mutex mutex;
  std::vector<int> checkin = {204};
  std::size_t checkin_used = 0;
  std::vector<int> evidence = {204};
  std::size_t evidence_used = 0;
  std::vector<CheckedEvidence> seen;
  std::condition_variable arrived;
};

CheckedEvidence check_evidence_envelope(const std::string& body) {
  CheckedEvidence checked;
  // ordered_json keeps keys in the order sent, which the key-order check below relies on; a parse
  // error gives a discarded value instead of throwing.
  const auto envelope = nlohmann::ordered_json::parse(body, nullptr, false);
  if (envelope.is_discarded() || !envelope.is_object()) {
    checked.problem = "not a JSON object";
    return checked;
  }
  std::vector<std::string> keys;
  for (const auto& item : envelope.items()) keys.push_back(item.key());
  if (keys != std::vector<std::string>{"algorithm", "pubkey", "payload", "signature"}) {
    checked.problem = "keys not algorithm, pubkey, payload, signature";
    return checked;
  }
  for (const char* key : {"algorithm", "pubkey", "payload", "signature"}) {
    if (!envelope[key].is_string()) {
      checked.problem = std::string(key) + " is not a string";
      return checked;
    }
  }
  checked.pubkey = envelope["pubkey"].get<std::string>();
  checked.payload = envelope["payload"].get<std::string>();
  const std::string signature = envelope["signature"].get<std::string>();
  if (envelope["algorithm"] != "ed25519") {
    checked.problem = "algorithm is not ed25519";
  } else if (checked.pubkey.size() != 44 || signature.size() != 88) {
    checked.problem = "pubkey or signature of the wrong length";
  } else {
    crypto::Ed25519PublicKey key{};
    crypto::Ed25519Signature sig{};
    if (!crypto::base64_decode_exact(checked.pubkey, key) ||
        !crypto::base64_decode_exact(signature, sig)) {
      checked.problem = "pubkey or signature is not strict Base64";
    } else if (!crypto::ed25519_verify(key, checked.payload, sig)) {
      checked.problem = "signature does not verify";
    } else {
      const auto report = nlohmann::ordered_json::parse(checked.payload, nullptr, false);
      // Re-serialising without indentation must give back the exact text, so {"a": 1}, with its
      // space, is refused.
      if (report.is_discarded() || report.dump() != checked.payload) {
        checked.problem = "payload is not compact JSON";
      }
    }
  }
  return checked;
}

PortalUploads::PortalUploads(FakePortal& portal, std::string evidence_path)
    : state_(std::make_shared<State>()) {
  portal.on("POST", "/api/checkin", [state = state_](const PortalRequest&) {
    std::lock_guard lock(state->mutex);
    return PortalAnswer::raw(take(state->checkin, state->checkin_used));
  });
  portal.on("POST", std::move(evidence_path), [state = state_](const PortalRequest& request) {
    // Checked before locking because the check touches no shared state.
    CheckedEvidence checked = check_evidence_envelope(request.body);
    std::lock_guard lock(state->mutex);
    checked.answered = checked.problem.empty() ? take(state->evidence, state->evidence_used) : 400;
    state->seen.push_back(checked);
    // Wakes wait_for_evidence, whose predicate then sees the new count.
    state->arrived.notify_all();
    return PortalAnswer::raw(checked.answered);
  });
}

void PortalUploads::checkin_statuses(std::vector<int> statuses) {
  std::lock_guard lock(state_->mutex);
  state_->checkin = std::move(statuses);
  // Restarts at the first entry of the new list.
  state_->checkin_used = 0;
}

void PortalUploads::evidence_statuses(std::vector<int> statuses) {
  std::lock_guard lock(state_->mutex);
  state_->evidence = std::move(statuses);
  state_->evidence_used = 0;
}

std::vector<CheckedEvidence> PortalUploads::evidence() const {
  std::lock_guard lock(state_->mutex);
  return state_->seen;
}

bool PortalUploads::wait_for_evidence(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The predicate guards against spurious wakeups and counts uploads that arrived before the call;
  // the result is false only when the limit passed short of count.
  return state_->arrived.wait_for(lock, limit, [&] { return state_->seen.size() >= count; });
}

}  // namespace tandrel::test
