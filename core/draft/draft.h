// core/draft/draft.h: the agent's reply as its CLI draws it on the terminal,
// read off the screen text before the reply reaches the transcript, and
// turned back into Markdown. The screen layout read is Claude Code's: replies
// and tool calls start with a bullet ("⏺ " or "● "), a working indicator with
// a spinner glyph stands below them, and the input box at the bottom lies
// between two rules or inside a rounded box. Pure text functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace draft {

// What the screen shows above the input box.
struct ScreenDraft {
  enum class Kind {
    None,     // nothing to show
    Unknown,  // text above the input box whose block start scrolled away: keep what was shown
    Text,     // the reply as Markdown, never blank
  };
  Kind kind = Kind::None;
  std::string text;  // only for Text

  static ScreenDraft none() { return {}; }
  static ScreenDraft unknown() { return {Kind::Unknown, {}}; }
  static ScreenDraft reply(std::string text) { return {Kind::Text, std::move(text)}; }
  bool operator==(const ScreenDraft&) const = default;
};

// The last block above the input box that starts with a bullet, unless it
// shows a tool call or its output, reflowed for a terminal `width` columns
// wide. Every screen gives an answer; a screen without an input box gives
// None.
ScreenDraft read(std::string_view screen, std::size_t width);

// A working indicator: a spinner glyph and a space, then "…" or "esc to
// interrupt" somewhere on the line.
bool is_spinner_line(std::string_view line);
// Not empty, and its first character is not white space.
bool starts_unindented(std::string_view line);

// The lines of one reply as the terminal drew them (no line ends, no
// trailing white space), `width` columns wide, as Markdown: paragraphs
// separated by an empty line, wrapped lines joined again, list items one per
// line ("• " written "- "), drawings and code in fenced blocks.
std::string reflow(const std::vector<std::string>& lines, std::size_t width);

}  // namespace draft
