// core/tests/proto_support.h: small helpers of the protocol record tests:
// bytes written as hexadecimal text, the wire form of a test session id and
// of short texts, encodings, the error texts of refused input, round trips,
// and one default-made value per variant of an enumeration with data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto/codec.h"
#include "core/proto/ids.h"
#include "core/wire.h"

namespace proto_test {

using wire::Bytes;

// "ac 02 0A" -> {0xac, 0x02, 0x0a}; blanks are ignored.
inline Bytes hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A short text as the wire writes it: its one-byte length, then its bytes.
inline Bytes text_bytes(std::string_view s) {
  Bytes out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

// The session id of the tests, and its wire form: the count 16, then its bytes.
inline constexpr const char* kIdText = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline const proto::SessionId& test_id() {
  static const proto::SessionId id = *proto::SessionId::parse(kIdText);
  return id;
}
inline const Bytes kIdBytes = cat({{0x10}, hex("67e5504410b1426f9247bb680e5fe0c8")});

// The bytes of `v`; a failed encoding fails the test and gives nothing.
template <class T>
Bytes bytes_of(const T& v) {
  auto b = wire::encode(v);
  EXPECT_TRUE(b) << b.error().text();
  return b ? *b : Bytes();
}

// The JSON text of `v` ("" after failing the test).
template <class T>
std::string json_of(const T& v, json::Layout layout = json::Layout::Compact) {
  auto t = proto::to_json_text(v, layout);
  EXPECT_TRUE(t) << t.error().text();
  return t ? *t : std::string();
}

// The reader's error for `text`, "" when it reads.
template <class T>
std::string json_error(std::string_view text) {
  auto v = proto::from_json_text<T>(text);
  return v ? "" : v.error().text();
}

// The decoder's error for `bytes`, "" when they decode.
template <class T>
std::string wire_error(const Bytes& bytes) {
  auto v = wire::decode<T>(bytes);
  return v ? "" : v.error().text();
}

inline std::string wire_text(wire::WireError e) { return std::string(wire::text(e)); }

// `v` encoded and decoded again equals `v`.
template <class T>
void expect_wire_round_trip(const T& v) {
  auto back = wire::decode<T>(bytes_of(v));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(v, *back);
}

// Encodes, checks the bytes and decodes them back to the same value.
template <class T>
void expect_wire(const T& value, const Bytes& want) {
  EXPECT_EQ(want, bytes_of(value));
  auto back = wire::decode<T>(want);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(value, *back);
}

// Writes `v` in both forms and reads it back from each.
template <class T>
void expect_round_trips(const T& v) {
  expect_wire_round_trip(v);
  for (json::Layout layout : {json::Layout::Compact, json::Layout::Indented}) {
    auto read = proto::from_json_text<T>(json_of(v, layout));
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(v, *read);
  }
}

template <class T, class... A>
std::vector<T> defaults_of(proto::OneOf<A...>*) {
  return {T(A{})...};
}

// One default-made value of each variant of T, in wire order.
template <class T>
std::vector<T> each_variant() {
  return defaults_of<T>(static_cast<typename T::Alternatives*>(nullptr));
}

}  // namespace proto_test
