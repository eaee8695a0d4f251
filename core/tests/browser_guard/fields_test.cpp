#include "core/browser_guard/fields.h"

#include <gtest/gtest.h>

namespace {

TEST(FieldProtection, ByTypeAndAutocompleteTokens) {
  struct Case {
    const char* type;
    const char* autocomplete;
    std::uint8_t want;
  } cases[] = {
      {"password", "", guard::kPassword},
      {"PassWord", "", guard::kPassword},
      {"text", "username current-password", guard::kPassword},
      {"text", "NEW-PASSWORD", guard::kPassword},
      {"text", "cc-number", guard::kPaymentCard},
      {"text", "section-a  cc-exp", guard::kPaymentCard},
      {"text", "cc-", guard::kPaymentCard},
      {"text", "cc", guard::kNotProtected},
      {"text", "one-time-code", guard::kOneTimeCode},
      {"email", "email", guard::kNotProtected},
      {"", "", guard::kNotProtected},
      {"password", "cc-number", guard::kPassword},  // a password first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guard::field_protection(c.type, c.autocomplete), c.want) << c.type << " / " << c.autocomplete;
  }
}

}  // namespace
