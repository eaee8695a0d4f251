// core/proto/split_codec.h: the .cpp side of core/proto/split.h. Include it
// only in the .cpp files of a split enumeration.
//
// One file per range of variants compiles their operations into a table:
//
//   VORO_SPLIT_PART(proto::ClientMsg, client_msg_part_a, 0, 87);
//
// and one file joins the ranges, in order, and compiles the codec:
//
//   VORO_SPLIT_CODEC(proto::ClientMsg, 87, client_msg_part_a, 87, client_msg_part_b);
//
// (the arguments after the type: the size and name of each range). The
// ranges are constant tables, read in place, so the codec works from the
// first moment of the program and builds nothing at run time.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "core/proto/codec.h"
#include "core/proto/split.h"

namespace proto::detail {

// The type of the I-th alternative, found in one step (a recursive lookup
// over a 174-type list costs more to compile than the rest of the table).
template <std::size_t I, class A>
struct Indexed {
  using type = A;
};
template <class Seq, class... A>
struct IndexedAll;
template <std::size_t... I, class... A>
struct IndexedAll<std::index_sequence<I...>, A...> : Indexed<I, A>... {};
template <std::size_t I, class A>
Indexed<I, A> pick_indexed(const Indexed<I, A>&);

template <class Alts>
struct AltList;
template <class... A>
struct AltList<OneOf<A...>> {
  using all = IndexedAll<std::index_sequence_for<A...>, A...>;
};

template <class T, std::size_t I>
using AltAt = typename decltype(pick_indexed<I>(std::declval<typename AltList<typename T::Alternatives>::all>()))::type;

template <class T, std::size_t First, std::size_t... I>
constexpr std::array<VariantOps, sizeof...(I)> split_part(std::index_sequence<I...>) {
  return {variant_ops<T, AltAt<T, First + I>>()...};
}

// The table of a split enumeration over its parts, defined by VORO_SPLIT_CODEC.
template <class T>
struct SplitInfo;

}  // namespace proto::detail

// The operations of variants [first, first + count) of T, as the constant
// table `name` (found by VORO_SPLIT_CODEC in another file).
#define VORO_SPLIT_PART(T, name, first, count)                                  \
  namespace proto::detail {                                                     \
  extern const std::array<VariantOps, count> name;                              \
  constinit const std::array<VariantOps, count> name =                          \
      split_part<T, first>(std::make_index_sequence<count>());                  \
  }                                                                             \
  static_assert(true)

#define VORO_SPLIT_DECLARE_PART(count, name)     \
  namespace proto::detail {                      \
  extern const std::array<VariantOps, count> name; \
  }

// The codec of T over its two parts, joined in order.
#define VORO_SPLIT_CODEC(T, n1, p1, n2, p2)                                                    \
  VORO_SPLIT_DECLARE_PART(n1, p1)                                                                \
  VORO_SPLIT_DECLARE_PART(n2, p2)                                                                \
  namespace proto::detail {                                                                      \
  template <>                                                                                    \
  struct SplitInfo<T> {                                                                          \
    static const VariantsInfo& get() {                                                           \
      static_assert(n1 + n2 == T::Alternatives::count, "the parts must cover every variant once"); \
      static constexpr VariantsInfo info{T::voro_name, p1, p2};                                  \
      return info;                                                                               \
    }                                                                                            \
  };                                                                                             \
  }                                                                                              \
  VORO_SPLIT_CODEC_FUNCTIONS(T)

// The codec of T over its joined table, as codec.h writes any enumeration with data.
#define VORO_SPLIT_CODEC_FUNCTIONS(T)                                                     \
  void proto::Codec<T>::encode(wire::Writer& w, const T& v) {                             \
    detail::encode_variant(w, detail::SplitInfo<T>::get(), v.value.index(), &v);          \
  }                                                                                       \
  void proto::Codec<T>::decode(wire::Reader& r, T& v) {                                   \
    if (!r.enter()) return;                                                               \
    detail::decode_variant(r, detail::SplitInfo<T>::get(), &v);                           \
    r.leave();                                                                            \
  }                                                                                       \
  void proto::Codec<T>::write_json(json::Writer& w, const T& v) {                         \
    detail::write_variant_json(w, detail::SplitInfo<T>::get(), v.value.index(), &v);      \
  }                                                                                       \
  void proto::Codec<T>::read_json(json::Reader& r, T& v) {                                \
    detail::read_variant_json(r, detail::SplitInfo<T>::get(), &v);                        \
  }                                                                                       \
  void proto::Codec<T>::debug(DebugWriter& d, const T& v) {                               \
    detail::debug_variant(d, detail::SplitInfo<T>::get(), v.value.index(), &v);           \
  }                                                                                       \
  template Result<wire::Bytes> wire::encode<T>(const T&);                                 \
  template Result<T> wire::decode<T>(std::span<const std::uint8_t>);                      \
  template Status proto::to_json<T>(const T&, nlohmann::ordered_json&);                   \
  template Result<std::string> proto::to_json_text<T>(const T&, json::Layout);            \
  template Result<T> proto::from_json<T>(const nlohmann::ordered_json&);                  \
  template Result<T> proto::from_json_text<T>(std::string_view);                          \
  template std::string proto::debug_text<T>(const T&, proto::DebugForm)
