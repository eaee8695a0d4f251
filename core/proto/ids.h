// core/proto/ids.h: 16-byte identifiers. Every UUID of the protocol is a
// Uuid; a session's is a SessionId, which differs only in its debug text
// ("SessionId(<hyphenated>)" instead of the bare hyphenated text).
//
// Wire: the count 16, then the 16 bytes in text order. JSON: the 36-character
// lower-case hyphenated text. Reading text accepts, in either letter case:
// 32 digits, the hyphenated 8-4-4-4-12 form, that form in braces, and that
// form after "urn:uuid:".
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace proto {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // The 36-character lower-case hyphenated text.
  std::string text() const;
  // The 32 lower-case hexadecimal digits alone, without the hyphens.
  std::string hex() const;
  bool is_nil() const;
  // The identifier in one of the accepted text forms, or none.
  static std::optional<Uuid> parse(std::string_view text);
  // A fresh version-4 identifier from the system's random source.
  static Uuid random();

  auto operator<=>(const Uuid&) const = default;
  // Written out so that it compiles to two word compares: the array's own
  // goes through a call to memcmp, which lists of sessions pay per look-up.
  bool operator==(const Uuid& other) const noexcept {
    return std::memcmp(bytes.data(), other.bytes.data(), sizeof bytes) == 0;
  }
};

struct SessionId : Uuid {
  static constexpr std::string_view voro_id_name = "SessionId";

  // The first 8 hexadecimal digits, as file names and lists show a session.
  std::string short_id() const;
  static std::optional<SessionId> parse(std::string_view text);
  // The same forms as parse(); a text that is none of them gives an error
  // that says what is wrong with it: its length, the character at a place
  // (counted from 1) that is no hexadecimal digit, or the group that a
  // hyphen ends too soon or too late.
  static Result<SessionId> from_str(std::string_view text);
  static SessionId random();

  auto operator<=>(const SessionId&) const = default;
};

}  // namespace proto

template <>
struct std::hash<proto::Uuid> {
  std::size_t operator()(const proto::Uuid& id) const noexcept;
};
template <>
struct std::hash<proto::SessionId> {
  std::size_t operator()(const proto::SessionId& id) const noexcept { return std::hash<proto::Uuid>()(id); }
};
