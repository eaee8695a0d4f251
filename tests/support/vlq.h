// tests/support/vlq.h: one Base64 VLQ number as source maps write it, for
// the maps the tests and benches make.
#pragma once

#include <cstdint>
#include <string>

namespace test_support {

inline std::string vlq(std::int64_t value) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint64_t v = value < 0 ? (static_cast<std::uint64_t>(-value) << 1) | 1 : static_cast<std::uint64_t>(value) << 1;
  std::string out;
  do {
    std::uint64_t digit = v & 31;
    v >>= 5;
    if (v) digit |= 32;
    out += digits[digit];
  } while (v);
  return out;
}

}  // namespace test_support
