// The organisation's asks through the built harness and the real
// dispatcher: posture readings from fake tools on PATH, attestations,
// notices and the privacy summary, with assurance off and on.

#include <gtest/gtest.h>

#include <string>

#include "integration/harness_runner.hpp"

namespace tandrel::test {
namespace {

// "nope" names no known signal, and the summary later lists only the two known labels, in an order
// different from this list. cadence_days 0 is the "once" attestation.
constexpr const char* kAssurance =
    R"({"enabled":true,"enrolment_id":null,"evidence_endpoint":null,)"
    R"("posture_signals":["firewall_enabled","nope","disk_encryption_on"],)"
    R"("attestations":[{"id":"aup","text":"I follow the policy","cadence_days":30},)"
    R"({"id":"once","text":"Read once","cadence_days":0}],)"
    R"("comms":[{"id":"welcome","title":"Welcome","body":"Hello","requires_ack":false},)"
    R"({"id":"rules","title":"Rules","body":"Confirm","requires_ack":true}]})";

// The fakes make every posture reading come out ok.
class HarnessAssurance : public ::testing::Test {
 protected:
  HarnessAssurance() {
    // fdesetup is found on PATH, while socketfilterfw is placed at its path under the sysroot.
    machine_.fakes().add("fdesetup", {.stdout_text = "FileVault is On.\n"});
    machine_.fakes().add_at("socketfilterfw",
                            machine_.sysroot() / "usr/libexec/ApplicationFirewall/socketfilterfw",
                            {.stdout_text = "Firewall is enabled. (State = 1)\n"});
    // sysadminctl answers on stderr. Its 300 seconds appears in the posture as "locks 5 min after
    // sleep".
    machine_.fakes().add("sysadminctl", {.stderr_text = "screenLock delay is 300 seconds\n"});
    // A date after today reads the same on any day the test runs.
    machine_.fakes().answer_args(
        "defaults", {"read", "/Library/Preferences/com.apple.SoftwareUpdate", "LastSuccessfulDate"},
        {.stdout_text = "2999-01-01 00:00:00 +0000\n"});
  }

  // The value of a successful call.
  std::string call(const std::vector<std::string>& args) {
    // Runs "call <command> [args]" on the harness.
    std::vector<std::string> all = {"call"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramRun run = machine_.harness(all);
    EXPECT_EQ(run.exit_code, 0) << args.front() << ": " << run.out << run.err;
    const std::string prefix = R"({"ok":true,"value":)";
    // A reply such as {"ok":true,"value":null} followed by a newline yields "null". On any other
    // shape the test fails here and the whole output is returned, so the caller's comparison shows
    // it too.
    if (!run.out.starts_with(prefix) || !run.out.ends_with("}\n")) {
      ADD_FAILURE() << args.front() << ": " << run.out;
      return run.out;
    }
    return run.out.substr(prefix.size(), run.out.size() - prefix.size() - 2);
  }

  // A refused command must exit 1. The whole printed line, newline included, is returned for
  // comparison.
  std::string refusal(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"call"};
    all.insert(all.end(), args.begin(), args.end());
    const ProgramRun run = machine_.harness(all);
    EXPECT_EQ(run.exit_code, 1) << run.out;
    return run.out;
  }

  std::string sql(const std::string& query) {
    // The query's rows come back one per line, so two count queries give "0\n0\n".
    const ProgramRun run = machine_.sql(query);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
  }

  HarnessMachine machine_;
};

// The scan time differs per run: compare the rest.
std::string without_read_at(std::string json) {
  // The key includes the opening quote of the value, so only string times are masked. A
  // "read_at":null is left alone.
  const std::string key = R"("read_at":")";
  for (auto at = json.find(key); at != std::string::npos; at = json.find(key, at + 1)) {
    const auto value = at + key.size();
    // Each quoted time is replaced by "*". The next search starts just past this match, so every
    // occurrence is masked.
    json.replace(value, json.find('"', value) - value, "*");
  }
  return json;
}

// Replaces only the first occurrence; from must occur in text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// All five readings appear, including those the assurance config does not list. The posture is
// read even with assurance off.
constexpr const char* kPosture =
    R"j([{"name":"disk_encryption_on","label":"Disk encryption","status":"ok",)j"
    R"j("detail":"FileVault on","read_at":"*"},)j"
    R"j({"name":"firewall_enabled","label":"Firewall","status":"ok","detail":"firewall on",)j"
    R"j("read_at":"*"},)j"
    R"j({"name":"antivirus_enabled","label":"Antivirus","status":"ok",)j"
    R"j("detail":"built-in protection (XProtect)","read_at":"*"},)j"
    R"j({"name":"os_patch_current","label":"OS updates","status":"ok","detail":"updated recently",)j"
    R"j("read_at":"*"},)j"
    R"j({"name":"screen_autolock_configured","label":"Screen auto-lock","status":"ok",)j"
    R"j("detail":"locks 5 min after sleep","read_at":"*"}])j";

TEST_F(HarnessAssurance, FreshInstallationWithAssuranceOff) {
  EXPECT_EQ(without_read_at(call({"get_posture"})), kPosture);
  EXPECT_EQ(call({"get_attestations"}), "[]");
  EXPECT_EQ(call({"get_comms"}), "[]");
  // With assurance off, answers are accepted and return null, but the counts that follow show
  // nothing was stored.
  EXPECT_EQ(call({"acknowledge_attestation", R"({"id":"aup"})"}), "null");
  EXPECT_EQ(call({"mark_comm_read", R"({"id":"welcome"})"}), "null");
  EXPECT_EQ(call({"acknowledge_comm", R"({"id":"rules"})"}), "null");
  EXPECT_EQ(
      call({"get_privacy_summary"}),
      R"({"assurance_enabled":false,"org_name":null,"shared_signals":[],"attestations":0,"comms":0})");
  // Two queries in one call print one count per line.
  EXPECT_EQ(sql("SELECT count(*) FROM attestation_acks; SELECT count(*) FROM comms_receipts;"),
            "0\n0\n");

  // Stored but disabled counts as off; the organisation's name still shows.
  sql("INSERT INTO app_meta VALUES('managed_org_name', 'Acme');"
      "INSERT INTO app_meta VALUES('assurance_config', '" +
      replaced(kAssurance, R"("enabled":true)", R"("enabled":false)") + "');");
  EXPECT_EQ(call({"get_attestations"}), "[]");
  EXPECT_EQ(call({"acknowledge_attestation", R"({"id":"aup"})"}), "null");
  EXPECT_EQ(
      call({"get_privacy_summary"}),
      R"({"assurance_enabled":false,"org_name":"Acme","shared_signals":[],"attestations":0,"comms":0})");
  EXPECT_EQ(sql("SELECT count(*) FROM attestation_acks;"), "0\n");
}

TEST_F(HarnessAssurance, AnswersWriteTheReceiptsLaterViewsShow) {
  call({"get_status"});  // creates the store
  // The config is stored as a quoted SQL literal; kAssurance contains no apostrophe that would end
  // it early.
  sql(std::string("INSERT INTO app_meta VALUES('assurance_config', '") + kAssurance + "');");

  // Before any answer, both attestations are due. Both notices need action, including "welcome",
  // which needs no acknowledgement but is still unread.
  EXPECT_EQ(call({"get_attestations"}),
            R"([{"id":"aup","text":"I follow the policy","cadence_days":30,"acknowledged":false,)"
            R"("acknowledged_at":null,"due":true},)"
            R"({"id":"once","text":"Read once","cadence_days":0,"acknowledged":false,)"
            R"("acknowledged_at":null,"due":true}])");
  EXPECT_EQ(
      call({"get_comms"}),
      R"([{"id":"welcome","title":"Welcome","body":"Hello","requires_ack":false,"read":false,)"
      R"("read_at":null,"acknowledged":false,"action_needed":true},)"
      R"({"id":"rules","title":"Rules","body":"Confirm","requires_ack":true,"read":false,)"
      R"("read_at":null,"acknowledged":false,"action_needed":true}])");
  EXPECT_EQ(call({"get_privacy_summary"}),
            R"({"assurance_enabled":true,"org_name":null,"shared_signals":["Disk encryption",)"
            R"("Firewall"],"attestations":2,"comms":2})");

  EXPECT_EQ(call({"acknowledge_attestation", R"({"id":"aup"})"}), "null");
  // The uppercase id leaves the table with one row, as the count below shows.
  EXPECT_EQ(call({"acknowledge_attestation", R"({"id":"AUP"})"}), "null");
  EXPECT_EQ(call({"mark_comm_read", R"({"id":"welcome"})"}), "null");
  EXPECT_EQ(call({"acknowledge_comm", R"({"id":"rules"})"}), "null");
  // An id matching no notice writes no row. The table still exists afterwards and holds only rules
  // and welcome.
  EXPECT_EQ(call({"mark_comm_read", R"({"id":"x'); DROP TABLE comms_receipts; --"})"}), "null");

  // The stored times, written back as the views write them.
  const std::string acked =
      sql("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', acknowledged_at, 'unixepoch') "
          "FROM attestation_acks WHERE id = 'aup';");
  const std::string read =
      sql("SELECT strftime('%Y-%m-%dT%H:%M:%SZ', read_at, 'unixepoch') "
          "FROM comms_receipts ORDER BY id;");
  // strftime gives 20 characters per time, such as YYYY-MM-DDTHH:MM:SSZ, plus a newline. That
  // makes 21 bytes for one row and 42 for two.
  ASSERT_EQ(acked.size(), 21u) << acked;
  ASSERT_EQ(read.size(), 42u) << read;
  // Acknowledging "rules" also marks it read, which is why it has a read time here and in the view
  // below.
  EXPECT_EQ(sql("SELECT id, acknowledged FROM comms_receipts ORDER BY id;"),
            "rules|1\nwelcome|0\n");
  EXPECT_EQ(sql("SELECT count(*) FROM attestation_acks;"), "1\n");

  // substr(0, 20) drops the newline. After its acknowledgement "aup" is no longer due within its
  // 30 days, while the unanswered "once" stays due.
  EXPECT_EQ(call({"get_attestations"}),
            R"([{"id":"aup","text":"I follow the policy","cadence_days":30,"acknowledged":true,)"
            R"("acknowledged_at":")" +
                acked.substr(0, 20) +
                R"(","due":false},)"
                R"({"id":"once","text":"Read once","cadence_days":0,"acknowledged":false,)"
                R"("acknowledged_at":null,"due":true}])");
  // Rows are ordered by id, so "rules" is at offset 0 and "welcome" at offset 21.
  EXPECT_EQ(call({"get_comms"}),
            R"([{"id":"welcome","title":"Welcome","body":"Hello","requires_ack":false,"read":true,)"
            R"("read_at":")" +
                read.substr(21, 20) +
                R"(","acknowledged":false,"action_needed":false},)"
                R"({"id":"rules","title":"Rules","body":"Confirm","requires_ack":true,"read":true,)"
                R"("read_at":")" +
                read.substr(0, 20) + R"(","acknowledged":true,"action_needed":false}])");
}

// The refusal names the argument, the command and the reason: first a missing key, then an integer
// where a string is expected.
TEST_F(HarnessAssurance, RefusedArgumentsAndThePoisonedLock) {
  EXPECT_EQ(refusal({"acknowledge_attestation", "{}"}),
            R"({"ok":false,"error":"invalid args `id` for command `acknowledge_attestation`: )"
            R"(command acknowledge_attestation missing required key id"})"
            "\n");
  EXPECT_EQ(refusal({"mark_comm_read", R"({"id":5})"}),
            R"({"ok":false,"error":"invalid args `id` for command `mark_comm_read`: )"
            R"(invalid type: integer `5`, expected a string"})"
            "\n");
  // --poison makes the state lock report poisoned, so a command that takes the lock is refused.
  EXPECT_EQ(refusal({"--poison", "get_privacy_summary"}),
            R"({"ok":false,"error":"state lock poisoned"})"
            "\n");
  // get_posture takes no lock and still answers.
  EXPECT_EQ(without_read_at(call({"--poison", "get_posture"})), kPosture);
}

}  // namespace
}  // namespace tandrel::test
