// core/numbers.cpp: decimal integers.
#include "core/numbers.h"

#include <limits>

// Takes off at most one sign, so "+-5" fails at its second character.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the minimum too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580 the
    // bound lets a final 8 through and refuses a 9.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  // Without a minus sign, 9223372036854775808 arrives here as kMin, whose negation does not fit.
  if (value == kMin) return std::nullopt;
  return -value;
}
