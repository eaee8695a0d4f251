/*
 * Turns the 16 identifier bytes into hyphenated hexadecimal text and back; since parsing accepts
 * capitals and printing uses lower case, two spellings of one id compare equal.
 */
#include "cli/daemon/holder_id.h"

namespace holder {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_dash_at(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::string SessionId::text() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Counted in bytes, two digits each: the hyphen before byte 4 lands at character 8, the one
    // before byte 6 at 13, matching is_dash_at.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::string SessionId::short_id() const { return text().substr(0, 8); }

std::optional<SessionId> SessionId::parse(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Refuses a missing hyphen as well as a stray one, so exactly 32 characters reach digits and
      // the pair indexing below stays in range.
      if (is_dash_at(i) != (text[i] == '-')) return std::nullopt;
      if (!is_dash_at(i)) digits += text[i];
    }
  } else if (text.size() == 32) {
    digits = text;
  } else {
    return std::nullopt;
  }
  SessionId id;
  for (std::size_t i = 0; i < id.bytes.size(); ++i) {
    int hi = hex_value(digits[2 * i]);
    int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

}  // namespace holder
