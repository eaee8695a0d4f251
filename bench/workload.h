// bench/workload.h: the terminal output the benchmarks feed, made from a
// seed so that every run and every machine sees the same bytes. Each maker
// returns at least `bytes` bytes of whole lines (or whole frames), never an
// escape sequence cut in two, and nothing a terminal answers (no status or
// colour queries), so a program printing it never gets input back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace workload {

// SplitMix64: a fixed sequence for a seed on every platform, which the
// standard distributions do not promise.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A number in [lo, hi].
  int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  bool chance(int percent) { return between(1, 100) <= percent; }
  template <class Array>
  auto pick(const Array& a) -> decltype(a[0]) {
    return a[next() % a.size()];
  }

 private:
  std::uint64_t state_;
};

// Words in lines of 20 to 180 characters, each ended by CR LF.
std::string plain_text(std::size_t bytes, std::uint64_t seed);
// Lines whose words change colour and style often: the 16 colours, the 256
// palette, a theme's direct colours, bold, italic and underline, with a
// reset at each end.
std::string coloured_text(std::size_t bytes, std::uint64_t seed);
// The same with direct colours drawn at random, so that nearly every colour
// change makes a pen never seen before (gradients, pictures drawn in text).
std::string truecolour_text(std::size_t bytes, std::uint64_t seed);
// A full-screen program's redraws: absolute moves to every row of a 24-row
// area, line erases, short coloured fields, a spinner rewritten in place
// after moving up, and relative moves (up, down, left, right).
std::string cursor_moves(std::size_t bytes, std::uint64_t seed);
// Lines of accented Latin (2-byte), CJK (3-byte, two columns), emoji (4-byte,
// two columns) and combining marks mixed with ASCII.
std::string wide_text(std::size_t bytes, std::uint64_t seed);
// Line by line, one of the four above: the end-to-end workload.
std::string mixed(std::size_t bytes, std::uint64_t seed);

// `count` stored secret values of 20 to 64 characters, each starting with a
// different kind of byte (letters, digits, punctuation that terminal output
// is full of), so that masking meets many candidate starts.
std::vector<std::string> secret_values(std::size_t count, std::uint64_t seed);
// `text` with `values` put in whole at even steps (on ASCII boundaries).
std::string with_values(std::string text, const std::vector<std::string>& values);

}  // namespace workload
