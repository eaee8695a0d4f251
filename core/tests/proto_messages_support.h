// core/tests/proto_messages_support.h: the checks every message enumeration
// gets beyond proto_checks: its kinds against the protocol's table of wire
// indices, and generated round trips of every kind (proto_checks samples 150
// values, which may miss some of 174 kinds).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/proto/record.h"
#include "core/wire.h"

namespace proto_messages {

// One kind of a message enumeration as the protocol numbers it.
struct Kind {
  std::size_t index;
  std::string_view name;
};

// The declared names of the alternatives, in wire order.
template <class... A>
constexpr std::array<std::string_view, sizeof...(A)> names_of(const proto::OneOf<A...>*) {
  return {A::voro_name...};
}

// A sample of kind `index` of T, and generated round trips of every kind of T
// through the wire and JSON: compiled once per enumeration, with its subject
// (proto_messages_subjects.cpp and proto_messages_replies_subjects.cpp).
template <class T>
T sample_kind(std::size_t index, std::uint64_t seed);
template <class T>
void round_trip_every_kind();

// The wire index written in front of `bytes`.
inline std::uint32_t index_in(const wire::Bytes& bytes) {
  wire::Reader r(bytes);
  return r.u32();
}

// Checks that T declares exactly the kinds of `table`, each at its index.
template <class T, std::size_t N>
void expect_kinds(const Kind (&table)[N]) {
  constexpr auto names = names_of(static_cast<const typename T::Alternatives*>(nullptr));
  ASSERT_EQ(N, names.size());
  for (std::size_t i = 0; i < N; ++i) {
    SCOPED_TRACE(std::string(table[i].name));
    ASSERT_EQ(i, table[i].index);
    EXPECT_EQ(table[i].name, names[i]);
    const T kind = sample_kind<T>(i, 0);
    EXPECT_EQ(i, kind.index());
    auto bytes = wire::encode(kind);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_EQ(i, index_in(*bytes));
  }
}

}  // namespace proto_messages
