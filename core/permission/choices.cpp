#include "core/permission/choices.h"

#include <algorithm>

#include "core/central/unicode.h"
#include "core/permission/screen.h"
#include "core/permission/words.h"
#include "core/utf8.h"

namespace permission {

namespace {

constexpr std::size_t kWindow = 30;          // lines from the bottom that are read
constexpr std::size_t kContinuations = 2;    // wrapped lines one answer may take
constexpr char kEscape[] = "\x1b";
constexpr char kDown[] = "\x1b[B";
constexpr char kUp[] = "\x1b[A";

// The selection markers of Claude Code and of Codex, each with its blank.
constexpr std::string_view kMarkers[] = {"\u276F ", "\u203A "};

// The line without its selection marker when it starts with one that is
// followed by a letter or digit.
std::optional<std::string_view> after_marker(std::string_view line) {
  for (std::string_view m : kMarkers) {
    if (!line.starts_with(m)) continue;
    std::string_view rest = line.substr(m.size());
    while (rest.starts_with(' ')) rest.remove_prefix(1);
    const auto d = utf8::decode(rest);
    if (rest.empty() || !d.valid || !central::uc::is_alnum(d.value)) return std::nullopt;
    return rest;
  }
  return std::nullopt;
}

struct Numbered {
  unsigned number = 0;
  std::string_view label;
};

// "2. No" or "2) No": its number and the text after it.
std::optional<Numbered> numbered(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && digits < 2 && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 >= line.size()) return std::nullopt;
  if (line[digits] != '.' && line[digits] != ')') return std::nullopt;
  if (line[digits + 1] != ' ') return std::nullopt;
  unsigned n = 0;
  for (std::size_t i = 0; i < digits; ++i) n = n * 10 + static_cast<unsigned>(line[i] - '0');
  std::string_view label = line.substr(digits + 2);
  while (label.starts_with(' ')) label.remove_prefix(1);
  if (label.empty() || n == 0) return std::nullopt;
  return Numbered{n, label};
}

bool is_drawing(char32_t c) { return (c >= 0x2500 && c <= 0x257F) || is_frame_char(c); }

// A rule or a box's edge: box-drawing characters only, or a run of them
// with a label set into it ("──────── name ─", as Claude Code draws a
// named session's input line).
bool is_rule(std::string_view line) {
  std::size_t drawn = 0;
  bool label = false;
  bool ends_drawn = false;
  while (!line.empty()) {
    const auto d = utf8::decode(line);
    if (!d.valid) return false;
    ends_drawn = is_drawing(d.value);
    if (ends_drawn) {
      ++drawn;
    } else {
      if (drawn < 3) return false;
      label = true;
    }
    line.remove_prefix(d.size);
  }
  return drawn > 0 && (!label || ends_drawn);
}

// "enter to submit | esc to cancel", "Press enter to confirm or esc to cancel".
bool is_hint(std::string_view line) {
  const std::string low = central::uc::ascii_lower(line);
  return contains_any(low, {"esc to ", "enter to ", "press enter", "tab to ", "to cancel", "to confirm", "to submit",
                            "to select", "to navigate", "to go back"});
}

// What may follow an answer list at the bottom of the screen.
bool is_tail(std::string_view line) { return line.empty() || is_hint(line) || is_rule(line); }

// A yes or no without a number ("Yes", "No", "Allow", "Não").
bool is_plain_answer(std::string_view line) { return is_answer_option(line) && !numbered(line); }

// Codex sets a description beside each answer, after a run of blanks.
std::string_view label_of(std::string_view text) {
  const auto gap = text.find("  ");
  if (gap != std::string_view::npos) text = text.substr(0, gap);
  return text;
}

struct Built {
  ChoiceList list;
  std::size_t first = 0;  // line of the first answer
  std::size_t end = 0;    // one past the last line the answers take
};

std::optional<Built> numbered_list(const std::vector<std::string_view>& lines, std::size_t from, std::size_t at,
                                   Numbered marked) {
  Built b;
  std::vector<Choice> above;
  // Upwards to answer 1, over the wrapped lines of the answers in between.
  unsigned want = marked.number - 1;
  std::size_t j = at;
  std::size_t skipped = 0;
  b.first = at;
  while (want >= 1) {
    if (j == from) return std::nullopt;
    --j;
    const std::string_view line = lines[j];
    if (after_marker(line)) return std::nullopt;
    if (auto n = numbered(line); n && n->number == want) {
      above.push_back(Choice{std::string(label_of(n->label)), n->number, false});
      b.first = j;
      --want;
      skipped = 0;
      continue;
    }
    if (line.empty() || is_tail(line) || ++skipped > kContinuations) return std::nullopt;
  }
  std::reverse(above.begin(), above.end());
  b.list.options = std::move(above);
  b.list.options.push_back(Choice{std::string(label_of(marked.label)), marked.number, true});
  // Downwards while the numbers go on.
  unsigned next = marked.number + 1;
  std::size_t end = at + 1;
  skipped = 0;
  for (std::size_t k = at + 1; k < lines.size(); ++k) {
    const std::string_view line = lines[k];
    if (auto n = numbered(line); n && n->number == next) {
      b.list.options.push_back(Choice{std::string(label_of(n->label)), n->number, false});
      ++next;
      end = k + 1;
      skipped = 0;
      continue;
    }
    if (line.empty() || is_tail(line) || after_marker(line) || numbered(line) || ++skipped > kContinuations) break;
    end = k + 1;
  }
  b.end = end;
  if (b.list.options.size() < 2) return std::nullopt;
  return b;
}

std::optional<Built> plain_list(const std::vector<std::string_view>& lines, std::size_t from, std::size_t at,
                                std::string_view marked) {
  if (!is_plain_answer(marked)) return std::nullopt;
  Built b;
  b.first = at;
  while (b.first > from && is_plain_answer(lines[b.first - 1])) --b.first;
  b.end = at + 1;
  while (b.end < lines.size() && is_plain_answer(lines[b.end])) ++b.end;
  for (std::size_t k = b.first; k < b.end; ++k) {
    const bool is_marked = k == at;
    b.list.options.push_back(Choice{std::string(label_of(is_marked ? marked : lines[k])), std::nullopt, is_marked});
  }
  if (b.list.options.size() < 2) return std::nullopt;
  return b;
}

// Whether an answer's text says yes: it starts with one of the words of
// consent, as a whole word.
bool says_yes(std::string_view label) {
  const std::string low = central::uc::ascii_lower(label);
  for (std::string_view word : {"yes", "allow", "approve", "proceed", "sim", "permitir"}) {
    if (!std::string_view(low).starts_with(word)) continue;
    if (low.size() == word.size() || !central::uc::ascii_alpha(low[word.size()])) return true;
  }
  return false;
}

}  // namespace

std::optional<ChoiceList> read_choices(std::string_view screen) {
  const std::vector<std::string_view> lines = screen_lines(screen);
  const std::size_t from = lines.size() > kWindow ? lines.size() - kWindow : 0;
  for (std::size_t k = lines.size(); k-- > from;) {
    const std::optional<std::string_view> marked = after_marker(lines[k]);
    if (!marked) continue;
    std::optional<Built> built;
    if (auto n = numbered(*marked)) {
      built = numbered_list(lines, from, k, *n);
    } else {
      built = plain_list(lines, from, k, *marked);
    }
    if (!built) continue;
    built->list.last = std::all_of(lines.begin() + static_cast<std::ptrdiff_t>(built->end), lines.end(), is_tail);
    return std::move(built->list);
  }
  return std::nullopt;
}

bool waits_for_enter(std::string_view screen) {
  const std::vector<std::string_view> lines = screen_lines(screen);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (line->empty() || is_rule(*line)) continue;
    // "enter to continue · esc to cancel", or a footer whose Enter keeps
    // going another way ("enter to stay in auto mode · shift+tab to leave …").
    const std::string low = central::uc::ascii_lower(*line);
    const std::size_t text = low.find_first_not_of(' ');
    return low.find("enter to continue") != std::string::npos ||
           (text != std::string::npos && low.compare(text, 9, "enter to ") == 0);
  }
  return false;
}

std::optional<std::string> answer_keys(std::string_view screen, bool allow) {
  if (std::optional<ChoiceList> list = read_choices(screen)) {
    if (!allow) return std::string(kEscape);
    const auto& options = list->options;
    const auto yes = std::find_if(options.begin(), options.end(), [](const Choice& c) { return says_yes(c.label); });
    if (yes == options.end()) return std::nullopt;
    if (yes->number && *yes->number <= 9) return std::to_string(*yes->number);
    const auto marked = std::find_if(options.begin(), options.end(), [](const Choice& c) { return c.marked; });
    std::ptrdiff_t steps = (yes - options.begin()) - (marked - options.begin());
    std::string keys;
    for (; steps > 0; --steps) keys += kDown;
    for (; steps < 0; ++steps) keys += kUp;
    return keys + "\r";
  }
  if (waits_for_enter(screen)) return std::string(allow ? "\r" : kEscape);
  if (central::uc::ascii_lower(screen).find("1. yes") == std::string::npos) return std::nullopt;
  return std::string(allow ? "1" : kEscape);
}

}  // namespace permission
