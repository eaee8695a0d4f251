// cli/daemon/session/session_key.h: the 16 bytes that name a session, as the daemon's
// runtime pieces compare and show them. Ids compare byte by byte from the
// first byte on, which is the order of the daemon's session map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorod {

using SessionKey = std::array<std::uint8_t, 16>;

// The 36-character lower-case hyphenated form (8-4-4-4-12).
std::string hyphenated(const SessionKey& id);
// The first 8 lower-case hex digits: how ids appear in file names and to users.
std::string short_text(const SessionKey& id);
// Reads the standard textual forms of a UUID, digits in either case: 32
// digits, the hyphenated form, that form in braces, and the "urn:uuid:" form
// (prefix in either case). None for anything else.
std::optional<SessionKey> parse_session_key(std::string_view text);

}  // namespace vorod
