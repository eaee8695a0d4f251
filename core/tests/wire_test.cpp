/*
 * Pins the wire format byte by byte. The encoding tests compare values with bytes written out by
 * hand, and the decoding tests feed hand-made bytes and check the value or the kind of error, so
 * an encoder and decoder that changed together would still be caught. The round trip is kept for
 * floats, where exact bits, signs and NaN matter. In the error checks an empty text stands for a
 * successful decode.
 */
#include "core/wire.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "core/proto/codec.h"
#include "core/tests/proto_support.h"

namespace {

using wire::Bytes;
using wire::WireError;

using proto_test::wire_error;
using proto_test::wire_text;

// The caller spells out the integer type because the width picks the encoding: 200 is the single
// byte C8 as a u8, but C8 01 as a u32.
template <class T>
Bytes enc(const T& v) {
  return proto_test::bytes_of(v);
}

TEST(WireEncode, UnsignedIntegers) {
  EXPECT_EQ(Bytes({0x00}), enc(std::uint32_t{0}));
  EXPECT_EQ(Bytes({0x7F}), enc(std::uint32_t{127}));
  EXPECT_EQ(Bytes({0x80, 0x01}), enc(std::uint32_t{128}));
  // Seven bits go out per byte, lowest first, with the top bit set while more follow: 300 is 2 *
  // 128 + 44, so 44 becomes AC and then comes 02.
  EXPECT_EQ(Bytes({0xAC, 0x02}), enc(std::uint32_t{300}));
  EXPECT_EQ(Bytes({0x80, 0x80, 0x01}), enc(std::uint64_t{16384}));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0x03}), enc(std::uint16_t{0xFFFF}));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), enc(std::uint32_t{0xFFFFFFFF}));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), enc(~std::uint64_t{0}));
  // A u8 is one raw byte, never a variable-length integer.
  EXPECT_EQ(Bytes({0xC8}), enc(std::uint8_t{200}));
}

// Zigzag maps n to 2n and a negative n to -2n - 1, so small negatives stay short: -1 gives 1 and
// -2 gives 3. INT32_MIN lands on the largest u32 and INT32_MAX just below it.
TEST(WireEncode, SignedIntegersAreZigzag) {
  EXPECT_EQ(Bytes({0x01}), enc(std::int32_t{-1}));
  EXPECT_EQ(Bytes({0x02}), enc(std::int32_t{1}));
  EXPECT_EQ(Bytes({0x03}), enc(std::int32_t{-2}));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), enc(std::int32_t{INT32_MIN}));
  EXPECT_EQ(Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x0F}), enc(std::int32_t{INT32_MAX}));
  EXPECT_EQ(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), enc(std::int64_t{INT64_MIN}));
}

TEST(WireEncode, FloatsTextsOptionsMaps) {
  // IEEE 754 bits with the lowest byte first: 1.0f is 3F800000.
  EXPECT_EQ(Bytes({0x00, 0x00, 0x80, 0x3F}), enc(1.0f));
  EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}), enc(1.0));
  EXPECT_EQ(Bytes({0x03, 'a', 'b', 'c'}), enc(std::string("abc")));
  EXPECT_EQ(Bytes({0x00}), enc(std::string()));
  EXPECT_EQ(Bytes({0x00}), enc(std::optional<std::uint32_t>()));
  EXPECT_EQ(Bytes({0x01, 0x05}), enc(std::optional<std::uint32_t>(5)));
  std::map<std::string, std::string> m;
  // Inserted out of order on purpose: std::map iterates by key, so "a" is written first and equal
  // maps give equal bytes.
  m["b"] = "2";
  m["a"] = "1";
  EXPECT_EQ(Bytes({0x02, 0x01, 'a', 0x01, '1', 0x01, 'b', 0x01, '2'}), enc(m));
  EXPECT_EQ(Bytes({0x01, 0x01}), enc(std::optional<std::int32_t>(-1)));  // an exit code of -1
}

TEST(WireEncode, SuccessOrErrorAndIdentifiers) {
  EXPECT_EQ(Bytes({0x00, 0x07}), enc(proto::Outcome<std::uint32_t>::success(7)));
  EXPECT_EQ(Bytes({0x01, 0x02, 'n', 'o'}), enc(proto::Outcome<std::uint32_t>::failure("no")));
  proto::SessionId id;
  for (std::size_t i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i);
  // The sixteen bytes are preceded by their length, 0x10, although an identifier has a fixed size.
  Bytes want{0x10};
  for (std::uint8_t i = 0; i < 16; ++i) want.push_back(i);
  EXPECT_EQ(want, enc(id));
}

TEST(WireEncode, TextThatIsNotUtf8IsWrittenSanitized) {
  // The bad byte becomes U+FFFD, three bytes long, so the length prefix is 5 and not the original
  // 3. The literal is split because "\xFFb" would take the b as another hex digit.
  EXPECT_EQ(Bytes({0x05, 'a', 0xEF, 0xBF, 0xBD, 'b'}), enc(std::string("a\xFF" "b")));
}

// A path is refused where a text is repaired, since a replaced byte would name a different file.
TEST(WireEncode, PathThatIsNotUtf8IsRefused) {
  auto b = wire::encode(std::filesystem::path("/tmp/\xFF"));
  ASSERT_FALSE(b);
  EXPECT_EQ(wire_text(WireError::EncodeRefused), b.error().text());
  EXPECT_EQ(Bytes({0x03, '/', 'a', 'b'}), enc(std::filesystem::path("/ab")));
}

// The last byte may carry only the bits that still fit. Four bytes hold 28 bits of a u32, leaving
// four: 0F fits, 10 would set bit 32, and 8F asks for a sixth byte. Needlessly long forms are
// accepted as long as they stay within that width.
TEST(WireDecode, VarintLimitsPerWidth) {
  struct Case { const char* name; Bytes bytes; std::string error; };
  const Case u32_cases[] = {
      {"fifth byte 0F", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, ""},
      {"fifth byte 10", {0xFF, 0xFF, 0xFF, 0xFF, 0x10}, wire_text(WireError::BadVarint)},
      {"fifth byte 8F", {0xFF, 0xFF, 0xFF, 0xFF, 0x8F}, wire_text(WireError::BadVarint)},
      {"overlong zero", {0x80, 0x80, 0x80, 0x80, 0x00}, ""},
      {"cut short", {0x80, 0x80}, wire_text(WireError::UnexpectedEnd)},
      {"empty", {}, wire_text(WireError::UnexpectedEnd)},
  };
  for (const Case& c : u32_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, wire_error<std::uint32_t>(c.bytes));
  }
  // Two bytes hold 14 bits of a u16, so the third may be at most 03; 04 would be bit 16.
  EXPECT_EQ(wire_text(WireError::BadVarint), wire_error<std::uint16_t>({0xFF, 0xFF, 0x04}));
  EXPECT_EQ("", wire_error<std::uint16_t>({0xFF, 0xFF, 0x03}));
  EXPECT_EQ(wire_text(WireError::BadVarint), wire_error<std::uint64_t>({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}));
  EXPECT_EQ(0u, *wire::decode<std::uint32_t>(Bytes{0x80, 0x00}));
  EXPECT_EQ(0xFFFFFFFFu, *wire::decode<std::uint32_t>(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
  EXPECT_EQ(INT32_MIN, *wire::decode<std::int32_t>(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(WireDecode, RefusesBadBytesWithTheirKind) {
  EXPECT_EQ("Found a bool that wasn't 0 or 1", wire_error<bool>({0x02}));
  EXPECT_EQ("Found an Option discriminant that wasn't 0 or 1", wire_error<std::optional<std::uint32_t>>({0x02}));
  // C3 opens a two-byte sequence, but 28 is no continuation byte.
  EXPECT_EQ("Tried to parse invalid utf-8", wire_error<std::string>({0x02, 0xC3, 0x28}));
  EXPECT_EQ("Hit the end of buffer, expected more data", wire_error<float>({0x00, 0x00, 0x80}));
  EXPECT_EQ(wire_text(WireError::DecodeRefused), wire_error<proto::Outcome<std::uint32_t>>({0x02, 0x00}));
}

TEST(WireDecode, IdentifierLengthMustBeSixteen) {
  Bytes fifteen{0x0F};
  // The first input really holds the 15 bytes it announces, so it is the length that gets refused.
  // The second announces 16 and holds 10, so the data runs out instead.
  fifteen.resize(16, 0xAB);
  EXPECT_EQ(wire_text(WireError::DecodeRefused), wire_error<proto::SessionId>(fifteen));
  Bytes short_one{0x10};
  short_one.resize(11, 0xAB);
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<proto::SessionId>(short_one));
}

TEST(WireDecode, LengthPastTheEndFailsWithoutAllocating) {
  // A text claiming 1,000,000 bytes in a 20-byte payload.
  Bytes b{0xC0, 0x84, 0x3D};
  // The prefix is 64 + 4 * 128 + 61 * 16384 = 1,000,000, with 17 bytes behind it.
  b.resize(20, 'x');
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<std::string>(b));
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<Bytes>(b));
  // A sequence claiming 2^63 elements.
  Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01};
  EXPECT_EQ(wire_text(WireError::UnexpectedEnd), wire_error<std::vector<std::uint64_t>>(huge));
}

// Running out of data can't stop this loop, because a Unit reads nothing; the count itself has to
// be refused. A small count of three still works.
TEST(WireDecode, ElementsThatTakeNoBytesCannotSpinThroughAHugeCount) {
  Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(wire_text(WireError::DecodeRefused), wire_error<std::vector<proto::Unit>>(huge));
  auto three = wire::decode<std::vector<proto::Unit>>(Bytes{0x03});
  ASSERT_TRUE(three);
  EXPECT_EQ(3u, three->size());
}

TEST(WireDecode, ReservationIsCapped) {
  Bytes plenty(100, 0);
  wire::Reader r(plenty);
  EXPECT_EQ(0u, r.reservation(101, 8));         // more than the bytes left: nothing up front
  EXPECT_EQ(100u, r.reservation(100, 8));
  // The 100 bytes left would allow 100 elements, but at 1 MiB each the cap leaves room for one.
  EXPECT_EQ(1u, r.reservation(100, 1 << 20));  // never more than 1 MiB of elements
}

TEST(WireDecode, MapKeepsTheLastOfARepeatedKey) {
  auto m = wire::decode<std::map<std::string, std::uint32_t>>(Bytes{0x02, 0x01, 'k', 0x01, 0x01, 'k', 0x02});
  ASSERT_TRUE(m);
  EXPECT_EQ(1u, m->size());
  EXPECT_EQ(2u, m->at("k"));
}

TEST(WireDecode, TrailingBytesAreIgnored) {
  auto v = wire::decode<std::string>(Bytes{0x01, 'a', 0xFF, 0xFF});
  ASSERT_TRUE(v);
  EXPECT_EQ("a", *v);
}

TEST(WireRoundTrip, FloatsKeepTheirBits) {
  // The sign is checked apart because -0.0 == 0.0 holds. NaN gets its own check below, as it never
  // equals itself.
  for (double d : {0.0, -0.0, 1.5, -1e300, 5e-324, HUGE_VAL}) {
    auto back = wire::decode<double>(enc(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::signbit(d), std::signbit(*back));
    EXPECT_EQ(d, *back);
  }
  auto nan = wire::decode<float>(enc(std::nanf("")));
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
