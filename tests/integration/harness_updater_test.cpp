// The updater's shell calls through the built harness, against a loopback
// HTTPS server with a CA of its own and keys made by the minisign tool.

#include <gtest/gtest.h>

#include "harness_runner.hpp"
#include "support/http_test_server.hpp"
#include "support/minisign_tool.hpp"
#include "support/program_version.hpp"

namespace tandrel::test {
namespace {

// Keys and TLS material are built once per suite behind static pointers, and each test gets its
// own machine, loopback server and install target holding kOld.
class HarnessUpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new TempDir();
    tls_ = new TestTls(make_test_tls(*keys_ / "tls"));
    key_ = new MinisignKey(make_minisign_key(*keys_ / "key"));
  }
  // The key and TLS objects are deleted before keys_, because the temp dir that keys_ owns holds
  // their files.
  static void TearDownTestSuite() {
    delete key_;
    delete tls_;
    delete keys_;
  }

  void SetUp() override {
    server_ = std::make_unique<HttpTestServer>(*tls_);
    // Seeding the target with kOld lets each test tell whether an install replaced it.
    write_file(target_, kOld);
  }

  // The server serves artifact, but the signature covers signed_bytes, so passing different bytes
  // produces a tampered download.
  void publish(const std::string& version, const std::string& artifact,
               const std::string& signed_bytes) {
    write_file(machine_.path() / "artifact", signed_bytes);
    const std::string minisig =
        minisign_sign(*key_, machine_.path() / "artifact", "tandrel " + version + " linux-x86_64");
    server_->on("GET", "/tandrel", reply(200, artifact));
    std::string manifest = R"({"version":")" + version + R"(","notes":"Line one.\nLine two.",)" +
                           R"("artifacts":{"linux-x86_64":{"url":")" + server_->url("/tandrel") +
                           R"(","minisig":)";
    // The minisig text is escaped into a JSON string by hand: a newline becomes backslash-n, and a
    // quote or backslash gets a backslash before it.
    std::string escaped;
    for (char c : minisig) {
      if (c == '\n') {
        escaped += "\\n";
      } else if (c == '"' || c == '\\') {
        escaped += '\\';
        escaped += c;
      } else {
        escaped += c;
      }
    }
    manifest += "\"" + escaped + "\"}}}";
    server_->on("GET", "/latest.json", reply(200, manifest, "application/json"));
  }

  // The harness is pointed at the loopback manifest, the suite CA and the test's target, and the
  // call name and its arguments go after "shell".
  ProgramRun shell(const std::vector<std::string>& call, const std::string& key) {
    std::vector<std::string> args = {"--update-endpoint",
                                     server_->url("/latest.json"),
                                     "--update-pubkey",
                                     key,
                                     "--ca-file",
                                     tls_->ca_file.string(),
                                     "--install-target",
                                     target_.string(),
                                     "shell"};
    args.insert(args.end(), call.begin(), call.end());
    return machine_.harness(args);
  }
  // The suite key is the default; passing "" as the key gives the "no update key" error shown in
  // the first test.
  ProgramRun shell(const std::vector<std::string>& call) { return shell(call, key_->setting); }

  static inline const std::string kOld = "old program";
  // The artifact is 300000 bytes, so the Started event must report contentLength 300000.
  static inline const std::string kNew = std::string(300000, 'N');
  static inline TempDir* keys_ = nullptr;
  static inline TestTls* tls_ = nullptr;
  static inline MinisignKey* key_ = nullptr;

  HarnessMachine machine_;
  // This initializer reads machine_, which is declared before target_ and therefore built first.
  fs::path target_ = machine_.path() / "install/tandrel";
  std::unique_ptr<HttpTestServer> server_;
};

// A release with the running version yields null, and only a newer version yields an offer with an
// rid, the version and the notes.
TEST_F(HarnessUpdaterTest, CheckOffersOnlyANewerRelease) {
  publish(program_version(), kNew, kNew);
  auto same = shell({"updater.check"});
  EXPECT_EQ(same.out, "{\"ok\":true,\"value\":null}\n") << same.err;

  publish(newer_release_version(), kNew, kNew);
  auto newer = shell({"updater.check"});
  EXPECT_EQ(newer.exit_code, 0) << newer.err;
  EXPECT_TRUE(newer.out.starts_with(R"({"ok":true,"value":{"rid":")")) << newer.out;
  EXPECT_NE(newer.out.find(R"("version":")" + newer_release_version() +
                           R"(","body":"Line one.\nLine two."})"),
            std::string::npos)
      << newer.out;
  // The manifest holds an https URL, yet the offer printed to the shell must not contain one.
  EXPECT_EQ(newer.out.find("https://"), std::string::npos) << "no address reaches the page";

  auto off = shell({"updater.check"}, "");
  EXPECT_EQ(off.out,
            "{\"ok\":false,\"error\":\"updates are not available: this build has no update "
            "key\"}\n");
}

TEST_F(HarnessUpdaterTest, DownloadAndInstallPrintsProgressAndReplacesTheTarget) {
  publish(newer_release_version(), kNew, kNew);
  auto run = shell({"updater.download_and_install"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(run.out.starts_with("event Started {\"contentLength\":300000}\nevent Progress "))
      << run.out;
  EXPECT_TRUE(run.out.ends_with("event Finished null\n{\"ok\":true,\"value\":null}\n")) << run.out;
  EXPECT_EQ(read_file(target_), kNew);

  // After an install, process.restart is accepted while process.exit is refused.
  auto restart = shell({"process.restart"});
  EXPECT_EQ(restart.out, "{\"ok\":true,\"value\":null}\n");
  auto exit = shell({"process.exit"});
  EXPECT_EQ(exit.out, "{\"ok\":false,\"error\":\"shell call `process.exit` is not allowed\"}\n");
}

TEST_F(HarnessUpdaterTest, TamperedDownloadIsRefusedAndTheTargetKept) {
  std::string flipped = kNew;
  // One byte of the served bytes is changed, while the signature still covers the unchanged kNew.
  flipped[7] = 'X';
  publish(newer_release_version(), flipped, kNew);
  auto run = shell({"updater.download_and_install"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.ends_with(
      "{\"ok\":false,\"error\":\"update signature is not valid: the signature does not match "
      "the file\"}\n"))
      << run.out;
  EXPECT_EQ(read_file(target_), kOld);

  // A made-up offer id installs nothing.
  auto made_up = shell({"updater.download_and_install", R"({"rid":"0123"})"});
  // An rid that no check has issued is refused, and the target keeps kOld.
  EXPECT_EQ(made_up.out, "{\"ok\":false,\"error\":\"no such update: check for updates first\"}\n");
  EXPECT_EQ(read_file(target_), kOld);
}

}  // namespace
}  // namespace tandrel::test
