// core/numbers.h: whole numbers read from text that outside programs write
// (exit codes, time-zone offsets, usage counters). Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Decimal digits with an optional leading "+" or "-"; none for an empty
// text, a lone sign, any other character (white space included) or a value
// outside the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text);
