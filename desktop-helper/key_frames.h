// desktop-helper/key_frames.h: the few frames of a screen recording that
// show what the user demonstrated, chosen from grey thumbnails every half
// second and the words said: the ends, the moments right after a pointing
// word ("aqui", "clico", "sumiu"…) and those right after the screen changed
// markedly, once it settled; and what was said around each. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop-helper/images.h"

namespace key_frames {

struct Word {
  std::string text;
  double at = 0;
  double duration = 0;
  friend bool operator==(const Word&, const Word&) = default;
};

using Thumbnail = std::vector<std::uint8_t>;
inline constexpr int kThumbWidth = 32;
inline constexpr int kThumbHeight = 18;

// Lower case without accents, punctuation, spaces and tabs trimmed at both ends.
std::string fold(const std::string& text);
bool is_pointer(const std::string& folded);
// The end time of every pointing word, in speech order.
std::vector<double> cues(const std::vector<Word>& words);
// How much each thumbnail differs from the one before (0 for the first), 0 to 1.
std::vector<double> changes(const std::vector<Thumbnail>& thumbnails);
// Indices into `times`, ascending.
std::vector<std::size_t> select(const std::vector<double>& times, const std::vector<double>& changes,
                                const std::vector<double>& cues, std::size_t most = 6, std::size_t least = 3,
                                double spacing = 1.5);
// The picture drawn into width × height grey bytes, row by row.
Thumbnail thumbnail(const images::Picture& picture, int width = kThumbWidth, int height = kThumbHeight);
// The words overlapping [around − before, around + after], joined by spaces.
std::string said(double around, const std::vector<Word>& words, double before = 2.5, double after = 1.0);

}  // namespace key_frames
