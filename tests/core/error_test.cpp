/*
 * Checks the error type's message templates, one per kind, along with Result, which holds either a
 * value or an error, and the text forms of Mode. Messages embed the given detail text verbatim,
 * even when it is empty. Storage errors show only their text, not their code, and other errors
 * show their text with no prefix.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <system_error>

#include "core/mode.hpp"

namespace tandrel {
namespace {

struct MessageCase {
  TandrelError error;
  std::string expected;
};

TEST(TandrelError, RendersEachKindsTemplate) {
  const MessageCase cases[] = {
      {TandrelError::module("dock", "plist broken"), "module 'dock' failed: plist broken"},
      {TandrelError::module("dock", ""), "module 'dock' failed: "},
      {TandrelError::unsupported("folder_redirect"),
       "module 'folder_redirect' is not supported on this platform"},
      {TandrelError::profile_not_found(std::string(mode_text(Mode::Work))),
       "profile not found: work"},
      {TandrelError::storage(26, "file is not a database"),
       "storage error: file is not a database"},
      {TandrelError::serialization("duplicate field `theme` at line 1 column 21"),
       "serialization error: duplicate field `theme` at line 1 column 21"},
      {TandrelError::io("No such file or directory"), "io error: No such file or directory"},
      {TandrelError::invalid_config(""), "invalid configuration: "},
      {TandrelError::other("state lock poisoned"), "state lock poisoned"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

TEST(TandrelError, ModuleFromIoErrorKeepsOnlyTheText) {
  // Built from a std::error_code, a module error has the kind ModuleFailed and keeps only the
  // code's message text.
  auto e = TandrelError::module("network", std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(e.kind(), ErrorKind::ModuleFailed);
  EXPECT_EQ(e.message(), "module 'network' failed: Permission denied");
}

TEST(Result, CarriesValueOrError) {
  auto ok = []() -> Result<int> { return 7; }();
  // fail wraps an error so that a function returning Result can return it directly, just as it
  // returns a value.
  auto bad = []() -> Result<int> { return fail(TandrelError::other("x")); }();
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "x");
}

// mode_text gives the lower-case form used in replies. The debug forms are capitalised and show an
// absent mode as None.
TEST(Mode, TextForms) {
  EXPECT_EQ(mode_text(Mode::Personal), "personal");
  EXPECT_EQ(mode_debug_text(Mode::Work), "Work");
  EXPECT_EQ(optional_mode_debug_text(std::nullopt), "None");
  EXPECT_EQ(optional_mode_debug_text(Mode::Personal), "Some(Personal)");
  // Parsing accepts only the exact lower-case text, with no case folding or trimming.
  EXPECT_EQ(mode_from_text("work"), Mode::Work);
  EXPECT_EQ(mode_from_text("Work"), std::nullopt);
  EXPECT_EQ(mode_from_text(" work"), std::nullopt);
  EXPECT_EQ(other_mode(Mode::Work), Mode::Personal);
}

}  // namespace
}  // namespace tandrel
