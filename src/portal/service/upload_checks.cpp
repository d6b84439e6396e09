#include "portal/service/upload_checks.hpp"

#include <algorithm>
#include <array>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "json/source.hpp"

namespace tandrel::portal {
namespace {

// Identifiers and versions are short; a longer one is not from our agent.
constexpr std::size_t kMaxFieldSize = 256;

unexpected<TandrelError> refused(std::string why) {
  return fail(TandrelError::other(std::move(why)));
}

// The string members named in `keys` of one JSON object, read straight
// from the text: no document is built, so a body costs about its own size
// whatever its shape (a megabyte of `[{},{},…]` holds nothing). Other
// members are checked and skipped, nesting is bounded by the reader, and a
// repeated key counts as given last, as a generic document would keep it.
template <std::size_t N>
struct StringMembers {
  std::array<std::string_view, N> keys;
  std::array<std::string, N> values{};
  std::array<bool, N> given{};  // last given as a string
};

template <std::size_t N>
Status read_members(std::string_view text, const char* what, StringMembers<N>& m) {
  json::TextSource s(text);
  const auto not_json = [&] {
    return refused(std::string(what) + " is not JSON: " + s.take_error().message);
  };
  json::Kind kind{};
  if (!s.peek_kind(kind)) return not_json();
  if (kind != json::Kind::Object) {
    // A text that is not JSON at all says so first.
    if (!s.check_value() || !s.finish()) return not_json();
    return refused(std::string(what) + " is not a JSON object");
  }
  if (!s.begin_object()) return not_json();
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!s.next_key(has, key)) return not_json();
    if (!has) break;
    const auto at = std::find(m.keys.begin(), m.keys.end(), key);
    if (!s.member_value()) return not_json();
    if (at == m.keys.end()) {
      if (!s.check_value()) return not_json();
      continue;
    }
    const auto i = static_cast<std::size_t>(at - m.keys.begin());
    if (!s.peek_kind(kind)) return not_json();
    m.given[i] = kind == json::Kind::String;
    if (m.given[i] ? !s.read_string(m.values[i]) : !s.check_value()) return not_json();
  }
  if (!s.end_object() || !s.finish()) return not_json();
  return {};
}

template <std::size_t N>
Result<std::string> string_member(StringMembers<N>& m, std::size_t i, const char* what) {
  if (!m.given[i])
    return refused(std::string(what) + " has no string `" + std::string(m.keys[i]) + "`");
  return std::move(m.values[i]);
}

template <std::size_t N>
Result<std::string> short_member(StringMembers<N>& m, std::size_t i, const char* what) {
  auto text = string_member(m, i, what);
  if (text && (text->empty() || text->size() > kMaxFieldSize)) {
    return refused(std::string(what) + " `" + std::string(m.keys[i]) +
                   "` is empty or longer than " + std::to_string(kMaxFieldSize) + " bytes");
  }
  return text;
}

}  // namespace

Result<Checkin> read_checkin(std::string_view body) {
  StringMembers<4> m{{"enrolment_id", "org_id", "agent_version", "platform"}};
  if (auto read = read_members(body, "check-in", m); !read) return fail(read.error());
  Checkin c;
  std::string* out[] = {&c.enrolment_id, &c.org_id, &c.agent_version, &c.platform};
  for (std::size_t i = 0; i < m.keys.size(); ++i) {
    auto text = short_member(m, i, "check-in");
    if (!text) return fail(text.error());
    *out[i] = std::move(*text);
  }
  return c;
}

Result<VerifiedEvidence> verify_evidence(std::string_view body) {
  StringMembers<4> m{{"algorithm", "pubkey", "payload", "signature"}};
  if (auto read = read_members(body, "evidence envelope", m); !read) return fail(read.error());
  auto algorithm = string_member(m, 0, "evidence envelope");
  if (!algorithm) return fail(algorithm.error());
  if (*algorithm != "ed25519") return refused("evidence envelope algorithm is not ed25519");
  VerifiedEvidence e;
  std::string* out[] = {nullptr, &e.pubkey, &e.payload, &e.signature};
  for (std::size_t i = 1; i < m.keys.size(); ++i) {
    auto text = string_member(m, i, "evidence envelope");
    if (!text) return fail(text.error());
    *out[i] = std::move(*text);
  }

  crypto::Ed25519PublicKey key{};
  if (!crypto::base64_decode_exact(e.pubkey, key)) {
    return refused("evidence pubkey is not the Base64 of 32 bytes");
  }
  crypto::Ed25519Signature signature{};
  if (!crypto::base64_decode_exact(e.signature, signature)) {
    return refused("evidence signature is not the Base64 of 64 bytes");
  }
  if (!crypto::ed25519_verify(key, e.payload, signature)) {
    return refused("evidence signature does not verify");
  }

  // Signed, but by whom is all the signature says: still only a report is
  // kept.
  StringMembers<2> report{{"org_id", "enrolment_id"}};
  if (auto read = read_members(e.payload, "evidence payload", report); !read) {
    return fail(read.error());
  }
  auto org = short_member(report, 0, "evidence report");
  if (!org) return fail(org.error());
  auto enrolment = short_member(report, 1, "evidence report");
  if (!enrolment) return fail(enrolment.error());
  e.org_id = std::move(*org);
  e.enrolment_id = std::move(*enrolment);
  return e;
}

}  // namespace tandrel::portal
