/*
 * Turns the raw text of an argument into a typed value, or into a translated message that says why
 * it cannot. `check_value` picks the parser by the argument's type and adds the range check, while
 * the number parsers accept only text that is a number from end to end. `parse_f64` checks the
 * syntax itself before the standard conversion, then decides between infinity and zero when the
 * number does not fit. The UTF-8 helpers stand apart and share one routine that measures a single
 * sequence. No state is kept between calls.
 */
#include "cli/grammar/values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/i18n.h"

namespace grammar {
namespace {

using i18n::tr;

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xE2 would otherwise be negative and
  // pass for ASCII. The first byte is read at once, so `text` must not be empty.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  // Bytes 0x80 to 0xBF only continue a sequence, and 0xC0 and 0xC1 could only start overlong ones,
  // so they give 0. 0xE2 gives 3, as in the three bytes of the euro sign.
  std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (len == 0 || lead > 0xF4 || text.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Four lead bytes allow only part of the usual range for the second byte. The loop above has
  // already shown that it is a continuation byte, so one bound for each is enough.
  unsigned char second = byte(1);
  if (lead == 0xE0 && second < 0xA0) return 0;  // overlong
  if (lead == 0xED && second > 0x9F) return 0;  // surrogate
  if (lead == 0xF0 && second < 0x90) return 0;  // overlong
  if (lead == 0xF4 && second > 0x8F) return 0;  // above U+10FFFF
  return len;
}

Error invalid_digit() { return Error(tr("invalid digit found in string")); }

// `lower` must already be in lower case, as only `text` is folded. The folding covers just A to Z
// and does not depend on the locale.
bool equals_folded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal grammar of a fraction: digits with an optional point (at least
// one digit in all), then an optional exponent with at least one digit.
bool decimal_syntax(std::string_view text) {
  std::size_t i = 0, digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Accepts `5.` and `.5` but not a lone point, which has no digit on either side.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == exp_start) return false;
  }
  // Anything left over makes the text invalid, so `1.5x` stops at the x and fails.
  return i == text.size();
}

// Whether a syntactically valid decimal that overflowed the double range is
// large (becomes infinity) rather than tiny (becomes zero).
bool overflows_up(std::string_view text) {
  bool seen_point = false, seen_nonzero = false;
  long digits_before_point = 0, zeros_after_point = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    char c = text[i];
    if (c == '.') {
      seen_point = true;
      continue;
    }
    // Leading zeros do not count as digits before the point, but those after it push the first
    // non-zero digit down. `0.00123` ends with two zeros counted and a magnitude of -2, while
    // `123` has a magnitude of 3.
    if (!seen_nonzero && c == '0') {
      if (seen_point) ++zeros_after_point;
      continue;
    }
    seen_nonzero = true;
    if (!seen_point) ++digits_before_point;
  }
  // The decimal exponent of the first non-zero digit, before the written one.
  long magnitude = digits_before_point > 0 ? digits_before_point : -zeros_after_point;
  if (i == text.size()) return magnitude > 0;
  std::string_view written = text.substr(i + 1);
  auto exponent = parse_i64(written);
  // An exponent beyond 64 bits decides the result by its sign alone.
  if (!exponent) return written.empty() || written[0] != '-';
  // For `1e400` this is 1 + 400, so infinity; for `1e-400` it is 1 - 400, so zero. The sum is made
  // in double because an exponent near the 64-bit limit could overflow a signed integer.
  return static_cast<double>(magnitude) + static_cast<double>(*exponent) > 0;
}

}  // namespace

bool valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t len = utf8_sequence(text);
    if (len == 0) return false;
    text.remove_prefix(len);
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    std::size_t len = utf8_sequence(text);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so reading resumes at the next one and valid text after a broken
      // sequence is kept. A three-byte character cut to two bytes before an `A` gives two
      // replacement characters and then the `A`.
      len = 1;
    } else {
      out.append(text.substr(0, len));
    }
    text.remove_prefix(len);
  }
  return out;
}

// Digits are read left to right and the first fault wins, so "9x" is a bad
// digit and a long run of digits overflows before a later bad character.
Result<std::int64_t> parse_i64(std::string_view text) {
  if (text.empty()) return Error(tr("cannot parse integer from empty string"));
  bool negative = text[0] == '-';
  if (text[0] == '+' || text[0] == '-') {
    if (text.size() == 1) return invalid_digit();
    text.remove_prefix(1);
  }
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return invalid_digit();
    int digit = c - '0';
    // Negative numbers are built downwards from zero, because the smallest value has no positive
    // counterpart in 64 bits.
    if (negative) {
      // Tests before multiplying, since signed overflow is undefined. With -922337203685477580 so
      // far, a next digit 8 passes and gives exactly the minimum, while a 9 moves the limit to
      // -922337203685477579 and is refused.
      if (value < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
        return Error(tr("number too small to fit in target type"));
      }
      value = value * 10 - digit;
    } else {
      if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
        return Error(tr("number too large to fit in target type"));
      }
      value = value * 10 + digit;
    }
  }
  return value;
}

Result<std::uint64_t> parse_u64(std::string_view text) {
  if (text.empty()) return Error(tr("cannot parse integer from empty string"));
  // Only a plus sign is skipped. A minus falls through to the loop and is reported as a bad digit,
  // even in `-0`.
  if (text[0] == '+') {
    if (text.size() == 1) return invalid_digit();
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return invalid_digit();
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return Error(tr("number too large to fit in target type"));
    }
    value = value * 10 + digit;
  }
  return value;
}

Result<double> parse_f64(std::string_view text) {
  if (text.empty()) return Error(tr("cannot parse float from empty string"));
  bool negative = text[0] == '-';
  std::string_view body = text;
  // std::from_chars does not accept a leading plus, so the sign is taken off here and multiplied
  // back at the end. That also makes `-0` come out as negative zero.
  if (text[0] == '+' || text[0] == '-') body.remove_prefix(1);
  double sign = negative ? -1.0 : 1.0;
  if (equals_folded(body, "inf") || equals_folded(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_folded(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  // std::from_chars alone would stop quietly at the first bad character and would accept a second
  // minus, as in `--1`. This check refuses both first.
  if (!decimal_syntax(body)) return Error(tr("invalid float literal"));
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // On a range error std::from_chars leaves `value` untouched and does not say which way it
    // failed, so the text itself is examined.
    value = overflows_up(body) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return Error(tr("invalid float literal"));
  }
  return sign * value;
}

Result<Value> check_value(const Arg& arg, std::string_view raw) {
  switch (arg.type) {
    case ValueType::Text:
    case ValueType::Path:
      return Value(std::string(raw));
    case ValueType::Int: {
      auto n = parse_i64(raw);
      if (!n) return std::move(n).error();
      // Both bounds are inclusive: with a range of 1 to 6, `6` is accepted and `7` gives the
      // message with the value and both limits. Text that is not a number has already failed with
      // the parser's own message.
      if (*n < arg.min || *n > arg.max) {
        return Error(
            tr("%{value} is not in %{min}..=%{max}", {{"value", *n}, {"min", arg.min}, {"max", arg.max}}));
      }
      return Value(*n);
    }
    case ValueType::U64: {
      auto n = parse_u64(raw);
      if (!n) return std::move(n).error();
      return Value(*n);
    }
    case ValueType::USize: {
      auto n = parse_u64(raw);
      if (!n) return std::move(n).error();
      // Matters only where std::size_t is narrower than 64 bits. The result is stored as the
      // 64-bit number, just as for U64.
      if (*n > std::numeric_limits<std::size_t>::max()) {
        return Error(tr("number too large to fit in target type"));
      }
      return Value(*n);
    }
    case ValueType::F64: {
      auto n = parse_f64(raw);
      if (!n) return std::move(n).error();
      return Value(*n);
    }
  }
  return Value(std::string(raw));
}

}  // namespace grammar
