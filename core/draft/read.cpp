// core/draft/read.cpp: finding the input box and the reply above it.
#include <algorithm>
#include <iterator>
#include <optional>

#include "core/central/unicode.h"
#include "core/chat/texts.h"
#include "core/draft/draft.h"
#include "core/utf8.h"

namespace draft {
namespace {

namespace uc = central::uc;

constexpr std::string_view kRoundedCorner = "\u256D";
constexpr std::string_view kRule = "\u2500";
constexpr std::size_t kRuleRun = 20;
// How far above the lower border the upper one of an input box may lie.
constexpr std::size_t kBoxHeight = 16;
constexpr std::string_view kBullets[] = {"\u23FA", "\u25CF"};
constexpr std::string_view kOutputMark = "\u23BF";
constexpr std::size_t kToolNameMax = 60;

std::vector<std::string_view> screen_lines(std::string_view screen) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from <= screen.size();) {
    std::size_t end = screen.find('\n', from);
    if (end == std::string_view::npos) end = screen.size();
    lines.push_back(chat::trim_end(screen.substr(from, end - from)));
    from = end + 1;
  }
  return lines;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

bool is_border(std::string_view line) {
  return line.starts_with(kRoundedCorner) || (line.starts_with(kRule) && count_of(line, kRule) >= kRuleRun);
}

bool starts_with_bullet(std::string_view line) {
  for (std::string_view b : kBullets)
    if (line.starts_with(b)) return true;
  return false;
}

// What follows a bullet and its space; none for any other line.
std::optional<std::string_view> bullet_rest(std::string_view line) {
  for (std::string_view b : kBullets)
    if (line.starts_with(b) && line.substr(b.size()).starts_with(' ')) return line.substr(b.size() + 1);
  return std::nullopt;
}

bool tool_name_byte(char c) {
  return uc::ascii_alnum(c) || c == ' ' || c == '-' || c == '.' || c == ':' || c == '_';
}

// "Bash(npm test)" or "server - tool (MCP)(args)"; "Done (with care)" is
// prose: a name with a space is a call only when a tool server's.
bool looks_like_tool_call(std::string_view rest) {
  const std::size_t paren = rest.find('(');
  if (paren == std::string_view::npos || paren < 1 || paren > kToolNameMax || !uc::ascii_alpha(rest[0])) return false;
  const std::string_view name = rest.substr(0, paren);
  for (char c : name)
    if (!tool_name_byte(c)) return false;
  return rest.find(" (MCP)(") != std::string_view::npos || name.find(' ') == std::string_view::npos;
}

bool blank(std::string_view line) { return uc::trim(line).empty(); }

// Screen lines carry no trailing white space, so trimming only takes the indentation.
std::string_view without_indent(std::string_view line) { return line.starts_with("  ") ? line.substr(2) : uc::trim(line); }

// The nearest index at or above `from` (counting down) for which `pred`
// holds; none when no line does. `from` may be one past the end of range.
template <class Pred>
std::optional<std::size_t> nearest_above(const std::vector<std::string_view>& lines, std::size_t from, Pred pred) {
  for (std::size_t i = from; i-- > 0;)
    if (pred(lines[i])) return i;
  return std::nullopt;
}

// The first line of the input area: the upper border of a box when one
// stands close above the lower border with nothing of a reply between them.
std::size_t input_top(const std::vector<std::string_view>& lines, std::size_t lower) {
  const std::size_t reach = lower > kBoxHeight ? lower - kBoxHeight : 0;
  for (std::size_t i = lower; i-- > reach;) {
    if (starts_with_bullet(lines[i]) || is_spinner_line(lines[i])) return lower;
    if (is_border(lines[i])) return i;
  }
  return lower;
}

bool not_blank(std::string_view line) { return !blank(line); }
bool unindented(std::string_view line) { return starts_unindented(line); }

}  // namespace

bool is_spinner_line(std::string_view line) {
  if (line.empty()) return false;
  const utf8::Decoded first = utf8::decode(line);
  static constexpr char32_t kGlyphs[] = {0x2722, 0x2733, 0x2736, 0x273A, 0x273B, 0x273D, U'*', 0x00B7, 0x2217};
  if (std::find(std::begin(kGlyphs), std::end(kGlyphs), first.value) == std::end(kGlyphs) || !first.valid) return false;
  if (!line.substr(first.size).starts_with(' ')) return false;
  return line.find("\u2026") != std::string_view::npos || line.find("esc to interrupt") != std::string_view::npos;
}

bool starts_unindented(std::string_view line) { return !line.empty() && uc::space_at(line, 0) == 0; }

ScreenDraft read(std::string_view screen, std::size_t width) {
  const std::vector<std::string_view> lines = screen_lines(screen);
  const std::optional<std::size_t> lower = nearest_above(lines, lines.size(), is_border);
  if (!lower) return ScreenDraft::none();
  const std::size_t top = input_top(lines, *lower);
  std::optional<std::size_t> last = nearest_above(lines, top, not_blank);
  if (!last) return ScreenDraft::none();
  if (std::optional<std::size_t> head = nearest_above(lines, *last + 1, unindented); head && is_spinner_line(lines[*head])) {
    last = nearest_above(lines, *head, not_blank);
    if (!last) return ScreenDraft::none();
  }
  const std::optional<std::size_t> start = nearest_above(lines, *last + 1, unindented);
  if (!start) return ScreenDraft::unknown();
  const std::optional<std::string_view> rest = bullet_rest(lines[*start]);
  if (!rest || rest->find("(ctrl+") != std::string_view::npos || *rest == "Update Todos" || looks_like_tool_call(*rest))
    return ScreenDraft::none();
  std::vector<std::string> reply{std::string(*rest)};
  for (std::size_t i = *start + 1; i <= *last; ++i) {
    if (uc::trim(lines[i]).starts_with(kOutputMark)) return ScreenDraft::none();
    reply.emplace_back(without_indent(lines[i]));
  }
  std::string text = reflow(reply, width < 2 ? 0 : width - 2);
  if (blank(text)) return ScreenDraft::none();
  return ScreenDraft::reply(std::move(text));
}

}  // namespace draft
