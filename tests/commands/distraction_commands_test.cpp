// The three distraction commands over the shared state.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "commands/distraction_commands.hpp"
#include "modules/web_filter/distraction_categories.hpp"
#include "store/profile_store.hpp"
#include "support/map_env.hpp"
#include "support/recording_runner.hpp"
#include "support/temp_dir.hpp"
#include "switching/app_state.hpp"

namespace tandrel::commands {
namespace {

using Strings = std::vector<std::string>;

// Fixture holding an AppState over a core with an empty module registry and a profile store in a
// temporary directory, so the distraction commands reach only the store.
class DistractionCommands : public ::testing::Test {
 protected:
  // Fatal gtest assertions cannot be used in a constructor, so a failed open throws instead,
  // failing the test before its body runs.
  DistractionCommands() {
    auto store = store::ProfileStore::open((dir_ / "tandrel.db").string());
    if (!store) throw std::runtime_error(store.error().message());
    // state_ is optional so it can be built here, after the store that is moved into the core has
    // been opened.
    state_.emplace(switching::Core(switching::Switcher(switching::ModuleRegistry{}, false),
                                   std::move(*store)));
  }

  // Runs op on the core's store while holding the state lock and returns whatever op returns.
  template <class Op>
  auto with_store(Op op) {
    return state_->with_core([&](switching::Core& core) { return op(core.store()); });
  }
  // Reads the Work profile. A failed read marks the test as failed and yields nullopt, the same
  // value a missing profile gives.
  std::optional<Profile> work_profile() {
    auto p = with_store([](store::ProfileStore& s) { return s.get_profile(Mode::Work); });
    EXPECT_TRUE(p);
    return p ? *p : std::nullopt;
  }
  // The category ids exactly as stored, in stored order, without the labels that get_distractions
  // adds.
  Strings stored_ids() {
    auto ids = with_store([](store::ProfileStore& s) { return s.get_blocked_categories(); });
    EXPECT_TRUE(ids);
    return ids ? *ids : Strings{};
  }

  test::TempDir dir_;
  std::optional<switching::AppState> state_;
};

// A fresh store holds no ids, so each known category is listed, in a fixed order, as not blocked.
TEST_F(DistractionCommands, GetDistractionsReflectsTheStoredIds) {
  auto fresh = get_distractions(*state_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(distraction_choices_json(*fresh),
            R"([{"id":"social","label":"Social media & feeds","blocked":false},)"
            R"({"id":"video","label":"Video & streaming","blocked":false},)"
            R"({"id":"shopping","label":"Online shopping","blocked":false},)"
            R"({"id":"gaming","label":"Gaming","blocked":false}])");

  // Stored ids are matched exactly. Gaming with a capital letter marks nothing, so only video
  // reads as blocked.
  ASSERT_TRUE(with_store([](auto& s) { return s.set_blocked_categories({"video", "Gaming"}); }));
  auto chosen = get_distractions(*state_);
  ASSERT_TRUE(chosen);
  std::vector<bool> blocked;
  for (const auto& c : *chosen) blocked.push_back(c.blocked);
  EXPECT_EQ(blocked, (std::vector<bool>{false, true, false, false}));
}

TEST_F(DistractionCommands, SetDistractionsRewritesTheWorkBlockList) {
  // An existing Work profile keeps its name and other sections; the block
  // list it had, hand-added domains included, is replaced.
  Profile work{Mode::Work, "Office", {}};
  work.config.theme = ThemeConfig{Appearance::Dark};
  work.config.web_filter = WebFilterConfig{{"by-hand.example"}};
  ASSERT_TRUE(with_store([&](auto& s) { return s.upsert_profile(work); }));

  // Ids are stored as given, with the duplicate kept and the unknown id dropped. The domain list
  // is built from the distinct known ids in first-seen order: gaming, then social.
  ASSERT_TRUE(set_distractions(*state_, {"gaming", "social", "gaming", "unknown"}));
  EXPECT_EQ(stored_ids(), (Strings{"gaming", "social", "gaming"}));
  auto stored = work_profile();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Office");
  EXPECT_EQ(stored->config.theme, work.config.theme);
  ASSERT_TRUE(stored->config.web_filter);
  EXPECT_EQ(stored->config.web_filter->block_domains,
            modules::domains_for_categories({"gaming", "social"}));

  // Nothing chosen: no block list at all, not an empty one.
  ASSERT_TRUE(set_distractions(*state_, {}));
  EXPECT_EQ(stored_ids(), Strings{});
  stored = work_profile();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->config.web_filter);
  // Clearing the block list leaves the other sections, such as the theme, as they were.
  EXPECT_EQ(stored->config.theme, work.config.theme);
}

// With no Work profile stored, set_distractions creates one named Work whose config holds only the
// web filter.
TEST_F(DistractionCommands, SetDistractionsCreatesAMissingWorkProfile) {
  ASSERT_TRUE(set_distractions(*state_, {"video"}));
  auto created = work_profile();
  ASSERT_TRUE(created);
  ProfileConfig expected;
  expected.web_filter = WebFilterConfig{modules::domains_for_categories({"video"})};
  EXPECT_EQ(*created, (Profile{Mode::Work, "Work", expected}));
}

// An exception thrown inside with_core reaches the caller and poisons the lock. After that, both
// commands fail with the same error instead of touching the store.
TEST_F(DistractionCommands, PoisonedLockFailsBothCommands) {
  EXPECT_THROW(
      state_->with_core([](switching::Core&) -> Status { throw std::runtime_error("boom"); }),
      std::runtime_error);
  const auto got = get_distractions(*state_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "state lock poisoned");
  const auto set = set_distractions(*state_, {"video"});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "state lock poisoned");
}

// ensure_blocker_access looks at the hosts file under the configured root and runs the privilege
// prompt only when that file is not writable.
TEST(EnsureBlockerAccess, AsksAboutTheReRootedHostsFile) {
  test::TempDir root;
  // Every prompt is declined.
  auto runner = std::make_shared<test::RecordingRunner>(
      [](const platform::ProcessRequest&) { return test::exited(1); });
  platform::Services services;
  // The user named in the prompt comes from the USER variable of this injected environment.
  services.env =
      std::make_shared<test::MapEnv>(std::map<std::string, std::string>{{"USER", "alice"}});
  services.processes = runner;
  // Re-rooting the system paths at the temporary directory puts the hosts file at root/etc/hosts.
  services.paths = platform::SystemPaths(root.path().string());

  // Missing, so not writable: the prompt names the file under the root.
  EXPECT_FALSE(ensure_blocker_access(services));
  // One declined prompt gives one recorded request and a false result. The script is the request's
  // second argument.
  ASSERT_EQ(runner->requests.size(), 1u);
  EXPECT_EQ(runner->requests[0].args.at(1), "do shell script \"chmod +a 'user:alice allow write' " +
                                                root.path().string() +
                                                "/etc/hosts\" with administrator privileges");

  // Once the file exists it is writable, so access is granted with no new prompt and the request
  // count stays at one.
  test::write_file(root / "etc/hosts", "");
  EXPECT_TRUE(ensure_blocker_access(services));
  EXPECT_EQ(runner->requests.size(), 1u);
}

}  // namespace
}  // namespace tandrel::commands
