/*
 * Picks the frames worth keeping from times, image differences and spoken words. Words go through
 * fold and is_pointer to become cue times, and pictures go through thumbnail and changes to become
 * difference scores. select merges both into a short ascending list of indices, and said gathers
 * the words around a moment. The functions share no state, but the times and changes given to
 * select must use the same frame numbering.
 */
#include "desktop-helper/key_frames.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "desktop-helper/platform/linux/cairo_lib.h"

namespace key_frames {
namespace {

// Compared with the output of fold, so an entry must be lower case and without accents: "ve"
// matches a spoken "Vê,", while an entry "vê" would never match.
constexpr std::array<std::string_view, 27> kPointers = {
    "aqui",  "ali",   "isso",    "isto",     "esse", "essa",  "este",    "esta",   "olha",
    "olhe",  "veja",  "ve",      "agora",    "clico", "cliquei", "clicar", "aparece", "apareceu",
    "some",  "sumiu", "erro",    "quebra",   "quebrou", "deveria", "devia", "trava",  "travou"};

// The rank is 3 for the two ends, 2 for a cue and 1 for a screen change. The score orders the
// changes among themselves and stays 0 for the others.
struct Candidate {
  std::size_t index;
  int rank;
  double score;
};

}  // namespace

std::string fold(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
  s.toLower(icu::Locale("pt", "BR"));
  // NFD splits an accented letter into its base and a combining mark, so the loop below can drop
  // the mark: "ê" becomes "e".
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_SUCCESS(status)) s = nfd->normalize(s, status);
  icu::UnicodeString bare;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  // Applied at the two ends alone, so punctuation inside a word stays.
  const auto trimmable = [](UChar32 c) { return u_ispunct(c) || c == ' ' || c == '\t'; };
  int32_t begin = 0, end = bare.length();
  while (begin < end && trimmable(bare.char32At(begin))) begin += U16_LENGTH(bare.char32At(begin));
  while (end > begin && trimmable(bare.char32At(end - 1))) end -= U16_LENGTH(bare.char32At(end - 1));
  std::string out;
  bare.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

bool is_pointer(const std::string& folded) {
  return std::find(kPointers.begin(), kPointers.end(), folded) != kPointers.end();
}

std::vector<double> cues(const std::vector<Word>& words) {
  std::vector<double> out;
  for (const Word& w : words)
    if (is_pointer(fold(w.text))) out.push_back(w.at + w.duration);
  return out;
}

std::vector<double> changes(const std::vector<Thumbnail>& thumbnails) {
  std::vector<double> out;
  if (thumbnails.empty()) return out;
  out.push_back(0);
  for (std::size_t i = 1; i < thumbnails.size(); ++i) {
    // Thumbnails of different sizes are compared over their common length; an empty one counts as
    // no change.
    const std::size_t n = std::min(thumbnails[i - 1].size(), thumbnails[i].size());
    if (n == 0) {
      out.push_back(0);
      continue;
    }
    double sum = 0;
    for (std::size_t j = 0; j < n; ++j) sum += std::abs(int(thumbnails[i][j]) - int(thumbnails[i - 1][j]));
    // Mean byte difference scaled to 0 to 1: if every byte moved by 51, the result is 0.2.
    out.push_back(sum / double(n) / 255.0);
  }
  return out;
}

std::vector<std::size_t> select(const std::vector<double>& times, const std::vector<double>& changes,
                                const std::vector<double>& cues, std::size_t most, std::size_t least, double spacing) {
  const std::size_t n = times.size();
  std::vector<std::size_t> picked;
  if (n == 0) return picked;
  // With no more frames than the minimum, all are returned, before the spacing or `most` is
  // considered.
  if (least >= n) {
    for (std::size_t i = 0; i < n; ++i) picked.push_back(i);
    return picked;
  }
  std::vector<Candidate> candidates = {{0, 3, 0}, {n - 1, 3, 0}};
  for (double c : cues) {
    for (std::size_t i = 0; i < n; ++i) {
      // Takes the first frame at least 0.3 s after the word ended: a cue at 2.0 with half-second
      // frames gives the one at 2.5. A cue too close to the end adds nothing.
      if (times[i] >= c + 0.3) {
        candidates.push_back({i, 2, 0});
        break;
      }
    }
  }
  const std::size_t m = changes.size();
  if (m > 0) {
    double sum = 0;
    for (double c : changes) sum += c;
    const double mean = sum / double(m);
    double squares = 0;
    for (double c : changes) squares += (c - mean) * (c - mean);
    const double variance = squares / double(m == 1 ? 1 : m);
    // The 0.02 floor keeps tiny differences in a still recording from counting. For changes 0, 0,
    // 0, 0.4, 0 the mean is 0.08 and the deviation 0.16, so the threshold is 0.32 and only the 0.4
    // passes.
    const double threshold = std::max(mean + 1.5 * std::sqrt(variance), 0.02);
    const double settled = threshold / 2;
    for (std::size_t k = 1; k < std::min(m, n); ++k) {
      const double c = changes[k], before = changes[k - 1], next = k + 1 < m ? changes[k + 1] : 0;
      if (c >= threshold && c >= before && c >= next) {
        // Prefers the following frame when the screen has calmed down by then. In the example
        // above, the next change 0 is below 0.16, so index 4 is taken instead of 3.
        candidates.push_back({k + 1 < n && next < settled ? k + 1 : k, 1, c});
      }
    }
  }
  // A stable sort, so candidates of equal rank and score keep the order they were added: the first
  // frame before the last, and cues in speech order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.rank != b.rank) return a.rank > b.rank;
    return a.score > b.score;
  });
  // Also rejects an index already picked, whose distance is 0. Frames exactly `s` apart are
  // accepted.
  const auto far = [&](std::size_t index, double s) {
    return std::none_of(picked.begin(), picked.end(),
                        [&](std::size_t p) { return std::abs(times[p] - times[index]) < s; });
  };
  for (const Candidate& c : candidates) {
    if (picked.size() >= most) continue;
    if (far(c.index, spacing)) picked.push_back(c.index);
  }
  // Fills up to the minimum from evenly spread positions, halving the spacing each round. For 10
  // frames and a minimum of 3 the positions are 1, 5 and 8. The 0.01 limit ends the loop when no
  // further frame fits.
  for (double s = spacing; picked.size() < least && s > 0.01; s /= 2) {
    for (std::size_t i = 0; i < least && picked.size() < least; ++i) {
      const auto index = static_cast<std::size_t>(std::floor((double(i) + 0.5) * double(n) / double(least)));
      if (index < n && far(index, s)) picked.push_back(index);
    }
  }
  // Picks were made in order of importance; callers get them in time order.
  std::sort(picked.begin(), picked.end());
  return picked;
}

Thumbnail thumbnail(const images::Picture& picture, int width, int height) {
  Thumbnail out(std::size_t(std::max(0, width)) * std::size_t(std::max(0, height)), 0);
  if (width < 1 || height < 1 || picture.w < 1 || picture.h < 1) return out;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  std::vector<std::uint8_t> small(std::size_t(stride) * std::size_t(height), 0);
  // Cairo takes a non-const pointer, but this surface is only painted from. Both surfaces borrow
  // their pixel buffers, which must outlive them.
  cairo_surface_t* from = cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(picture.pixels.data()),
                                                              picture.opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                              picture.w, picture.h, picture.stride);
  cairo_surface_t* to = cairo_image_surface_create_for_data(small.data(), CAIRO_FORMAT_RGB24, width, height, stride);
  cairo_t* cr = cairo_create(to);
  // Must come before the source is set, because the source is fixed in the coordinates in force at
  // that moment.
  cairo_scale(cr, double(width) / picture.w, double(height) / picture.h);
  cairo_set_source_surface(cr, from, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Finishes pending drawing before the bytes are read directly.
  cairo_surface_flush(to);
  cairo_surface_destroy(to);
  cairo_surface_destroy(from);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px = small.data() + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4;
      // Blue, green, red in memory on this machine.
      out[std::size_t(y) * std::size_t(width) + std::size_t(x)] =
          std::uint8_t(std::lround(0.114 * px[0] + 0.587 * px[1] + 0.299 * px[2]));
    }
  }
  return out;
}

std::string said(double around, const std::vector<Word>& words, double before, double after) {
  std::string out;
  for (const Word& w : words) {
    // Touching counts as overlap: around 10 with the default margins, the window is 7.5 to 11, and
    // a word at 7 lasting 0.5 is included.
    if (around - before <= w.at + w.duration && around + after >= w.at) {
      if (!out.empty()) out += ' ';
      out += w.text;
    }
  }
  return out;
}

}  // namespace key_frames
