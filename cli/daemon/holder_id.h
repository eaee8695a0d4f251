// cli/daemon/holder_id.h: the 16-byte identifier of a session or dev service as
// the terminal holder and its daemon side use it. It has the shape of the
// protocol's session id (bytes in text order, the hyphenated text, the short
// id), so that one can stand in for the other.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace holder {

struct SessionId {
  std::array<std::uint8_t, 16> bytes{};

  // The 36-character lower-case hyphenated text.
  std::string text() const;
  // The first 8 hexadecimal digits: holder socket names and thread names.
  std::string short_id() const;
  // The hyphenated form or 32 bare hexadecimal digits, either letter case;
  // none for anything else.
  static std::optional<SessionId> parse(std::string_view text);

  auto operator<=>(const SessionId&) const = default;
};

}  // namespace holder
