#pragma once
// A scriptable platform module for the tests of every layer that runs
// modules (switcher, onboarding, commands, tray, start-up). Every call is
// written to a shared journal as "<op>:<id>".

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "switching/module_registry.hpp"

namespace tandrel::test {

using Journal = std::shared_ptr<std::vector<std::string>>;

struct FakeBehaviour {
  bool supported = true;
  // The snapshot's payload; an error text makes snapshot_current fail.
  json::Value snapshot = "live";
  std::optional<std::string> snapshot_error;
  std::optional<std::string> apply_error;
  // apply throws std::runtime_error with this text (a module that breaks
  // its contract).
  std::optional<std::string> apply_throw;
  // When set, apply fails or throws only for the profile of this name.
  std::optional<std::string> apply_profile;
  std::optional<std::string> revert_error;
  // What capture_into writes before it returns (a wallpaper section), and
  // whether it then fails.
  bool capture_writes = false;
  std::optional<std::string> capture_error;

  // Chainable changes: FakeBehaviour().snapshot_fails("no screen").
  FakeBehaviour unsupported() const {
    return with([](FakeBehaviour& b) { b.supported = false; });
  }
  FakeBehaviour snapshot_gives(json::Value v) const {
    return with([&](FakeBehaviour& b) { b.snapshot = std::move(v); });
  }
  FakeBehaviour snapshot_fails(std::string t) const {
    return with([&](FakeBehaviour& b) { b.snapshot_error = std::move(t); });
  }
  FakeBehaviour apply_fails(std::string t) const {
    return with([&](FakeBehaviour& b) { b.apply_error = std::move(t); });
  }
  FakeBehaviour apply_throws(std::string t) const {
    return with([&](FakeBehaviour& b) { b.apply_throw = std::move(t); });
  }
  FakeBehaviour for_profile_named(std::string name) const {
    return with([&](FakeBehaviour& b) { b.apply_profile = std::move(name); });
  }
  FakeBehaviour revert_fails(std::string t) const {
    return with([&](FakeBehaviour& b) { b.revert_error = std::move(t); });
  }
  // capture_into writes a wallpaper section, then fails when a text is given.
  FakeBehaviour captures(std::optional<std::string> error) const {
    return with([&](FakeBehaviour& b) {
      b.capture_writes = true;
      b.capture_error = std::move(error);
    });
  }

 private:
  template <class F>
  FakeBehaviour with(F change) const {
    FakeBehaviour b = *this;
    change(b);
    return b;
  }
};

class FakeModule final : public switching::PlatformModule {
 public:
  FakeModule(std::string id, FakeBehaviour behaviour, Journal journal)
      : id_(std::move(id)), b_(std::move(behaviour)), journal_(std::move(journal)) {}

  std::string_view id() const override { return id_; }
  std::string_view name() const override { return id_; }
  bool is_supported() const override { return b_.supported; }
  Result<ModuleState> snapshot_current() const override {
    note("snapshot");
    if (b_.snapshot_error) return fail(TandrelError::module(id_, *b_.snapshot_error));
    return ModuleState{id_, b_.snapshot};
  }
  Status apply(const Profile& profile) const override {
    note("apply");
    if (b_.apply_profile && profile.name != *b_.apply_profile) return {};
    if (b_.apply_throw) throw std::runtime_error(*b_.apply_throw);
    if (b_.apply_error) return fail(TandrelError::module(id_, *b_.apply_error));
    return {};
  }
  Status revert(const ModuleState& state) const override {
    note("revert");
    last_reverted = state.data;
    if (b_.revert_error) return fail(TandrelError::module(id_, *b_.revert_error));
    return {};
  }
  Status capture_into(ProfileConfig& config) const override {
    note("capture");
    if (b_.capture_writes) config.wallpaper = WallpaperConfig{WallpaperSource::File, "/pic/" + id_};
    if (b_.capture_error) return fail(TandrelError::module(id_, *b_.capture_error));
    return {};
  }

  mutable json::Value last_reverted;

 private:
  void note(std::string_view op) const { journal_->push_back(std::string(op) + ":" + id_); }
  std::string id_;
  FakeBehaviour b_;
  Journal journal_;
};

inline Journal new_journal() {
  return std::make_shared<std::vector<std::string>>();
}

// Builds a registry of fakes in the given order.
inline switching::ModuleRegistry fake_registry(
    const std::vector<std::pair<std::string, FakeBehaviour>>& modules, const Journal& journal) {
  switching::ModuleRegistry registry;
  for (const auto& [id, behaviour] : modules) {
    registry.register_module(std::make_unique<FakeModule>(id, behaviour, journal));
  }
  return registry;
}

}  // namespace tandrel::test
