/*
 * Tests Switcher::switch_mode and snapshot_baseline with fake modules that record their calls in a
 * shared journal, over a real store on a temporary file. Each test checks the returned report, the
 * order of module calls, the stored baselines, the current mode, the switch_log rows and the
 * captured log records. Cases cover ordinary and partial switches, rollback, a damaged baseline, a
 * missing target profile, switching to the current mode, having no current mode, and the JSON
 * report writer.
 */
#include "switching/switcher.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support/fake_module.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::switching {
namespace {

using test::FakeBehaviour;
using test::Journal;

class SwitcherTest : public ::testing::Test {
 protected:
  // With rollback set, a failing module causes the modules applied before it to be reverted.
  Switcher make(const std::vector<std::pair<std::string, FakeBehaviour>>& modules,
                bool rollback = false) {
    return Switcher(test::fake_registry(modules, journal), rollback);
  }
  // The calls of one kind, in order: "apply" -> {"a", "b"}.
  std::vector<std::string> calls(std::string_view op) const {
    std::vector<std::string> out;
    for (const auto& entry : *journal) {
      // The prefix "op:" is removed, so "apply:b" gives "b".
      if (entry.starts_with(std::string(op) + ":")) out.push_back(entry.substr(op.size() + 1));
    }
    return out;
  }
  std::string switch_log() {
    // A NULL from_mode or detail reads as "<NULL>" in the fixture's text.
    return db.rows("SELECT from_mode, to_mode, status, detail FROM switch_log ORDER BY id");
  }
  std::string baselines() {
    return db.rows(
        "SELECT module, data FROM module_states WHERE scope = 'baseline' ORDER BY module");
  }

  Journal journal = std::make_shared<std::vector<std::string>>();
  test::StoreFixture db;
  log::CaptureSink logs;
};

FakeBehaviour unsupported() {
  return FakeBehaviour().unsupported();
}
FakeBehaviour failing_apply(std::string text) {
  return FakeBehaviour().apply_fails(std::move(text));
}

// Four modules, one of them unsupported. The switch applies the supported modules in registration
// order and takes a baseline for each one it applies.
TEST_F(SwitcherTest, AppliesEverySupportedModuleInOrderAndRecordsTheSwitch) {
  db.seed_profiles();
  ASSERT_TRUE(db.store().set_current_mode(Mode::Personal));
  auto switcher = make({{"a", {}}, {"u", unsupported()}, {"b", {}}, {"c", {}}});

  auto report = switcher.switch_mode(db.store(), Mode::Work);

  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(write_switch_report(*report),
            R"({"from":"personal","to":"work","rolled_back":false,"outcomes":[)"
            R"({"status":"applied","module":"a"},{"status":"applied","module":"b"},)"
            R"({"status":"applied","module":"c"}]})");
  EXPECT_EQ(calls("apply"), (std::vector<std::string>{"a", "b", "c"}));
  // The unsupported module is never touched: no call, no baseline, no line.
  for (const auto& entry : *journal) EXPECT_FALSE(entry.ends_with(":u")) << entry;
  // Each module missing a baseline gets one during the switch; "live" is the fake's default
  // snapshot payload.
  EXPECT_EQ(baselines(), "a|\"live\"\nb|\"live\"\nc|\"live\"");
  EXPECT_EQ(db.store().current_mode().value(), Mode::Work);
  EXPECT_EQ(switch_log(), "personal|work|ok|<NULL>");

  auto begin = logs.with_message("switch begin");
  ASSERT_EQ(begin.size(), 1u);
  // The log formats the two modes differently: from as "Some(Personal)", to as "work".
  EXPECT_EQ(log::field(begin[0], "from"), "Some(Personal)");
  EXPECT_EQ(log::field(begin[0], "to"), "work");
  auto end = logs.with_message("switch end");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(log::field(end[0], "to"), "work");
  EXPECT_EQ(log::field(end[0], "status"), "ok");
}

// Without rollback, b's failure is recorded as its outcome while c still applies and the mode
// still changes.
TEST_F(SwitcherTest, AFailedModuleMakesThePartialStatusAndTheOthersStillApply) {
  db.seed_profiles();
  ASSERT_TRUE(db.store().set_current_mode(Mode::Personal));
  auto switcher = make({{"a", {}}, {"b", failing_apply("boom")}, {"c", {}}});

  auto report = switcher.switch_mode(db.store(), Mode::Work);

  ASSERT_TRUE(report);
  EXPECT_FALSE(report->rolled_back);
  EXPECT_EQ(report->outcomes,
            (std::vector<ModuleOutcome>{ModuleOutcome::applied("a"),
                                        ModuleOutcome::failed("b", "module 'b' failed: boom"),
                                        ModuleOutcome::applied("c")}));
  EXPECT_EQ(db.store().current_mode().value(), Mode::Work);
  // One failed module turns the logged status into "partial".
  EXPECT_EQ(switch_log(), "personal|work|partial|<NULL>");
  auto warned = logs.with_message("module apply failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, log::Level::Warn);
  EXPECT_EQ(log::field(warned[0], "module"), "b");
  EXPECT_EQ(log::field(warned[0], "error"), "module 'b' failed: boom");
}

// Modules are applied in order until d fails, and e is never applied. The revert walks backwards
// over c, b and a: c is reverted, b's revert fails, and a has no baseline to go back to.
TEST_F(SwitcherTest, RollbackRevertsAppliedModulesLastFirstAndKeepsTheMode) {
  db.seed_profiles();
  ASSERT_TRUE(db.store().set_current_mode(Mode::Personal));
  // a has no baseline (its snapshot fails silently), b cannot be reverted,
  // c goes back, d fails, e is never reached.
  auto switcher = make({{"a", FakeBehaviour().snapshot_fails("no screen")},
                        {"b", FakeBehaviour().revert_fails("stuck")},
                        {"c", FakeBehaviour().snapshot_gives(json::Value{{"z", 1}, {"a", 2}})},
                        {"d", failing_apply("boom")},
                        {"e", {}}},
                       /*rollback=*/true);

  auto report = switcher.switch_mode(db.store(), Mode::Work);

  ASSERT_TRUE(report);
  // Only c appears as rolled_back, since b's revert failed and a was skipped.
  EXPECT_TRUE(report->rolled_back);
  EXPECT_EQ(
      report->outcomes,
      (std::vector<ModuleOutcome>{
          ModuleOutcome::applied("a"), ModuleOutcome::applied("b"), ModuleOutcome::applied("c"),
          ModuleOutcome::failed("d", "module 'd' failed: boom"), ModuleOutcome::rolled_back("c")}));
  EXPECT_EQ(calls("apply"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(calls("revert"), (std::vector<std::string>{"c", "b"}));
  // After a rollback the mode stays Personal, while the switch is still logged with the target
  // work and the status rolled_back.
  EXPECT_EQ(db.store().current_mode().value(), Mode::Personal);
  EXPECT_EQ(switch_log(), "personal|work|rolled_back|<NULL>");
  // d's baseline is stored even though its apply failed, so baselines are taken before each apply.
  // c's payload is written with its keys in the order "a" before "z".
  EXPECT_EQ(baselines(), "b|\"live\"\nc|{\"a\":2,\"z\":1}\nd|\"live\"");

  auto revert_failed = logs.with_message("rollback revert failed");
  ASSERT_EQ(revert_failed.size(), 1u);
  // A failed revert is logged at Error level, above the Warn level used for a failed apply.
  EXPECT_EQ(revert_failed[0].level, log::Level::Error);
  EXPECT_EQ(log::field(revert_failed[0], "module"), "b");
  EXPECT_EQ(log::field(revert_failed[0], "error"), "module 'b' failed: stuck");
  auto no_baseline = logs.with_message("no baseline snapshot to roll back to");
  ASSERT_EQ(no_baseline.size(), 1u);
  EXPECT_EQ(log::field(no_baseline[0], "module"), "a");
  ASSERT_EQ(logs.with_message("switch end").size(), 1u);
  EXPECT_EQ(log::field(logs.with_message("switch end")[0], "status"), "rolled_back");
}

// When the first module fails there is nothing to revert, so the report holds only that failure
// and b is never applied.
TEST_F(SwitcherTest, RollbackAfterTheFirstModuleFailsHasOnlyTheFailure) {
  db.seed_profiles();
  auto switcher = make({{"a", failing_apply("boom")}, {"b", {}}}, /*rollback=*/true);

  auto report = switcher.switch_mode(db.store(), Mode::Work);

  ASSERT_TRUE(report);
  EXPECT_EQ(write_switch_report(*report),
            R"({"from":null,"to":"work","rolled_back":true,"outcomes":[)"
            R"({"status":"failed","module":"a","message":"module 'a' failed: boom"}]})");
  EXPECT_EQ(calls("apply"), (std::vector<std::string>{"a"}));
  // No mode was set before, and the rollback leaves it unset.
  EXPECT_EQ(db.store().current_mode().value(), std::nullopt);
}

TEST_F(SwitcherTest, AnUnreadableBaselineEndsTheSwitchBeforeTheModeChanges) {
  db.seed_profiles();
  ASSERT_TRUE(db.store().set_current_mode(Mode::Personal));
  auto switcher = make({{"a", {}}, {"b", {}}, {"c", {}}});
  // Baselines are taken for all three modules first, so b has a stored row that can be damaged.
  ASSERT_TRUE(switcher.snapshot_baseline(db.store()));
  db.exec("UPDATE module_states SET data = '{oops' WHERE module = 'b'");

  // a applies before b's damaged row is read. The switch then stops with a Serialization error,
  // leaving no switch_log row, no "switch end" record and no change of mode.
  auto report = switcher.switch_mode(db.store(), Mode::Work);

  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind(), ErrorKind::Serialization);
  // a stays applied; nothing after the damaged row runs or is recorded.
  EXPECT_EQ(calls("apply"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(db.store().current_mode().value(), Mode::Personal);
  EXPECT_EQ(switch_log(), "");
  EXPECT_TRUE(logs.with_message("switch end").empty());

  // The damaged row also makes a later baseline capture fail, rather than being replaced.
  auto again = switcher.snapshot_baseline(db.store());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::Serialization);
}

// Only the Personal profile exists, so the missing Work profile stops the switch before any module
// call, log record or switch_log row.
TEST_F(SwitcherTest, AMissingTargetProfileFailsBeforeAnything) {
  ASSERT_TRUE(db.store().upsert_profile({Mode::Personal, "Personal", {}}));
  auto switcher = make({{"a", {}}});

  auto report = switcher.switch_mode(db.store(), Mode::Work);

  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "profile not found: work");
  EXPECT_TRUE(journal->empty());
  EXPECT_TRUE(logs.with_message("switch begin").empty());
  EXPECT_EQ(switch_log(), "");
}

// A switch to the mode that is already current still applies every module and is logged as work to
// work.
TEST_F(SwitcherTest, SwitchingToTheCurrentModeRunsInFullAndKeepsBaselines) {
  db.seed_profiles();
  ASSERT_TRUE(db.store().set_current_mode(Mode::Work));
  ASSERT_TRUE(db.store().save_module_state("baseline", {"a", "mine"}));
  auto switcher = make({{"a", {}}, {"b", {}}});

  ASSERT_TRUE(switcher.switch_mode(db.store(), Mode::Work));
  ASSERT_TRUE(switcher.switch_mode(db.store(), Mode::Work));

  EXPECT_EQ(calls("apply"), (std::vector<std::string>{"a", "b", "a", "b"}));
  // a's stored baseline is kept; b's is taken once, by the first switch.
  EXPECT_EQ(calls("snapshot"), (std::vector<std::string>{"b"}));
  EXPECT_EQ(baselines(), "a|\"mine\"\nb|\"live\"");
  EXPECT_EQ(switch_log(), "work|work|ok|<NULL>\nwork|work|ok|<NULL>");
}

// With no current mode, the report's from is nullopt, the switch_log row holds NULL, and the log
// prints "None".
TEST_F(SwitcherTest, WithNoCurrentModeTheReportAndRowHaveNoFromMode) {
  db.seed_profiles();
  auto switcher = make({{"a", {}}});

  auto report = switcher.switch_mode(db.store(), Mode::Personal);

  ASSERT_TRUE(report);
  EXPECT_EQ(report->from, std::nullopt);
  EXPECT_EQ(switch_log(), "<NULL>|personal|ok|<NULL>");
  EXPECT_EQ(log::field(logs.with_message("switch begin").at(0), "from"), "None");
}

// Runs the capture twice. Each pass asks only the modules that have no baseline yet, skips u, and
// warns once for each failure.
TEST_F(SwitcherTest, BaselineCaptureTakesEachMissingBaselineOnceAndWarnsOnFailure) {
  auto switcher = make({{"a", FakeBehaviour().snapshot_gives(nullptr)},
                        {"u", unsupported()},
                        {"b", FakeBehaviour().snapshot_fails("no screen")},
                        {"c", {}}});

  ASSERT_TRUE(switcher.snapshot_baseline(db.store()));
  ASSERT_TRUE(switcher.snapshot_baseline(db.store()));

  // A null payload is a real baseline: it is stored and never taken again.
  EXPECT_EQ(baselines(), "a|null\nc|\"live\"");
  // The second pass asks only b again, because a and c already have rows.
  EXPECT_EQ(calls("snapshot"), (std::vector<std::string>{"a", "b", "c", "b"}));
  auto warned = logs.with_message("failed to snapshot baseline; module will not be auto-reverted");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_EQ(log::field(warned[0], "module"), "b");
  EXPECT_EQ(log::field(warned[0], "error"), "module 'b' failed: no screen");
}

// A skipped outcome carries a reason, a failed one a message, and a rolled_back one only the
// module. Quotes and newlines inside text are escaped.
TEST(SwitchReportJson, WritesEveryOutcomeKindCompactlyWithEscapes) {
  SwitchReport report{
      Mode::Work,
      Mode::Personal,
      false,
      {ModuleOutcome::skipped("x", "not here"), ModuleOutcome::failed("y", "bad \"path\"\n"),
       ModuleOutcome::rolled_back("z")}};
  EXPECT_EQ(write_switch_report(report),
            R"({"from":"work","to":"personal","rolled_back":false,"outcomes":[)"
            R"({"status":"skipped","module":"x","reason":"not here"},)"
            R"({"status":"failed","module":"y","message":"bad \"path\"\n"},)"
            R"({"status":"rolled_back","module":"z"}]})");
}

}  // namespace
}  // namespace tandrel::switching
