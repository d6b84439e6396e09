/*
 * Checks is_page_url against a table of URLs. Only the tandrel scheme with the exact lowercase
 * host localhost, no port, no user part and a path of at least "/" counts as the page's own. An
 * empty string, any other scheme or any other host does not.
 */
#include <gtest/gtest.h>

#include "shell/gtk/page_scheme.hpp"

namespace tandrel::shell::gtk {
namespace {

// Only the page's own origin may be shown or may call the bridge.
TEST(PageUrl, OnlyThePagesOwnOrigin) {
  struct Case {
    const char* url;
    bool ours;
  };
  for (const Case& c : {
           Case{"tandrel://localhost/index.html", true},
           Case{"tandrel://localhost/", true},
           Case{"tandrel://localhost/assets/index-x.js?v=1", true},
           Case{"tandrel://localhost", false},
           Case{"tandrel://localhost.example/index.html", false},
           Case{"tandrel://localhost:8080/index.html", false},
           Case{"tandrel://localhost@evil.example/", false},
           Case{"tandrel://LOCALHOST/index.html", false},
           Case{"https://localhost/index.html", false},
           Case{"about:blank", false},
           Case{"", false},
       }) {
    // The URL goes into the failure message because every row shares this one assertion.
    EXPECT_EQ(is_page_url(c.url), c.ours) << c.url;
  }
}

}  // namespace
}  // namespace tandrel::shell::gtk
