// The managed-configuration commands through the built harness against the
// fake organisation portal on 127.0.0.1.
#include <gtest/gtest.h>

#include "harness_runner.hpp"
#include "org_key_fixture.hpp"
#include "support/fake_portal.hpp"
#include "support/org_keys.hpp"

namespace tandrel::test {
namespace {

// A document naming an org and a work profile; the refresh test expects its work entry to become
// the work profile's stored config.
constexpr const char* kDoc =
    R"({"version":1,"org_name":"Acme","profiles":{"work":{"auto_launch":["Mail"]}}})";

// Each test pairs a fresh HarnessMachine with a FakePortal. call passes its arguments to the call
// verb as one JSON string.
class HarnessManagedConfig : public NeedsTestOrgKey {
 protected:
  ProgramRun call(const std::string& name, const std::string& args = "{}") {
    return machine_.harness({"call", name, args});
  }
  void enrol(const std::string& org) {
    // The URL is sent with surrounding spaces and a trailing slash. The status later reports it
    // trimmed, with the slash kept.
    auto r = call("set_managed_source",
                  R"({"url":" )" + portal_.url() + R"(/ ","orgId":")" + org + R"("})");
    ASSERT_EQ(r.out, "{\"ok\":true,\"value\":null}\n") << r.err;
  }
  // The portal response cached in the data directory.
  std::string cache() { return slurp(machine_.data() / "managed-config.json"); }

  HarnessMachine machine_;
  FakePortal portal_;
};

TEST_F(HarnessManagedConfig, RefreshFetchesOnceStoresTheBytesAndMerges) {
  // Before enrolment, refresh reports an unmanaged state and sends no request to the portal.
  auto unmanaged = call("refresh_managed_config");
  EXPECT_EQ(
      unmanaged.out,
      R"({"ok":true,"value":{"managed":false,"org_name":null,"portal_url":null,"org_id":null,"pull_status":null,"pull_at":null}})"
      "\n");
  EXPECT_TRUE(portal_.requests().empty());

  // The body ends with an extra CRLF, so the cache check shows the bytes are stored exactly as
  // received.
  const std::string served = PortalAnswer::envelope(kDoc) + "\r\n";
  portal_.serve_config(PortalAnswer::raw(200, served));
  enrol("org-1");
  auto refreshed = call("refresh_managed_config");
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.out << refreshed.err;
  EXPECT_NE(
      refreshed.out.find(R"("managed":true,"org_name":"Acme","portal_url":")" + portal_.url() +
                         R"(/","org_id":"org-1","pull_status":"ok: Acme","pull_at":")"),
      std::string::npos)
      << refreshed.out;
  const auto requests = portal_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/config/org-1");
  EXPECT_EQ(cache(), served);
  // The merge writes the document's work entry as the work profile's stored config.
  EXPECT_EQ(machine_.sql("SELECT config FROM profiles WHERE mode = 'work'").out,
            "{\"auto_launch\":[\"Mail\"]}\n");
  // get_config_status gives the same report as the refresh before it.
  EXPECT_EQ(call("get_config_status").out, refreshed.out);
}

TEST_F(HarnessManagedConfig, PortalDownUsesOnlyTheSameSourcesCache) {
  portal_.serve_config(PortalAnswer::signed_config(kDoc));
  enrol("org-1");
  ASSERT_EQ(call("refresh_managed_config").exit_code, 0);

  // With the portal answering 503, refresh falls back to the cache from the same source and marks
  // the status "from cache".
  portal_.serve_config(PortalAnswer::raw(503));
  auto cached = call("refresh_managed_config");
  EXPECT_NE(cached.out.find(R"x("pull_status":"ok: Acme (from cache)")x"), std::string::npos)
      << cached.out;

  // After enrolling with another org, the earlier cache is not used. The 503 then comes back as an
  // error, and the status records it.
  enrol("org-2");
  auto other = call("refresh_managed_config");
  EXPECT_EQ(other.out,
            "{\"ok\":false,\"error\":\"invalid configuration: portal returned 503 Service "
            "Unavailable\"}\n");
  EXPECT_NE(
      call("get_config_status")
          .out.find(
              R"("pull_status":"error: invalid configuration: portal returned 503 Service Unavailable")"),
      std::string::npos);
}

TEST_F(HarnessManagedConfig, VerificationFailureNeverFallsBack) {
  portal_.serve_config(PortalAnswer::signed_config(kDoc));
  enrol("org-1");
  ASSERT_EQ(call("refresh_managed_config").exit_code, 0);
  const std::string before = cache();

  // A document signed with SignMode::SmallOrderR fails verification. Unlike the 503 case, the
  // cache is neither used nor overwritten, and the status still names Acme.
  portal_.serve_config(
      PortalAnswer::signed_config(R"({"version":2,"org_name":"Evil"})", SignMode::SmallOrderR));
  auto refused = call("refresh_managed_config");
  EXPECT_EQ(refused.out,
            "{\"ok\":false,\"error\":\"invalid configuration: config signature verification "
            "failed\"}\n");
  EXPECT_EQ(cache(), before);
  EXPECT_NE(call("get_config_status").out.find(R"("org_name":"Acme")"), std::string::npos);
}

TEST(HarnessProvisioning, StartUpEnrolsFromTheProvisioningFileUnderTheSysroot) {
  HarnessMachine machine;
  // The provisioning file sits under the sysroot, so setup reads it there rather than from the
  // real system folder.
  const auto file = machine.sysroot() / "Library/Application Support/Tandrel/provision.json";
  fs::create_directories(file.parent_path());
  // The portal URL's surrounding spaces are trimmed in the reported status.
  std::ofstream(file) << R"({"portal_url":" https://portal.example ","org_id":"org-9"})";
  auto setup = machine.harness({"setup"});
  EXPECT_NE(setup.err.find("enrolled from provisioning file"), std::string::npos) << setup.err;
  auto status = machine.harness({"call", "get_config_status"});
  EXPECT_EQ(
      status.out,
      R"({"ok":true,"value":{"managed":true,"org_name":null,"portal_url":"https://portal.example","org_id":"org-9","pull_status":null,"pull_at":null}})"
      "\n");

  // Overwrites the file with an empty portal URL, which start-up treats as invalid.
  std::ofstream(file) << R"({"portal_url":"","org_id":"x"})";
  // Disconnected, the next start reads the file again and warns of it.
  ASSERT_EQ(machine.harness({"call", "set_managed_source", R"({"url":"","orgId":""})"}).exit_code,
            0);
  auto invalid = machine.harness({"call", "get_config_status"});
  EXPECT_NE(invalid.err.find("provisioning file present but invalid"), std::string::npos)
      << invalid.err;
}

}  // namespace
}  // namespace tandrel::test
