// core/draft/reflow.cpp: screen lines of one reply back into Markdown.
#include <algorithm>

#include "core/central/unicode.h"
#include "core/chat/texts.h"
#include "core/draft/draft.h"

namespace draft {
namespace {

namespace uc = central::uc;

// Columns a line may stop short of the width and still count as one the
// terminal wrapped.
constexpr std::size_t kSlack = 6;

// The byte length of the leading white space.
std::size_t indent_of(std::string_view line) {
  // trim returns a view into line, so the distance between the two starts is the indentation. A
  // blank line counts as indentation throughout, which is what blank tests.
  const std::string_view text = uc::trim(line);
  return text.empty() ? line.size() : static_cast<std::size_t>(text.data() - line.data());
}

std::string_view text_of(std::string_view line) { return line.substr(indent_of(line)); }

bool blank(std::string_view line) { return indent_of(line) == line.size(); }

// Expects text without its indentation. The space after the mark is required: "12. Pay" is an
// item, "3.5 kg" is not.
bool is_list_item(std::string_view text) {
  if (text.starts_with("- ") || text.starts_with("* ") || text.starts_with("\u2022 ")) return true;
  std::size_t digits = 0;
  while (digits < text.size() && uc::ascii_digit(text[digits])) ++digits;
  return digits > 0 && text.substr(digits).starts_with(". ");
}

bool is_drawing(std::string_view text) {
  for (std::string_view lead : {"\u250C", "\u251C", "\u2502", "\u2514", "|"})
    if (text.starts_with(lead)) return true;
  return false;
}

bool is_code_like(std::string_view line) {
  if (line.find(" = ") != std::string_view::npos || line.find("=>") != std::string_view::npos) return true;
  const std::string_view text = uc::trim(line);
  if (text.empty()) return false;
  if (std::string_view("};{()[,:]").find(text.back()) != std::string_view::npos) return true;
  return std::string_view("]}#$)").find(text.front()) != std::string_view::npos || text.starts_with("//");
}

std::string_view first_word(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at)
    if (uc::space_at(text, at) > 0) return text.substr(0, at);
  return text;
}

bool wants_code_block(const std::vector<std::string_view>& para, std::size_t width) {
  // A drawing falls apart when its lines are joined, so it is fenced even when it is a single line
  // or holds list items.
  if (std::any_of(para.begin(), para.end(), [](std::string_view l) { return is_drawing(text_of(l)); })) return true;
  if (para.size() == 1) return false;
  if (std::any_of(para.begin(), para.end(), [](std::string_view l) { return is_list_item(text_of(l)); })) return false;
  std::size_t least = SIZE_MAX, most = 0, code_like = 0;
  for (std::string_view l : para) {
    least = std::min(least, indent_of(l));
    most = std::max(most, indent_of(l));
    code_like += is_code_like(l) ? 1 : 0;
  }
  // A line clearly shorter than the screen shows that the breaks are the
  // author's; with every line full the terminal wrapped prose.
  const bool short_line = std::any_of(para.begin(), para.end() - 1, [&](std::string_view l) { return uc::chars(l) + kSlack < width; });
  // The last line is not asked, since prose may end anywhere. At width 80 a line of 73 characters
  // is short (73 + 6 < 80), one of 74 is not. Uneven indentation then suffices, or code-like lines
  // making up half: 2 of 4, 2 of 3.
  return short_line && (most > least || 2 * code_like >= para.size());
}

// `line` without up to `bytes` bytes of its indentation, in whole
// characters: lines indented with different white space never lose part of
// a character.
std::string_view outdent(std::string_view line, std::size_t bytes) {
  std::size_t at = 0;
  while (at < bytes) {
    const std::size_t n = uc::space_at(line, at);
    if (n == 0 || at + n > bytes) break;
    at += n;
  }
  return line.substr(at);
}

std::string code_block(const std::vector<std::string_view>& para) {
  // Just the smallest indent comes off, so indents of 2, 4 and 2 become 0, 2 and 0.
  std::size_t common = SIZE_MAX;
  for (std::string_view l : para) common = std::min(common, indent_of(l));
  std::string out = "```";
  for (std::string_view l : para) {
    out += '\n';
    out += outdent(l, common);
  }
  return out + "\n```";
}

std::string line_mode(const std::vector<std::string_view>& para, std::size_t width) {
  // Guards the unsigned subtraction. Width 80 gives 74; width 6 or less gives 0, and then each
  // later line that is no list item joins the one before.
  const std::size_t limit = width < kSlack ? 0 : width - kSlack;
  std::vector<std::string> entries;
  bool in_item = false;
  for (std::size_t i = 0; i < para.size(); ++i) {
    const std::string_view line = para[i];
    const std::string_view text = text_of(line);
    if (is_list_item(text)) {
      std::string entry(line.substr(0, indent_of(line)));
      // Markdown has no such bullet, so it becomes "- "; the indentation stays to keep nesting.
      entry += text.starts_with("\u2022 ") ? "- " + std::string(text.substr(std::string_view("\u2022 ").size())) : std::string(text);
      entries.push_back(std::move(entry));
      in_item = true;
    } else if ((in_item && line.starts_with(' ')) ||
               (!entries.empty() && uc::chars(para[i - 1]) + 1 + uc::chars(first_word(text)) > limit)) {
      // Either an indented line inside an item, or a line whose first word had no room above: 70
      // characters, a space and a word of 5 make 76, over 74. The screen line above is measured,
      // not the entry, which may already hold several lines.
      entries.back() += ' ';
      entries.back() += text;
    } else {
      entries.emplace_back(line);
      in_item = false;
    }
  }
  return chat::join(entries, "\n");
}

}  // namespace

// The paragraphs are views into lines, not copies. A run of blank lines makes one break, and a
// blank last line leaves an empty paragraph, which the second loop skips.
std::string reflow(const std::vector<std::string>& lines, std::size_t width) {
  std::vector<std::vector<std::string_view>> paras(1);
  for (const std::string& line : lines) {
    if (!blank(line)) {
      paras.back().push_back(line);
    } else if (!paras.back().empty()) {
      paras.emplace_back();
    }
  }
  std::string out;
  for (const auto& para : paras) {
    if (para.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += wants_code_block(para, width) ? code_block(para) : line_mode(para, width);
  }
  return out;
}

}  // namespace draft
