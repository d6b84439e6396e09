// The background pull cycle and offboarding through the built harness,
// against the fake organisation portal and fake tools. Every test ends by
// searching everything the device said (standard output and error of every
// run, every request the portal received) for the device's signing seed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "crypto/base64.hpp"
#include "harness_runner.hpp"
#include "org_key_fixture.hpp"
#include "support/fake_portal.hpp"
#include "support/org_keys.hpp"
#include "support/portal_uploads.hpp"

namespace tandrel::test {
namespace {

// The prefix of the line a cycle prints on standard output once the managed configuration is
// refreshed; the tests append the organisation as JSON (a quoted name, or null when the document
// names none) and a newline.
constexpr const char* kRefreshed = "event managed-config-refreshed ";

// Builds a managed document by splicing the arguments, unquoted, into the auto_launch arrays, so
// callers pass ready JSON items such as "\"Mail\"". The personal profile appears only when
// personal_apps is non-empty, and the assurance block only when asked. Example: doc("\"Mail\"")
// gives a document whose profiles hold just work with auto_launch ["Mail"], and no assurance key.
std::string doc(const std::string& work_apps, const std::string& personal_apps = "",
                bool assurance = false) {
  std::string profiles = R"("work":{"auto_launch":[)" + work_apps + "]}";
  if (!personal_apps.empty()) {
    profiles += R"(,"personal":{"auto_launch":[)" + personal_apps + "]}";
  }
  return R"({"version":1,"org_name":"Acme","profiles":{)" + profiles + "}" +
         (assurance ? R"(,"assurance":{"enabled":true})" : "") + "}";
}

// Everything a device said: its runs' output and every request its portal got.
std::string said_to(const std::string& output, const FakePortal& portal) {
  // Each request adds its target, its body and one line per header after the runs' output, so the
  // seed search covers every part of what reached the portal.
  std::string said = output;
  for (const auto& r : portal.requests()) {
    said += r.target + "\n" + r.body + "\n";
    for (const auto& [name, value] : r.headers) said += name + ": " + value + "\n";
  }
  return said;
}

// The device's signing seed appears nowhere in what it said, in any form.
void expect_no_seed(HarnessMachine& machine, const std::string& said) {
  // The seed is read straight from the database through sqlite3, whose printed value ends in a
  // newline that the next line trims.
  std::string b64 = machine.sql("SELECT value FROM app_meta WHERE key = 'device_signing_seed'").out;
  while (!b64.empty() && b64.back() == '\n') b64.pop_back();
  // An empty result means the app_meta row does not exist, so there is nothing to look for.
  if (b64.empty()) return;  // never made: nothing was signed
  // Forms searched below: the stored base64, that text without its last character (the same value
  // written without its trailing padding), the raw decoded bytes, and lower-case hex.
  ASSERT_EQ(b64.size(), 44u);
  auto raw = crypto::base64_decode(b64);
  ASSERT_TRUE(raw);
  // Two lower-case digits per byte, so a byte 0x0a adds "0a".
  std::string hex;
  for (unsigned char c : *raw) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  // An empty transcript would pass every search below without proving anything, so it must hold
  // something.
  EXPECT_FALSE(said.empty());
  for (const std::string& form : {b64, b64.substr(0, 43), *raw, hex}) {
    EXPECT_EQ(said.find(form), std::string::npos) << "the device seed leaked";
  }
}

// Fixture for one enrolled-or-not device: a machine, a fake portal with its upload recorder on
// top, and said_, the running transcript of every harness run made through run(). TearDown
// searches said_ plus every portal request for the seed.
class HarnessPull : public NeedsTestOrgKey {
 protected:
  void TearDown() override {
    // The search runs only for tests that were not skipped.
    if (!IsSkipped()) expect_no_seed(machine_, said_to(said_, portal_));
  }

  // Every harness run in this fixture should go through here so its output joins the transcript
  // searched at teardown; runs made another way append to said_ by hand.
  ProgramRun run(const std::vector<std::string>& args) {
    ProgramRun r = machine_.harness(args);
    said_ += r.out + r.err;
    return r;
  }
  ProgramRun tick() { return run({"pull-tick"}); }
  ProgramRun call(const std::string& name, const std::string& args = "{}") {
    return run({"call", name, args});
  }
  void enrol() {
    // Enrols by pointing the device at the fake portal with organisation org-1; the URL is given
    // with a trailing slash.
    auto r = call("set_managed_source", R"({"url":")" + portal_.url() + R"(/","orgId":"org-1"})");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  std::string sql(const std::string& query) { return machine_.sql(query).out; }
  // The value comes back as sqlite3 prints it, ending in a newline, and is empty when the key has
  // no row.
  std::string meta(const std::string& key) {
    return sql("SELECT value FROM app_meta WHERE key = '" + key + "'");
  }

  HarnessMachine machine_;
  FakePortal portal_;
  PortalUploads uploads_{portal_};
  std::string said_;
};

TEST_F(HarnessPull, UnmanagedDeviceSendsAndLogsNothing) {
  // With no portal set, a tick must exit 0, print nothing, log nothing from the config or
  // assurance code, and send no request at all.
  auto r = tick();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("tandrel_lib::config"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("tandrel_lib::commands::config"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("assurance"), std::string::npos) << r.err;
  EXPECT_TRUE(portal_.requests().empty());
}

TEST_F(HarnessPull, ReappliesOnlyWhenTheActiveModesSettingsChanged) {
  enrol();
  // A freshly enrolled device is in personal mode, so a change to Work alone touches only the
  // inactive mode.
  ASSERT_EQ(meta("current_mode"), "personal\n");

  // Only Work (inactive) changes: merged, no re-apply.
  portal_.serve_config(PortalAnswer::signed_config(doc(R"("Mail")")));
  auto inactive = tick();
  EXPECT_EQ(inactive.out, std::string(kRefreshed) + "\"Acme\"\n") << inactive.err;
  // An empty switch log shows that no mode was re-applied.
  EXPECT_EQ(sql("SELECT count(*) FROM switch_log"), "0\n");
  EXPECT_NE(inactive.err.find("managed config pulled"), std::string::npos);
  EXPECT_EQ(meta("pull_status"), "ok: Acme\n");
  // One tick sent exactly one check-in, whose body is compared whole below.
  const auto checkins = portal_.requests("/api/checkin");
  ASSERT_EQ(checkins.size(), 1u);
  const std::string device_id = meta("enrolment_id");
  // The enrolment id is cut by one character to drop sqlite3's trailing newline.
  EXPECT_EQ(checkins[0].body,
            R"({"enrolment_id":")" + device_id.substr(0, device_id.size() - 1) +
                R"(","org_id":"org-1","agent_version":"0.1.0","platform":"macos"})");
  // This document has no assurance block, so no evidence is sent.
  EXPECT_TRUE(portal_.requests("/api/evidence").empty());

  // Personal (active) changes: one re-apply, its event, then the refresh.
  portal_.serve_config(PortalAnswer::signed_config(doc(R"("Mail")", R"("Notes")")));
  auto active = tick();
  ASSERT_EQ(active.exit_code, 0) << active.err;
  // The re-apply prints a mode-changed event, personal to personal, as the very first output; the
  // refresh line must start right after the first newline, and the output must be exactly these
  // two lines.
  const auto mode_changed =
      active.out.find("event mode-changed {\"from\":\"personal\",\"to\":\"personal\"");
  EXPECT_EQ(mode_changed, 0u) << active.out;
  EXPECT_EQ(active.out.find(kRefreshed), active.out.find('\n') + 1) << active.out;
  EXPECT_EQ(std::count(active.out.begin(), active.out.end(), '\n'), 2) << active.out;
  EXPECT_NE(active.err.find("managed config changed active mode \xE2\x80\x94 re-applied"),
            std::string::npos);
  // The single re-apply is the only entry in the switch log.
  EXPECT_EQ(sql("SELECT count(*) FROM switch_log"), "1\n");

  // The same document again: nothing changed, nothing re-applied.
  EXPECT_EQ(tick().out, std::string(kRefreshed) + "\"Acme\"\n");
  // Still one entry: an unchanged document adds nothing.
  EXPECT_EQ(sql("SELECT count(*) FROM switch_log"), "1\n");

  // The portal down: the cached copy, and the cycle goes on.
  portal_.serve_config(PortalAnswer::raw(503));
  auto cached = tick();
  // With the portal answering 503 the cached copy is used and the cycle still prints its refresh
  // line.
  EXPECT_EQ(cached.out, std::string(kRefreshed) + "\"Acme\"\n");
  EXPECT_NE(cached.err.find("managed config pulled org=\"Acme\" from_cache=true"),
            std::string::npos)
      << cached.err;
  EXPECT_EQ(meta("pull_status"), "ok: Acme (from cache)\n");
  // Four ticks, four check-ins, including the one whose fetch failed, so a cached copy keeps the
  // cycle going through check-in.
  EXPECT_EQ(portal_.requests("/api/checkin").size(), 4u);
}

// The loop's lines carry the loop's own module, so a filter on it shows
// them; a document naming no organisation shows org=none, never no org.
TEST_F(HarnessPull, AFilterOnTheLoopsModuleShowsItsLinesWithTypedFields) {
  enrol();
  portal_.serve_config(
      PortalAnswer::signed_config(R"({"version":1,"profiles":{"work":{"auto_launch":["Mail"]}}})"));
  // Warnings everywhere, info only for the commands::config module. run_harness_with_env is called
  // directly because machine_.harness() builds its own environment without TANDREL_LOG.
  std::vector<std::string> env = machine_.environment();
  env.push_back("TANDREL_LOG=warn,tandrel_lib::commands::config=info");
  // Runs a tick like HarnessMachine::harness does but with this environment, and appends its
  // output to said_ by hand so the teardown search still covers it.
  auto filtered_tick = [&] {
    ProgramRun r = run_harness_with_env({"--data-dir", machine_.data().string(), "--cache-dir",
                                         machine_.cache().string(), "pull-tick"},
                                        env, machine_.path() / "runs");
    said_ += r.out + r.err;
    return r;
  };
  const std::string pulled = "INFO tandrel_lib::commands::config: managed config pulled ";
  auto fresh = filtered_tick();
  // The document has no org_name, so the refresh event carries null and the log line says
  // org=none.
  EXPECT_EQ(fresh.out, std::string(kRefreshed) + "null\n");
  EXPECT_NE(fresh.err.find(pulled + "org=none from_cache=false"), std::string::npos) << fresh.err;

  portal_.serve_config(PortalAnswer::raw(503));
  auto cached = filtered_tick();
  EXPECT_NE(cached.err.find(pulled + "org=none from_cache=true"), std::string::npos) << cached.err;
  // The pull's own lines keep the configuration manager's module.
  EXPECT_NE(cached.err.find("WARN tandrel_lib::config::manager: config fetch failed"),
            std::string::npos)
      << cached.err;
}

TEST_F(HarnessPull, AFailedPullRecordsTheErrorAndEndsTheCycle) {
  enrol();
  // Nothing was ever pulled on this device, so there is no cached copy to fall back on.
  portal_.serve_config(PortalAnswer::raw(503));
  auto r = tick();
  // The failure still exits 0: it is recorded, not fatal.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("managed auto-pull failed"), std::string::npos) << r.err;
  // The stored status keeps the portal's status text.
  EXPECT_EQ(meta("pull_status"),
            "error: invalid configuration: portal returned 503 Service Unavailable\n");
  // Exactly one request, the failed fetch: no check-in follows it, unlike the cached case where
  // the cycle goes on.
  EXPECT_EQ(portal_.requests().size(), 1u);
}

TEST_F(HarnessPull, EvidenceRunsAfterAFailedCheckInAndKeepsWhatWasRefused) {
  enrol();
  portal_.serve_config(PortalAnswer::signed_config(doc(R"("Mail")", "", true)));
  // The first tick's check-in is answered with 500 and its evidence upload with 503.
  uploads_.checkin_statuses({500});
  uploads_.evidence_statuses({503});
  auto first = tick();
  EXPECT_NE(first.err.find("portal check-in failed"), std::string::npos) << first.err;
  // The failed check-in did not stop the evidence push from being tried.
  EXPECT_NE(first.err.find("evidence push deferred; keeping queued"), std::string::npos);
  tick();
  // Both cycles' reports are kept: the second cycle offered the oldest report first, was refused,
  // and stopped before its own.
  ASSERT_EQ(sql("SELECT count(*) FROM evidence_queue"), "2\n");

  // The third tick sends the two queued reports, then its new one is refused.
  uploads_.evidence_statuses({204, 204, 500});
  tick();
  const auto sent = uploads_.evidence();
  // Five uploads in all: tick one offered report one (refused), tick two offered it again
  // (refused), tick three sent report one and report two, and its own report three was refused.
  ASSERT_EQ(sent.size(), 5u);
  // The recorder noted no problem with any upload, repeats included.
  for (const auto& e : sent) EXPECT_EQ(e.problem, "") << e.payload;
  // The first cycle's report was offered each time, oldest first; the last
  // cycle's sent two (both deleted) before the third was refused.
  EXPECT_EQ(sent[1].payload, sent[0].payload);
  EXPECT_EQ(sent[2].payload, sent[0].payload);
  EXPECT_NE(sent[3].payload, sent[0].payload);
  EXPECT_NE(sent[4].payload, sent[3].payload);
  // Only the third cycle's refused report is left queued.
  EXPECT_EQ(sql("SELECT count(*) FROM evidence_queue"), "1\n");
}

TEST_F(HarnessPull, TheQueueKeepsTheNewest200) {
  enrol();
  portal_.serve_config(PortalAnswer::signed_config(doc(R"("Mail")", "", true)));
  // Inserts 250 rows, ids 1 to 250, whose envelope holds only a payload string naming org-1 and a
  // counter n. The recursive CTE counts i from 1 to 250.
  std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
      "INSERT INTO evidence_queue(envelope, created_at) SELECT "
      "'{\"payload\":\"{\\\"org_id\\\":\\\"org-1\\\",\\\"n\\\":' || i || '}\"}', 'x' FROM n";
  ASSERT_EQ(machine_.sql(rows).exit_code, 0);
  // The one evidence upload this tick makes is refused, so nothing leaves the queue.
  uploads_.evidence_statuses({500});
  tick();
  // The tick's own report becomes id 251; keeping the newest 200 drops ids 1 to 51, leaving 52
  // through 251.
  EXPECT_EQ(sql("SELECT count(*), min(id), max(id) FROM evidence_queue"), "200|52|251\n");
  // The oldest kept one was offered first (and refused: it is no envelope).
  const auto sent = portal_.requests("/api/evidence");
  ASSERT_EQ(sent.size(), 1u);
  // The body carries the payload escaped inside a JSON string, so the test looks for the escaped
  // counter of row 52.
  EXPECT_NE(sent[0].body.find(R"(\"n\":52})"), std::string::npos) << sent[0].body;
}

TEST_F(HarnessPull, OffboardingPushesFirstThenForgetsTheOrganisation) {
  // One offboarding scenario: whether assurance is on, what the portal answers the evidence
  // upload, the expected result value, how many uploads arrive, and the queue count left.
  struct Case {
    bool assurance;
    int evidence_status;
    std::string result;
    std::size_t uploads;
    std::string queued;
  };
  // Assurance on with the upload accepted, on with it refused (the report stays queued and
  // evidence_pushed is false), and off, where nothing is uploaded yet evidence_pushed is true.
  const std::vector<Case> cases = {
      {true, 204, R"({"was_managed":true,"reverted_to_personal":true,"evidence_pushed":true})", 1,
       "0\n"},
      {true, 503, R"({"was_managed":true,"reverted_to_personal":true,"evidence_pushed":false})", 1,
       "1\n"},
      {false, 204, R"({"was_managed":true,"reverted_to_personal":true,"evidence_pushed":true})", 0,
       "0\n"},
  };
  // Each case gets its own machine and portal and ends with its own seed check, since TearDown
  // only searches the fixture's own transcript and portal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    HarnessMachine machine;
    FakePortal portal;
    PortalUploads uploads(portal);
    uploads.evidence_statuses({c.evidence_status});
    portal.serve_config(PortalAnswer::signed_config(doc(R"("Mail")", "", c.assurance)));
    std::string said;
    auto harness = [&](const std::vector<std::string>& args) {
      auto r = machine.harness(args);
      said += r.out + r.err;
      return r;
    };
    ASSERT_EQ(harness({"call", "set_managed_source",
                       R"({"url":")" + portal.url() + R"(","orgId":"org-1"})"})
                  .exit_code,
              0);
    // The pull makes the organisation known, and the switch to work gives offboarding a mode to
    // revert from.
    ASSERT_EQ(harness({"call", "refresh_managed_config"}).exit_code, 0);
    ASSERT_EQ(harness({"switch", "work"}).exit_code, 0);

    auto r = harness({"call", "perform_offboarding", R"({"reason":"left"})"});
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":" + c.result + "}\n") << r.err;
    EXPECT_EQ(r.err.find("event "), std::string::npos) << "offboarding sends no event";
    // Offboarding leaves personal mode, empty org_id and portal_url rows, and no assurance_config
    // row at all, since only three lines come back.
    EXPECT_EQ(machine
                  .sql("SELECT key || '=' || value FROM app_meta WHERE key IN "
                       "('current_mode','portal_url','org_id','assurance_config') ORDER BY key")
                  .out,
              "current_mode=personal\norg_id=\nportal_url=\n");
    EXPECT_EQ(machine.sql("SELECT count(*) FROM evidence_queue").out, c.queued);
    const auto sent = uploads.evidence();
    ASSERT_EQ(sent.size(), c.uploads);
    if (!sent.empty()) {
      // The offboarding report records the reason given and that the device reverted to personal
      // with its managed settings removed.
      EXPECT_EQ(sent[0].problem, "");
      EXPECT_NE(sent[0].payload.find(R"("offboarding":{"at":")"), std::string::npos);
      EXPECT_NE(sent[0].payload.find(
                    R"(","reason":"left","reverted_to_personal":true,"managed_removed":true}})"),
                std::string::npos)
          << sent[0].payload;
    }
    // Left: a second offboarding finds nothing to do.
    EXPECT_EQ(
        harness({"call", "perform_offboarding"}).out,
        R"({"ok":true,"value":{"was_managed":false,"reverted_to_personal":false,"evidence_pushed":false}})"
        "\n");
    expect_no_seed(machine, said_to(said, portal));
  }
  // This last call uses the fixture's own machine, never enrolled; it checks that a non-string
  // reason is refused while the arguments are parsed, with the exact error text.
  EXPECT_EQ(call("perform_offboarding", R"({"reason":5})").out,
            "{\"ok\":false,\"error\":\"invalid args `reason` for command `perform_offboarding`: "
            "invalid type: integer `5`, expected a string\"}\n");
}

// serve runs the real pull loop; its options shorten the pauses. Stopped
// while cycles keep coming, it ends cleanly: the loop is stopped before
// anything it uses is destroyed.
TEST_F(HarnessPull, ServeRunsThePullLoopAndStopsItAtExit) {
  enrol();
  portal_.serve_config(PortalAnswer::signed_config(doc(R"("Mail")", "", true)));
  int in[2];
  // The pipe's read end becomes the child's standard input; closing the write end later is how the
  // test asks serve to stop.
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  // Output goes to files in the machine directory, read back once the process is gone.
  const std::string out = (machine_.path() / "serve.out").string();
  const std::string err = (machine_.path() / "serve.err").string();
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program =
      (fs::path(std::getenv("TANDREL_BUILD_DIR")) / "tools" / "tandrel-harness").string();
  std::vector<std::string> args = {program,
                                   "--data-dir",
                                   machine_.data().string(),
                                   "--cache-dir",
                                   machine_.cache().string(),
                                   "serve",
                                   "--pull-delay-ms",
                                   "50",
                                   "--pull-interval-ms",
                                   "0"};
  std::vector<std::string> env = machine_.environment();
  std::vector<char*> argv, envp;
  // data() gives the mutable char pointers argv needs; args and env outlive the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its copy of the read end so that closing in[1] alone gives the child
  // end-of-file.
  close(in[0]);

  // Waits up to 60 s for three evidence uploads from the running loop.
  const bool cycled = uploads_.wait_for_evidence(3, std::chrono::seconds(60));
  // End-of-file on standard input ends the run while cycles are still coming.
  close(in[1]);
  int status = -1;
  // Up to 600 polls 100 ms apart, about 60 s, before the process is killed and the test fails.
  for (int i = 0; i < 600 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "serve did not end";
  }
  // serve's output joins the transcript before the checks, so teardown searches it even when they
  // fail.
  said_ += slurp(out) + slurp(err);
  EXPECT_TRUE(cycled) << slurp(err);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << slurp(err);
  // At least two check-ins show the loop ran more than one cycle.
  EXPECT_GE(portal_.requests("/api/checkin").size(), 2u);
  EXPECT_EQ(meta("pull_status"), "ok: Acme\n");
}

}  // namespace
}  // namespace tandrel::test
