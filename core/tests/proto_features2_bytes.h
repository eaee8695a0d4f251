// core/tests/proto_features2_bytes.h: small helpers of the feature record
// tests: bytes written as hexadecimal text, the bytes of a value, and the
// error texts of refused input.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/proto/codec.h"
#include "core/proto/ids.h"
#include "core/wire.h"

namespace f2 {

using wire::Bytes;

// "ac 02 0a" -> {0xac, 0x02, 0x0a}; blanks are ignored.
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

// The length-prefixed bytes of a text.
inline Bytes text(std::string_view s) {
  Bytes out{static_cast<std::uint8_t>(s.size())};
  out.insert(out.end(), s.begin(), s.end());
  return out;
}

inline const proto::SessionId& session() {
  static const proto::SessionId id = *proto::SessionId::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  return id;
}

// The 17 bytes of session() on the wire.
inline Bytes session_bytes() { return cat({{0x10}, hex("67e5504410b1426f9247bb680e5fe0c8")}); }

template <class T>
Bytes bytes_of(const T& value) {
  auto b = wire::encode(value);
  EXPECT_TRUE(b) << b.error().text();
  return b ? *b : Bytes();
}

// Encodes, checks the bytes and decodes them back to the same value.
template <class T>
void expect_wire(const T& value, const Bytes& want) {
  EXPECT_EQ(want, bytes_of(value));
  auto back = wire::decode<T>(want);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(value, *back);
}

// The decoder's error text for `bytes`, or "" when they decode.
template <class T>
std::string decode_error(const Bytes& bytes) {
  auto v = wire::decode<T>(bytes);
  return v ? "" : v.error().text();
}

inline std::string wire_text(wire::WireError e) { return std::string(wire::text(e)); }

template <class T>
std::string json_of(const T& value) {
  auto t = proto::to_json_text(value);
  EXPECT_TRUE(t) << t.error().text();
  return t ? *t : "";
}

// The JSON reader's error text for `text`, or "" when it reads.
template <class T>
std::string json_error(std::string_view text) {
  auto v = proto::from_json_text<T>(text);
  return v ? "" : v.error().text();
}

}  // namespace f2
