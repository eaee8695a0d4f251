// cli/grammar/values.h: the value checks of the grammar. A value is checked
// once, while parsing, and stored in the form its reader takes, so no
// handler converts a number a second time. The refusal reasons are those of
// the usual text-to-number conversions, translated with the grammar's table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "cli/grammar/table.h"
#include "core/result.h"

namespace grammar {

// A checked value: text (also paths), a ranged whole number, an unsigned
// number or a fraction, as the argument's ValueType says.
using Value = std::variant<std::string, std::int64_t, std::uint64_t, double>;

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(std::string_view text);
// `text` with each ill-formed sequence replaced by U+FFFD, for messages.
std::string lossy_utf8(std::string_view text);

// Checks one value of `arg`. The caller has already refused ill-formed
// UTF-8 where the type needs text. On failure the error's message is the
// reason ("invalid digit found in string", "7 is not in 1..=6", ...).
Result<Value> check_value(const Arg& arg, std::string_view raw);

// The conversions themselves, with the failure reason as the error.
Result<std::int64_t> parse_i64(std::string_view text);
Result<std::uint64_t> parse_u64(std::string_view text);
Result<double> parse_f64(std::string_view text);

}  // namespace grammar
