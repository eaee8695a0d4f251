// core/device/tree/target.cpp: resolving targets, suggestions, point arguments.
#include "core/device/tree/target.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/central/unicode.h"
#include "core/proto/text.h"
#include "core/utf8.h"
#include "core/window/action.h"

namespace tree {
namespace {

// Splits already lowered text at every character that isn't alphanumeric and keeps words of more
// than two characters. Length is counted in decoded characters, not bytes, so a short accented
// word doesn't slip in. "sign in to wi-fi" yields only "sign".
std::vector<std::string> long_words(std::string_view lowered) {
  std::vector<std::string> out;
  std::string word;
  std::size_t chars = 0;
  auto flush = [&] {
    if (chars > 2) out.push_back(word);
    word.clear();
    chars = 0;
  };
  utf8::for_each(lowered, [&](const utf8::Decoded& d, std::size_t at) {
    if (central::uc::is_alnum(d.value)) {
      word.append(lowered.substr(at, d.size));
      ++chars;
    } else {
      flush();
    }
  });
  // The last word has no separator after it and would be lost without this call.
  flush();
  return out;
}

}  // namespace

// An element qualifies by sharing one whole word with `text`. The first three in tree order are
// taken, not the closest three. The leading "; " lets callers append the result straight to an
// error sentence.
std::string similar(const UiTree& tree, RefMap& refs, std::string_view text) {
  const std::vector<std::string> wanted = long_words(central::uc::lower(text));
  if (wanted.empty()) return "";
  std::string list;
  int found = 0;
  for (const UiElement& e : tree.elements) {
    if (found == 3) break;
    if (!e.on_screen) continue;
    bool hit = false;
    for (const std::string& w : long_words(central::uc::lower(e.label))) {
      hit = hit || std::find(wanted.begin(), wanted.end(), w) != wanted.end();
    }
    if (!hit) continue;
    if (found > 0) list += ", ";
    list += refs.ref(refs.intern(e)) + " \"" + clean_text(e.label) + "\"";
    ++found;
  }
  if (found == 0) return "";
  return "; similar: " + list;
}

// The returned pointer points into `tree.elements`, so it holds only while that tree lives
// unchanged.
Result<const UiElement*> find(const UiTree& tree, RefMap& refs, const ActionTarget& target) {
  if (const Ref* r = std::get_if<Ref>(&target)) {
    auto it = refs.entries.find(r->number);
    if (it != refs.entries.end()) {
      for (const UiElement& e : tree.elements) {
        if (e.key == it->second.first) return &e;
      }
      // Copied out first, because `similar` takes the same `refs` and may add entries while it
      // still reads this text.
      const std::string label = it->second.second;
      return Error(refs.ref(r->number) + " is no longer on the screen" + similar(tree, refs, label));
    }
    return Error(refs.ref(r->number) + " is no longer on the screen");
  }
  if (const Text* t = std::get_if<Text>(&target)) {
    const std::string search = central::uc::lower(proto::trim(t->text));
    auto pick = [&](auto&& matches) -> const UiElement* {
      const UiElement* best = nullptr;
      int best_rank = 4;
      for (const UiElement& e : tree.elements) {
        if (!matches(e)) continue;
        // Ranks run from 0 (on screen and actionable) through 1 (on screen only) and 2 (actionable
        // only) to 3 (neither). Starting at 4 lets any match win, and the strict comparison keeps
        // the earliest element on a tie.
        const int rank = (e.on_screen ? 0 : 2) + (actionable(e.role) ? 0 : 1);
        if (rank < best_rank) {
          best = &e;
          best_rank = rank;
        }
      }
      return best;
    };
    // Whole labels get a complete pass first, so an exact match off screen still beats a partial
    // match on screen. In the second pass a label may merely contain the search, but a value must
    // equal it.
    const UiElement* hit = pick([&](const UiElement& e) { return central::uc::lower(proto::trim(e.label)) == search; });
    if (!hit) {
      hit = pick([&](const UiElement& e) {
        if (central::uc::lower(e.label).find(search) != std::string::npos) return true;
        return e.value && central::uc::lower(*e.value) == search;
      });
    }
    if (hit) return hit;
    return Error("nothing with \"" + search + "\" on the screen" + similar(tree, refs, search));
  }
  if (const Id* id = std::get_if<Id>(&target)) {
    for (const UiElement& e : tree.elements) {
      // Ids compare byte for byte, case included, and the element may be off screen.
      if (e.id && *e.id == id->id) return &e;
    }
    return Error("nothing with id:" + id->id + " on the screen");
  }
  return Error("a point is not an element");
}

}  // namespace tree

namespace ui {

// An empty `text` is contained in any label, so the answer is then true as soon as one element is
// on screen.
bool mentions(const std::vector<tree::UiElement>& elements, std::string_view text) {
  const std::string wanted = central::uc::lower(text);
  for (const tree::UiElement& e : elements) {
    if (!e.on_screen) continue;
    if (central::uc::lower(e.label).find(wanted) != std::string::npos) return true;
    if (e.value && central::uc::lower(*e.value).find(wanted) != std::string::npos) return true;
  }
  return false;
}

}  // namespace ui

namespace gesture {

// Success carries two cases: an empty optional when the argument is absent, and a point when both
// halves parse.
Result<std::optional<tree::Point>> point_arg(const nlohmann::ordered_json& args, std::string_view name) {
  const std::optional<std::string> text = window::text_arg(args, name);
  if (!text) return std::optional<tree::Point>();
  // Split at the first comma, with each half trimmed, so "10, 20" is read as "10" and "20".
  const std::size_t comma = text->find(',');
  if (comma != std::string::npos) {
    const std::optional<float> x = tree::decimal_float(proto::trim(std::string_view(*text).substr(0, comma)));
    const std::optional<float> y = tree::decimal_float(proto::trim(std::string_view(*text).substr(comma + 1)));
    if (x && y) return std::optional<tree::Point>(tree::Point{*x, *y});
  }
  return Error(std::string(name) + " must be x,y in points");
}

}  // namespace gesture
