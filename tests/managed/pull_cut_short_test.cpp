// A pull cycle whose configuration request fails, after a good pull left a
// cached copy and an "ok" status: a request the program's own end cut short
// is no outcome (nothing stored, nothing sent, the cache not used), while
// every other failure is handled as a portal that cannot be reached.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "managed/config_status.hpp"
#include "managed/pull_loop.hpp"
#include "support/fake_portal.hpp"
#include "support/org_keys.hpp"
#include "support/temp_dir.hpp"
#include "switching/store_fixture.hpp"

namespace tandrel::managed {
namespace {

// The portal in process: the configuration request answers a signed
// document until `config_failure` is set; every request is noted.
class ScriptedPortal final : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> send(const platform::HttpRequest& request) override {
    std::lock_guard lock(mutex_);
    const bool get = request.method == platform::HttpMethod::Get;
    sent_.push_back((get ? "GET " : "POST ") + request.url);
    platform::HttpResponse response;
    response.status = 204;
    if (get) {
      if (config_failure) return fail(*config_failure);
      response.status = 200;
      response.body = test::PortalAnswer::envelope(
          R"({"version":1,"org_name":"Acme","profiles":{"work":{"auto_launch":["Mail"]}}})");
    }
    return response;
  }
  std::vector<std::string> take_sent() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }

  std::optional<TandrelError> config_failure;

 private:
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

class Events final : public switching::EventSink {
 public:
  void emit(std::string_view event, std::string) override { names.emplace_back(event); }
  std::vector<std::string> names;
};

struct FailureCase {
  const char* name;
  TandrelError failure;
  const char* status_after;
  std::vector<std::string> sent_after;
  std::vector<std::string> events_after;
};

TEST(PullCutShort, OnlyARealFailureIsRecordedAndFollowedUp) {
  const std::string config = "GET http://portal.invalid/api/config/org-1";
  const std::string checkin = "POST http://portal.invalid/api/checkin";
  const std::vector<FailureCase> cases = {
      {"cut short by the program's end", TandrelError::program_ending(), "ok: Acme", {config}, {}},
      {"portal cannot be reached",
       TandrelError::other("connection refused"),
       "ok: Acme (from cache)",
       {config, checkin},
       {"managed-config-refreshed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::StoreFixture f;
    f.seed_profiles();
    ASSERT_TRUE(f.store().set_current_mode(Mode::Personal));
    ASSERT_TRUE(f.store().set_managed_source("http://portal.invalid", "org-1"));
    test::TempDir dir;
    switching::AppState state(
        switching::Core(switching::Switcher(switching::ModuleRegistry{}, false), f.take_store()));
    ScriptedPortal portal;
    Events events;
    PullServices services;
    services.state = &state;
    services.events = &events;
    services.data_dir = [&dir]() -> Result<std::filesystem::path> { return dir.path(); };
    services.portal.http = &portal;
    services.refresh.key = &test::kOrgPublicKey;

    pull_tick(services);
    ASSERT_EQ(f.rows("SELECT value FROM app_meta WHERE key = 'pull_status'"), "ok: Acme");
    // A time no later pull can have, to see whether the next one stores one.
    f.exec("UPDATE app_meta SET value = '1' WHERE key = 'pull_at'");
    (void)portal.take_sent();
    events.names.clear();

    portal.config_failure = c.failure;
    pull_tick(services);
    EXPECT_EQ(f.rows("SELECT value FROM app_meta WHERE key = 'pull_status'"), c.status_after);
    EXPECT_EQ(f.rows("SELECT value FROM app_meta WHERE key = 'pull_at'") == "1",
              c.failure.is_program_ending());
    EXPECT_EQ(portal.take_sent(), c.sent_after);
    EXPECT_EQ(events.names, c.events_after);
  }
}

}  // namespace
}  // namespace tandrel::managed
