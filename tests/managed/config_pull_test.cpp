/*
 * Tests refresh(), which fetches an organisation's signed configuration from a portal and checks
 * it against the organisation's public key. It caches the exact bytes received, along with a
 * record of the portal and organisation they came from, and merges profiles, organisation name and
 * assurance settings into the store. A local fake portal serves scripted answers and records each
 * request it gets: signed documents, forged signatures, error statuses, delays, oversized or
 * garbage bodies, or a closed connection. The returned ManagedStatus pairs the organisation name
 * with a flag that is true when the cached copy was used instead of a fresh fetch.
 */
#include "managed/config_pull.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/log.hpp"
#include "json/json.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "support/fake_portal.hpp"
#include "support/temp_dir.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::managed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::PortalAnswer;
using test::SignMode;

// Only the lowercase "work" key names a profile. "Work" is skipped and logged. block_domains is
// served unsorted so the tests can show when sorting happens.
constexpr const char* kDoc = R"({"version":2,"org_id":"o-1","org_name":"Acme",
  "profiles":{"work":{"theme":{"appearance":"dark"},"web_filter":{"block_domains":["c.com","a.com"]}},
              "Work":{"auto_launch":["Nope"]}},
  "assurance":{"enabled":true,"posture_signals":["firewall_enabled"]}})";
// Has no org_id and a distinct org name, so a status taken from this document is easy to recognise
// after a fallback.
constexpr const char* kOldDoc = R"({"version":1,"org_name":"Old Acme"})";

class ConfigPull : public ::testing::Test {
 protected:
  // An empty url stands for the fake portal's address. The default limits are a 5 s timeout and 8
  // << 20 = 8388608 bytes.
  Result<ManagedStatus> pull(std::string_view url = "", std::string_view org = "org1",
                             FetchLimits limits = {5000ms, std::size_t{8} << 20}) {
    RefreshOptions options{&test::kOrgPublicKey, limits};
    return refresh(f_.store(), http_, cache_, url.empty() ? portal_.url() : std::string(url), org,
                   options);
  }
  std::string cache_text() { return test::read_file(cache_); }
  // Dereferences the store's Result without checking it, and yields the optional Work profile.
  std::optional<Profile> work() { return *f_.store().get_profile(Mode::Work); }

  test::StoreFixture f_;
  test::TempDir dir_;
  // The `data` folder does not exist yet, so refresh must create it.
  fs::path cache_ = dir_ / "data" / "managed-config.json";
  // A real HTTP client, so requests cross a socket to the fake portal.
  platform::CurlHttpClient http_;
  test::FakePortal portal_;
};

TEST_F(ConfigPull, FetchesOnceCachesTheBytesAndMerges) {
  const std::string served =
      PortalAnswer::envelope(kDoc, SignMode::Good, std::nullopt, true) + "\n";
  portal_.serve_config(PortalAnswer::raw(200, served));
  log::CaptureSink logs;
  ::umask(022);

  // Trailing slashes on the address are collapsed; the request target must still be exactly
  // /api/config/org1.
  auto status = pull(portal_.url() + "//");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, (ManagedStatus{"Acme", false}));

  const auto requests = portal_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/config/org1");
  EXPECT_EQ(requests[0].body, "");
  // The cache holds the served bytes unchanged, including the trailing newline.
  EXPECT_EQ(cache_text(), served);
  // The organisation's configuration and its source are the owner's alone,
  // in a folder of their own, whatever the umask.
  for (const fs::path& written : {cache_.parent_path(), cache_, cache_source_path(cache_)}) {
    struct stat st {};
    ASSERT_EQ(::stat(written.c_str(), &st), 0) << written;
    // With umask 022 a default file would be 0644 and a folder 0755, so 0600 and 0700 show the
    // permissions are set explicitly. The 07777 mask also catches setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << written;
  }

  ASSERT_TRUE(work());
  EXPECT_EQ(work()->name, "Work");
  // The first merge keeps the served order of block_domains.
  EXPECT_EQ(json::write_profile_config(work()->config),
            R"({"theme":{"appearance":"dark"},"web_filter":{"block_domains":["c.com","a.com"]}})");
  // Only profiles present in the document are written; Personal stays absent.
  EXPECT_FALSE(*f_.store().get_profile(Mode::Personal));
  EXPECT_EQ(*f_.store().meta_get("managed_org_name"), "Acme");
  auto assurance = *f_.store().get_assurance();
  ASSERT_TRUE(assurance);
  EXPECT_EQ(assurance->posture_signals, std::vector<std::string>{"firewall_enabled"});
  const auto skipped = logs.with_message("ignoring unknown profile key in managed config");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].level, log::Level::Debug);
  // The log field carries the skipped key exactly as written in the document.
  EXPECT_EQ(log::field(skipped[0], "mode"), "Work");

  // A stored profile keeps its name; the second identical pull sorts the list.
  ASSERT_TRUE(f_.store().upsert_profile({Mode::Work, "Office", work()->config}));
  ASSERT_TRUE(pull());
  EXPECT_EQ(work()->name, "Office");
  // The stored name "Office" survives the merge, and block_domains now comes back sorted.
  EXPECT_EQ(work()->config.web_filter->block_domains, (std::vector<std::string>{"a.com", "c.com"}));
}

// A missing org name is stored as an empty string rather than removed. A missing assurance
// section, or one with `enabled` false, leaves no stored assurance. Both documents must give the
// same result.
TEST_F(ConfigPull, DocumentWithoutNameOrAssuranceClearsThem) {
  AssuranceConfig on;
  on.enabled = true;
  ASSERT_TRUE(f_.store().set_assurance(on));
  ASSERT_TRUE(f_.store().meta_set("managed_org_name", "Acme"));
  for (const char* doc : {R"({"version":1})", R"({"version":1,"assurance":{"enabled":false}})"}) {
    portal_.serve_config(PortalAnswer::signed_config(doc));
    auto status = pull();
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(*status, (ManagedStatus{std::nullopt, false}));
    EXPECT_EQ(*f_.store().meta_get("managed_org_name"), "");
    EXPECT_FALSE(*f_.store().get_assurance());
  }
}

// On a 503 the cached document is used and the status flag is true. The cache is neither rewritten
// nor touched, as its unchanged write time shows. Exactly one warning is logged, and its error
// field names both the status code and the standard reason phrase.
TEST_F(ConfigPull, PortalDownFallsBackToTheCacheOfTheSameSource) {
  portal_.serve_config(PortalAnswer::signed_config(kOldDoc));
  ASSERT_TRUE(pull());
  const std::string cached = cache_text();
  const auto written = fs::last_write_time(cache_);

  portal_.serve_config(PortalAnswer::raw(503, "down"));
  log::CaptureSink logs;
  auto status = pull();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, (ManagedStatus{"Old Acme", true}));
  EXPECT_EQ(cache_text(), cached);
  EXPECT_EQ(fs::last_write_time(cache_), written);
  const auto warned = logs.with_message("config fetch failed; falling back to cache");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(log::field(warned[0], "error"),
            "invalid configuration: portal returned 503 Service Unavailable");
}

// A cache is used only when both the portal address and the organisation match its source record.
// A different org, or the same host with an extra "/x" path, makes it ignored. The fetch error is
// then returned and the store is left alone.
TEST_F(ConfigPull, CacheOfAnotherSourceIsNeverUsed) {
  portal_.serve_config(PortalAnswer::signed_config(kOldDoc));
  ASSERT_TRUE(pull(portal_.url(), "org-a"));
  ASSERT_TRUE(f_.store().meta_set("managed_org_name", "kept"));

  portal_.serve_config(PortalAnswer::raw(500, "down"));
  for (auto [url, org] : {std::pair{portal_.url(), std::string("org-b")},
                          std::pair{portal_.url() + "/x", std::string("org-a")}}) {
    log::CaptureSink logs;
    auto status = pull(url, org);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().message().starts_with("invalid configuration: portal returned "));
    EXPECT_EQ(logs.with_message("config fetch failed; falling back to cache").size(), 1u);
    EXPECT_EQ(logs.with_message(
                      "cached config was fetched for another portal or organisation; ignoring it")
                  .size(),
              1u);
  }
  EXPECT_EQ(*f_.store().meta_get("managed_org_name"), "kept");
  // The copy still serves its own source.
  EXPECT_EQ(pull(portal_.url(), "org-a"), (ManagedStatus{"Old Acme", true}));
}

// With no cache, the fetch error itself is returned after the warning.
TEST_F(ConfigPull, NoCacheReturnsTheFetchErrorAndUnreadableCacheIsIo) {
  portal_.serve_config(PortalAnswer::raw(404, "none"));
  log::CaptureSink logs;
  auto none = pull();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid configuration: portal returned 404 Not Found");
  EXPECT_EQ(logs.with_message("config fetch failed; falling back to cache").size(), 1u);

  // A folder in place of the cache: unreadable after a failed fetch, and
  // unwritable after a good one (then nothing is merged).
  fs::create_directories(cache_);
  // A source record matching pull()'s defaults, so refresh goes on to read the cache path and
  // meets the folder there.
  test::write_file(cache_source_path(cache_),
                   R"({"portal_url":")" + portal_.url() + R"(","org_id":"org1"})");
  auto unreadable = pull();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);

  portal_.serve_config(PortalAnswer::signed_config(kDoc));
  // A good fetch still fails with Io, and neither the profile nor the org name is written, so the
  // cache is written before anything is merged.
  auto unwritable = pull();
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), ErrorKind::Io);
  EXPECT_FALSE(work());
  EXPECT_FALSE(*f_.store().meta_get("managed_org_name"));
}

// Each forged signature is refused as InvalidConfig without falling back to the cache, and, unlike
// fetch failures, without logging anything. The cache bytes, the empty Work profile and the org
// name all stay as the earlier good pull left them.
TEST_F(ConfigPull, DocumentThatFailsVerificationNeverFallsBackNorTouchesAnything) {
  portal_.serve_config(PortalAnswer::signed_config(kOldDoc));
  ASSERT_TRUE(pull());
  const std::string cached = cache_text();
  ASSERT_TRUE(f_.store().upsert_profile({Mode::Work, "Work", {}}));

  const SignMode forgeries[] = {SignMode::WrongKey, SignMode::SmallOrderR, SignMode::SPlusL,
                                SignMode::Tampered, SignMode::NoPadding,   SignMode::Long};
  for (SignMode mode : forgeries) {
    portal_.serve_config(PortalAnswer::signed_config(kDoc, mode));
    log::CaptureSink logs;
    auto status = pull();
    ASSERT_FALSE(status) << static_cast<int>(mode);
    EXPECT_EQ(status.error().kind(), ErrorKind::InvalidConfig);
    EXPECT_TRUE(logs.records().empty()) << static_cast<int>(mode);
    EXPECT_EQ(cache_text(), cached);
    EXPECT_EQ(work()->config, ProfileConfig{});
    EXPECT_EQ(*f_.store().meta_get("managed_org_name"), "Old Acme");
  }
  portal_.serve_config(PortalAnswer::signed_config(kDoc, SignMode::SmallOrderR));
  // Every forgery gets the same general message, which says nothing about the kind of forgery.
  EXPECT_EQ(pull().error().message(),
            "invalid configuration: config signature verification failed");
}

// Status errors use the standard reason phrase, not the server's, so "Kaput" is ignored. An
// unknown code such as 599 prints "<unknown status code>". A 302 is refused, not followed. Slow
// headers, a non-HTTP reply and a closed connection fail as "config fetch failed". A slow body, or
// one larger than the 100000-byte limit, fails as "reading config response". The 200000-byte body
// is twice that limit.
TEST_F(ConfigPull, FetchFailuresNameTheirStep) {
  struct Case {
    PortalAnswer answer;
    std::string error_start;
  };
  PortalAnswer kaput = PortalAnswer::raw(500, "oops");
  kaput.reason = "Kaput";
  PortalAnswer slow_headers = PortalAnswer::signed_config(kDoc);
  slow_headers.header_delay = 8s;
  PortalAnswer slow_body = PortalAnswer::signed_config(kDoc);
  slow_body.body_drip = 8s;
  PortalAnswer huge = PortalAnswer::raw(200);
  huge.huge_body = 200000;
  PortalAnswer garbage = PortalAnswer::raw(200);
  garbage.garbage = "SSH-2.0-x\r\n";
  PortalAnswer closed = PortalAnswer::raw(200);
  closed.close_without_reply = true;
  PortalAnswer teapot = PortalAnswer::raw(599);
  const Case cases[] = {
      {kaput, "invalid configuration: portal returned 500 Internal Server Error"},
      {teapot, "invalid configuration: portal returned 599 <unknown status code>"},
      {PortalAnswer::raw(302), "invalid configuration: portal returned 302 Found"},
      {slow_headers, "invalid configuration: config fetch failed: "},
      {slow_body, "invalid configuration: reading config response: "},
      {huge, "invalid configuration: reading config response: response body exceeds 100000 bytes"},
      {garbage, "invalid configuration: config fetch failed: "},
      {closed, "invalid configuration: config fetch failed: "},
  };
  for (const auto& c : cases) {
    portal_.serve_config(c.answer);
    // Long enough for a prompt answer on a busy machine, well short of the
    // slow answers' delays.
    auto status = pull("", "org1", {2000ms, 100000});
    ASSERT_FALSE(status) << c.error_start;
    EXPECT_TRUE(status.error().message().starts_with(c.error_start)) << status.error().message();
  }
}

// A 404 whose 100-byte body trickles in over 20 s must fail within 5 s under a 10 s timeout. So
// the status is acted on before any of the body is read.
TEST_F(ConfigPull, FailedStatusIsJudgedWithoutWaitingForTheBody) {
  PortalAnswer slow_404 = PortalAnswer::raw(404, std::string(100, 'x'));
  slow_404.body_drip = 20s;
  portal_.serve_config(slow_404);
  const auto start = std::chrono::steady_clock::now();
  auto status = pull("", "org1", {10000ms, 100000});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "invalid configuration: portal returned 404 Not Found");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

// Refused before any request: an address without a scheme, file:, ftp:, and an empty string. The
// empty string is passed to refresh directly, because pull() would substitute the portal's
// address. The first address points at the live fake portal, so an empty request log shows nothing
// was sent.
TEST_F(ConfigPull, UnusableAddressesSendNothing) {
  for (std::string url : {"127.0.0.1:" + std::to_string(portal_.port()), std::string("file:///etc"),
                          std::string("ftp://127.0.0.1/"), std::string("")}) {
    RefreshOptions options{&test::kOrgPublicKey, {500ms, 1000}};
    auto status = refresh(f_.store(), http_, cache_, url, "org1", options);
    ASSERT_FALSE(status) << url;
    EXPECT_TRUE(
        status.error().message().starts_with("invalid configuration: config fetch failed: "))
        << status.error().message();
  }
  EXPECT_TRUE(portal_.requests().empty());
}

// Queued answers are served one per request, in order. The 503 fails because nothing is cached
// yet. The signed document is a fresh fetch. The 502 then falls back to the copy the second pull
// just wrote.
TEST_F(ConfigPull, SequenceOfAnswers) {
  portal_.queue_config(
      {PortalAnswer::raw(503), PortalAnswer::signed_config(kOldDoc), PortalAnswer::raw(502)});
  EXPECT_FALSE(pull());
  EXPECT_EQ(pull(), (ManagedStatus{"Old Acme", false}));
  EXPECT_EQ(pull(), (ManagedStatus{"Old Acme", true}));
  EXPECT_EQ(portal_.requests("/api/config/").size(), 3u);
}

}  // namespace
}  // namespace tandrel::managed
