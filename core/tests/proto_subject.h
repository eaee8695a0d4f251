// core/tests/proto_subject.h: the definition of proto_checks::subject<T>()
// (and of the message enumerations' checks), for the subjects units only (core/tests/*_subjects.cpp). It instantiates a
// type's sampler and the calls of its codec, which costs compile time, so each
// type's subject is compiled in one unit, and test files only call it.
//
//   VORO_SUBJECT(proto::SessionInfo);
//
// at global scope compiles the subject of proto::SessionInfo here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/proto/codec.h"
#include "core/proto/sample.h"
#include "core/tests/proto_checks.h"
#include "core/tests/proto_messages_support.h"

namespace proto_checks {

template <class T>
bool same_as_sample(std::uint64_t seed, const Result<T>& got, std::string* why) {
  if (!got) {
    *why = got.error().text();
    return false;
  }
  const T want = proto::sample<T>(seed);
  if (*got == want) return true;
  *why = "got " + proto::debug_text(*got, proto::DebugForm::MultiLine) + "\nwanted " +
         proto::debug_text(want, proto::DebugForm::MultiLine);
  return false;
}

template <class T>
const Subject* subject() {
  static const Subject s{
      T::voro_name,
      [](std::uint64_t seed) { return wire::encode(proto::sample<T>(seed)); },
      [](std::uint64_t seed, std::span<const std::uint8_t> bytes, std::string* why) {
        return same_as_sample<T>(seed, wire::decode<T>(bytes), why);
      },
      [](std::span<const std::uint8_t> bytes) -> Result<wire::Bytes> {
        auto v = wire::decode<T>(bytes);
        if (!v) return std::move(v).error();
        return wire::encode(*v);
      },
      [](std::uint64_t seed, json::Layout layout) { return proto::to_json_text(proto::sample<T>(seed), layout); },
      [](std::uint64_t seed, std::string_view text, std::string* why) {
        return same_as_sample<T>(seed, proto::from_json_text<T>(text), why);
      },
      [](std::uint64_t seed, std::string* why) {
        nlohmann::ordered_json value;
        auto written = proto::to_json(proto::sample<T>(seed), value);
        if (!written) {
          *why = written.error().text();
          return false;
        }
        return same_as_sample<T>(seed, proto::from_json<T>(value), why);
      },
      [](std::string_view text) -> Result<std::string> {
        auto v = proto::from_json_text<T>(text);
        if (!v) return std::move(v).error();
        return proto::to_json_text(*v);
      },
      [](std::uint64_t seed, proto::DebugForm form) { return proto::debug_text(proto::sample<T>(seed), form); },
  };
  return &s;
}

}  // namespace proto_checks

// The message enumerations' own checks (core/tests/proto_messages_support.h).
namespace proto_messages {

template <class T>
T sample_kind(std::size_t index, std::uint64_t seed) {
  proto::Sampler s(seed);
  T v;
  proto::detail::VariantSamplers<T>::all[index](s, v);
  return v;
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

#define VORO_SUBJECT(T) template const proto_checks::Subject* proto_checks::subject<T>()
