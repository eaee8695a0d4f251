// core/proto/split.h: the codec of an enumeration with data too large to
// compile in one piece (the messages: 174 requests, 120 replies). Its
// variants' operations are compiled in several .cpp files, each a range of
// the variants (core/proto/split_codec.h), and one more .cpp joins them into
// the table that the generic codec walks. The wire, JSON and debug forms are
// exactly those of any enumeration with data (core/proto/record.h).
//
// In the header, after the enumeration, at global scope:
//
//   VORO_SPLIT_EXTERN_CODEC(proto::ClientMsg);
//
// then, in the .cpp files, VORO_SPLIT_PART and VORO_SPLIT_CODEC as
// core/proto/split_codec.h shows. Every file that encodes, decodes or shows
// the enumeration then needs only its header.
#pragma once

#include "core/proto/record.h"

#define VORO_SPLIT_EXTERN_CODEC(T)                                                   \
  template <>                                                                        \
  struct proto::Codec<T> {                                                           \
    static void encode(wire::Writer& w, const T& value);                             \
    static void decode(wire::Reader& r, T& value);                                   \
    static void write_json(json::Writer& w, const T& value);                         \
    static void read_json(json::Reader& r, T& value);                                \
    static void debug(DebugWriter& d, const T& value);                               \
  };                                                                                 \
  extern template Result<wire::Bytes> wire::encode<T>(const T&);                     \
  extern template Result<T> wire::decode<T>(std::span<const std::uint8_t>);          \
  extern template Status proto::to_json<T>(const T&, nlohmann::ordered_json&);       \
  extern template Result<std::string> proto::to_json_text<T>(const T&, json::Layout); \
  extern template Result<T> proto::from_json<T>(const nlohmann::ordered_json&);      \
  extern template Result<T> proto::from_json_text<T>(std::string_view);              \
  extern template std::string proto::debug_text<T>(const T&, proto::DebugForm)
