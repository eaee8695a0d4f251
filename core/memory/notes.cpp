/*
 * Turns a project's items into the block of notes for a session. memory_notes_text() filters the
 * items, sorts pointers to them by group, renders the joined order one line per item and hands the
 * lines to fit_notes(), which keeps as many from the front as the limit allows. Lines and pointers
 * run in parallel, so the number of lines kept also tells which ids were shown.
 */
#include "core/memory/notes.h"

#include <algorithm>

#include "core/memory/guards.h"
#include "core/memory/search.h"
#include "core/memory/text.h"
#include "core/utf8.h"

namespace memory {
namespace {

constexpr float kSameAsInstruction = 0.6F;

// An item without a delivery time counts from the time it was made.
std::uint64_t last_seen(const Memory& item) { return item.reach.last_at.value_or(item.origin.at); }

bool repeats_instruction(const Memory& item, const std::vector<std::vector<std::string>>& instruction_sets) {
  const std::vector<std::string> mine = word_set(item.text);
  return std::any_of(instruction_sets.begin(), instruction_sets.end(),
                     [&](const std::vector<std::string>& set) { return set_similarity(mine, set) >= kSameAsInstruction; });
}

}  // namespace

bool may_show(const Memory& item, std::uint64_t now) {
  if (!item.status.is<Status::Active>()) return false;
  if (!item.origin.by.is<Author::You>() && !item.confirmed) return false;
  // What the user typed, or edited, is theirs; anything taken from speech or
  // from agents must not smuggle orders into every later session.
  if (item.origin.via != Via::Typed && !item.edited) {
    if (looks_injected(item.text) || (item.why && looks_injected(*item.why))) return false;
  }
  const std::uint64_t seen = last_seen(item);
  // A time ahead of `now` gives age 0 instead of wrapping round to a huge unsigned number. The
  // limit itself is out: at exactly 90 days the item is hidden.
  const std::uint64_t age = now > seen ? now - seen : 0;
  return age < kShownFor;
}

std::string notes_line(const Memory& item, std::uint64_t now) { return line(item, now, item.origin.via != Via::Command); }

std::optional<std::string> fit_notes(const std::vector<std::string>& lines, std::size_t limit,
                                     std::optional<std::string_view> footer) {
  if (lines.empty()) return std::nullopt;
  // What a line costs beyond its own text: the newline before it and, with a footer, the footer
  // and its newline. The 41-character header, a first line of 35 and the 22-character footer need
  // 41 + 35 + 24 = 100, so a limit of 100 fits and 99 gives none.
  const std::size_t footer_cost = footer ? utf8::count(*footer) + 2 : 1;
  std::size_t length = utf8::count(kNotesHeader);
  const std::size_t first = utf8::count(lines.front());
  if (length + first + footer_cost > limit) return std::nullopt;
  std::string text(kNotesHeader);
  text.append("\n").append(lines.front());
  length += 1 + first;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t size = utf8::count(lines[i]);
    // Stops rather than trying shorter lines further on: the lines kept must be an unbroken run
    // from the front, since memory_notes_text() derives the ids from their number.
    if (length + size + footer_cost > limit) break;
    text.append("\n").append(lines[i]);
    length += 1 + size;
  }
  if (footer) text.append("\n").append(*footer);
  return text;
}

std::optional<Notes> memory_notes_text(const std::vector<Memory>& items, std::uint64_t now, std::size_t limit,
                                       const std::vector<std::string>& instruction_lines,
                                       const PreferenceTest& applies) {
  std::vector<std::vector<std::string>> instruction_sets;
  instruction_sets.reserve(instruction_lines.size());
  for (const std::string& l : instruction_lines) {
    std::vector<std::string> set = word_set(l);
    if (!set.empty()) instruction_sets.push_back(std::move(set));
  }
  std::vector<const Memory*> preferences;
  std::vector<const Memory*> decisions;
  std::vector<const Memory*> facts;
  for (const Memory& item : items) {
    if (!may_show(item, now) || repeats_instruction(item, instruction_sets)) continue;
    if (item.kind == Kind::Preference) {
      // An empty test lets every preference through.
      if (!applies || applies(item)) preferences.push_back(&item);
    } else if (item.kind == Kind::Decision) {
      decisions.push_back(&item);
    } else {
      facts.push_back(&item);
    }
  }
  std::stable_sort(decisions.begin(), decisions.end(),
                   [](const Memory* a, const Memory* b) { return a->origin.at > b->origin.at; });
  std::stable_sort(facts.begin(), facts.end(), [](const Memory* a, const Memory* b) {
    if (a->reach.deliveries != b->reach.deliveries) return a->reach.deliveries > b->reach.deliveries;
    return last_seen(*a) > last_seen(*b);
  });
  std::vector<const Memory*> order = std::move(preferences);
  order.insert(order.end(), decisions.begin(), decisions.end());
  order.insert(order.end(), facts.begin(), facts.end());
  std::vector<std::string> lines;
  lines.reserve(order.size());
  for (const Memory* item : order) lines.push_back(notes_line(*item, now));
  std::optional<std::string> text = fit_notes(lines, limit, kNotesFooter);
  if (!text) return std::nullopt;
  // Header, k lines and footer are joined by k + 1 newlines, so three lines give 4 - 1 = 3. This
  // needs lines without newlines of their own and a footer, and it has to run before the text is
  // moved out below.
  const std::size_t shown = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\n')) - 1;
  Notes notes{std::move(*text), {}};
  for (std::size_t i = 0; i < shown; ++i) notes.ids.push_back(order[i]->id);
  return notes;
}

}  // namespace memory
