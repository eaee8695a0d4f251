/*
 * Reads and writes UTF-8 one scalar value at a time. At the centre is decode, which asks lead_of
 * about the first byte, takes in the rest and reports how many bytes to step over. That is at
 * least one even for ill-formed input, so the loops built on it always reach the end. The checks
 * and counts pass over ASCII in blocks of eight, and sanitize rebuilds a text only when valid has
 * refused it.
 */
#include "core/utf8.h"

#include <cstdint>
#include <cstring>

namespace utf8 {
namespace {

// The range the second byte must fall in for each lead byte; the third and
// fourth bytes are always 80..BF. This is the table of well-formed byte
// sequences of the Unicode standard (no overlongs, no surrogates, nothing
// past U+10FFFF).
struct Lead {
  std::size_t length;
  std::uint8_t lo;
  std::uint8_t hi;
};

// Length 0 marks a byte that starts no sequence: 80..BF only continue one, C0 and C1 could begin
// only overlong forms, and F5..FF would pass U+10FFFF. E0 and ED must be tested before the general
// three-byte range that contains them.
Lead lead_of(std::uint8_t b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

Decoded decode(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t b0 = p[0];
  const Lead lead = lead_of(b0);
  if (lead.length == 1) return {b0, 1, true};
  if (lead.length == 0) return {kReplacement, 1, false};

  // Keeps the payload bits of the lead byte: five, four or three for lengths 2, 3 and 4. For E2 82
  // AC the value starts as 2, then grows by six bits a step to hex 82 and 20AC.
  char32_t value = b0 & (0xFF >> (lead.length + 1));
  for (std::size_t i = 1; i < lead.length; ++i) {
    if (i >= text.size()) return {kReplacement, i, false};
    const std::uint8_t b = p[i];
    const std::uint8_t lo = i == 1 ? lead.lo : 0x80;
    const std::uint8_t hi = i == 1 ? lead.hi : 0xBF;
    // The byte that does not fit is left out of the size, since it may start a value of its own:
    // E2 82 41 gives one U+FFFD of size 2, then the letter A.
    if (b < lo || b > hi) return {kReplacement, i, false};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, lead.length, true};
}

bool valid(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    // ASCII runs are the common case; skip them eight bytes at a time.
    while (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      // Bytes outside ASCII have their top bit set, so one test covers all eight whatever the byte
      // order.
      if (word & 0x8080808080808080ull) break;
      at += 8;
    }
    if (at >= text.size()) break;
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    Decoded d = decode(text.substr(at));
    if (!d.valid) return false;
    at += d.size;
  }
  return true;
}

std::size_t count(std::string_view text) {
  std::size_t n = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Each ASCII byte is one scalar value: eight at a time.
    while (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      if (word & 0x8080808080808080ull) break;
      at += 8;
      n += 8;
    }
    if (at >= text.size()) break;
    at += static_cast<unsigned char>(text[at]) < 0x80 ? 1 : decode(text.substr(at)).size;
    ++n;
  }
  return n;
}

std::string sanitize(std::string_view text) {
  if (valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for_each(text, [&](const Decoded& d, std::size_t at) {
    if (d.valid) {
      out.append(text.substr(at, d.size));
    } else {
      append(out, kReplacement);
    }
  });
  return out;
}

void append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view prefix(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < n && at < text.size(); ++i) at += decode(text.substr(at)).size;
  return text.substr(0, at);
}

}  // namespace utf8
