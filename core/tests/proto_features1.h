// core/tests/proto_features1.h: small helpers of the feature-record tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/proto/codec.h"

namespace features1 {

using wire::Bytes;

// A session id and its wire form: the count 16, then its bytes.
inline constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
inline const Bytes kIdBytes = {0x10, 0x67, 0xe5, 0x50, 0x44, 0x10, 0xb1, 0x42, 0x6f,
                               0x92, 0x47, 0xbb, 0x68, 0x0e, 0x5f, 0xe0, 0xc8};

// The bytes of `v`; a failed encoding fails the test and gives nothing.
template <class T>
Bytes bytes_of(const T& v) {
  auto b = wire::encode(v);
  EXPECT_TRUE(b) << b.error().text();
  return b ? *b : Bytes();
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A text as its wire form: the length, then the bytes.
inline Bytes text(std::string_view s) {
  Bytes out;
  out.reserve(s.size() + 1);
  out.push_back(static_cast<std::uint8_t>(s.size()));
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

// The compact JSON text of `v` ("" after failing the test).
template <class T>
std::string json_of(const T& v) {
  auto t = proto::to_json_text(v);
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

// `v` encoded and decoded again equals `v`.
template <class T>
void expect_wire_round_trip(const T& v) {
  auto back = wire::decode<T>(bytes_of(v));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(v, *back);
}

}  // namespace features1
