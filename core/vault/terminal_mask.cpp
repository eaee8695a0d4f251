#include "core/vault/terminal_mask.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vault {

// Where a value may begin in terminal output, found for all values at once.
//
// Before a line break is passed, noise starts only with a line break or ESC
// (the breaks). So wherever a value matches, or runs out of bytes, the bytes
// from that place up to the next break (or the end) begin the value. Most
// places have no break within `window` bytes (the shortest value's length,
// at most 8): there those bytes must be one value's head. A head holds a
// four-byte gram at each offset below `stride` (window - 3), so a text that
// holds a head holds one of those grams at every stride-th place; one probe
// of a bit table per stride bytes passes over text that holds none.
//
// At the places less than `window` bytes before a break, the bytes up to
// the break must begin a value, and unless the bytes end first, the byte
// after the break's noise must go on with it: those bytes are a prefix of a
// value, looked up in `prefix_bits`. A run of noise is passed once for all
// the places before its breaks.
//
// Bytes are taken in little-endian order whatever the machine: byte i of a
// load is bits 8i to 8i + 7.
struct TerminalScan {
  std::size_t window = 8;
  std::size_t stride = 5;
  // One bit per gram hash.
  std::vector<std::uint64_t> grams;
  unsigned gram_shift = 32;
  // The heads by their bytes, open addressing; `head_values` holds each
  // head's values in the order of the index.
  struct Head {
    std::uint64_t bytes = 0;
    std::uint32_t begin = 0;
    std::uint32_t count = 0;  // 0: a free slot
  };
  std::vector<Head> heads;
  unsigned head_shift = 64;
  std::vector<std::uint32_t> head_values;
  // One bit per hash of each value's prefixes of 3 to `window` bytes.
  std::vector<std::uint64_t> prefix_bits;
  unsigned prefix_shift = 64;
  // The first 8 bytes of each value (zero beyond a short one).
  std::vector<std::uint64_t> prefixes;
  // noisy[a]: some value that begins with a has, within its window, a byte
  // that may be noise itself; after a break the noise tells nothing of it.
  std::array<bool, 256> noisy{};
  bool any_noisy = false;
  // follows[c], bit d - 1: some value has the byte c at its offset d
  // (1 to window - 1), where a value cut by a break d bytes into it goes on.
  std::array<std::uint8_t, 256> follows{};
  // member[c]: some value has the byte c within its first window - 1 bytes,
  // where the bytes before a break stand when a value is cut there.
  std::array<bool, 256> member{};
};

namespace {

constexpr std::string_view kBullet = "\u2022";
// Box borders an agent draws at the start of a wrapped line.
constexpr std::string_view kBorders[] = {"\u2502", "\u2503", "\u2551", "\u23bf"};
// A control sequence longer than this is not waited for.
constexpr std::size_t kLongestSequence = 32;
constexpr std::size_t kGram = 4;

NoiseClass noise(std::size_t length) { return {NoiseClass::Kind::Noise, length}; }
constexpr NoiseClass kNeedMore{NoiseClass::Kind::NeedMore, 0};
constexpr NoiseClass kNotNoise{NoiseClass::Kind::NotNoise, 0};

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// The bytes that may be noise before a line break was crossed.
bool may_interrupt(char c) { return c == '\n' || c == '\r' || c == '\x1b'; }

// Whether `c` may begin noise; what is not passes for a plain mismatch
// without asking the classifier.
[[gnu::always_inline]] inline bool may_be_noise(char c, bool crossed) {
  if (may_interrupt(c)) return true;
  return crossed && (c == ' ' || c == '\t' || c == '|' || static_cast<unsigned char>(c) == 0xE2);
}

unsigned char byte_at(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }

// The mask that keeps the first `count` bytes (0 to 8) of a load.
std::uint64_t first_bytes(std::size_t count) {
  return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

// Byte `i` (below 8) of a load.
unsigned char byte_of(std::uint64_t loaded, std::size_t i) { return static_cast<unsigned char>(loaded >> (8 * i)); }

// Eight bytes from `p`, byte i at bits 8i.
[[gnu::always_inline]] inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// The first `count` bytes (0 to 8) from `p`, of which `left` are at hand.
[[gnu::always_inline]] inline std::uint64_t load(const char* p, std::size_t left, std::size_t count) {
  if (left >= 8) return load8(p) & first_bytes(count);
  std::uint64_t x = 0;
  for (std::size_t i = 0; i < std::min(count, left); ++i) x |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  return x;
}

std::uint32_t gram_hash(std::uint32_t gram) { return gram * 0x9E3779B1u; }
std::uint64_t head_hash(std::uint64_t bytes) { return bytes * 0x9E3779B97F4A7C15ull; }
std::uint64_t prefix_hash(std::uint64_t bytes, std::size_t count) {
  return (bytes ^ (count * 0xD6E8FEB86659FD93ull)) * 0x9E3779B97F4A7C15ull;
}

bool test_bit(const std::vector<std::uint64_t>& bits, std::uint64_t at) { return (bits[at >> 6] >> (at & 63)) & 1; }
void set_bit(std::vector<std::uint64_t>& bits, std::uint64_t at) { bits[at >> 6] |= std::uint64_t{1} << (at & 63); }

// The bits of a table meant to keep about one in 32 of its bits set for
// `entries` entries.
unsigned table_bits(std::size_t entries) {
  unsigned bits = 12;
  while (bits < 20 && (std::size_t{1} << bits) < entries * 32) ++bits;
  return bits;
}

// The heads of `scan` that hold `bytes`; none when no value begins so.
const TerminalScan::Head* find_head(const TerminalScan& scan, std::uint64_t bytes) {
  const std::size_t mask = scan.heads.size() - 1;
  for (std::size_t slot = head_hash(bytes) >> scan.head_shift;; slot = (slot + 1) & mask) {
    const TerminalScan::Head& h = scan.heads[slot];
    if (h.count == 0) return nullptr;
    if (h.bytes == bytes) return &h;
  }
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

// The noise from `at` on that a value's next byte may follow, passed as a
// trial passes it: where the first byte that is not noise stands, unless
// the bytes end (or end too early) before it.
struct Passed {
  std::size_t at = 0;
  bool reached = false;
};

// Two classes of the bytes of a text, 64 bytes at a time, one bit per
// byte: the breaks, and the bytes that may end a control sequence (0x40 to
// 0x7E). The last few blocks are kept: a scan reads them in order, and a
// pass over noise looks a little ahead.
class Classes {
 public:
  struct Block {
    std::size_t base = ~std::size_t{0};
    std::uint64_t breaks = 0;
    std::uint64_t finals = 0;
  };

  explicit Classes(std::string_view b) : b_(b) {}

  // The block that starts at `base` (a multiple of 64 below the size).
  const Block& block(std::size_t base) {
    Block& k = kept_[(base >> 6) & (kKept - 1)];
    if (k.base != base) fill(k, base);
    return k;
  }

  // The first byte from `at` on that may end a control sequence; the end
  // of the text when there is none.
  [[gnu::always_inline]] std::size_t next_final(std::size_t at) {
    const std::size_t n = b_.size();
    while (at < n) {
      const std::size_t base = at & ~std::size_t{63};
      if (const std::uint64_t left = block(base).finals >> (at - base)) {
        return at + static_cast<std::size_t>(std::countr_zero(left));
      }
      at = base + 64;
    }
    return n;
  }

 private:
  static constexpr std::size_t kKept = 4;

  void fill(Block& k, std::size_t base) const {
    const char* p = b_.data() + base;
    const std::size_t size = std::min<std::size_t>(64, b_.size() - base);
    k.base = base;
    k.breaks = 0;
    k.finals = 0;
#if defined(__SSE2__)
    if (size == 64) {
      const __m128i lf = _mm_set1_epi8('\n');
      const __m128i cr = _mm_set1_epi8('\r');
      const __m128i esc = _mm_set1_epi8('\x1b');
      const __m128i low = _mm_set1_epi8(0x40);
      const __m128i high = _mm_set1_epi8(0x7E);
      for (std::size_t i = 0; i < 4; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lf), _mm_cmpeq_epi8(x, cr)), _mm_cmpeq_epi8(x, esc));
        const __m128i in =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, low), x), _mm_cmpeq_epi8(_mm_min_epu8(x, high), x));
        k.breaks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(hit))} << (16 * i);
        k.finals |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(in))} << (16 * i);
      }
      return;
    }
#endif
    for (std::size_t i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(p[i]);
      k.breaks |= std::uint64_t{may_interrupt(p[i])} << i;
      k.finals |= std::uint64_t{c >= 0x40 && c <= 0x7E} << i;
    }
  }

  std::string_view b_;
  std::array<Block, kKept> kept_{};
};

// The rules of screen_noise, byte by byte, without building a class for
// each piece of noise. `stepped`, when given, gets bit i for each place
// at + i (below 64) that a pass from there would pass the same way: where
// a piece of noise begins before a line break was crossed, or a line break.
Passed pass_noise(std::string_view b, Classes& classes, std::size_t at, std::uint64_t* stepped = nullptr) {
  const std::size_t n = b.size();
  const std::size_t start = at;
  for (bool crossed = false; at < n;) {
    const char c = b[at];
    if (stepped) {
      const bool same = (at - start < 64) & (!crossed | is_line_break(c));
      *stepped |= std::uint64_t{same} << ((at - start) & 63);
    }
    if (c == '\x1b') {
      if (at + 1 == n) return {at, false};
      if (b[at + 1] != '[') return {at, true};
      const std::size_t end = classes.next_final(at + 2);
      if (end == n) return {at, n - (at + 2) >= kLongestSequence};
      at = end + 1;
    } else if (is_line_break(c)) {
      crossed = true;
      ++at;
    } else if (!crossed) {
      return {at, true};
    } else if (c == ' ' || c == '\t' || c == '|') {
      ++at;
    } else if (static_cast<unsigned char>(c) == 0xE2) {
      const NoiseClass border = screen_noise(b.substr(at), true);
      if (border.kind != NoiseClass::Kind::Noise) return {at, border.kind == NoiseClass::Kind::NotNoise};
      at += border.length;
    } else {
      return {at, true};
    }
  }
  return {at, false};
}

// The same without the classes of a scan, for a trial.
Passed pass_noise(std::string_view b, std::size_t at) {
  Classes classes(b);
  return pass_noise(b, classes, at);
}

// How many of the bytes from `p` (1 to 8 of them, `left` at hand) come
// before the first break after the first byte.
std::size_t clean_run(const char* p, std::size_t left) {
  const std::size_t most = std::min<std::size_t>(8, left);
  if (most < 8) {
    std::size_t i = 1;
    while (i < most && !may_interrupt(p[i])) ++i;
    return i;
  }
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  const std::uint64_t x = load8(p);
  // A byte equal to c is flagged, and so may be the byte after one: the
  // first byte flagged past a first byte equal to c can be wrong, which
  // only makes the run shorter.
  auto equal = [x](unsigned char c) {
    const std::uint64_t y = x ^ (kOnes * c);
    return (y - kOnes) & ~y & kHighs;
  };
  const std::uint64_t breaks = (equal('\n') | equal('\r') | equal(0x1b)) & ~std::uint64_t{0xFF};
  return breaks ? static_cast<std::size_t>(std::countr_zero(breaks)) / 8 : 8;
}

// The places of `b` where a value of the index may match or run out of
// bytes, in order: every such place, and a few more that the trials settle.
class Candidates {
 public:
  Candidates(const SecretIndex& index, const TerminalScan& scan, std::string_view b)
      : index_(index), scan_(scan), b_(b) {}

  // The first candidate from `at` on (at only grows between calls); the
  // end of the bytes when there is none.
  std::size_t next(std::size_t at) {
    if (!head_known_ || head_ < at) {
      head_ = next_head(at);
      head_known_ = true;
    }
    if (!near_known_ || near_ < at) {
      near_ = next_near(at);
      near_known_ = true;
    }
    return std::min(head_, near_);
  }

 private:
  unsigned gram_at(std::size_t e) const {
    std::uint32_t gram;
    std::memcpy(&gram, b_.data() + e, sizeof gram);
    return static_cast<unsigned>(test_bit(scan_.grams, gram_hash(gram) >> scan_.gram_shift));
  }

  // The first place from `at` on whose `window` bytes are a head.
  std::size_t next_head(std::size_t at) const {
    const std::size_t n = b_.size();
    const std::size_t s = scan_.stride;
    const std::size_t w = scan_.window;
    // The probe at e stands for the places e - s + 1 to e. Eight probes a
    // round: they do not wait on each other, and most rounds find nothing.
    for (std::size_t e = at + s - 1;; e += 8 * s) {
      unsigned hits = 0;
      if (e + 7 * s + kGram <= n) {
        hits = gram_at(e) | gram_at(e + s) << 1 | gram_at(e + 2 * s) << 2 | gram_at(e + 3 * s) << 3 |
               gram_at(e + 4 * s) << 4 | gram_at(e + 5 * s) << 5 | gram_at(e + 6 * s) << 6 | gram_at(e + 7 * s) << 7;
      } else {
        for (unsigned k = 0; k < 8 && e + k * s + kGram <= n; ++k) hits |= unsigned{gram_at(e + k * s)} << k;
        if (hits == 0) return n;
      }
      for (; hits != 0; hits &= hits - 1) {
        const std::size_t probe = e + static_cast<std::size_t>(std::countr_zero(hits)) * s;
        for (std::size_t p = probe + 1 - s; p <= probe; ++p) {
          if (p + w > n) return n;
          if (pair_at(p) && find_head(scan_, load(b_.data() + p, n - p, w))) return p;
        }
      }
    }
  }

  bool pair_at(std::size_t p) const { return index_.pair(byte_at(b_, p), byte_at(b_, p + 1)); }

  bool prefix(std::uint64_t bytes, std::size_t count) const {
    return test_bit(scan_.prefix_bits, prefix_hash(bytes, count) >> scan_.prefix_shift);
  }

  // The first place from `at` on, less than `window` bytes before the next
  // break or the end, whose bytes up to there, and the bytes after the
  // break's noise up to the next break, may begin a value.
  std::size_t next_near(std::size_t at) {
    const std::size_t n = b_.size();
    std::size_t from = at;  // places from here on
    for (std::size_t next = at + 1; next < n;) {
      const std::size_t base = next & ~std::size_t{63};
      std::uint64_t bits = classes_.block(base).breaks & (~std::uint64_t{0} << (next - base));
      for (; bits != 0; bits &= bits - 1) {
        const std::size_t z = base + static_cast<std::size_t>(std::countr_zero(bits));
        if (const unsigned places = begin_before(z, from)) {
          if (const std::size_t p = settle(z, places); p != n) return p;
        }
        from = z;
      }
      next = base + 64;
    }
    // The end stands for a break: a value may run out of bytes there.
    if (const unsigned places = begin_before(n, from)) return n - static_cast<std::size_t>(std::bit_width(places));
    return n;
  }

  // Bit d - 1 for each place d bytes before the break at `z`, from `from`
  // on and less than `window` bytes away, that begins with a value's first
  // byte (d = 1) or first two. All at once: which pass is hard to tell.
  [[gnu::always_inline]] unsigned begin_before(std::size_t z, std::size_t from) const {
    const std::size_t w = scan_.window;
    const std::size_t lo = std::max(from, z >= w ? z - w + 1 : 0);
    unsigned places = 0;
    if (z >= 8) {
      const std::uint8_t* pairs = index_.pairs.data();
      const std::uint64_t x = load8(b_.data() + z - 8);
      // Only the bytes right before the break that may stand in a value
      // can be one's beginning: after a space, say, none can.
      const bool* member = scan_.member.data();
      if (!member[x >> 56]) return 0;
      const unsigned inside = unsigned{member[x >> 56]} | unsigned{member[(x >> 48) & 0xFF]} << 1 |
                              unsigned{member[(x >> 40) & 0xFF]} << 2 | unsigned{member[(x >> 32) & 0xFF]} << 3 |
                              unsigned{member[(x >> 24) & 0xFF]} << 4 | unsigned{member[(x >> 16) & 0xFF]} << 5 |
                              unsigned{member[(x >> 8) & 0xFF]} << 6;
      const unsigned run = static_cast<unsigned>(std::countr_one(inside));
      places = static_cast<unsigned>(index_.first[x >> 56]) | unsigned{pairs[(x >> 48) & 0xFFFF]} << 1 |
               unsigned{pairs[(x >> 40) & 0xFFFF]} << 2 | unsigned{pairs[(x >> 32) & 0xFFFF]} << 3 |
               unsigned{pairs[(x >> 24) & 0xFFFF]} << 4 | unsigned{pairs[(x >> 16) & 0xFFFF]} << 5 |
               unsigned{pairs[(x >> 8) & 0xFFFF]} << 6;
      places &= (1u << run) - 1;
    } else {
      for (std::size_t p = 0; p < z; ++p) {
        const bool begins = p + 1 == z ? index_.first[byte_at(b_, p)] : pair_at(p);
        places |= static_cast<unsigned>(begins) << (z - p - 1);
      }
    }
    return places & ((1u << (z - lo)) - 1);
  }

  // The first of `places` before the break at `z` whose bytes, with those
  // after the break's noise, may begin a value; the end when none does.
  std::size_t settle(std::size_t z, unsigned places) {
    const std::size_t n = b_.size();
    const std::size_t w = scan_.window;
    // Noise that holds several breaks is passed once.
    if (z <= last_.start || z - last_.start >= 64 || !((last_.stepped >> (z - last_.start)) & 1)) pass_from(z);
    const Passed& passed = last_.passed;
    const std::size_t q = passed.at;
    if (!passed.reached) return z - static_cast<std::size_t>(std::bit_width(places));
    // A place d bytes before the break goes on with the byte after the
    // noise at the value's offset d; most bytes there (a space, another
    // sequence's letter) stand at no value's offset, or not at that one.
    const unsigned goes_on = scan_.follows[byte_at(b_, q)];
    if (!scan_.any_noisy) places &= goes_on;
    // Farthest from the break first: in the order of the text.
    while (places != 0) {
      const std::size_t d = static_cast<std::size_t>(std::bit_width(places));
      places &= ~(1u << (d - 1));
      const std::size_t p = z - d;
      if (scan_.noisy[byte_at(b_, p)]) return p;
      if (!((goes_on >> (d - 1)) & 1)) continue;
      const std::size_t more = std::min(last_.after, w - d);
      const std::uint64_t bytes = load(b_.data() + p, n - p, d) | load(b_.data() + q, n - q, more) << (8 * d);
      if (d + more == 2 ? index_.pair(byte_at(b_, p), byte_at(b_, q)) : prefix(bytes, d + more)) return p;
    }
    return n;
  }

  // Passes the noise from the break at `z`. Mostly it is a few control
  // sequences before a byte that is no break, found with the classes alone;
  // from a line break on the rules of pass_noise take over.
  void pass_from(std::size_t z) {
    const std::size_t n = b_.size();
    last_.start = z;
    last_.stepped = 0;
    std::size_t at = z;
    while (at + 2 < n && b_[at] == '\x1b' && b_[at + 1] == '[') {
      // A piece of noise that begins before a line break was crossed.
      if (at - z < 64) last_.stepped |= std::uint64_t{1} << (at - z);
      const std::size_t f = classes_.next_final(at + 2);
      if (f + 1 >= n) break;
      at = f + 1;
      if (!may_interrupt(b_[at])) {
        last_.passed = {at, true};
        last_.after = clean_run(b_.data() + at, n - at);
        return;
      }
    }
    // Nothing was crossed up to `at`: a pass from there goes on as one from
    // `z` would.
    std::uint64_t stepped = 0;
    last_.passed = pass_noise(b_, classes_, at, &stepped);
    if (at - z < 64) last_.stepped |= stepped << (at - z);
    last_.after = last_.passed.reached ? clean_run(b_.data() + last_.passed.at, n - last_.passed.at) : 0;
  }

  // The last pass over noise, from a break at `start`.
  struct LastPass {
    std::size_t start = ~std::size_t{0};
    std::uint64_t stepped = 0;
    Passed passed;
    std::size_t after = 0;  // bytes after it before the next break (within 8)
  };

  const SecretIndex& index_;
  const TerminalScan& scan_;
  std::string_view b_;
  Classes classes_{b_};
  LastPass last_;
  std::size_t head_ = 0;
  std::size_t near_ = 0;
  bool head_known_ = false;
  bool near_known_ = false;
};

// What the trials at one place came to: the first value in the index's
// order that matched, and whether one ran out of bytes.
struct Outcome {
  const std::string* found = nullptr;
  std::size_t end = 0;
  bool incomplete = false;

  // Takes a trial of `value`; true when it ends the trials.
  bool take(Trial t, const std::string& value) {
    if (t == Trial::Match) {
      found = &value;
      return true;
    }
    if (t == Trial::Short) incomplete = true;
    return false;
  }
};

// The trials of every value at `p` of `b`, for an index without tables.
Outcome try_every(const SecretIndex& index, std::string_view b, std::size_t p) {
  Outcome out;
  for (std::uint32_t i : index.starting[byte_at(b, p)]) {
    const std::string& value = index.values[i];
    if (out.take(try_rest(value, b, p + 1, 1, out.end), value)) break;
  }
  return out;
}

// The trials at `p` of `b`. Only the values whose bytes equal those up to
// the next break (within the window) can match there; the others miss. The
// noise at that break is passed once for all: a value whose next byte
// cannot be noise meets it the same way in each trial.
Outcome try_at(const SecretIndex& index, const TerminalScan& scan, std::string_view b, std::size_t p) {
  Outcome out;
  const std::size_t n = b.size();
  const std::size_t limit = std::min(scan.window, n - p);
  std::size_t d = 1;
  while (d < limit && !may_interrupt(b[p + d])) ++d;
  const std::uint64_t bytes = load(b.data() + p, n - p, d);
  if (d == scan.window) {
    const TerminalScan::Head* head = find_head(scan, bytes);
    if (!head) return out;
    for (std::uint32_t k = head->begin; k < head->begin + head->count; ++k) {
      const std::string& value = index.values[scan.head_values[k]];
      if (out.take(try_rest(value, b, p + d, d, out.end), value)) break;
    }
    return out;
  }
  const std::uint64_t mask = first_bytes(d);
  std::optional<Passed> passed;
  for (std::uint32_t i : index.starting[byte_at(b, p)]) {
    if ((scan.prefixes[i] ^ bytes) & mask) continue;  // a miss
    const std::string& value = index.values[i];
    const char next = byte_of(scan.prefixes[i], d);
    Trial t;
    if (may_be_noise(next, true)) {
      t = try_rest(value, b, p + d, d, out.end);
    } else {
      if (!passed) passed = pass_noise(b, p + d);
      if (!passed->reached) {
        t = Trial::Short;
      } else if (b[passed->at] != next) {
        continue;  // a miss
      } else {
        t = try_rest(value, b, passed->at + 1, d + 1, out.end);
      }
    }
    if (out.take(t, value)) break;
  }
  return out;
}

// Finds the candidates of `b` one after the other, and tries them.
class Search {
 public:
  Search(const SecretIndex& index, std::string_view b) : index_(index), b_(b) {
    if (index.terminal) candidates_.emplace(index, *index.terminal, b);
  }

  std::size_t next(std::size_t at) {
    if (candidates_) return candidates_->next(at);
    while (at < b_.size() && !index_.first[byte_at(b_, at)]) ++at;
    return at;
  }

  Outcome at(std::size_t p) const {
    return index_.terminal ? try_at(index_, *index_.terminal, b_, p) : try_every(index_, b_, p);
  }

 private:
  const SecretIndex& index_;
  std::string_view b_;
  std::optional<Candidates> candidates_;
};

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

std::shared_ptr<const TerminalScan> build_terminal_scan(const SecretIndex& index) {
  const std::vector<std::string>& values = index.values;
  std::size_t shortest = 8;
  for (const std::string& value : values) shortest = std::min(shortest, value.size());
  // A head must hold a gram past its first stride offsets.
  if (values.empty() || shortest < kGram + 1) return nullptr;
  auto scan = std::make_shared<TerminalScan>();
  scan->window = shortest;
  scan->stride = shortest - (kGram - 1);

  const unsigned gram_bits = table_bits(values.size() * scan->stride);
  scan->grams.assign((std::size_t{1} << gram_bits) / 64, 0);
  scan->gram_shift = 32 - gram_bits;
  const unsigned prefix_bits = table_bits(values.size() * (shortest - 2));
  scan->prefix_bits.assign((std::size_t{1} << prefix_bits) / 64, 0);
  scan->prefix_shift = 64 - prefix_bits;

  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed;  // head, value
  keyed.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& value = values[i];
    const std::uint64_t prefix = load(value.data(), value.size(), std::min<std::size_t>(8, value.size()));
    scan->prefixes.push_back(prefix);
    keyed.emplace_back(prefix & first_bytes(scan->window), static_cast<std::uint32_t>(i));
    for (std::size_t o = 0; o < scan->stride; ++o) {
      std::uint32_t gram;
      std::memcpy(&gram, value.data() + o, sizeof gram);
      set_bit(scan->grams, gram_hash(gram) >> scan->gram_shift);
    }
    for (std::size_t d = 3; d <= scan->window; ++d) {
      set_bit(scan->prefix_bits, prefix_hash(prefix & first_bytes(d), d) >> scan->prefix_shift);
    }
    for (std::size_t j = 1; j < scan->window; ++j) {
      if (may_be_noise(value[j], true)) scan->noisy[static_cast<unsigned char>(value[0])] = scan->any_noisy = true;
      scan->follows[static_cast<unsigned char>(value[j])] |= static_cast<std::uint8_t>(1u << (j - 1));
      scan->member[static_cast<unsigned char>(value[j - 1])] = true;
    }
  }

  // Stable: the values of one head keep their order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t distinct = 0;
  for (std::size_t i = 0; i < keyed.size(); ++i) distinct += i == 0 || keyed[i].first != keyed[i - 1].first;
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < 2 * distinct) ++bits;
  scan->heads.assign(std::size_t{1} << bits, {});
  scan->head_shift = 64 - bits;
  const std::size_t mask = scan->heads.size() - 1;
  for (std::size_t a = 0; a < keyed.size();) {
    std::size_t end = a;
    while (end < keyed.size() && keyed[end].first == keyed[a].first) ++end;
    std::size_t slot = head_hash(keyed[a].first) >> scan->head_shift;
    while (scan->heads[slot].count != 0) slot = (slot + 1) & mask;
    scan->heads[slot] = {keyed[a].first, static_cast<std::uint32_t>(scan->head_values.size()),
                         static_cast<std::uint32_t>(end - a)};
    for (std::size_t k = a; k < end; ++k) scan->head_values.push_back(keyed[k].second);
    a = end;
  }
  return scan;
}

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
  Search search(index, text);
  for (std::size_t at = search.next(0); at < text.size(); at = search.next(at)) {
    const Outcome o = search.at(at);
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
  Search search(index, b);
  std::size_t p = search.next(0);
  if (p == b.size()) return owned ? std::move(*owned) : std::string(b);
  std::string out;
  out.reserve(b.size());
  out.append(b.substr(0, p));
  while (p < b.size()) {
    const Outcome o = search.at(p);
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
    if (p == b.size()) break;
    const std::size_t from = p;
    p = search.next(p);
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
