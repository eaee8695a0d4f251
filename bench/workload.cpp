/*
 * Builds synthetic terminal output of a requested size from a seed, and test values to hide inside
 * it. Each text maker hands a line maker to `repeat`, which seeds one generator and calls the line
 * maker until the buffer is long enough. Line makers append to that shared buffer and draw from
 * that shared generator, so adding, dropping or reordering a draw changes everything after it.
 * `with_values` draws nothing: it takes finished text and splices the values in between lines.
 */
#include "bench/workload.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace workload {
namespace {

// Entries are plain ASCII, so a word's byte count is also its column count, which the width
// counting below relies on.
constexpr std::array<std::string_view, 40> kWords = {
    "the",      "agent",   "reads",     "file",    "src/main.cpp", "build",   "passed",   "error:",
    "warning",  "test",    "function",  "return",  "value",        "commit",  "branch",   "merge",
    "daemon",   "socket",  "terminal",  "screen",  "scrollback",   "cursor",  "line",     "width",
    "a",        "of",      "to",        "in",      "std::string",  "const",   "auto",     "42",
    "0x7f3a",   "TODO",    "refactor",  "request", "response",     "json",    "=>",       "{}"};

constexpr std::array<std::string_view, 12> kAccented = {"é", "ã", "ç", "ü", "ñ", "ø", "ß", "à", "ô", "ł", "ř", "ź"};
constexpr std::array<std::string_view, 12> kCjk = {"漢", "字", "終", "端", "画", "面", "한", "글", "日", "本", "語", "文"};
constexpr std::array<std::string_view, 8> kEmoji = {"🚀", "✅", "🔥", "📦", "🧪", "🐛", "💡", "🎉"};
// These take no column of their own and need a base character before them.
constexpr std::array<std::string_view, 4> kCombining = {"\u0301", "\u0308", "\u0327", "\u0303"};
constexpr std::array<std::string_view, 10> kSpinner = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};

// Appends words until the line holds about `width` columns.
void words(std::string& out, Random& r, int width) {
  // The width is tested before a word is added, so a line can overrun. At width 20 with 19 columns
  // used, a blank and "src/main.cpp" bring it to 32.
  int used = 0;
  while (used < width) {
    std::string_view w = r.pick(kWords);
    if (used > 0) {
      out += ' ';
      ++used;
    }
    out += w;
    used += static_cast<int>(w.size());
  }
}

// A theme's direct colours, as agent CLIs and syntax highlighters use them.
constexpr std::array<std::string_view, 24> kTheme = {
    "215;119;87",  "177;185;249", "78;186;101",  "255;107;128", "255;193;7",   "153;153;153",
    "136;136;136", "102;102;102", "235;159;127", "0;102;153",   "122;180;232", "198;120;221",
    "229;192;123", "152;195;121", "224;108;117", "86;182;194",  "97;175;239",  "171;178;191",
    "40;44;52",    "62;68;81",    "255;255;255", "30;30;30",    "68;71;90",    "189;147;249"};

// Sets one colour or style. Direct colours come from the theme, or, for
// `any_rgb`, are drawn at random as a gradient or picture does it.
void colour(std::string& out, Random& r, bool any_rgb = false) {
  // Six equally likely cases. `any_rgb` matters only in case 3, where it takes three draws instead
  // of one, so for one seed the coloured and truecolour texts agree up to the first direct colour
  // and then part.
  switch (r.between(0, 5)) {
    case 0: out += "\x1b[" + std::to_string(r.between(30, 37)) + "m"; break;
    case 1: out += "\x1b[" + std::to_string(r.between(90, 97)) + "m"; break;
    case 2: out += "\x1b[38;5;" + std::to_string(r.between(0, 255)) + "m"; break;
    case 3:
      out += r.chance(50) ? "\x1b[38;2;" : "\x1b[48;2;";
      if (any_rgb) {
        out += std::to_string(r.between(0, 255)) + ";" + std::to_string(r.between(0, 255)) + ";" +
               std::to_string(r.between(0, 255));
      } else {
        // Theme entries already hold "r;g;b", so they fit between the prefix and the closing "m".
        out += r.pick(kTheme);
      }
      out += "m";
      break;
    case 4: out += "\x1b[1;" + std::to_string(r.between(40, 47)) + "m"; break;
    default: out += r.chance(50) ? "\x1b[3m" : "\x1b[4m"; break;
  }
}

void plain_line(std::string& out, Random& r) {
  words(out, r, r.between(20, 180));
  out += "\r\n";
}

void coloured_line(std::string& out, Random& r, bool any_rgb) {
  // Only words and their trailing blanks count towards the width; escape sequences take no
  // columns.
  const int width = r.between(20, 180);
  int used = 0;
  while (used < width) {
    if (r.chance(40)) colour(out, r, any_rgb);
    std::string_view w = r.pick(kWords);
    out += w;
    out += ' ';
    used += static_cast<int>(w.size()) + 1;
    if (r.chance(20)) out += "\x1b[0m";
  }
  // The reset comes before the line end so that no colour or style carries over into the next
  // line.
  out += "\x1b[0m\r\n";
}

void wide_line(std::string& out, Random& r) {
  const int width = r.between(20, 160);
  int used = 0;
  while (used < width) {
    // `used` counts columns, not bytes, so each case adds its display width. Values 4 and 5 both
    // reach the default, which makes a third of the draws ASCII words.
    switch (r.between(0, 5)) {
      case 0: out += r.pick(kAccented); used += 1; break;
      case 1: out += r.pick(kCjk); used += 2; break;
      case 2: out += r.pick(kEmoji); used += 2; break;
      case 3:
        // The letter carries the mark: three bytes in all, but one column.
        out += 'e';
        out += r.pick(kCombining);
        used += 1;
        break;
      default: {
        std::string_view w = r.pick(kWords);
        out += w;
        out += ' ';
        used += static_cast<int>(w.size()) + 1;
      }
    }
  }
  out += "\r\n";
}

// One redraw of a 24-row area, then a spinner and status line rewritten in
// place a few times, as agent CLIs do while they work.
void cursor_frame(std::string& out, Random& r) {
  for (int row = 1; row <= 24; ++row) {
    // Goes to the row by absolute position and erases it, so nothing of an earlier frame remains
    // beside shorter text.
    out += "\x1b[" + std::to_string(row) + ";1H\x1b[2K";
    if (r.chance(50)) colour(out, r);
    words(out, r, r.between(10, 70));
    out += "\x1b[0m";
    if (r.chance(30)) {
      out += "\x1b[" + std::to_string(r.between(1, 40)) + "C";
      words(out, r, r.between(5, 20));
    }
  }
  for (int k = 0, n = r.between(2, 6); k < n; ++k) {
    // Each round starts and ends on row 24 as long as no text wraps: up 3 to row 21 for the
    // spinner, down 1 to row 22 for the status, down 2 to row 24 again.
    out += "\x1b[3A\r\x1b[2K\x1b[36m";
    out += r.pick(kSpinner);
    out += "\x1b[0m ";
    words(out, r, r.between(10, 30));
    out += "\x1b[1B\r\x1b[K";
    words(out, r, r.between(10, 40));
    out += "\x1b[" + std::to_string(r.between(1, 8)) + "D\x1b[2B\r";
  }
  // Leaves the area from its last row, so what follows starts on a fresh line.
  out += "\x1b[24;1H\r\n";
}

// The size is tested only between calls, so the result ends with a whole line or frame and usually
// runs a little past `bytes`; 0 bytes gives an empty string. The extra 4096 reserved is room for
// that overrun, and a longer one merely reallocates.
template <class Line>
std::string repeat(std::size_t bytes, std::uint64_t seed, Line line) {
  Random r(seed);
  std::string out;
  out.reserve(bytes + 4096);
  while (out.size() < bytes) line(out, r);
  return out;
}

}  // namespace

std::string plain_text(std::size_t bytes, std::uint64_t seed) { return repeat(bytes, seed, plain_line); }
std::string coloured_text(std::size_t bytes, std::uint64_t seed) {
  return repeat(bytes, seed, [](std::string& out, Random& r) { coloured_line(out, r, false); });
}
std::string truecolour_text(std::size_t bytes, std::uint64_t seed) {
  return repeat(bytes, seed, [](std::string& out, Random& r) { coloured_line(out, r, true); });
}
std::string cursor_moves(std::size_t bytes, std::uint64_t seed) { return repeat(bytes, seed, cursor_frame); }
std::string wide_text(std::size_t bytes, std::uint64_t seed) { return repeat(bytes, seed, wide_line); }

std::string mixed(std::size_t bytes, std::uint64_t seed) {
  return repeat(bytes, seed, [](std::string& out, Random& r) {
    // One draw picks the kind: 35% plain, 40% coloured, 15% wide, 2% cursor frames and 8% progress
    // lines. A frame is many times longer than a line, so its share of the bytes is well above 2%.
    const int kind = r.between(0, 99);
    if (kind < 35) {
      plain_line(out, r);
    } else if (kind < 75) {
      coloured_line(out, r, false);
    } else if (kind < 90) {
      wide_line(out, r);
    } else if (kind < 92) {
      cursor_frame(out, r);
    } else {
      // A progress line redrawn in place.
      for (int i = 0, n = r.between(3, 10); i < n; ++i) {
        // At most ten steps, so the number runs from 0% to 90% at the highest.
        out += "\r\x1b[K\x1b[32m" + std::to_string(i * 10) + "%\x1b[0m ";
        words(out, r, r.between(10, 40));
      }
      out += "\r\n";
    }
  });
}

std::vector<std::string> secret_values(std::size_t count, std::uint64_t seed) {
  static constexpr std::string_view kFirst = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./:=+$#";
  static constexpr std::string_view kBody = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  Random rng(seed);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    // The first character cycles through the 71 in `kFirst` instead of being drawn: value 0 starts
    // with "a", value 70 with "#", value 71 with "a" again. It counts towards the length.
    std::string value(1, kFirst[i % kFirst.size()]);
    const int length = rng.between(20, 64);
    while (static_cast<int>(value.size()) < length) value += kBody[rng.next() % kBody.size()];
    out.push_back(std::move(value));
  }
  return out;
}

std::string with_values(std::string text, const std::vector<std::string>& values) {
  if (values.empty()) return text;
  // One more gap than there are values keeps them off both ends: 1000 bytes and 4 values give
  // targets at 200, 400, 600 and 800.
  const std::size_t step = text.size() / (values.size() + 1);
  std::string out;
  out.reserve(text.size() + values.size() * 80);
  std::size_t from = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A long line can push `from` past the next target; the search then goes on from there, so no
    // text is copied twice.
    std::size_t at = std::max(from, step * (i + 1));
    // After a line break, so that no sequence or character is cut.
    std::size_t nl = text.find('\n', at);
    // With no line break left, the remaining values are not inserted.
    if (nl == std::string::npos) break;
    out.append(text, from, nl + 1 - from);
    out += values[i] + "\r\n";
    from = nl + 1;
  }
  // `from` may equal the text's size here, which `append` accepts and adds nothing.
  out.append(text, from, std::string::npos);
  return out;
}

}  // namespace workload
