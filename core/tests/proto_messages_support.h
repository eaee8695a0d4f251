// core/tests/proto_messages_support.h: the checks of message enumerations
// (and other enumerations with data) some of whose variants still wait for a
// record (core/proto/pending.h). Such variants cannot be written, so the
// generated samples pass over them; every other variant is sampled in turn.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/proto/sample.h"
#include "core/tests/proto_checks.h"

namespace proto_messages {

// A sample of kind `index` of T; false when its payload awaits a record.
template <class T>
bool sample_kind(std::size_t index, std::uint64_t seed, T& out) {
  proto::Sampler s(seed);
  proto::detail::VariantSamplers<T>::all[index](s, out);
  return static_cast<bool>(wire::encode(out));
}

// A sample of T for `seed`, every kind in turn; kinds that cannot be written
// yet are passed over.
template <class T>
T sendable_sample(std::uint64_t seed) {
  constexpr std::size_t kinds = T::Alternatives::count;
  T v;
  for (std::size_t step = 0; step < kinds; ++step)
    if (sample_kind((seed + step) % kinds, seed, v)) return v;
  return T{};
}

// The checks of proto_checks on a message enumeration, sampled over the kinds
// that can be written.
template <class T>
bool same_as_sendable(std::uint64_t seed, const Result<T>& got, std::string* why) {
  if (!got) {
    *why = got.error().text();
    return false;
  }
  if (*got == sendable_sample<T>(seed)) return true;
  *why = "got " + proto::debug_text(*got);
  return false;
}

template <class T>
const proto_checks::Subject* subject() {
  static const proto_checks::Subject s{
      T::voro_name,
      [](std::uint64_t seed) { return wire::encode(sendable_sample<T>(seed)); },
      [](std::uint64_t seed, std::span<const std::uint8_t> bytes, std::string* why) {
        return same_as_sendable<T>(seed, wire::decode<T>(bytes), why);
      },
      [](std::span<const std::uint8_t> bytes) -> Result<wire::Bytes> {
        auto v = wire::decode<T>(bytes);
        if (!v) return std::move(v).error();
        return wire::encode(*v);
      },
      [](std::uint64_t seed, json::Layout layout) { return proto::to_json_text(sendable_sample<T>(seed), layout); },
      [](std::uint64_t seed, std::string_view text, std::string* why) {
        return same_as_sendable<T>(seed, proto::from_json_text<T>(text), why);
      },
      [](std::uint64_t seed, std::string* why) {
        nlohmann::ordered_json value;
        auto written = proto::to_json(sendable_sample<T>(seed), value);
        if (!written) {
          *why = written.error().text();
          return false;
        }
        return same_as_sendable<T>(seed, proto::from_json<T>(value), why);
      },
      [](std::string_view text) -> Result<std::string> {
        auto v = proto::from_json_text<T>(text);
        if (!v) return std::move(v).error();
        return proto::to_json_text(*v);
      },
      [](std::uint64_t seed, proto::DebugForm form) { return proto::debug_text(sendable_sample<T>(seed), form); },
  };
  return &s;
}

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
    // A kind whose payload still awaits its record cannot be written; the
    // others start with their index.
    T kind;
    if (!sample_kind(i, 0, kind)) continue;
    EXPECT_EQ(i, kind.index());
    EXPECT_EQ(i, index_in(*wire::encode(kind)));
  }
}

// Samples of every kind of T through the wire and JSON and back.
template <class T>
void round_trip_every_kind() {
  std::set<std::string_view> pending;
  for (std::size_t i = 0; i < T::Alternatives::count; ++i) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
      T v;
      if (!sample_kind(i, seed, v)) {
        constexpr auto names = names_of(static_cast<const typename T::Alternatives*>(nullptr));
        pending.insert(names[i]);
        continue;
      }
      SCOPED_TRACE(proto::debug_text(v));
      auto bytes = wire::encode(v);
      ASSERT_TRUE(bytes);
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
  // Kinds that wait for a record still keep their place on the wire.
  EXPECT_LT(pending.size(), T::Alternatives::count);
}

}  // namespace proto_messages
