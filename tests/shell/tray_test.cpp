/*
 * Drives the tray against a fake status-area backend, a fake window and a fake app, over a real
 * profile store in a temporary folder with one fake module registered. The fixture builds the tray
 * before SetUp runs, so the tray holds references to fixture members while the app's state is only
 * filled in by SetUp. Each TEST_F then calls create() before sending clicks, shortcut presses or
 * menu choices through the backend. Results are read from the backend's tooltip and picture, the
 * events the fake app records, the stored mode and captured logs. poison() makes later core calls
 * fail with "state lock poisoned".
 */
#include "shell/tray.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/log.hpp"
#include "fakes/fake_desktop.hpp"
#include "support/fake_app.hpp"
#include "support/fake_module.hpp"
#include "support/temp_dir.hpp"
#include "switching/app_state.hpp"

namespace tandrel::shell {
namespace {

using fakes::FakeTray;
using fakes::FakeWindow;
using switching::AppState;
using switching::Core;
using switching::ModuleRegistry;
using switching::Switcher;

// Applies, or fails when the profile's name says so.
class TrayTest : public ::testing::Test {
 protected:
  // Onboarding the fresh store leaves Personal as the current mode, which the tests below take as
  // their starting point.
  void SetUp() override {
    // dir_ is declared first among the members, so the temporary folder already exists when the
    // file is opened here.
    auto store = store::ProfileStore::open((dir_ / "tandrel.db").string());
    ASSERT_TRUE(store) << store.error().message();
    ModuleRegistry registry;
    // A module whose apply fails for the profile named "fails".
    registry.register_module(std::make_unique<test::FakeModule>(
        "stub",
        test::FakeBehaviour().snapshot_gives(nullptr).apply_fails("no luck").for_profile_named(
            "fails"),
        test::new_journal()));
    // The registry and the opened store are both moved into the core, so the fake module belongs
    // to the core from here on.
    Core core(Switcher(std::move(registry), false), std::move(*store));
    ASSERT_TRUE(core.ensure_onboarded());
    // tray_ was constructed with the fixture, before this state existed, which is why every test
    // calls create() only after SetUp.
    app_.state_ = std::make_unique<AppState>(std::move(core));
  }

  // Throws from inside with_core and swallows the exception; the tests then expect later tray
  // actions to fail with "state lock poisoned".
  void poison() {
    try {
      app_.state_->with_core([](Core&) -> Status { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
    }
  }

  // Reads the stored mode through the core; if the call fails, a test failure is recorded and
  // nullopt is returned, which no Mode compares equal to.
  std::optional<Mode> stored_mode() {
    auto mode = app_.state_->with_core([](Core& core) { return core.store().current_mode(); });
    EXPECT_TRUE(mode);
    return mode ? *mode : std::nullopt;
  }

  test::TempDir dir_;
  test::FakeApp app_;
  FakeTray backend_;
  FakeWindow window_;
  std::vector<int> exits_;
  // Declared last so that app_, backend_, window_ and exits_, which the tray refers to, are built
  // before it; the exit callback only records each status it is given.
  Tray tray_{app_, backend_, window_, [this](int status) { exits_.push_back(status); }};
};

// Checks the fixed menu and tooltip text without creating a tray or touching any state.
TEST(TrayText, MenuAndTooltipsAreExact) {
  const auto menu = tray_menu();
  // The two entries with an empty id and label are separators.
  ASSERT_EQ(menu.size(), 7u);
  const std::pair<const char*, const char*> expected[] = {
      {"switch_work", "Switch to Work"},
      {"switch_personal", "Switch to Personal"},
      {"", ""},
      {"open_settings", "Open Settings\u2026"},
      {"about", "About Tandrel"},
      {"", ""},
      {"quit", "Quit"},
  };
  for (std::size_t i = 0; i < menu.size(); ++i) {
    EXPECT_EQ(menu[i].id, expected[i].first);
    EXPECT_EQ(menu[i].label, expected[i].second);
  }
  // Repeats the settings label check byte for byte in UTF-8, so the source escape and the stored
  // text must agree.
  EXPECT_EQ(menu[3].label, "Open Settings\xE2\x80\xA6");
  // With no known mode the tooltip is the bare name; a mode adds a separator and the mode's word.
  EXPECT_EQ(tray_tooltip(std::nullopt), "Tandrel");
  EXPECT_EQ(tray_tooltip(Mode::Personal), "Tandrel \xE2\x80\x94 Personal");
  EXPECT_EQ(tray_tooltip(Mode::Work), "Tandrel \xE2\x80\x94 Work");
}

TEST(TrayPictures, SizesCornersAndColours) {
  // Reads one pixel as four ints from row-major RGBA bytes at offset (y * width + x) * 4; in a
  // picture 10 wide, pixel (2, 1) starts at byte 48.
  const auto pixel = [](const pictures::RgbaPicture& p, int x, int y) {
    const auto* px = &p.pixels[static_cast<std::size_t>((y * p.width + x) * 4)];
    return std::array<int, 4>{px[0], px[1], px[2], px[3]};
  };
  // At four bytes per pixel, 16384 bytes hold 4096 pixels and the default icon's 4096 bytes hold
  // 1024.
  EXPECT_EQ(pictures::personal().pixels.size(), 16384u);
  EXPECT_EQ(pictures::work().pixels.size(), 16384u);
  EXPECT_EQ(pictures::default_icon().pixels.size(), 4096u);
  for (const auto& p : {pictures::personal(), pictures::work(), pictures::default_icon()}) {
    // All four corners of every picture must be fully transparent.
    for (const auto& [x, y] :
         {std::pair{0, 0}, {p.width - 1, 0}, {0, p.height - 1}, {p.width - 1, p.height - 1}}) {
      EXPECT_EQ(pixel(p, x, y)[3], 0) << p.width << " corner " << x << "," << y;
    }
  }
  // The disc at the centre of Work, nothing at the centre of Personal.
  const auto centre = pixel(pictures::work(), 32, 32);
  EXPECT_EQ(centre, (std::array<int, 4>{240, 168, 48, 255}));
  EXPECT_EQ(pixel(pictures::personal(), 32, 32)[3], 0);
  // Left and right halves of the Work fill.
  EXPECT_EQ(pixel(pictures::work(), 16, 32), (std::array<int, 4>{11, 11, 12, 255}));
  EXPECT_EQ(pixel(pictures::work(), 47, 32), (std::array<int, 4>{247, 246, 244, 255}));
  // The outline's soft outer edge: pure grey, partly transparent, on both.
  for (const auto& p : {pictures::personal(), pictures::work()}) {
    // Walks row 32 rightwards over the left half, skipping transparent pixels; each visible pixel
    // met up to and including the first partly transparent one must be grey 138, and finding that
    // one ends the walk.
    bool found_soft_edge = false;
    for (int x = 0; x < 32 && !found_soft_edge; ++x) {
      const auto px = pixel(p, x, 32);
      if (px[3] == 0) continue;
      EXPECT_EQ(px[0], 138);
      EXPECT_EQ(px[1], 138);
      EXPECT_EQ(px[2], 138);
      found_soft_edge = px[3] > 0 && px[3] < 255;
    }
    // Fails if no pixel in the left half of the row is partly transparent.
    EXPECT_TRUE(found_soft_edge);
  }
}

// After create() the backend holds the registered spec, plus the tooltip and picture for the mode
// read from the store.
TEST_F(TrayTest, CreateShowsTheCurrentMode) {
  ASSERT_TRUE(tray_.create());
  ASSERT_TRUE(backend_.spec);
  EXPECT_EQ(backend_.spec->id, "main-tray");
  EXPECT_EQ(backend_.spec->menu.size(), 7u);
  // The menu is not opened by a left click, which the tray uses for toggling instead.
  EXPECT_FALSE(backend_.spec->menu_on_left_click);
  EXPECT_FALSE(backend_.spec->template_picture);
  EXPECT_EQ(backend_.tooltip, "Tandrel \xE2\x80\x94 Personal");
  EXPECT_EQ(backend_.picture_name(), "personal");
}

// With the lock poisoned the mode can't be read, yet create() still succeeds and leaves the plain
// tooltip and the default picture.
TEST_F(TrayTest, CreateWithAnUnreadableModeKeepsTheDefaults) {
  poison();
  ASSERT_TRUE(tray_.create());
  EXPECT_EQ(backend_.tooltip, "Tandrel");
  EXPECT_EQ(backend_.picture_name(), "default");
}

TEST_F(TrayTest, CreateReturnsTheBackendsError) {
  // The fake's register call fails with this text, and create() passes it on unchanged.
  backend_.fail_register = "no status area";
  auto created = tray_.create();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message(), "no status area");
}

// Every other button and state, and pointer enter, move and leave even with a left-up payload,
// must neither switch the mode nor emit an event.
TEST_F(TrayTest, OnlyALeftReleaseToggles) {
  ASSERT_TRUE(tray_.create());
  using B = TrayButton;
  using S = TrayButtonState;
  for (const auto& [button, state] : {std::pair{B::Left, S::Down},
                                      {B::Left, S::Double},
                                      {B::Right, S::Down},
                                      {B::Right, S::Up},
                                      {B::Middle, S::Down},
                                      {B::Middle, S::Up},
                                      {B::Right, S::Double}}) {
    backend_.click(button, state);
  }
  for (const auto kind : {TrayPointerEvent::Kind::Enter, TrayPointerEvent::Kind::Move,
                          TrayPointerEvent::Kind::Leave}) {
    // Pointer events go straight to the spec's handler rather than through the fake's click
    // helper.
    backend_.spec->on_pointer({kind, B::Left, S::Up});
  }
  EXPECT_TRUE(app_.emitted.empty());
  EXPECT_EQ(stored_mode(), Mode::Personal);

  // A left release toggles Personal to Work, refreshes the tooltip and picture, and emits one
  // mode-changed event; the stub counts as applied because the Work profile is not named "fails".
  backend_.click(B::Left, S::Up);
  EXPECT_EQ(stored_mode(), Mode::Work);
  EXPECT_EQ(backend_.tooltip, "Tandrel \xE2\x80\x94 Work");
  EXPECT_EQ(backend_.picture_name(), "work");
  ASSERT_EQ(app_.emitted.size(), 1u);
  EXPECT_EQ(app_.emitted[0].event, "mode-changed");
  EXPECT_EQ(app_.emitted[0].payload, R"({"from":"personal","to":"work","rolled_back":false,)"
                                     R"("outcomes":[{"status":"applied","module":"stub"}]})");

  // A second release toggles back.
  backend_.click(B::Left, S::Up);
  EXPECT_EQ(stored_mode(), Mode::Personal);
  EXPECT_EQ(backend_.picture_name(), "personal");
}

TEST_F(TrayTest, ShortcutTogglesOnPressOnly) {
  ASSERT_TRUE(tray_.create());
  // false is a release and is ignored; true is a press and toggles the same way a left click does.
  tray_.on_shortcut(false);
  EXPECT_TRUE(app_.emitted.empty());
  tray_.on_shortcut(true);
  EXPECT_EQ(stored_mode(), Mode::Work);
  EXPECT_EQ(app_.emitted.size(), 1u);
}

TEST_F(TrayTest, MenuEntries) {
  ASSERT_TRUE(tray_.create());
  log::CaptureSink logs;

  backend_.choose("switch_work");
  backend_.choose("switch_work");  // again: a full switch, from and to both work
  ASSERT_EQ(app_.emitted.size(), 2u);
  EXPECT_NE(app_.emitted[1].payload.find(R"("from":"work","to":"work")"), std::string::npos);
  // Switching to personal refreshes the tooltip just as the toggle does.
  backend_.choose("switch_personal");
  EXPECT_EQ(stored_mode(), Mode::Personal);
  EXPECT_EQ(backend_.tooltip, "Tandrel \xE2\x80\x94 Personal");

  // Settings shows and focuses the window once.
  backend_.choose("open_settings");
  auto w = window_.snapshot();
  EXPECT_TRUE(w.visible);
  EXPECT_TRUE(w.focused);
  EXPECT_EQ(w.shows, 1);

  app_.emitted.clear();
  window_.set_exists(false);  // "about" still tells the page
  // about emits show-about with a JSON null payload and does not show the window, so shows stays
  // at 1.
  backend_.choose("about");
  ASSERT_EQ(app_.emitted.size(), 1u);
  EXPECT_EQ(app_.emitted[0].event, "show-about");
  EXPECT_EQ(app_.emitted[0].payload, "null");
  EXPECT_EQ(window_.snapshot().shows, 1);

  // Menu ids are matched exactly, so "Quit" is unhandled like "nope"; both are logged at debug
  // level and neither one exits.
  backend_.choose("Quit");
  backend_.choose("nope");
  EXPECT_TRUE(exits_.empty());
  const auto unhandled = logs.with_message("unhandled tray menu id");
  ASSERT_EQ(unhandled.size(), 2u);
  EXPECT_EQ(unhandled[0].level, log::Level::Debug);
  EXPECT_EQ(unhandled[0].target, "tandrel_lib::tray");
  EXPECT_EQ(log::field(unhandled[1], "id"), "nope");

  // Only the lowercase id calls the exit callback, with status 0.
  backend_.choose("quit");
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(TrayTest, APartialSwitchStillRefreshesAndTellsThePage) {
  ASSERT_TRUE(tray_.create());
  // Renaming the Work profile to "fails" makes the stub's apply fail when switching to Work.
  ASSERT_TRUE(app_.state_->with_core([](Core& core) {
    return core.store().upsert_profile(Profile{Mode::Work, "fails", {}});
  }));
  backend_.choose("switch_work");
  // Even with a failed module the tray shows Work, and the event carries a failed outcome with a
  // message.
  EXPECT_EQ(backend_.picture_name(), "work");
  ASSERT_EQ(app_.emitted.size(), 1u);
  EXPECT_NE(app_.emitted[0].payload.find(R"({"status":"failed","module":"stub","message":)"),
            std::string::npos);
}

// With the lock poisoned, the click and the shortcut each log "tray toggle failed" and the menu
// switch logs "tray switch failed" with the requested mode; nothing is emitted and the tooltip
// setter is not called again.
TEST_F(TrayTest, APoisonedLockIsLoggedAndChangesNothing) {
  ASSERT_TRUE(tray_.create());
  // Counting setter calls shows the tray did not even rewrite the same tooltip.
  const int tooltip_sets = backend_.tooltip_sets;
  poison();
  log::CaptureSink logs;
  backend_.click(TrayButton::Left, TrayButtonState::Up);
  tray_.on_shortcut(true);
  backend_.choose("switch_work");

  const auto toggles = logs.with_message("tray toggle failed");
  ASSERT_EQ(toggles.size(), 2u);
  EXPECT_EQ(toggles[0].level, log::Level::Error);
  EXPECT_EQ(toggles[0].target, "tandrel_lib::tray");
  EXPECT_EQ(log::field(toggles[0], "error"), "state lock poisoned");
  const auto switches = logs.with_message("tray switch failed");
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(log::field(switches[0], "error"), "state lock poisoned");
  EXPECT_EQ(log::field(switches[0], "mode"), "work");
  EXPECT_TRUE(app_.emitted.empty());
  EXPECT_EQ(backend_.tooltip_sets, tooltip_sets);
  EXPECT_EQ(backend_.tooltip, "Tandrel \xE2\x80\x94 Personal");
}

TEST_F(TrayTest, FailingSettersAreIgnored) {
  // Setter failures stop neither create() nor the toggle: the mode still changes and the event is
  // emitted, while the fake's tooltip stays at the plain name.
  backend_.fail_setters = true;
  ASSERT_TRUE(tray_.create());
  backend_.click(TrayButton::Left, TrayButtonState::Up);
  EXPECT_EQ(backend_.tooltip, "Tandrel");
  EXPECT_EQ(app_.emitted.size(), 1u);
}

}  // namespace
}  // namespace tandrel::shell
