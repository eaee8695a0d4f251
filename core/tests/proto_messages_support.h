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

#include "core/proto/sample.h"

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

// A sample of kind `index` of T.
template <class T>
T sample_kind(std::size_t index, std::uint64_t seed) {
  proto::Sampler s(seed);
  T v;
  proto::detail::VariantSamplers<T>::all[index](s, v);
  return v;
}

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

// Samples of every kind of T through the wire and JSON and back.
template <class T>
void round_trip_every_kind() {
  for (std::size_t i = 0; i < T::Alternatives::count; ++i) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
      const T v = sample_kind<T>(i, seed);
      SCOPED_TRACE(proto::debug_text(v));
      auto bytes = wire::encode(v);
      ASSERT_TRUE(bytes) << bytes.error().text();
      auto back = wire::decode<T>(*bytes);
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_TRUE(*back == v);
      auto text = proto::to_json_text(v);
      ASSERT_TRUE(text) << text.error().text();
      auto read = proto::from_json_text<T>(*text);
      ASSERT_TRUE(read) << read.error().text() << "\n" << *text;
      EXPECT_TRUE(*read == v);
    }
  }
}

}  // namespace proto_messages
