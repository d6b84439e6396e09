#pragma once
// A test fixture with a fresh store opened on a real file in a temp dir.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/profile_store.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::store {

class StoreFile : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = ProfileStore::open(path());
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
  }
  std::string path() const { return (dir_ / "tandrel.db").string(); }
  ProfileStore& store() { return *store_; }

  test::TempDir dir_;
  std::optional<ProfileStore> store_;
};

}  // namespace tandrel::store
