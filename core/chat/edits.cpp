// core/chat/edits.cpp: patches, diffs and structured hunks as Edit views.
#include "core/chat/edits.h"

#include <cstdint>
#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/central/text.h"
#include "core/central/unicode.h"
#include "core/chat/texts.h"
#include "core/i18n.h"
#include "core/utf8.h"

namespace chat {
namespace {

using Json = nlohmann::ordered_json;

// Brings several spellings of a file change to hunks of signed lines and hands them to edit_view,
// which does the counting and the capping, so the parsers never limit lines themselves. patch_line
// filters the body lines of patches and diffs, while whole-file adds and deletes get their signs
// from signed_lines. exec_view works on script source instead: it tries a command literal, then an
// embedded patch, then tool names, and each step runs only when the one before found nothing. No
// state is kept between calls.
constexpr std::size_t kViewLines = 400;

// Empty for a non-object, a missing key or a value that is not a string. The view points into
// `object`, so it holds only while that JSON lives unchanged.
std::string_view string_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : std::string_view();
}

// Out-of-range numbers are clamped, not wrapped: -5 gives 0 and 5000000000 gives 4294967295.
// Unsigned values are read first because the largest of them do not fit the signed read below.
std::uint32_t u32_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), UINT32_MAX));
  const std::int64_t v = it->get<std::int64_t>();
  return v < 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(v, UINT32_MAX));
}

// Body lines may come before any "@@", so the first one opens a hunk of its own.
void add_line(std::vector<Hunk>& hunks, std::string_view line) {
  if (hunks.empty()) hunks.push_back({});
  if (auto kept = patch_line(line)) hunks.back().lines.push_back(std::move(*kept));
}

// The number after the sign of a hunk header token ("-12,3" or "+4"), 0 when
// it is not a u32.
std::uint32_t header_number(std::string_view token) {
  // The token must hold at least its sign; hunk_header calls this only after looking at the first
  // character. "-12,3" becomes "12,3", then "12".
  token.remove_prefix(1);
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  token = token.substr(0, token.find(','));
  // 4294967295 has ten digits, so longer tokens cannot fit; the limit also keeps the 64-bit sum
  // below from overflowing.
  if (token.empty() || token.size() > 10) return 0;
  std::uint64_t n = 0;
  for (char c : token) {
    if (!central::uc::ascii_digit(c)) return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n > UINT32_MAX ? 0 : static_cast<std::uint32_t>(n);
}

// "@@ -12,3 +14,5 @@ int f()" gives old_start 12 and new_start 14. The line must be at least two
// bytes long, which diff_view checks, or substr would throw.
Hunk hunk_header(std::string_view line) {
  Hunk hunk;
  std::string_view rest = line.substr(2);
  while (true) {
    rest = central::uc::trim(rest);
    if (rest.empty()) break;
    std::size_t end = 0;
    while (end < rest.size() && central::uc::space_at(rest, end) == 0) ++end;
    // `rest` is trimmed and not empty, so the token has at least one byte and front() is valid.
    // This relies on trim and space_at agreeing on what a space is.
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    // Stopping at the closing "@@" keeps words of the section text after it, such as "-x", from
    // being read as line numbers.
    if (token == "@@") break;
    if (token.front() == '-') hunk.old_start = header_number(token);
    if (token.front() == '+') hunk.new_start = header_number(token);
  }
  return hunk;
}

}  // namespace

std::optional<std::string> patch_line(std::string_view line) {
  if (line.empty()) return std::string(" ");
  if (line.front() == ' ' || line.front() == '+' || line.front() == '-') return std::string(line);
  return std::nullopt;
}

ToolView edit_view(std::string path, std::vector<Hunk> hunks, bool created) {
  ToolView::Edit edit{std::move(path), {}, 0, 0, created};
  std::size_t total = 0;
  for (const Hunk& hunk : hunks) {
    // Counting is finished before anything is cut, so added and removed do not depend on the cap.
    total += hunk.lines.size();
    for (const std::string& line : hunk.lines) {
      if (line.starts_with('+')) ++edit.added;
      if (line.starts_with('-')) ++edit.removed;
    }
  }
  if (total > kViewLines) {
    std::size_t budget = kViewLines;
    std::vector<Hunk> kept;
    for (Hunk& hunk : hunks) {
      if (budget == 0) break;
      // With hunks of 300 and 250 lines, the first is kept whole, the second is cut to the
      // remaining 100, and the note reports 150 omitted. Hunks after the budget is spent are
      // dropped.
      if (hunk.lines.size() > budget) hunk.lines.resize(budget);
      budget -= hunk.lines.size();
      kept.push_back(std::move(hunk));
    }
    // `kept` cannot be empty here: a total above the cap means there is at least one hunk, and the
    // budget starts above zero. The note's leading space makes it a context line like the others.
    kept.back().lines.push_back(i18n::translate(" … %{n} lines omitted …", {{"n", std::to_string(total - kViewLines)}}));
    hunks = std::move(kept);
  }
  edit.hunks = std::move(hunks);
  return edit;
}

std::vector<std::string> signed_lines(std::string_view text, char sign) {
  std::vector<std::string> out;
  for (std::string_view line : text::lines(text)) out.push_back(sign + std::string(line));
  return out;
}

Hunk structured_patch_hunk(const Json& element) {
  Hunk hunk;
  // A malformed element still yields a hunk, an empty one, so the view has one hunk per array
  // element.
  if (!element.is_object()) return hunk;
  hunk.old_start = u32_member(element, "oldStart");
  hunk.new_start = u32_member(element, "newStart");
  const auto lines = element.find("lines");
  if (lines == element.end() || !lines->is_array()) return hunk;
  for (const Json& line : *lines)
    if (line.is_string())
      if (auto kept = patch_line(line.get_ref<const std::string&>())) hunk.lines.push_back(std::move(*kept));
  return hunk;
}

ToolView structured_patch_view(std::string path, const Json& patch, bool created) {
  std::vector<Hunk> hunks;
  if (patch.is_array())
    for (const Json& element : patch) hunks.push_back(structured_patch_hunk(element));
  return edit_view(std::move(path), std::move(hunks), created);
}

// One pass over the lines, where each file header opens a new entry and later lines go to the last
// entry. The named "***" headers must be tested before the general "***" skip, which would
// otherwise swallow them.
std::vector<FileChange> parse_patch(std::string_view text) {
  std::vector<FileChange> files;
  auto after = [](std::string_view line, std::string_view prefix) -> std::optional<std::string> {
    if (!line.starts_with(prefix)) return std::nullopt;
    return std::string(central::uc::trim(line.substr(prefix.size())));
  };
  for (std::string_view line : text::lines(text)) {
    if (auto path = after(line, "*** Update File: ")) {
      files.push_back({std::move(*path), {}, false});
    } else if (auto deleted = after(line, "*** Delete File: ")) {
      files.push_back({std::move(*deleted), {}, false});
    } else if (auto added = after(line, "*** Add File: ")) {
      // An added file gets its hunk at once, old side 0 and new side 1, because its "+" lines can
      // follow without any "@@".
      files.push_back({std::move(*added), {Hunk{0, 1, {}}}, true});
    } else if (auto moved = after(line, "*** Move to: ")) {
      // A move renames the file opened last, so the view shows the new path; with no file open it
      // is ignored.
      if (!files.empty()) files.back().path = std::move(*moved);
    } else if (line.starts_with("*** End Patch")) {
      break;
    } else if (line.starts_with("***") || files.empty()) {
      continue;
    } else if (line.starts_with("@@")) {
      // Text after "@@" is not read, so such a hunk has no line numbers from the patch.
      files.back().hunks.push_back({});
    } else {
      add_line(files.back().hunks, line);
    }
  }
  return files;
}

ToolView patch_view(std::string_view text) {
  std::vector<FileChange> files = parse_patch(text);
  if (files.empty()) return ToolView::Other{first_line_summary(text)};
  FileChange& first = files.front();
  return edit_view(std::move(first.path), std::move(first.hunks), first.created);
}

ToolView diff_view(std::string path, const Json& change) {
  if (change.is_object()) {
    const auto move = change.find("move_path");
    if (move != change.end() && move->is_string()) path = move->get<std::string>();
  }
  const std::string_view type = string_member(change, "type");
  // Whole-file changes carry plain content, so every line gets the same sign. The side on which
  // the file does not exist starts at 0.
  if (type == "delete") return edit_view(std::move(path), {Hunk{1, 0, signed_lines(string_member(change, "content"), '-')}}, false);
  if (type == "add") return edit_view(std::move(path), {Hunk{0, 1, signed_lines(string_member(change, "content"), '+')}}, true);
  // Any other type, a missing one included, is read as a unified diff; without diff text the view
  // has no hunks.
  std::vector<Hunk> hunks;
  for (std::string_view line : text::lines(string_member(change, "unified_diff"))) {
    if (line.size() >= 2 && line.starts_with("@@")) {
      hunks.push_back(hunk_header(line));
    } else if (!hunks.empty()) {
      // Lines before the first "@@" never get here. They include headers such as "--- a/x" and
      // "+++ b/x", which patch_line would keep as a removed and an added line.
      if (auto kept = patch_line(line)) hunks.back().lines.push_back(std::move(*kept));
    }
  }
  return edit_view(std::move(path), std::move(hunks), false);
}

std::optional<std::string> quoted_literal(std::string_view text) {
  if (text.empty() || (text.front() != '"' && text.front() != '\'' && text.front() != '`')) return std::nullopt;
  const char quote = text.front();
  std::string out;
  std::size_t at = 1;
  while (at < text.size()) {
    const char c = text[at];
    if (c == quote) return out;
    if (c != '\\') {
      out += c;
      ++at;
      continue;
    }
    if (++at >= text.size()) return std::nullopt;
    const char escaped = text[at];
    if (escaped == 'n' || escaped == 'r' || escaped == 't') {
      out += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : '\t';
      ++at;
    } else if (escaped == 'u') {
      ++at;
      // The next four characters (fewer at the end), as a code point.
      std::uint32_t code = 0;
      bool hex = true;
      for (int i = 0; i < 4 && at < text.size(); ++i) {
        const char h = text[at];
        // Steps over a whole character even when it is not a hex digit, so a multi-byte character
        // is never split.
        at += utf8::decode(text.substr(at)).size;
        const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
        if (v < 0) hex = false;
        code = code * 16 + static_cast<std::uint32_t>(std::max(v, 0));
      }
      // Surrogates cannot be encoded in UTF-8, so each half of an escaped pair becomes its own
      // U+FFFD.
      utf8::append(out, hex && !(code >= 0xD800 && code <= 0xDFFF) ? code : 0xFFFD);
    } else {
      const std::size_t size = utf8::decode(text.substr(at)).size;
      out.append(text.substr(at, size));
      at += size;
    }
  }
  return std::nullopt;
}

namespace {

// The command of "tools.exec_command({cmd: '...'})" when it is written as a
// quoted literal close after the call.
std::optional<std::string> exec_command_literal(std::string_view input) {
  constexpr std::string_view kCall = "tools.exec_command(";
  const std::size_t call = input.find(kCall);
  if (call == std::string_view::npos) return std::nullopt;
  const std::size_t after = call + kCall.size();
  const std::size_t cmd = input.find("cmd", after);
  // "cmd" must start within 60 bytes of the call, so that a mention much further on is not taken
  // for its argument.
  if (cmd == std::string_view::npos || cmd - after >= 60) return std::nullopt;
  std::string_view rest = input.substr(cmd + 3);
  // Drops the closing quote of a quoted key, so {cmd: 'ls'} and {"cmd": "ls"} both reach the colon
  // test.
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
  rest = central::uc::trim(rest);
  if (!rest.starts_with(':')) return std::nullopt;
  rest.remove_prefix(1);
  return quoted_literal(central::uc::trim(rest));
}

// The patch of a script that passes apply_patch text, decoded when it is a
// quoted literal.
std::optional<FileChange> script_patch(std::string_view input) {
  constexpr std::string_view kBegin = "*** Begin Patch";
  const std::size_t begin = input.find(kBegin);
  if (begin == std::string_view::npos) return std::nullopt;
  // trim_end only shortens the view, so its size is still an offset into `input` and its last byte
  // is where a literal would open.
  const std::string_view before = trim_end(input.substr(0, begin));
  std::optional<std::string> literal;
  if (!before.empty() && (before.back() == '"' || before.back() == '\'' || before.back() == '`'))
    literal = quoted_literal(input.substr(before.size() - 1));
  // Inside a literal the line breaks may be written as \n, and parse_patch needs real ones, hence
  // the decoded text. Without a complete literal the raw script is parsed from the marker on.
  std::vector<FileChange> files = parse_patch(literal ? std::string_view(*literal) : input.substr(begin));
  if (files.empty()) return std::nullopt;
  return std::move(files.front());
}

bool name_byte(char c) { return central::uc::ascii_alnum(c) || c == '_'; }

}  // namespace

ToolView exec_view(std::string_view input) {
  if (auto command = exec_command_literal(input)) return ToolView::Command{std::move(*command), std::nullopt};
  if (auto file = script_patch(input)) return edit_view(std::move(file->path), std::move(file->hunks), file->created);
  std::vector<std::string_view> names;
  constexpr std::string_view kTools = "tools.";
  for (std::size_t at = input.find(kTools); at != std::string_view::npos; at = input.find(kTools, at)) {
    // Moving past the prefix before the next search makes the loop advance even when no name
    // follows. "tools.a(); tools.b(); tools.a()" gives "a, b".
    at += kTools.size();
    std::size_t end = at;
    while (end < input.size() && name_byte(input[end])) ++end;
    const std::string_view name = input.substr(at, end - at);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  if (!names.empty()) return ToolView::Other{clip_text(join(names, ", "), 200)};
  return ToolView::Other{first_line_summary(input)};
}

}  // namespace chat
