/*
 * Pins the text forms of a sixteen-byte key: what the two formatters print, which spellings the
 * parser reads back to the same bytes, and which near misses it refuses. The tests share one key
 * whose bytes all differ, so a swapped or dropped byte shows up.
 */
#include "cli/daemon/session/session_key.h"

#include <gtest/gtest.h>

namespace {

const vorod::SessionKey kId = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                               0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

TEST(SessionKey, TextForms) {
  EXPECT_EQ("01234567-89ab-cdef-fedc-ba9876543210", vorod::hyphenated(kId));
  EXPECT_EQ("01234567", vorod::short_text(kId));
}

TEST(SessionKey, ReadsTheStandardUuidForms) {
  for (const char* text : {"01234567-89ab-cdef-fedc-ba9876543210", "01234567-89AB-CDEF-FEDC-BA9876543210",
                           "0123456789abcdeffedcba9876543210", "{01234567-89ab-cdef-fedc-ba9876543210}",
                           "urn:uuid:01234567-89ab-cdef-fedc-ba9876543210",
                           "URN:UUID:01234567-89ab-cdef-fedc-ba9876543210"}) {
    SCOPED_TRACE(text);
    auto id = vorod::parse_session_key(text);
    ASSERT_TRUE(id);
    EXPECT_EQ(kId, *id);
  }
}

TEST(SessionKey, RefusesEverythingElse) {
  // The fourth entry has all 32 digits and four hyphens, so counting characters is not enough: the
  // hyphens must stand in their places.
  for (const char* text : {"", "01234567", "01234567-89ab-cdef-fedc-ba987654321",
                           "0123456789ab-cdef-fedc-ba9876543210-",
                           "01234567-89ab-cdef-fedc-ba987654321g", "{0123456789abcdeffedcba9876543210}",
                           "urn:uuid:0123456789abcdeffedcba9876543210", " 01234567-89ab-cdef-fedc-ba9876543210"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(vorod::parse_session_key(text));
  }
}

}  // namespace
