// Typed addresses made into ones the browser opens.
#include "cli/daemon/browser/address.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of typed texts through browser::normalize_url and compares each result, with the
// typed text in the trace so that a failure names its row.
TEST(TypedAddress, BecomesAnAddressToOpen) {
  struct Case {
    const char* typed;
    const char* opened;
  };
  const Case cases[] = {
      {"3000", "http://localhost:3000"},
      {"  3000/login?x=1 ", "http://localhost:3000/login?x=1"},
      {"123456", "https://123456"},
      {"localhost:5173/app", "http://localhost:5173/app"},
      {"shop.localhost:8080", "http://shop.localhost:8080"},
      {"127.0.0.1:9000/a", "http://127.0.0.1:9000/a"},
      {"[::1]:4000", "http://[::1]:4000"},
      {"0.0.0.0:80", "http://0.0.0.0:80"},
      {"example.com/path", "https://example.com/path"},
      {"10.1.2.3:8000", "https://10.1.2.3:8000"},
      {"HTTP:example.com", "http://example.com/"},
      {"https:/example.com/a", "https://example.com/a"},
      {"http://127.0.0.1:8/x", "http://127.0.0.1:8/x"},
      {"ftp://files.example.com", "ftp://files.example.com"},
      {"about:blank", "about:blank"},
      {"DATA:text/html,hi", "DATA:text/html,hi"},
      {"javascript:alert(1)", "javascript:alert(1)"},
      {"mailto:someone", "https://mailto:someone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(browser::normalize_url(c.typed), c.opened);
  }
}

}  // namespace
