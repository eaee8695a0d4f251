// core/tests/proto_messages_support.h: samples of enumerations with data
// some of whose variants wait for a record (core/proto/pending.h): such
// variants cannot be written, so the generated checks pass over them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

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

}  // namespace proto_messages
