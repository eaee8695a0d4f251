#include "core/vault/terminal_mask.h"

#include <cstdint>
#include <optional>

#include "core/utf8.h"

namespace vault {
namespace {

constexpr std::string_view kBullet = "\u2022";
// Box borders an agent draws at the start of a wrapped line.
constexpr std::string_view kBorders[] = {"\u2502", "\u2503", "\u2551", "\u23bf"};
// A control sequence longer than this is not waited for.
constexpr std::size_t kLongestSequence = 32;

NoiseClass noise(std::size_t length) { return {NoiseClass::Kind::Noise, length}; }
constexpr NoiseClass kNeedMore{NoiseClass::Kind::NeedMore, 0};
constexpr NoiseClass kNotNoise{NoiseClass::Kind::NotNoise, 0};

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// Whether a value may begin at `at`: its first two bytes (or the first and a
// line break or ESC, which may be noise inside it) begin some value.
[[gnu::always_inline]] inline bool candidate(const SecretIndex& index, std::string_view b, std::size_t at) {
  if (at + 1 == b.size()) return index.first[static_cast<unsigned char>(b[at])];
  return index.pair(static_cast<unsigned char>(b[at]), static_cast<unsigned char>(b[at + 1]));
}

enum class Trial { Match, Short, Miss };

// Tries `value` at `at` of `bytes`; on a match `end` is where it stops.
Trial try_value(std::string_view value, std::string_view bytes, std::size_t at, std::size_t& end) {
  if (bytes[at] != value[0]) return Trial::Miss;
  std::size_t pos = at + 1;
  bool crossed = false;
  for (std::size_t j = 1; j < value.size();) {
    if (pos >= bytes.size()) return Trial::Short;
    if (bytes[pos] == value[j]) {
      ++pos;
      ++j;
      crossed = false;
      continue;
    }
    NoiseClass n = screen_noise(bytes.substr(pos), crossed);
    if (n.kind == NoiseClass::Kind::NeedMore) return Trial::Short;
    if (n.kind == NoiseClass::Kind::NotNoise) return Trial::Miss;
    if (is_line_break(bytes[pos])) crossed = true;
    pos += n.length;
  }
  end = pos;
  return Trial::Match;
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Writes `stretch` (which holds `value`) with one bullet per character of
// the value and its noise as it is.
void write_masked(std::string& out, std::string_view value, std::string_view stretch) {
  std::size_t from = 0;
  for (const auto& [start, end] : exact_runs(value, stretch)) {
    out.append(stretch.substr(from, start - from));
    // A character cut by noise still gives one bullet, for its lead byte.
    for (std::size_t i = start; i < end; ++i) {
      if (!continuation(stretch[i])) out.append(kBullet);
    }
    from = end;
  }
  out.append(stretch.substr(from));
}

}  // namespace

NoiseClass screen_noise(std::string_view b, bool crossed) {
  const std::size_t n = b.size();
  if (n == 0) return crossed ? kNeedMore : kNotNoise;
  if (is_line_break(b[0])) return noise(1);
  if (b[0] == '\t' || b[0] == ' ') return crossed ? noise(1) : kNotNoise;
  if (b[0] == '\x1b') {
    if (n == 1) return kNeedMore;
    if (b[1] == '[') {
      for (std::size_t i = 2; i < n; ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c >= 0x40 && c <= 0x7E) return noise(i + 1);
      }
      return n - 2 < kLongestSequence ? kNeedMore : kNotNoise;
    }
  }
  if (!crossed) return kNotNoise;
  if (b[0] == '|') return noise(1);
  for (std::string_view border : kBorders) {
    if (n >= border.size()) {
      if (b.compare(0, border.size(), border) == 0) return noise(border.size());
    } else if (border.compare(0, n, b) == 0) {
      return kNeedMore;
    }
  }
  return kNotNoise;
}

std::vector<Match> exact_runs(std::string_view value, std::string_view s) {
  std::vector<Match> runs;
  std::size_t j = 0;
  bool crossed = false;
  for (std::size_t i = 0; i < s.size();) {
    if (j < value.size() && s[i] == value[j]) {
      if (!runs.empty() && runs.back().second == i) {
        ++runs.back().second;
      } else {
        runs.emplace_back(i, i + 1);
      }
      ++j;
      ++i;
      crossed = false;
      continue;
    }
    NoiseClass n = screen_noise(s.substr(i), crossed);
    if (is_line_break(s[i])) crossed = true;
    i += n.kind == NoiseClass::Kind::Noise ? n.length : 1;
  }
  return runs;
}

std::vector<Match> find_on_screen(const SecretIndex& index, std::string_view text) {
  std::vector<Match> out;
  if (index.empty() || text.empty()) return out;
  for (std::size_t at = 0; at < text.size();) {
    if (!candidate(index, text, at)) {
      ++at;
      continue;
    }
    std::size_t end = 0;
    const std::string* found = nullptr;
    for (std::uint32_t i : index.starting[static_cast<unsigned char>(text[at])]) {
      const std::string& value = index.values[i];
      if (try_value(value, text, at, end) == Trial::Match) {
        found = &value;
        break;
      }
    }
    if (!found) {
      ++at;
      continue;
    }
    for (const auto& [start, stop] : exact_runs(*found, text.substr(at, end - at))) {
      out.emplace_back(at + start, at + stop);
    }
    at = end;
  }
  return out;
}

namespace {

// The stream masker's pass over `b`. `may_hold`: a possible value cut at the
// end may wait in the state's tail for more bytes (never at a stream's end).
std::string scan(StreamMask& state, const SecretIndex& index, std::string_view b, bool had_tail, bool may_hold) {
  std::string out;
  out.reserve(b.size());
  std::size_t p = 0;
  while (p < b.size()) {
    if (!candidate(index, b, p)) {
      // The run of bytes that begin no value goes out in one piece.
      std::size_t q = p + 1;
      while (q < b.size() && !candidate(index, b, q)) ++q;
      out.append(b.substr(p, q - p));
      p = q;
      continue;
    }
    bool incomplete = false;
    std::size_t end = 0;
    const std::string* found = nullptr;
    for (std::uint32_t i : index.starting[static_cast<unsigned char>(b[p])]) {
      const std::string& value = index.values[i];
      Trial t = try_value(value, b, p, end);
      if (t == Trial::Match) {
        found = &value;
        break;
      }
      if (t == Trial::Short) incomplete = true;
    }
    if (found) {
      write_masked(out, *found, b.substr(p, end - p));
      p = end;
      continue;
    }
    if (may_hold && incomplete && (p != 0 || had_tail || state.hold_short || b.size() > 3)) {
      state.tail.assign(b.substr(p));
      return out;
    }
    out.push_back(b[p]);
    ++p;
  }
  return out;
}

}  // namespace

std::string mask_stream(StreamMask& state, const SecretIndex& index, std::string_view bytes) {
  if (index.empty() && state.tail.empty()) return std::string(bytes);
  const bool had_tail = !state.tail.empty();
  std::string joined;
  std::string_view b = bytes;
  if (had_tail) {
    joined = std::move(state.tail);
    joined.append(bytes);
    b = joined;
  }
  state.tail.clear();
  if (index.empty()) return std::string(b);
  return scan(state, index, b, had_tail, true);
}

std::string release_tail(StreamMask& state, const SecretIndex& index) {
  std::string tail = std::move(state.tail);
  state.tail.clear();
  if (tail.empty() || index.empty()) return tail;
  // Values wholly inside the held bytes, even with noise in them, get their
  // bullets; then any exact one the noise rule missed.
  std::string out = scan(state, index, tail, true, false);
  std::optional<std::string> masked = mask_bytes(index, out);
  return masked ? std::move(*masked) : out;
}

}  // namespace vault
