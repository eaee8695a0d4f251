// core/proto/pending.h: a stand-in for a payload record whose declaration has
// not landed yet, so that a message enumeration can keep every variant at its
// wire index meanwhile. Pending<"Theme"> refuses to be encoded
// (EncodeRefused) or decoded (DecodeRefused), refuses its JSON forms with
// "Theme: not declared yet", and shows that text in debug texts. A message
// holding one can therefore be built but never sent or received.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/proto/record.h"

namespace proto {

template <std::size_t N>
struct PendingName {
  char text[N]{};
  constexpr PendingName(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <PendingName Name>
struct Pending {
  static constexpr std::string_view voro_name = Name.view();
  friend bool operator==(const Pending&, const Pending&) = default;
  template <class VoroVisitor>
  void fields(VoroVisitor&) {}

  static std::string why() { return std::string(voro_name) + ": not declared yet"; }
};

template <PendingName Name>
struct Codec<Pending<Name>> {
  using P = Pending<Name>;
  static void encode(wire::Writer& w, const P&) { w.fail(wire::WireError::EncodeRefused); }
  static void decode(wire::Reader& r, P&) { r.fail(wire::WireError::DecodeRefused); }
  static void write_json(json::Writer& w, const P&) { w.fail(P::why()); }
  static void read_json(json::Reader& r, P&) { r.fail(P::why()); }
  static void debug(DebugWriter& d, const P&) { d.atom("<" + P::why() + ">"); }
};

// True for a Pending payload.
template <class T>
inline constexpr bool is_pending = false;
template <PendingName Name>
inline constexpr bool is_pending<Pending<Name>> = true;

}  // namespace proto
