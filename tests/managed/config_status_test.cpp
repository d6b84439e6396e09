/*
 * Tests the text forms of managed-config status: the one-line pull status for success or error,
 * and the JSON status object with a fixed key order. It also tests build_status, which reads those
 * values back from the store.
 */
#include "managed/config_status.hpp"

#include <gtest/gtest.h>

#include "switching/store_fixture.hpp"

namespace tandrel::managed {
namespace {

TEST(ConfigStatus, PullStatusTexts) {
  // Only a missing name gets "(unnamed org)"; an empty name is printed as it is.
  EXPECT_EQ(pull_status_ok({"Acme", false}), "ok: Acme");
  EXPECT_EQ(pull_status_ok({"Acme", true}), "ok: Acme (from cache)");
  EXPECT_EQ(pull_status_ok({std::nullopt, false}), "ok: (unnamed org)");
  EXPECT_EQ(pull_status_ok({std::nullopt, true}), "ok: (unnamed org) (from cache)");
  EXPECT_EQ(pull_status_ok({"", false}), "ok: ");
  EXPECT_EQ(
      pull_status_error(TandrelError::invalid_config("portal returned 503 Service Unavailable")),
      "error: invalid configuration: portal returned 503 Service Unavailable");
}

TEST(ConfigStatus, WrittenWithEveryKeyInOrder) {
  // Every key is written even when null, always in the same order, and a quote inside a value is
  // escaped.
  EXPECT_EQ(
      write_config_status({}),
      R"({"managed":false,"org_name":null,"portal_url":null,"org_id":null,"pull_status":null,"pull_at":null})");
  EXPECT_EQ(
      write_config_status({true, "A\"", "https://p", "o", "ok: A\"", "-5"}),
      R"({"managed":true,"org_name":"A\"","portal_url":"https://p","org_id":"o","pull_status":"ok: A\"","pull_at":"-5"})");
}

TEST(ConfigStatus, BuiltFromTheStore) {
  test::StoreFixture f;
  auto& store = f.store();
  EXPECT_EQ(build_status(store), ConfigStatus{});

  ASSERT_TRUE(store.set_managed_source("https://p", "o"));
  ASSERT_TRUE(store.meta_set("managed_org_name", ""));
  // An empty stored org name reads back as no name, and the pull time is given as its decimal
  // text.
  ASSERT_TRUE(store.set_pull_status("ok: ", 1700000000));
  EXPECT_EQ(build_status(store),
            (ConfigStatus{true, std::nullopt, "https://p", "o", "ok: ", "1700000000"}));

  // Leaving management keeps the name and the last pull.
  ASSERT_TRUE(store.meta_set("managed_org_name", "Acme"));
  // An empty org id counts as leaving management: managed becomes false, and both portal fields
  // become null.
  ASSERT_TRUE(store.set_managed_source("https://p", ""));
  EXPECT_EQ(build_status(store),
            (ConfigStatus{false, "Acme", std::nullopt, std::nullopt, "ok: ", "1700000000"}));
}

}  // namespace
}  // namespace tandrel::managed
