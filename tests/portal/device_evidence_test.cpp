// The device's own evidence upload against a running portal, where devices
// report under more than one key for one enrolment: devices that share the
// organisation's `assurance.enrolment_id`, and a device whose stored seed
// was damaged and replaced. Every report is delivered (the device's queue
// empties) and listed under its own key, and `devices` marks the enrolment.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/base64.hpp"
#include "crypto/ed25519.hpp"
#include "managed/evidence_upload.hpp"
#include "platform/linux/curl_http_client.hpp"
#include "portal/store/portal_db.hpp"
#include "running_portal.hpp"
#include "store/profile_store.hpp"
#include "store/raw_db.hpp"
#include "support/run_tool.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::portal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::options_in;
using test_support::RunningPortal;

// One device: its own store, enrolled in "acme".
class Device {
 public:
  Device(const fs::path& dir, const std::optional<std::string>& shared_id)
      : path_(dir / "tandrel.db") {
    fs::create_directories(dir);
    auto opened = store::ProfileStore::open(path_.string());
    EXPECT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    AssuranceConfig assurance;
    assurance.enabled = true;
    assurance.enrolment_id = shared_id;
    EXPECT_TRUE(store_->set_assurance(assurance));
  }

  std::string pubkey() {
    auto seed = store_->device_signing_seed();
    EXPECT_TRUE(seed);
    return crypto::base64_encode(crypto::Ed25519KeyPair::from_seed(seed->bytes())->public_key());
  }

  // A stored seed that is no longer one: the device makes a new one.
  void damage_seed() {
    test::RawDb(path_.string())
        .exec("UPDATE app_meta SET value = 'damaged' WHERE key = 'device_signing_seed'");
  }

  // One evidence cycle as the agent runs it; true when nothing stays queued.
  bool cycle(const managed::EvidenceServices& services, const std::string& portal_url) {
    EXPECT_TRUE(managed::evidence_tick(*store_, services, portal_url, "acme"));
    auto pending = store_->pending_evidence(-1);
    return pending && pending->empty();
  }

  std::string enrolment_id() { return store_->enrolment_id().value(); }

 private:
  fs::path path_;
  std::optional<store::ProfileStore> store_;
};

TEST(DeviceEvidence, EveryReportIsDeliveredAndListedUnderItsKey) {
  struct Case {
    const char* name;
    std::optional<std::string> shared_id;  // the organisation's, when set
    int devices;
    int cycles;
    int damage_before_cycle;  // 0: never
  };
  const std::vector<Case> cases = {
      {"two devices with the organisation's enrolment id", "acme-fleet", 2, 3, 0},
      {"a device whose seed is replaced between cycles", std::nullopt, 1, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const ServeOptions options = options_in(dir.path());
    RunningPortal portal(options);
    platform::CurlHttpClient http;
    managed::EvidenceServices services;
    services.http = &http;
    services.timeout = 10s;
    // A new second each report, so no two are the same envelope.
    auto tick = std::make_shared<std::atomic<std::int64_t>>(1700000000);
    services.clock = [tick] { return managed::Instant{(*tick)++, 0}; };

    std::vector<std::unique_ptr<Device>> devices;
    for (int d = 0; d < c.devices; ++d) {
      devices.push_back(
          std::make_unique<Device>(dir / ("device" + std::to_string(d)), c.shared_id));
    }
    // The keys in the order their first report arrives.
    std::vector<std::string> keys;
    for (int cycle = 1; cycle <= c.cycles; ++cycle) {
      for (auto& device : devices) {
        if (cycle == c.damage_before_cycle) device->damage_seed();
        const std::string key = device->pubkey();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        EXPECT_TRUE(device->cycle(services, portal.url())) << "cycle " << cycle;
      }
    }
    ASSERT_EQ(keys.size(), 2u);
    const std::string enrolment = c.shared_id.value_or(devices[0]->enrolment_id());
    portal.stop();

    auto db = PortalDb::open(options.data_dir);
    ASSERT_TRUE(db) << db.error().message();
    std::vector<std::string> reports;
    ASSERT_TRUE((*db)->each_evidence(std::nullopt, [&](const EvidenceRow& e) {
      reports.push_back(e.enrolment_id + " " + e.pubkey);
    }));
    EXPECT_EQ(reports.size(), static_cast<std::size_t>(c.devices * c.cycles));
    for (const auto& key : keys) {
      auto of_key = [&](const std::string& r) { return r == enrolment + " " + key; };
      EXPECT_GT(std::count_if(reports.begin(), reports.end(), of_key), 0) << key;
    }
    db->reset();

    const char* build_dir = std::getenv("TANDREL_BUILD_DIR");
    const std::string program = (fs::path(build_dir ? build_dir : ".") / "tandrel-portal").string();
    const auto listed = test::run_tool({program, "devices", options.data_dir.string()}, 30s);
    ASSERT_EQ(listed.exit_code, 0) << listed.output;
    EXPECT_NE(listed.output.find("2 keys: " + keys[0] + " (first), " + keys[1]), std::string::npos)
        << listed.output;
    EXPECT_NE(listed.output.find(enrolment), std::string::npos) << listed.output;
  }
}

}  // namespace
}  // namespace tandrel::portal
