// core/vault/terminal_mask.h: finding stored secret values in terminal
// output, where a value may come wrapped onto the next line (behind a box
// border and indentation), cut by a colour sequence, or split between two
// reads.
//
// Bytes that may stand between two bytes of a value are noise: a line break,
// a control sequence (ESC "[" ... final byte), and, once a line break was
// passed, spaces, tabs, "|" and the box borders │ ┃ ║ ⎿. Anything else ends
// the match: a value split by a space on one line is not found.
//
// In a stream each character of a value becomes one "•", so the layout keeps
// its width; the noise between them is kept as it came.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault/index.h"

namespace vault {

struct NoiseClass {
  enum class Kind { Noise, NeedMore, NotNoise };
  Kind kind = Kind::NotNoise;
  std::size_t length = 0;  // Noise: how many bytes
};

// How the bytes at hand start: noise of some length, the beginning of noise
// that needs more bytes, or not noise. `crossed`: a line break was passed
// since the last byte of the value.
NoiseClass screen_noise(std::string_view bytes, bool crossed);

// The ranges of `stretch`, which holds `value` with noise, that hold the
// value's own bytes.
std::vector<Match> exact_runs(std::string_view value, std::string_view stretch);

// The ranges of stored values in the text of a screen (lines joined as the
// snapshot joins them), each occurrence as its exact runs.
std::vector<Match> find_on_screen(const SecretIndex& index, std::string_view text);

// One stream's masking state: the end of the last read that may begin a
// value, held back for the next read.
struct StreamMask {
  std::string tail;
  // Hold back even a fresh read of 3 bytes or less that may begin a value.
  // False where typing must echo at once.
  bool hold_short = false;
};

// The bytes to pass on now for the new bytes `bytes`: values masked, and a
// possible value cut at the end held in `state`. Input that nothing can
// touch comes back unchanged.
std::string mask_stream(StreamMask& state, const SecretIndex& index, std::string_view bytes);

// What the stream still holds, masked for good: for a stream that ends or
// goes quiet. Leaves the state empty.
std::string release_tail(StreamMask& state, const SecretIndex& index);

// The tables the stream masker and the screen search find the places where
// a value may begin with (see TerminalScan in terminal_mask.cpp), for the
// values of `index` (its values, first, starting and pairs built). Built
// once with each index.
std::shared_ptr<const TerminalScan> build_terminal_scan(const SecretIndex& index);

}  // namespace vault
