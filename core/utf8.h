// core/utf8.h: the one place that walks UTF-8. Wherever voro counts a text's
// length "in characters" it means Unicode scalar values, counted here; every
// text that enters a record from outside (a terminal, git, a file, a peer's
// JSON) goes through sanitize() where it enters, so one bad byte can never
// make a whole message unencodable later.
//
// Invalid input is never an error: each maximal ill-formed subpart (as the
// Unicode standard defines it) stands for one U+FFFD, both when counting and
// when sanitizing, so count(t) == count(sanitize(t)).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded scalar value: its value (U+FFFD for an ill-formed subpart),
// how many bytes it took, and whether those bytes were well formed.
struct Decoded {
  char32_t value;
  std::size_t size;
  bool valid;
};

// Decodes the scalar value that starts `text`. Requires: !text.empty().
Decoded decode(std::string_view text);

// True when every byte of `text` belongs to a well-formed scalar value.
bool valid(std::string_view text);

// The number of scalar values in `text`.
std::size_t count(std::string_view text);

// `text` with each ill-formed subpart replaced by U+FFFD; a valid text is
// returned unchanged.
std::string sanitize(std::string_view text);

// Appends the UTF-8 form of `c` (U+FFFD for a surrogate or a value past U+10FFFF).
void append(std::string& out, char32_t c);

// The first `n` scalar values of `text` (all of it when it has fewer).
std::string_view prefix(std::string_view text, std::size_t n);

// Calls fn(Decoded, byte offset) for each scalar value of `text` in order.
template <class Fn>
void for_each(std::string_view text, Fn&& fn) {
  std::size_t at = 0;
  while (at < text.size()) {
    Decoded d = decode(text.substr(at));
    fn(d, at);
    at += d.size;
  }
}

}  // namespace utf8
