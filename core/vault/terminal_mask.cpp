#include "core/vault/terminal_mask.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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

// The bytes that may be noise before a line break was crossed.
bool may_interrupt(char c) { return c == '\n' || c == '\r' || c == '\x1b'; }

// Whether `c` may begin noise; what is not passes for a plain mismatch
// without asking the classifier.
[[gnu::always_inline]] inline bool may_be_noise(char c, bool crossed) {
  if (may_interrupt(c)) return true;
  return crossed && (c == ' ' || c == '\t' || c == '|' || static_cast<unsigned char>(c) == 0xE2);
}

// The values a trial at one position goes through, in the order of the index.
struct Tries {
  const std::uint32_t* begin = nullptr;
  const std::uint32_t* end = nullptr;
  // The four bytes from the position equal those of every value here.
  bool clean = false;

  bool empty() const { return begin == end; }
};

// The values that may match at `at` of `b`, or run out of bytes there: all
// others miss. Where the three bytes after the first cannot be noise, a
// trial compares them as they are, so only the values with those four
// first bytes are left.
[[gnu::always_inline]] inline Tries tries_at(const SecretIndex& index, std::string_view b, std::size_t at) {
  const char* p = b.data() + at;
  if (!index.heads.empty() && b.size() - at >= 4 && !may_interrupt(p[1]) && !may_interrupt(p[2]) &&
      !may_interrupt(p[3])) {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, p, sizeof bytes);
    const SecretIndex::Head* head = index.head(bytes);
    if (!head) return {};
    const std::uint32_t* from = index.head_values.data() + head->begin;
    return {from, from + head->count, true};
  }
  const std::vector<std::uint32_t>& all = index.starting[static_cast<unsigned char>(p[0])];
  return {all.data(), all.data() + all.size()};
}

// The first position from `at` on where some value may begin, with the
// values to try there; the end of `b` when there is none. Seven pairs a
// round from one load: the lookups do not wait on each other, and most
// rounds find nothing. A round whose pairs pass asks the heads of its seven
// places the same way, before any place is looked at alone.
Tries next_candidate(const SecretIndex& index, std::string_view b, std::size_t& at) {
  const char* p = b.data();
  const std::size_t n = b.size();
  const std::uint8_t* pairs = index.pairs.data();
  const bool heads = !index.heads.empty();
  while (at < n) {
    if constexpr (std::endian::native == std::endian::little) {
      for (; at + 8 <= n; at += 7) {
        std::uint64_t x;
        std::memcpy(&x, p + at, sizeof x);
        if ((pairs[x & 0xFFFF] | pairs[(x >> 8) & 0xFFFF] | pairs[(x >> 16) & 0xFFFF] | pairs[(x >> 24) & 0xFFFF] |
             pairs[(x >> 32) & 0xFFFF] | pairs[(x >> 40) & 0xFFFF] | pairs[x >> 48]) == 0)
          continue;
        if (!heads || at + 10 > n) break;
        // A place passes when its pair does and either noise may stand in
        // its four bytes or they may be a head.
        unsigned hits = 0;
        for (unsigned k = 0; k < 7; ++k) {
          const char* q = p + at + k;
          std::uint32_t four;
          std::memcpy(&four, q, sizeof four);
          const unsigned noisy = may_interrupt(q[1]) | may_interrupt(q[2]) | may_interrupt(q[3]);
          hits |= (pairs[four & 0xFFFF] & (noisy | static_cast<unsigned>(index.may_head(four)))) << k;
        }
        if (hits != 0) {
          at += static_cast<std::size_t>(std::countr_zero(hits));
          break;
        }
      }
    }
    // The candidate of the round, if any, is among its seven places.
    const std::size_t stop = std::min(n, at + 7);
    for (; at < stop; ++at) {
      if (!candidate(index, b, at)) continue;
      Tries tries = tries_at(index, b, at);
      if (!tries.empty()) return tries;
    }
  }
  return {};
}

enum class Trial { Match, Short, Miss };

// Tries the rest of `value` from its byte `j` on at `pos` of `bytes`, right
// after a byte of the value; on a match `end` is where it stops.
Trial try_rest(std::string_view value, std::string_view bytes, std::size_t pos, std::size_t j, std::size_t& end) {
  bool crossed = false;
  while (j < value.size()) {
    if (pos >= bytes.size()) return Trial::Short;
    if (bytes[pos] == value[j]) {
      ++pos;
      ++j;
      crossed = false;
      continue;
    }
    if (!may_be_noise(bytes[pos], crossed)) return Trial::Miss;
    NoiseClass n = screen_noise(bytes.substr(pos), crossed);
    if (n.kind == NoiseClass::Kind::NeedMore) return Trial::Short;
    if (n.kind == NoiseClass::Kind::NotNoise) return Trial::Miss;
    if (is_line_break(bytes[pos])) crossed = true;
    pos += n.length;
  }
  end = pos;
  return Trial::Match;
}

// Tries `value` at `at` of `bytes`; on a match `end` is where it stops.
Trial try_value(std::string_view value, std::string_view bytes, std::size_t at, std::size_t& end) {
  if (bytes[at] != value[0]) return Trial::Miss;
  return try_rest(value, bytes, at + 1, 1, end);
}

// What the trials at one position came to: the first value in the index's
// order that matched, and whether one ran out of bytes.
struct Outcome {
  const std::string* found = nullptr;
  std::size_t end = 0;
  bool incomplete = false;
};

// The trials of `tries` at `at` of `b`. Where noise may follow the first
// byte, the noise is passed once for all: a value whose second byte cannot
// begin noise meets that noise the same way in each trial.
Outcome try_all(const SecretIndex& index, std::string_view b, std::size_t at, Tries tries) {
  Outcome out;
  auto take = [&](Trial t, const std::string& value) {
    if (t == Trial::Match) {
      out.found = &value;
      return true;
    }
    if (t == Trial::Short) out.incomplete = true;
    return false;
  };
  if (tries.clean) {
    for (const std::uint32_t* i = tries.begin; i != tries.end; ++i) {
      const std::string& value = index.values[*i];
      if (take(try_rest(value, b, at + 4, 4, out.end), value)) break;
    }
    return out;
  }
  // Where the first byte that is not noise stands, if the bytes reach it.
  std::size_t next = at + 1;
  bool reached = false;
  for (bool crossed = false; next < b.size();) {
    if (!may_be_noise(b[next], crossed)) {
      reached = true;
      break;
    }
    NoiseClass n = screen_noise(b.substr(next), crossed);
    if (n.kind == NoiseClass::Kind::NeedMore) break;
    if (n.kind == NoiseClass::Kind::NotNoise) {
      reached = true;
      break;
    }
    if (is_line_break(b[next])) crossed = true;
    next += n.length;
  }
  for (const std::uint32_t* i = tries.begin; i != tries.end; ++i) {
    const char second = index.seconds[*i];
    const bool plain = !may_be_noise(second, true);
    if (plain && reached && b[next] != second) continue;  // a miss
    const std::string& value = index.values[*i];
    Trial t;
    if (!plain) {
      t = try_value(value, b, at, out.end);
    } else if (!reached) {
      t = Trial::Short;
    } else {
      t = try_rest(value, b, next + 1, 2, out.end);
    }
    if (take(t, value)) break;
  }
  return out;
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
  std::size_t at = 0;
  for (Tries tries = next_candidate(index, text, at); at < text.size(); tries = next_candidate(index, text, at)) {
    const Outcome o = try_all(index, text, at, tries);
    if (!o.found) {
      ++at;
      continue;
    }
    for (const auto& [start, stop] : exact_runs(*o.found, text.substr(at, o.end - at))) {
      out.emplace_back(at + start, at + stop);
    }
    at = o.end;
  }
  return out;
}

namespace {

// The stream masker's pass over `b`. `may_hold`: a possible value cut at the
// end may wait in the state's tail for more bytes (never at a stream's end).
// `owned`, when given, holds `b`: bytes with no candidate go back as they are.
std::string scan(StreamMask& state, const SecretIndex& index, std::string_view b, bool had_tail, bool may_hold,
                 std::string* owned = nullptr) {
  std::size_t p = 0;
  Tries tries = next_candidate(index, b, p);
  if (p == b.size()) return owned ? std::move(*owned) : std::string(b);
  std::string out;
  out.reserve(b.size());
  out.append(b.substr(0, p));
  while (p < b.size()) {
    const Outcome o = try_all(index, b, p, tries);
    if (o.found) {
      write_masked(out, *o.found, b.substr(p, o.end - p));
      p = o.end;
    } else if (may_hold && o.incomplete && (p != 0 || had_tail || state.hold_short || b.size() > 3)) {
      state.tail.assign(b.substr(p));
      return out;
    } else {
      out.push_back(b[p]);
      ++p;
    }
    // The run of bytes that begin no value goes out in one piece.
    const std::size_t from = p;
    tries = next_candidate(index, b, p);
    out.append(b.substr(from, p - from));
  }
  return out;
}

}  // namespace

std::string mask_stream(StreamMask& state, const SecretIndex& index, std::string_view bytes) {
  if (index.empty() && state.tail.empty()) return std::string(bytes);
  if (state.tail.empty()) return scan(state, index, bytes, false, true);
  std::string joined = std::move(state.tail);
  state.tail.clear();
  joined.append(bytes);
  if (index.empty()) return joined;
  return scan(state, index, joined, true, true, &joined);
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
