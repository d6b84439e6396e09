// The updater against a loopback HTTPS server with a CA of its own and
// release keys made by the minisign tool.

#include "updater/updater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "json/json.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "support/http_test_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "updater/semver.hpp"
#include "updater/update_manifest.hpp"

// Passed to posix_spawn so the child gets this process's whole environment, including the probe
// directory variable that ScopedEnv sets just before the spawn.
extern char** environ;

namespace tandrel::updater {
namespace {

using test::HttpTestServer;
using test::MinisignKey;
using test::TempDir;

// The list is in ascending order, so only neighbours are compared. Numeric parts compare as
// numbers ("0.10.0" above "0.2.0", "beta.11" above "beta.2"), and a prerelease ranks below its
// release ("0.1.0-rc.1" below "0.1.0"). The last entry uses the largest unsigned 64-bit major.
TEST(SemanticVersionTest, PrecedenceFollowsTheRules) {
  // Each version ranks strictly above the one before it.
  const std::vector<std::string> ordered = {"0.0.9",         "0.1.0-alpha",
                                            "0.1.0-alpha.1", "0.1.0-alpha.beta",
                                            "0.1.0-beta",    "0.1.0-beta.2",
                                            "0.1.0-beta.11", "0.1.0-rc.1",
                                            "0.1.0",         "0.1.1",
                                            "0.2.0",         "0.10.0",
                                            "1.0.0",         "18446744073709551615.0.0"};
  // Both directions are checked, so compare_versions must give opposite signs for a swapped pair,
  // not just a negative result one way.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    const auto a = parse_semantic_version(ordered[i]);
    const auto b = parse_semantic_version(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " / " << ordered[i + 1];
    EXPECT_LT(compare_versions(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  // Build metadata after '+' plays no part in precedence, so "0.2.0+build.7" compares equal to
  // "0.2.0".
  const auto built = parse_semantic_version("0.2.0+build.7");
  ASSERT_TRUE(built);
  EXPECT_EQ(compare_versions(*built, *parse_semantic_version("0.2.0")), 0);
  // Refused: too few or too many core parts, a leading 'v' or sign or space, leading zeros in a
  // numeric part or numeric prerelease id ("01"), empty identifiers ("1.2.3-", "a..b", "1.2.3+"),
  // an underscore, and a major one past the 64-bit maximum, which would overflow.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
        "1.2.3+", "1.2.3-a_b", " 1.2.3", "18446744073709551616.0.0", "-1.2.3"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

// An unknown field ("extra") is accepted, while a missing required field, a duplicate key, a wrong
// type or text after the object is refused.
TEST(UpdateManifestTest, ReadsStrictly) {
  auto full = read_update_manifest(
      R"({"version":"0.2.0","notes":"Fixes.\nMore.","date":"2026-12-01T10:00:00Z","extra":1,)"
      R"("artifacts":{"linux-x86_64":{"url":"https://h/a","minisig":"s","size":3}}})");
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->version, "0.2.0");
  EXPECT_EQ(full->notes, "Fixes.\nMore.");
  EXPECT_EQ(full->artifacts.at("linux-x86_64").url, "https://h/a");
  // A null notes value gives an empty optional, and an empty artifacts object is valid.
  auto bare = read_update_manifest(R"({"version":"0.2.0","notes":null,"artifacts":{}})");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_FALSE(bare->notes);

  // Each case must carry the common prefix and contain its fragment. Only the fragment is matched,
  // so the rest of the message may vary.
  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {R"({"artifacts":{}})", "missing field `version`"},
      {R"({"version":"0.2.0","version":"0.3.0","artifacts":{}})", "duplicate field `version`"},
      {R"({"version":2,"artifacts":{}})", "invalid type"},
      {R"({"version":"0.2.0","artifacts":{"p":{"url":"u"}}})", "missing field `minisig`"},
      {R"({"version":"0.2.0","artifacts":{"p":{"url":"u","minisig":"s"},"p":{"url":"v","minisig":"s"}}})",
       "duplicate platform `p`"},
      {R"(["0.2.0"])", "invalid type"},
      {R"({"version":"0.2.0","artifacts":{}} x)", "trailing characters"},
  };
  for (const auto& c : refused) {
    auto m = read_update_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_TRUE(m.error().message().starts_with("release manifest is not valid: ")) << c.text;
    EXPECT_NE(m.error().message().find(c.message), std::string::npos) << m.error().message();
  }
}

// One progress callback call: the event name and its JSON payload. The defaulted == lets EXPECT_EQ
// compare whole events.
struct Event {
  std::string name;
  std::string data;
  bool operator==(const Event&) const = default;
};

// The temp directory, TLS material and the two minisign keys are made once per suite and shared.
// The server, the client and the target file are rebuilt for every test in SetUp.
class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_dir_ = new TempDir();
    tls_ = new test::TestTls(test::make_test_tls(*suite_dir_ / "tls"));
    key_ = new MinisignKey(test::make_minisign_key(*suite_dir_ / "key"));
    other_key_ = new MinisignKey(test::make_minisign_key(*suite_dir_ / "other"));
  }
  // Deleted in reverse order of creation, suite_dir_ last, because the key and TLS files live
  // inside it.
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete tls_;
    delete suite_dir_;
  }

  // A fresh server means handlers from an earlier test never answer here. The client is given the
  // test CA file. The target is rewritten with kOld so each test starts from the old binary.
  void SetUp() override {
    server_ = std::make_unique<HttpTestServer>(*tls_);
    http_ = std::make_unique<platform::CurlHttpClient>(tls_->ca_file);
    test::write_file(target_, kOld);
  }

  // The platform must match the manifest's artifact key and the "tandrel 0.2.0 linux-x86_64"
  // comment the tests sign with.
  UpdaterSettings settings() const {
    UpdaterSettings s;
    s.endpoint = server_->url("/latest.json");
    s.public_key = key_->setting;
    // Fixed here, whatever the build's own version is.
    s.current_version = "0.1.0";
    s.platform = "linux-x86_64";
    s.install_target = target_;
    return s;
  }

  // Signs the bytes as the publisher does and returns the .minisig text.
  std::string sign(const std::string& bytes, const std::string& comment,
                   const MinisignKey* key = nullptr) {
    // The incremented counter gives each signed artifact its own file in the per-test directory.
    const auto file = dir_ / ("artifact-" + std::to_string(++signed_));
    test::write_file(file, bytes);
    return test::minisign_sign(key ? *key : *key_, file, comment);
  }

  void publish(const std::string& version, const std::string& url, const std::string& minisig,
               const std::string& platform = "linux-x86_64") {
    // json::quoted escapes each value, so a URL and the multi-line minisig text stay valid JSON
    // strings.
    std::string manifest = R"({"version":)" + json::quoted(version) +
                           R"(,"notes":"Faster switching.\nFewer clicks.","date":"2026-12-01",)"
                           R"("artifacts":{)" +
                           json::quoted(platform) + R"(:{"url":)" + json::quoted(url) +
                           R"(,"minisig":)" + json::quoted(minisig) + "}}}";
    // Tests call publish several times within one test and expect the latest manifest to be
    // served.
    server_->on("GET", "/latest.json", test::reply(200, manifest, "application/json"));
  }

  // Publishes 0.2.0 with a correct signature of kNew, served at /tandrel.
  void publish_good() {
    // The artifact route is registered before the manifest that names its URL.
    server_->on("GET", "/tandrel", test::reply(200, kNew));
    publish("0.2.0", server_->url("/tandrel"), sign(kNew, "tandrel 0.2.0 linux-x86_64"));
  }

  // Checks (expecting an offer) and installs it; the install's result.
  Status check_and_install(Updater& updater) {
    // A check error and a check with no offer both become a failing Status, so callers can simply
    // assert on the result.
    auto offer = updater.check();
    EXPECT_TRUE(offer) << offer.error().message();
    if (!offer || !*offer) return fail(TandrelError::other("nothing offered"));
    // Events go into events_ so the test can inspect the progress sequence after the install.
    return updater.download_and_install((*offer)->rid, [&](std::string_view name, std::string d) {
      events_.push_back({std::string(name), std::move(d)});
    });
  }

  // A refused install must name the failure, leave kOld in the target, and leave exactly one entry
  // in the target directory, which means no temporary download file remains.
  void expect_refused(Updater& updater, std::string_view message_part) {
    const Status installed = check_and_install(updater);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().message().find(message_part), std::string::npos)
        << installed.error().message();
    EXPECT_EQ(test::read_file(target_), kOld) << "target changed";
    // Nothing left beside it either.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(target_dir_)) ++files;
    EXPECT_EQ(files, 1u);
  }

  // The two files differ in content and size (5000 versus 200000 filler bytes), so any mix or
  // truncation shows in the comparison.
  static inline const std::string kOld = "#!old binary\n" + std::string(5000, 'o');
  static inline const std::string kNew = "#!new binary\n" + std::string(200000, '\x7f');

  static inline TempDir* suite_dir_ = nullptr;
  static inline test::TestTls* tls_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_key_ = nullptr;

  // Members are initialised in declaration order, so dir_ exists before target_dir_ is built from
  // it, and target_dir_ before target_.
  TempDir dir_;
  std::filesystem::path target_dir_ = dir_ / "bin";
  std::filesystem::path target_ = target_dir_ / "tandrel";
  std::unique_ptr<HttpTestServer> server_;
  std::unique_ptr<platform::CurlHttpClient> http_;
  std::vector<Event> events_;
  // Counter for the artifact file names made by sign.
  int signed_ = 0;
};

// Equal to 0.1.0, older, a prerelease of it, or differing only in build metadata: none counts as
// newer, and offer_json of no offer is "null".
TEST_F(UpdaterTest, SameOrOlderVersionsAreNotOffered) {
  for (const char* version : {"0.1.0", "0.0.9", "0.1.0-rc.1", "0.1.0+build.9"}) {
    publish(version, server_->url("/tandrel"), "unused");
    Updater updater(settings(), *http_);
    auto offer = updater.check();
    ASSERT_TRUE(offer) << offer.error().message();
    EXPECT_FALSE(*offer) << version;
    EXPECT_EQ(offer_json(*offer), "null");
  }
  // A newer release without a download for this platform is not offered.
  publish("0.2.0", server_->url("/tandrel"), "unused", "linux-aarch64-other");
  Updater updater(settings(), *http_);
  auto offer = updater.check();
  ASSERT_TRUE(offer);
  EXPECT_FALSE(*offer);
}

TEST_F(UpdaterTest, NewerSignedReleaseIsOfferedAndInstalledByteForByte) {
  publish_good();
  Updater updater(settings(), *http_);
  auto offer = updater.check();
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "0.2.0");
  EXPECT_EQ((*offer)->body, "Faster switching.\nFewer clicks.");
  // The page gets no address and no signature.
  const std::string shown = offer_json(*offer);
  EXPECT_EQ(shown, R"({"rid":")" + (*offer)->rid +
                       R"(","version":"0.2.0","body":"Faster switching.\nFewer clicks.",)"
                       R"("date":"2026-12-01"})");

  // Taken before the install so the test can require the replaced file to keep the target's
  // permissions.
  const auto mode_before = std::filesystem::status(target_).permissions();
  const Status installed =
      updater.download_and_install((*offer)->rid, [&](std::string_view name, std::string d) {
        events_.push_back({std::string(name), std::move(d)});
      });
  ASSERT_TRUE(installed) << installed.error().message();
  EXPECT_EQ(test::read_file(target_), kNew);
  EXPECT_EQ(std::filesystem::status(target_).permissions(), mode_before);

  // Expected order: one Started carrying kNew's length, one or more Progress events, then Finished
  // with "null".
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front(),
            (Event{"Started", R"({"contentLength":)" + std::to_string(kNew.size()) + "}"}));
  EXPECT_EQ(events_.back(), (Event{"Finished", "null"}));
  std::size_t sum = 0;
  // Each Progress payload holds one number after its colon. Their sum must equal the file size, so
  // no chunk is missed or counted twice.
  for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
    ASSERT_EQ(events_[i].name, "Progress");
    sum += std::stoul(events_[i].data.substr(events_[i].data.find(':') + 1));
  }
  EXPECT_EQ(sum, kNew.size());
}

// The download is written as it arrives to a temporary file beside the
// target, named as the program's other atomic writes name theirs; it never
// sits whole in memory.
TEST_F(UpdaterTest, DownloadStreamsToATemporaryFileBesideTheTarget) {
  publish_good();
  Updater updater(settings(), *http_);
  auto offer = updater.check();
  ASSERT_TRUE(offer && *offer);
  // Temporary name: a dot, the target's name, ".tmp-", this process's pid, '-', then digits only.
  // With pid 4242 that is ".tandrel.tmp-4242-" followed by digits.
  const std::string prefix = ".tandrel.tmp-" + std::to_string(::getpid()) + "-";
  const auto is_temp = [&](const std::string& name) {
    return name.starts_with(prefix) && name.size() > prefix.size() &&
           name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
  };
  std::size_t arrived = 0, checked = 0;
  const Status installed =
      updater.download_and_install((*offer)->rid, [&](std::string_view name, std::string d) {
        // At every Progress event exactly one temporary file exists and its size equals the bytes
        // reported so far, so each chunk is on disk before it is reported.
        if (name != "Progress") return;
        arrived += std::stoul(d.substr(d.find(':') + 1));
        std::vector<std::filesystem::path> temps;
        for (const auto& e : std::filesystem::directory_iterator(target_dir_)) {
          if (is_temp(e.path().filename().string())) temps.push_back(e.path());
        }
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(temps[0]), arrived);
        ++checked;
      });
  ASSERT_TRUE(installed) << installed.error().message();
  // Proves the checks inside the callback actually ran.
  EXPECT_GT(checked, 0u);
  EXPECT_EQ(test::read_file(target_), kNew);
}

// A signature of the whole file (the tool's legacy form) is checked over the
// file as written.
TEST_F(UpdaterTest, WholeFileSignaturesInstallToo) {
  server_->on("GET", "/tandrel", test::reply(200, kNew));
  const auto file = dir_ / "legacy-artifact";
  test::write_file(file, kNew);
  publish("0.2.0", server_->url("/tandrel"),
          test::minisign_sign(*key_, file, "tandrel 0.2.0 linux-x86_64", /*legacy=*/true));
  Updater updater(settings(), *http_);
  ASSERT_TRUE(check_and_install(updater));
  EXPECT_EQ(test::read_file(target_), kNew);

  // Same manifest and whole-file signature, but one bit of byte 9 differs. The target is reset to
  // kOld because the first install replaced it.
  std::string flipped = kNew;
  flipped[9] ^= 0x01;
  server_->on("GET", "/tandrel", test::reply(200, flipped));
  test::write_file(target_, kOld);
  Updater again(settings(), *http_);
  expect_refused(again, "update signature is not valid: the signature does not match the file");
}

TEST_F(UpdaterTest, ChunkedDownloadStartsWithoutALength) {
  // A chunked reply has no Content-Length, so Started reports contentLength as null.
  test::HttpReply chunked = test::reply(200, kNew);
  chunked.chunked = true;
  server_->on("GET", "/tandrel", chunked);
  publish("0.2.0", server_->url("/tandrel"), sign(kNew, "tandrel 0.2.0 linux-x86_64"));
  Updater updater(settings(), *http_);
  ASSERT_TRUE(check_and_install(updater));
  EXPECT_EQ(test::read_file(target_), kNew);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.front(), (Event{"Started", R"({"contentLength":null})"}));
}

TEST_F(UpdaterTest, BadSignaturesAreRefusedAndNothingIsWritten) {
  // The served bytes differ from the signed ones in one bit of byte 100.
  std::string flipped = kNew;
  flipped[100] ^= 0x20;
  server_->on("GET", "/tandrel", test::reply(200, flipped));
  publish("0.2.0", server_->url("/tandrel"), sign(kNew, "tandrel 0.2.0 linux-x86_64"));
  {
    Updater updater(settings(), *http_);
    expect_refused(updater, "update signature is not valid: the signature does not match the file");
  }

  server_->on("GET", "/tandrel", test::reply(200, kNew));
  // Correct bytes, but signed by the other suite key.
  publish("0.2.0", server_->url("/tandrel"), sign(kNew, "tandrel 0.2.0 linux-x86_64", other_key_));
  {
    Updater updater(settings(), *http_);
    expect_refused(updater, "update signature is not valid: signed by key ");
    // The single request is the download from the first block on this same server. The foreign key
    // is refused before any new download starts.
    EXPECT_TRUE(server_->requests("/tandrel").size() == 1u) << "foreign key: no download";
  }

  // A correctly signed file of another version or platform is not replayed.
  for (const char* comment :
       {"tandrel 0.1.5 linux-x86_64", "tandrel 0.2.0 linux-aarch64", "tandrel 0.2.0", "0.2.0"}) {
    // The signature is valid for the bytes, but its trusted comment must be exactly "tandrel
    // <version> <platform>". Another version, another platform, a missing platform or a bare
    // version are all refused.
    publish("0.2.0", server_->url("/tandrel"), sign(kNew, comment));
    Updater updater(settings(), *http_);
    expect_refused(updater, std::string("it is for \"") + comment +
                                "\", expected \"tandrel 0.2.0 linux-x86_64\"");
  }
}

TEST_F(UpdaterTest, TransportLimitsAreEnforced) {
  const std::string minisig = sign(kNew, "tandrel 0.2.0 linux-x86_64");
  // Plain http, directly or through a redirect.
  publish("0.2.0", "http://127.0.0.1:1/tandrel", minisig);
  {
    Updater updater(settings(), *http_);
    // The scheme check refuses the plain http address before any download.
    expect_refused(updater, "update failed: the download address is not https");
  }
  server_->on("GET", "/moved", test::redirect(302, "http://127.0.0.1:1/tandrel"));
  publish("0.2.0", server_->url("/moved"), minisig);
  {
    Updater updater(settings(), *http_);
    // A redirect to http is refused too, with a message other than the direct case's.
    expect_refused(updater, "unsupported scheme: http");
  }
  // Over the size cap.
  server_->on("GET", "/tandrel", test::reply(200, kNew));
  publish("0.2.0", server_->url("/tandrel"), minisig);
  {
    UpdaterSettings s = settings();
    // A cap one byte below kNew's size must refuse the download.
    s.download_max_bytes = kNew.size() - 1;
    Updater updater(s, *http_);
    expect_refused(updater, "exceeds");
  }
  // A server that does not answer in time.
  server_->on("GET", "/tandrel", test::delayed(test::reply(200, kNew), std::chrono::seconds(30)));
  {
    UpdaterSettings s = settings();
    s.download_timeout = std::chrono::milliseconds(500);
    Updater updater(s, *http_);
    expect_refused(updater, "update failed: download: ");
  }
  // An answer other than 2xx.
  server_->on("GET", "/tandrel", test::reply(404, "gone"));
  {
    Updater updater(settings(), *http_);
    // A non-2xx status refuses the install, and the status code appears in the message.
    expect_refused(updater, "update failed: download: the server answered 404");
  }
}

TEST_F(UpdaterTest, CheckFailuresAreClear) {
  // Not trusted without the test CA: TLS verification is always on.
  publish_good();
  {
    // Built without the test CA file, this client rejects the test server's certificate, so the
    // check fails under the check prefix.
    platform::CurlHttpClient system_trust;
    Updater updater(settings(), system_trust);
    auto offer = updater.check();
    ASSERT_FALSE(offer);
    EXPECT_TRUE(offer.error().message().starts_with("update check failed: "))
        << offer.error().message();
  }
  {
    UpdaterSettings s = settings();
    s.endpoint = "http://127.0.0.1:1/latest.json";
    Updater updater(s, *http_);
    auto offer = updater.check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().message(), "update check failed: the manifest address is not https");
  }
  // 2 << 20 is 2097152 bytes of spaces, larger than the manifest limit the updater enforces.
  server_->on("GET", "/latest.json", test::reply(200, std::string(2 << 20, ' ')));
  {
    Updater updater(settings(), *http_);
    auto offer = updater.check();
    ASSERT_FALSE(offer);
    EXPECT_NE(offer.error().message().find("exceeds"), std::string::npos);
  }
  // Well-formed JSON, but the version is refused by the semantic-version parser.
  server_->on("GET", "/latest.json", test::reply(200, R"({"version":"two","artifacts":{}})"));
  {
    Updater updater(settings(), *http_);
    auto offer = updater.check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().message(),
              "release manifest is not valid: version `two` is not a semantic version");
  }
}

// An empty or unparsable key disables the updater: enabled() is false, check and install both
// fail, and the server sees no request at all.
TEST_F(UpdaterTest, WithoutAKeyNothingIsFetchedOrInstalled) {
  publish_good();
  for (const char* key : {"", "not a key"}) {
    UpdaterSettings s = settings();
    s.public_key = key;
    Updater updater(s, *http_);
    EXPECT_FALSE(updater.enabled());
    auto offer = updater.check();
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error().message(), "updates are not available: this build has no update key");
    EXPECT_FALSE(updater.download_and_install("x", {}));
  }
  EXPECT_TRUE(server_->requests().empty());
}

// An install needs an rid from this Updater's own check. A URL passed as rid is unknown, nothing
// is fetched and the target keeps kOld.
TEST_F(UpdaterTest, OnlyAnOfferedReleaseCanBeInstalled) {
  publish_good();
  Updater updater(settings(), *http_);
  const Status unknown = updater.download_and_install("https://evil.example/x", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "no such update: check for updates first");
  EXPECT_TRUE(server_->requests("/tandrel").empty());
  EXPECT_EQ(test::read_file(target_), kOld);
}

// A process killed at any moment of an install leaves the old file or the
// new one under the target's name, never a part of either. The probe below
// runs in a child copy of this program, installing two releases in turn
// until it is killed.
constexpr const char* kInstallProbeDir = "TANDREL_INSTALL_PROBE_DIR";

// Runs only in the child the kill test spawns. It rebuilds TLS, key and target from files in the
// probe directory, then installs a and b alternately forever.
TEST(InstallProbe, InstallsUntilKilled) {
  const char* dir_text = std::getenv(kInstallProbeDir);
  if (!dir_text) GTEST_SKIP() << "runs only inside UpdaterKillTest";
  const std::filesystem::path dir = dir_text;
  const test::TestTls tls{dir / "tls/ca.pem", dir / "tls/server.pem", dir / "tls/server.key"};
  HttpTestServer server(tls);
  platform::CurlHttpClient http(tls.ca_file);
  UpdaterSettings s;
  s.endpoint = server.url("/latest.json");
  s.public_key = test::read_file(dir / "key.setting");
  s.current_version = "0.1.0";
  s.install_target = dir / "bin/tandrel";
  // Each round makes a fresh Updater, checks, and installs the rid that check offered.
  for (int round = 0;; ++round) {
    const std::string name = round % 2 ? "b" : "a";
    server.on("GET", "/tandrel", test::reply(200, test::read_file(dir / name)));
    const std::string manifest = R"({"version":"0.2.0","artifacts":{"linux-x86_64":{"url":)" +
                                 json::quoted(server.url("/tandrel")) + R"(,"minisig":)" +
                                 json::quoted(test::read_file(dir / (name + ".minisig"))) + "}}}";
    server.on("GET", "/latest.json", test::reply(200, manifest));
    Updater updater(s, http);
    auto offer = updater.check();
    ASSERT_TRUE(offer && *offer);
    ASSERT_TRUE(updater.download_and_install((*offer)->rid, {}));
    // Written only after an install returns, so the file's presence means at least one full
    // install has finished.
    test::write_file(dir / "rounds", std::to_string(round + 1));
  }
}

TEST_F(UpdaterTest, KillDuringInstallLeavesOldOrNewFile) {
  const auto probe = dir_ / "probe";
  std::filesystem::create_directories(probe / "tls");
  // The child has none of this process's suite objects, only the environment variable, so TLS
  // files, key setting, artifacts and signatures are copied as files into the probe directory.
  for (const auto& [from, to] : {std::pair{tls_->ca_file, probe / "tls/ca.pem"},
                                 std::pair{tls_->server_cert, probe / "tls/server.pem"},
                                 std::pair{tls_->server_key, probe / "tls/server.key"}}) {
    std::filesystem::copy_file(from, to);
  }
  test::write_file(probe / "key.setting", key_->setting);
  // Each artifact is 8 << 20 bytes (8388608), large enough that kills tend to land mid-download or
  // mid-write.
  const std::string a(8 << 20, 'A'), b(8 << 20, 'B');
  test::write_file(probe / "a", a);
  test::write_file(probe / "b", b);
  test::write_file(probe / "a.minisig", sign(a, "tandrel 0.2.0 linux-x86_64"));
  test::write_file(probe / "b.minisig", sign(b, "tandrel 0.2.0 linux-x86_64"));
  test::write_file(probe / "bin/tandrel", kOld);

  // Set for the rest of this test; the spawned child inherits it through environ.
  test::ScopedEnv env(kInstallProbeDir, probe.string());
  // /proc/self/cmdline separates arguments with NUL, so reading up to the first NUL gives this
  // binary's path. The child reruns it filtered to the probe.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string self;
  std::getline(cmdline, self, '\0');
  std::vector<char*> argv{self.data(), const_cast<char*>("--gtest_filter=InstallProbe.*"), nullptr};
  // The first kill lands early; the others at different points after the
  // child has finished at least one install, so most hit a download or a write.
  const int delays_ms[] = {150, 0, 30, 90, 200, 450};
  pid_t killed = 0;
  for (std::size_t i = 0; i < std::size(delays_ms); ++i) {
    std::filesystem::remove(probe / "rounds");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to /dev/null, keeping its test output out of this run's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_GT(pid, 1);
    // For every kill but the first, wait up to 60 seconds for the rounds file so the kill lands
    // after a completed install. The first kill waits only 150 ms and may land before any install.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (i > 0 && !std::filesystem::exists(probe / "rounds") &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delays_ms[i]));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Holds the last child's pid, used to name the planted temporary file.
    killed = pid;
    const std::string now = test::read_file(probe / "bin/tandrel");
    // The target must be exactly one whole version: kOld, a or b.
    ASSERT_TRUE(now == kOld || now == a || now == b)
        << "partial file of " << now.size() << " bytes after kill " << i;
    // After a finished install, the old file can never come back.
    if (i > 0) {
      EXPECT_NE(now, kOld);
    }
  }

  // What the killed installs left beside the program (a kill during a
  // download leaves its temporary file; one is planted in case none did) is
  // gone after the next install.
  test::write_file(probe / "bin" / (".tandrel.tmp-" + std::to_string(killed) + "-3"), "partial");
  // A normal install into the probe's bin must remove temporary files left by other, dead
  // processes, leaving only the target.
  UpdaterSettings s = settings();
  s.install_target = probe / "bin/tandrel";
  publish_good();
  Updater updater(s, *http_);
  ASSERT_TRUE(check_and_install(updater));
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(probe / "bin")) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"tandrel"});
}

}  // namespace
}  // namespace tandrel::updater
