// core/risk/risk.h: the rating of a shell command line an agent wants to run:
// Safe, Unknown or Destructive. A pure function of the text: nothing is read,
// started or remembered. One pass of the lexer over the text, fixed byte
// comparisons, and nesting (substitutions, sh -c, eval, ssh) bounded by depth.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/proto/session_parts.h"

namespace risk {

// Readings deeper than this give Unknown.
inline constexpr unsigned kMaxDepth = 4;

// The rating of a whole command line. Outside callers pass depth 0.
Risk read(std::string_view command, unsigned depth = 0);

// The rating of an agent tool call by its name; for "Bash", `text` is the
// command line.
Risk of_tool(std::string_view tool, std::string_view text);

// Writing to these discards or shows the output and harms nothing.
bool harmless_sink(std::string_view path);

// One simple command (program first, quotes removed, substitutions made "$").
Risk command(std::span<const std::string> words, unsigned depth);

// The part of `word` after its last "/".
std::string_view basename(std::string_view word);

// What the lexer cuts a command line into.
struct Tok {
  enum class Kind : std::uint8_t { Word, Sep, Pipe, Overwrite, Redirect };
  Kind kind = Kind::Word;
  std::string text;  // the word; empty for the operators
};

// One stage of a pipeline: its command words and the targets of the
// redirections that write from the start.
struct Stage {
  std::vector<std::string> words;
  std::vector<std::string> targets;
};

// The words and write targets of one stage's tokens.
Stage stage_words(std::span<const Tok> tokens);
// One command's tokens cut at every pipe into stages (empty ones kept).
std::vector<Stage> stages(std::span<const Tok> tokens);

}  // namespace risk
