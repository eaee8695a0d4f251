// core/tests/proto_records3_support.h: small helpers of the view-record
// tests: bytes written as hex text, encodings, JSON errors, and one
// default-made value per variant of an enumeration with data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto/codec.h"
#include "core/proto/ids.h"

namespace records3 {

using wire::Bytes;

inline const char* kIdText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

inline proto::SessionId test_id() { return *proto::SessionId::parse(kIdText); }

// The wire form of test_id(): the count 16 and the 16 bytes.
inline Bytes id_bytes() {
  Bytes b{0x10};
  for (std::uint8_t x : test_id().bytes) b.push_back(x);
  return b;
}

// "02 3E fe 03" as bytes.
inline Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// A short text as the wire writes it: its one-byte length, then its bytes.
inline Bytes text_bytes(std::string_view s) {
  Bytes out;
  out.reserve(s.size() + 1);
  out.push_back(static_cast<std::uint8_t>(s.size()));
  for (char c : s) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <class T>
Bytes bytes_of(const T& v) {
  auto b = wire::encode(v);
  EXPECT_TRUE(b) << b.error().text();
  return b ? *b : Bytes();
}

template <class T>
std::string json_of(const T& v, json::Layout layout = json::Layout::Compact) {
  auto t = proto::to_json_text(v, layout);
  EXPECT_TRUE(t) << t.error().text();
  return t ? *t : std::string();
}

// The reader's error for `text`, or "" when it reads.
template <class T>
std::string json_error(std::string_view text) {
  auto v = proto::from_json_text<T>(text);
  return v ? "" : v.error().text();
}

// The decoder's error for `bytes`, or "" when they decode.
template <class T>
std::string wire_error(const Bytes& bytes) {
  auto v = wire::decode<T>(bytes);
  return v ? "" : v.error().text();
}

// Writes `v` in both forms and reads it back from each.
template <class T>
void expect_round_trips(const T& v) {
  auto back = wire::decode<T>(bytes_of(v));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(v, *back);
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

}  // namespace records3
