// core/numbers.h: whole numbers read from text that outside programs write
// (exit codes, time-zone offsets, usage counters). Pure, any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

// Decimal digits with an optional leading "+" or "-"; none for an empty
// text, a lone sign, any other character (white space included) or a value
// outside the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text);

// A whole decimal number of `T` (a sign is one only for signed types), with
// an optional leading "+" when `plus`; none for anything else (a lone sign, a
// blank, trailing bytes, a value outside `T`).
template <typename T>
std::optional<T> parse_whole(std::string_view text, bool plus = true) {
  if (plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
