// bench/real_text.h: text that looks like what agents print, for measuring
// what a full scrollback costs: source listings and logs, the same with a
// highlighter's colours, and Chinese and Japanese prose mixed with ASCII.
// Every maker returns exactly `lines` lines, each ended by "\n" and at most
// `columns` columns wide, so that none wraps; the same sources and seed give
// the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace real_text {

// The lines of the C++ sources under `root` (its core/ and cli/ folders),
// in path order, tabs expanded and trailing blanks dropped. Fails when
// there are none.
Result<std::vector<std::string>> source_lines(const std::filesystem::path& root);
// `count` lines of made-up C++ in the shape of real sources (includes,
// comments, declarations, indented statements, blank lines), the same for
// the same seed on every checkout: for figures that two commits compare.
std::vector<std::string> fixed_sources(std::size_t count, std::uint64_t seed);

// Blocks of numbered source listing, build output and log lines: ASCII only.
std::string ascii(const std::vector<std::string>& sources, int lines, int columns, std::uint64_t seed);
// The same blocks as a highlighter and a diff viewer colour them: 256-colour
// and direct-colour pens, several per line, coloured backgrounds on added and
// removed lines, levels and timestamps of logs in their own colours.
std::string coloured(const std::vector<std::string>& sources, int lines, int columns, std::uint64_t seed);
// Chinese and Japanese prose (two columns a character) with file names,
// numbers and identifiers in ASCII between, and a few lines of code.
std::string cjk(const std::vector<std::string>& sources, int lines, int columns, std::uint64_t seed);

}  // namespace real_text
