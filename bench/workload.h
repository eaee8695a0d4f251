// bench/workload.h: the terminal output the benchmarks feed, made from a
// seed so that every run and every machine sees the same bytes. Each maker
// returns at least `bytes` bytes of whole lines (or whole frames), never an
// escape sequence cut in two, and nothing a terminal answers (no status or
// colour queries), so a program printing it never gets input back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace workload {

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

}  // namespace workload
