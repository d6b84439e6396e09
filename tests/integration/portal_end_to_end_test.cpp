// The organisation's portal program and the agent together, as an
// administrator runs them: the real tandrel-portal process (keys, signing,
// serving, reading what arrived) and the real harness (provisioning, pull
// cycles, offboarding), with no fake on either side.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <sstream>

#include "core/text.hpp"
#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "harness_runner.hpp"
#include "json/json.hpp"
#include "org_key_fixture.hpp"
#include "support/org_keys.hpp"

namespace tandrel::test {
namespace {

// The tandrel-portal binary is looked up in TANDREL_BUILD_DIR, or in the current directory when
// that variable is unset, so the test must either run from the build directory or have the
// variable set.
fs::path portal_program() {
  const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
  return fs::path(build_dir ? build_dir : ".") / "tandrel-portal";
}

std::vector<std::string> sanitizer_env() {
  // The child gets a fixed PATH plus whatever pass_through adds for each of the three sanitizer
  // option variables, and nothing else from this process, so the portal always runs with a small,
  // known environment.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    pass_through(env, name);
  }
  return env;
}

void write_text(const fs::path& file, const std::string& text) {
  // Missing parent directories are created first, so callers can write straight into paths such as
  // portal-data/config or the sysroot's Application Support folder.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// `tandrel-portal serve` running in the background until stopped.
class ServingPortal {
 public:
  ServingPortal(const fs::path& data, const fs::path& run_dir) : log_(run_dir / "portal.log") {
    const std::string program = portal_program().string();
    std::vector<std::string> args = {program,       "serve",    "--data",
                                     data.string(), "--listen", "127.0.0.1:0"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin is /dev/null. stdout is created and truncated first, then stderr opens the same file
    // in append mode, so both streams land in portal.log. The second open relies on the first
    // having created the file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_APPEND, 0600);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = sanitizer_env();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn does not search PATH, so program must be the full path from portal_program(). On
    // failure pid_ stays 0, the wait loop below is skipped and url_ stays empty, and the test's
    // ASSERT on url() then prints the log.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
      pid_ = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    const std::string serving = " at http://127.0.0.1:";
    for (int i = 0; pid_ != 0 && i < 600 && url_.empty(); ++i) {
      const std::string out = slurp(log_);
      const auto at = out.find(serving);
      const auto end = at == std::string::npos ? at : out.find('\n', at);
      if (end != std::string::npos) {
        url_ = out.substr(at + 4, end - at - 4);
        port_ = std::stoi(out.substr(at + serving.size(), end - at - serving.size()));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  }
  // Only a portal that has not been stopped is killed and reaped, so a test that fails early
  // leaves no process behind. stop() zeroes pid_, which makes this a no-op afterwards.
  ~ServingPortal() {
    if (pid_ != 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& url() const { return url_; }
  int port() const { return port_; }
  std::string log() const { return slurp(log_); }

  // Ctrl+C; the exit status.
  int stop() {
    // A portal ended by a signal rather than by exiting gives -1, which the test's expectation of
    // 0 catches.
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  fs::path log_;
  pid_t pid_ = 0;
  std::string url_;
  int port_ = 0;
};

// Each test gets a fresh HarnessMachine whose directory holds the portal's data, run output and
// config files. The base fixture skips the test unless the build trusts the test organisation key.
class PortalEndToEnd : public NeedsTestOrgKey {
 protected:
  fs::path dir() const { return machine_.path(); }
  fs::path data() const { return dir() / "portal-data"; }

  // Every portal subcommand runs as its own process with the same reduced environment, and its
  // output is kept under runs/.
  ProgramRun portal(const std::vector<std::string>& args) {
    return run_program(portal_program().string(), args, sanitizer_env(), dir() / "runs");
  }

  // Signs the document with a seed file into the served envelope of acme.
  void publish(const std::string& document, const fs::path& seed_file) {
    // The document goes through a file, and sign writes the envelope to
    // portal-data/config/acme.json, which is what the served portal answers for /api/config/acme.
    // A failed ASSERT here only returns from publish.
    write_text(dir() / "config.json", document);
    auto r = portal({"sign", "--key", seed_file.string(), "--out",
                     (data() / "config" / "acme.json").string(), (dir() / "config.json").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  // pull-tick is one pull cycle. The checks after each call read its results back from the harness
  // database through sql().
  ProgramRun tick() { return machine_.harness({"pull-tick"}); }
  std::string sql(const std::string& query) { return machine_.sql(query).out; }

  HarnessMachine machine_;
};

// Builds a version-1 document for org acme whose work profile auto-launches the given, already
// quoted app names, for example R"("Mail","Notes")". Assurance with one attestation is always
// enabled.
std::string document(const std::string& work_apps) {
  return R"({"version":1,"org_id":"acme","org_name":"Acme",)"
         R"("profiles":{"work":{"auto_launch":[)" +
         work_apps +
         R"(]}},)"
         R"("assurance":{"enabled":true,"attestations":[{"id":"aup","text":"I follow the rules"}]}})"
         "\n";
}

// "ORG ENROLMENT CHECK-INS" from the devices table's row of one enrolment.
std::string device_line(const std::string& table, const std::string& enrolment) {
  // Reads whitespace-separated columns org, id, last check-in and count, and drops the last
  // check-in so the result does not depend on time, for example "acme <id> 1". "(no row)" makes a
  // missing device show plainly in the failure message.
  std::istringstream lines(table);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string org, id, last, count;
    words >> org >> id >> last >> count;
    if (id == enrolment) return org + " " + id + " " + count;
  }
  return "(no row)";
}

TEST_F(PortalEndToEnd, AnOrganisationManagesADeviceFromEnrolmentToOffboarding) {
  // keygen: a seed file only its owner reads, the public key printed, and
  // never an overwrite.
  auto made = portal({"keygen", (dir() / "other-key").string()});
  // keygen prints the public key as 64 lowercase hex characters plus a newline, 65 bytes in all.
  // The first non-hex character sitting at index 64 proves that the first 64 characters are hex.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out.size(), 65u) << made.out;
  EXPECT_EQ(made.out.find_first_not_of("0123456789abcdef"), 64u) << made.out;
  const fs::path other_seed = dir() / "other-key" / "org-signing.seed";
  // The seed file must be mode 0600 and its directory mode 0700.
  EXPECT_EQ(fs::status(other_seed).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir() / "other-key").permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string seed_before = slurp(other_seed);
  // A second keygen into the same directory must fail with status 1 and leave the seed bytes
  // untouched.
  auto again = portal({"keygen", (dir() / "other-key").string()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("refusing to overwrite"), std::string::npos) << again.err;
  EXPECT_EQ(slurp(other_seed), seed_before);

  // The key this test build trusts, in the seed file format.
  const fs::path org_seed = dir() / "org-key" / "org-signing.seed";
  // This matches the seed file format keygen writes: the lowercase hex of the seed and a newline,
  // with the same 0600 mode.
  write_text(org_seed, text::hex_lower(kOrgSeed) + "\n");
  fs::permissions(org_seed, fs::perms::owner_read | fs::perms::owner_write);

  // sign refuses what every device would refuse, with the reader's words.
  write_text(dir() / "bad.json", R"({"version":-1})");
  // sign must refuse {"version":-1} with status 1 and write no output file, so an invalid document
  // never reaches the served directory.
  auto bad = portal({"sign", "--key", org_seed.string(), "--out", (dir() / "bad.env").string(),
                     (dir() / "bad.json").string()});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("invalid configuration document: "), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(dir() / "bad.env"));

  fs::create_directories(data() / "config");
  publish(document(R"("Mail")"), org_seed);
  // Serving starts only after the first envelope is in place, so the first pull finds it.
  ServingPortal served(data(), dir());
  ASSERT_FALSE(served.url().empty()) << served.log();

  // Enrolled by the provisioning file, then one cycle: merged, checked in,
  // evidence verified and stored.
  write_text(machine_.sysroot() / "Library/Application Support/Tandrel/provision.json",
             R"({"portal_url":")" + served.url() + R"(","org_id":"acme"})");
  // The provisioning file written just above points the agent at this portal's picked URL and at
  // org acme, which is what enrols it on this first tick.
  auto first = tick();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.out.find("event managed-config-refreshed \"Acme\""), std::string::npos)
      << first.out << first.err;
  EXPECT_EQ(sql("SELECT value FROM app_meta WHERE key = 'pull_status'"), "ok: Acme\n");
  EXPECT_NE(sql("SELECT config FROM profiles WHERE mode = 'work'").find(R"("Mail")"),
            std::string::npos);
  // sql() returns the column with a trailing newline. A 36-character result is therefore a
  // 35-character enrolment id plus "\n", and the substr strips the newline.
  const std::string enrolment = sql("SELECT value FROM app_meta WHERE key = 'enrolment_id'");
  ASSERT_EQ(enrolment.size(), 36u) << enrolment;
  const std::string device_id = enrolment.substr(0, 35);

  auto devices = portal({"devices", data().string()});
  ASSERT_EQ(devices.exit_code, 0) << devices.err;
  // The count column is 1 after one cycle.
  EXPECT_EQ(device_line(devices.out, device_id), "acme " + device_id + " 1") << devices.out;
  auto evidence = portal({"evidence", data().string()});
  EXPECT_NE(evidence.out.find("Evidence #1"), std::string::npos) << evidence.out;
  EXPECT_NE(evidence.out.find("(signature verified)"), std::string::npos);
  EXPECT_NE(evidence.out.find("organisation acme"), std::string::npos) << evidence.out;
  EXPECT_NE(evidence.out.find("posture      firewall_enabled: "), std::string::npos);

  // A changed document is re-applied to the active mode.
  ASSERT_EQ(machine_.harness({"switch", "work"}).exit_code, 0);
  // The switch just above made work the active mode, so re-applying the changed work profile
  // raises mode-changed.
  publish(document(R"("Mail","Notes")"), org_seed);
  auto second = tick();
  EXPECT_NE(second.out.find("event mode-changed "), std::string::npos) << second.out << second.err;
  EXPECT_NE(sql("SELECT config FROM profiles WHERE mode = 'work'").find(R"("Notes")"),
            std::string::npos);

  // A document signed with another key: refused, nothing merged, no
  // check-in or evidence follows.
  publish(document(R"("Evil")"), other_seed);
  // The device row's count is still 2 afterwards: the second cycle checked in, and the refused
  // document adds no check-in.
  auto third = tick();
  EXPECT_EQ(third.out.find("event managed-config-refreshed"), std::string::npos) << third.out;
  EXPECT_EQ(sql("SELECT value FROM app_meta WHERE key = 'pull_status'"),
            "error: invalid configuration: config signature verification failed\n");
  EXPECT_EQ(sql("SELECT config FROM profiles WHERE mode = 'work'").find("Evil"), std::string::npos);
  EXPECT_EQ(device_line(portal({"devices", data().string()}).out, device_id),
            "acme " + device_id + " 2");

  // Forged, tampered and malformed envelopes are refused and not stored.
  httplib::Client client("127.0.0.1", served.port());
  // The forged envelopes are signed with this other key.
  auto other = crypto::Ed25519KeyPair::from_seed(kOtherSeed);
  ASSERT_TRUE(other);
  const std::string report =
      R"({"enrolment_id":"td_forged","org_id":"acme","agent_version":"0.1.0","sent_at":"x",)"
      R"("posture":[],"attestations":[],"comms_receipts":[],"offboarding":null})";
  // The payload and the signed text are passed separately, so a valid signature over one text can
  // be attached to a different payload.
  auto envelope = [&](const std::string& payload, const std::string& signed_text) {
    std::string out = R"({"algorithm":"ed25519","pubkey":)" +
                      json::quoted(crypto::base64_encode(other->public_key())) + R"(,"payload":)" +
                      json::quoted(payload) + R"(,"signature":)" +
                      json::quoted(crypto::base64_encode(other->sign(signed_text))) + "}";
    return out;
  };
  std::string tampered = report;
  tampered.replace(tampered.find("td_forged"), 9, "td_victim");
  struct Refusal {
    std::string body;
    int status;
  };
  // In order: a payload edited after signing; the algorithm value at offset 14 ("ed25519", 7
  // characters) replaced by "ed448"; truncated JSON; a JSON array; and a correctly signed report
  // for an unknown organisation, which must get 404 rather than 400.
  const std::vector<Refusal> refusals = {
      {envelope(tampered, report), 400},
      {envelope(report, report).replace(14, 7, "ed448"), 400},
      {"{\"algorithm\":\"ed25519\"", 400},
      {"[]", 400},
      {envelope(R"({"enrolment_id":"td_x","org_id":"nobody"})",
                R"({"enrolment_id":"td_x","org_id":"nobody"})"),
       404},
  };
  // ASSERT_TRUE stops at the first request that gets no HTTP answer at all, since there would be
  // no status to compare.
  for (const auto& r : refusals) {
    auto res = client.Post("/api/evidence", r.body, "application/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, r.status) << r.body.substr(0, 80) << " -> " << res->body;
  }
  // Too big: refused before the body is read (the client may see the
  // connection close instead of the answer).
  auto huge = client.Post("/api/evidence", std::string(2 * 1024 * 1024, ' '), "application/json");
  // The body is 2 MiB of spaces. The status is checked only when an answer arrives.
  if (huge) {
    EXPECT_EQ(huge->status, 413);
  }
  // An unknown org, an encoded path traversal, a hidden name, an unknown route and an extra path
  // segment must each answer 404.
  for (const std::string path : {"/api/config/nobody", "/api/config/..%2Fportal.db",
                                 "/api/config/.hidden", "/admin", "/api/config/acme/x"}) {
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
  // A check-in that carries only an enrolment id is refused with 400.
  auto checkin = client.Post("/api/checkin", R"({"enrolment_id":"td_x"})", "application/json");
  ASSERT_TRUE(checkin);
  EXPECT_EQ(checkin->status, 400);

  // Offboarding: the final record arrives, verified.
  auto left = machine_.harness({"call", "perform_offboarding", R"({"reason":"left the company"})"});
  // perform_offboarding must report that the device was managed, went back to Personal and pushed
  // its evidence.
  EXPECT_EQ(
      left.out,
      R"({"ok":true,"value":{"was_managed":true,"reverted_to_personal":true,"evidence_pushed":true}})"
      "\n")
      << left.err;
  // Evidence #1 and #2 come from the first two cycles and #3 from offboarding. None of the forged
  // reports is stored, so there is no #4 and no td_forged.
  evidence = portal({"evidence", data().string()});
  EXPECT_EQ(evidence.out.find("td_forged"), std::string::npos) << evidence.out;
  EXPECT_EQ(evidence.out.find("Evidence #4"), std::string::npos) << evidence.out;
  EXPECT_NE(evidence.out.find("Evidence #3"), std::string::npos) << evidence.out;
  EXPECT_NE(evidence.out.find("OFFBOARDED   at 20"), std::string::npos) << evidence.out;
  EXPECT_NE(evidence.out.find(R"(reason "left the company", reverted to Personal: yes)"),
            std::string::npos);
  // The device key is taken as the 44 characters that follow the 13-character "device key   "
  // label.
  const std::string device_key = evidence.out.substr(evidence.out.find("device key   ") + 13, 44);
  auto mine = portal({"evidence", data().string(), "--device", device_key});
  // With only one device, filtering by its key gives the same listing as no filter at all.
  EXPECT_EQ(mine.out, evidence.out);
  auto nobody = portal({"evidence", data().string(), "--device", "nobody"});
  // A value that is not a device key is a usage error, with status 2.
  EXPECT_EQ(nobody.exit_code, 2);
  EXPECT_NE(nobody.err.find("--device wants a device key"), std::string::npos) << nobody.err;

  // One log line per request, and a clean stop on Ctrl+C.
  EXPECT_EQ(served.stop(), 0);
  // The log is read after stop(), so it is complete. It must hold one line per request, including
  // the refused evidence with its reason, and the stop message.
  const std::string log = served.log();
  EXPECT_NE(log.find("GET /api/config/acme 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/checkin 204"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/evidence 400 evidence signature does not verify"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("tandrel-portal: stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace tandrel::test
