#pragma once
// Tests that need the programs built with the tests' organisation key
// (documents the fake portal signs verify only then) skip otherwise.

#include <gtest/gtest.h>

#include "managed/org_verify_key.hpp"
#include "support/org_keys.hpp"

namespace tandrel::test {

class NeedsTestOrgKey : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto key = managed::org_verify_key();
    if (!key || *key != kOrgPublicKey) {
      GTEST_SKIP() << "needs a build configured with the test organisation key "
                      "(-DTANDREL_ORG_VERIFY_KEY=d75a98…511a, as scripts/test does)";
    }
  }
};

}  // namespace tandrel::test
