/*
 * Turns the events of a recorded browser session into a flow that can be replayed with other
 * values. flow_from_events works in passes over one list: events become steps, the steps around a
 * password fold into one sign-in, the remaining fields become parameters, and the steps' expected
 * addresses and texts are cut down to what should hold on another run. That last pass needs the
 * parameters, whose examples show which words and path segments vary. stable_address and
 * stable_text offer the same reductions singly, and count_recording runs the full conversion to
 * count its steps.
 */
#include "core/flow/convert.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace flows {
namespace {

using flow::Action;

// A step under construction.
struct Working {
  flow::Step step;
  std::optional<std::string> recorded;  // a fill's recorded value
  // The page the step was made on: n means the n-th page of the recording, counted from 1, and 0
  // means before any page was seen.
  std::size_t segment = 0;
  FieldKind kind = FieldKind::Plain;
};

std::string cut_before_query(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

bool same_step_target(const flow::Target& a, const flow::Target& b) { return a.role == b.role && a.name == b.name; }

const flow::Target* fill_target(const Working& w) {
  const auto* fill = w.step.action.get_if<Action::Fill>();
  return fill ? &fill->target : nullptr;
}

bool is_blank_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_blank_char(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank_char(text[at])) ++at;
    if (at > start) out.emplace_back(text.substr(start, at - start));
  }
  return out;
}

bool alnum_char(char32_t c) { return proto::fold_char(c) != U' '; }

// The word without what is neither letter nor digit at its ends: where it
// starts in the word, and how long it is.
std::pair<std::size_t, std::size_t> word_core(std::string_view word) {
  // A start equal to the word's size means that nothing was found yet. For "Blue, with its opening
  // quote the result is start 1 and size 4; a word of punctuation alone gives its own size and 0.
  std::size_t first = word.size(), end = 0;
  utf8::for_each(word, [&](const utf8::Decoded& d, std::size_t at) {
    if (!d.valid || !alnum_char(d.value)) return;
    if (first == word.size()) first = at;
    end = at + d.size;
  });
  if (first == word.size()) return {word.size(), 0};
  return {first, end - first};
}

std::string_view word_core_text(std::string_view word) {
  auto [start, size] = word_core(word);
  return word.substr(std::min(start, word.size()), size);
}

std::size_t count_alnum(std::string_view text) {
  std::size_t n = 0;
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) { n += d.valid && alnum_char(d.value); });
  return n;
}

bool holds_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

namespace {

std::unordered_set<std::string> example_stems(const std::vector<std::string>& examples) {
  std::unordered_set<std::string> stems;
  for (const std::string& e : examples) {
    std::string stem = slug(e);
    if (!stem.empty()) stems.insert(std::move(stem));
  }
  return stems;
}

// Keeps the address up to the first segment that looks like data and ends it there with a slash:
// "/orders/123/edit" becomes "/orders/". An origin in front is copied without this test, so digits
// in a host or port do not cut it.
std::optional<std::string> stable_address_with(std::string_view address, const std::unordered_set<std::string>& stems) {
  const std::string cut = cut_before_query(address);
  std::string out;
  std::string_view path = cut;
  if (const std::size_t scheme = cut.find("://"); scheme != std::string::npos) {
    const std::size_t end = cut.find('/', scheme + 3);
    out = cut.substr(0, end);
    path = end == std::string::npos ? std::string_view() : std::string_view(cut).substr(end);
  }
  std::size_t at = 0;
  bool first = true;
  // The position may equal the size, which gives the empty segment after a trailing slash and so
  // keeps that slash.
  while (at <= path.size() && !path.empty()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    // A path that starts with "/" has an empty segment before it; skipping that one avoids a
    // doubled slash.
    const bool leading = first && at == 0 && segment.empty();
    first = false;
    if (!leading) {
      const std::string stem = slug(segment);
      const bool varies = holds_digit(segment) || segment.size() >= 20 || (!stem.empty() && stems.contains(stem));
      if (varies) {
        out += "/";
        break;
      }
      out += "/";
      out += segment;
    }
    if (end == path.size()) break;
    at = end + 1;
  }
  if (utf8::count(out) < 2) return std::nullopt;
  return out;
}

// The parameters a text's words are tried against, longest example first,
// each with its example's words stripped, and found by the first of them.
struct TextParams {
  struct Tried {
    const flow::Param* param = nullptr;
    std::vector<std::string> cores;
  };
  std::vector<Tried> tried;
  // From the core of an example's first word to positions in tried; examples that begin with the
  // same word share an entry.
  std::unordered_map<std::string, std::vector<std::size_t>> by_first;
};

TextParams text_params(const std::vector<flow::Param>& params) {
  std::vector<const flow::Param*> order;
  for (const flow::Param& p : params) {
    if (p.example && utf8::count(*p.example) >= 2) order.push_back(&p);
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const flow::Param* a, const flow::Param* b) { return a->example->size() > b->example->size(); });
  TextParams out;
  for (const flow::Param* p : order) {
    TextParams::Tried t{p, {}};
    for (const std::string& w : split_words(*p->example)) t.cores.emplace_back(word_core_text(w));
    // An example with a word of punctuation alone is dropped: an empty core would pass the prefix
    // and suffix tests of stable_text_with on any word.
    if (t.cores.empty() || std::any_of(t.cores.begin(), t.cores.end(), [](const std::string& c) { return c.empty(); })) {
      continue;
    }
    out.by_first[t.cores.front()].push_back(out.tried.size());
    out.tried.push_back(std::move(t));
  }
  return out;
}

// Works in two stages: words that repeat a parameter's example become its placeholder, then the
// longest stretch of words without recorded digits is returned. None when two letters or fewer are
// left.
std::optional<std::string> stable_text_with(std::string_view text, const TextParams& params) {
  std::vector<std::string> words = split_words(text);
  // Only a parameter whose first example word ends some word of the text
  // can match.
  std::set<std::size_t> candidates;
  for (const std::string& w : params.by_first.empty() ? std::vector<std::string>() : words) {
    const std::string_view core = word_core_text(w);
    // Tries each tail of the word, because the first word of a longer example may have something
    // glued to its front.
    for (std::size_t from = 0; from < core.size(); ++from) {
      auto hit = params.by_first.find(std::string(core.substr(from)));
      if (hit != params.by_first.end()) candidates.insert(hit->second.begin(), hit->second.end());
    }
  }
  // The set yields positions in rising order, which is the longest-first order of tried: "New York
  // City" is replaced before "York" can break it up.
  for (std::size_t index : candidates) {
    const flow::Param* p = params.tried[index].param;
    const std::vector<std::string>& cores = params.tried[index].cores;
    const std::size_t k = cores.size();
    std::vector<std::string> next;
    std::size_t i = 0;
    while (i < words.size()) {
      // A one-word example must equal the word's core. In a longer one the first word may have
      // extra text before it and the last extra text after it, while the middle ones must be
      // equal.
      bool hit = i + k <= words.size();
      for (std::size_t j = 0; hit && j < k; ++j) {
        const std::string_view word = word_core_text(words[i + j]);
        if (k == 1) {
          hit = word == cores[0];
        } else if (j == 0) {
          hit = word.ends_with(cores[0]);
        } else if (j == k - 1) {
          hit = word.starts_with(cores[j]);
        } else {
          hit = word == cores[j];
        }
      }
      if (!hit) {
        next.push_back(words[i]);
        ++i;
        continue;
      }
      const std::string& first = words[i];
      const std::string& last = words[i + k - 1];
      const auto [first_start, first_size] = word_core(first);
      const std::size_t last_start = word_core(last).first;
      // What surrounds the match stays. With the example Blue Chair and the words "Blue and
      // Chair"! the first cut is 1 + 4 - 4 = 1 and the second 0 + 5 = 5, so the quotes and the
      // exclamation mark end up around the placeholder.
      const std::size_t before = first_start + first_size - cores[0].size();
      const std::size_t after = last_start + cores[k - 1].size();
      next.push_back(first.substr(0, before) + "{{" + p->name + "}}" + last.substr(after));
      i += k;
    }
    words = std::move(next);
  }
  std::string best;
  std::string run;
  auto close_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  for (const std::string& w : words) {
    // Numbers such as an order's differ between runs, so they split the text; a placeholder may
    // have a digit in its name and stays. "Order 4821 was placed" leaves "Order" and "was placed",
    // and the longer wins.
    if (holds_digit(w) && w.find("{{") == std::string::npos) {
      close_run();
      continue;
    }
    if (!run.empty()) run += ' ';
    run += w;
  }
  close_run();
  if (count_alnum(best) <= 2) return std::nullopt;
  return best;
}

}  // namespace

std::optional<std::string> stable_address(std::string_view address, const std::vector<std::string>& examples) {
  return stable_address_with(address, example_stems(examples));
}

std::optional<std::string> stable_text(std::string_view text, const std::vector<flow::Param>& params) {
  return stable_text_with(text, text_params(params));
}

flow::Flow flow_from_events(const std::vector<FlowEvent>& events) {
  flow::Flow out;
  // The site: the first open event's origin, unless it is a portal's.
  for (const FlowEvent& e : events) {
    const auto* open = std::get_if<FlowEvent::Open>(&e.kind);
    if (!open) continue;
    std::string origin = origin_of(open->url);
    // With no "://" the sum wraps round to 2, and the minimum keeps it inside an empty origin.
    std::string host = origin.substr(std::min(origin.size(), origin.find("://") + 3));
    // A colon with a "]" after it belongs to an IPv6 address such as "[::1]" and starts no port.
    if (const std::size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
      host.resize(colon);
    }
    const std::string portal = "." + std::string(kPortalHost);
    if (!origin.empty() && !host.ends_with(portal)) out.site = std::move(origin);
    break;
  }

  std::vector<Working> steps;
  steps.reserve(events.size());
  std::vector<std::string> pages;
  std::vector<std::string> early_notes;
  // Goes up with each entry added to pages, so the page of a step is pages[segment - 1]. The two
  // must change together.
  std::size_t counter = 0;
  auto add = [&](Action action) -> Working& {
    steps.push_back(Working{flow::Step{std::move(action), {}, {}, {}}, std::nullopt, counter, FieldKind::Plain});
    return steps.back();
  };
  for (const FlowEvent& e : events) {
    Working* last = steps.empty() ? nullptr : &steps.back();
    const bool last_here = last && last->segment == counter;
    if (const auto* open = std::get_if<FlowEvent::Open>(&e.kind)) {
      pages.push_back(open->url);
      ++counter;
      add(Action{Action::Open{relative_to_base(open->url, out.site)}});
    } else if (const auto* went = std::get_if<FlowEvent::WentTo>(&e.kind)) {
      const std::string cut = cut_before_query(went->url);
      // The address reached from an action on the current page is what that action should lead to;
      // an opening states its address itself. A second move in a row finds last_here false and
      // changes no expectation.
      if (last_here && !last->step.expect_url && !last->step.action.is<Action::Open>()) {
        last->step.expect_url = relative_to_base(cut, out.site);
      }
      pages.push_back(cut);
      ++counter;
    } else if (const auto* click = std::get_if<FlowEvent::Click>(&e.kind)) {
      const auto* was = last ? last->step.action.get_if<Action::Click>() : nullptr;
      if (was && last_here && same_step_target(was->target, click->target) && !last->step.expect_url) continue;
      add(Action{Action::Click{click->target}});
    } else if (const auto* fill = std::get_if<FlowEvent::Fill>(&e.kind)) {
      const flow::Target* was = last ? fill_target(*last) : nullptr;
      if (was && last_here && same_step_target(*was, fill->target)) {
        last->recorded = fill->value;
        last->kind = fill->kind;
        continue;
      }
      Working& w = add(Action{Action::Fill{fill->target, "", false}});
      w.recorded = fill->value;
      w.kind = fill->kind;
    } else if (const auto* enter = std::get_if<FlowEvent::Enter>(&e.kind)) {
      const flow::Target* was = last ? fill_target(*last) : nullptr;
      if (was && last_here && same_step_target(*was, enter->target)) {
        // Enter in the field just filled sends its form, so it becomes part of the fill; anywhere
        // else it is a key press of its own.
        last->step.action.get_if<Action::Fill>()->submit = true;
        continue;
      }
      add(Action{Action::Press{"Enter"}});
    } else if (const auto* notice = std::get_if<FlowEvent::Notice>(&e.kind)) {
      // The page is not compared here: a message may appear after the action has moved to a new
      // page. The latest one wins.
      if (last && !last->step.action.is<Action::Open>()) last->step.expect_text = notice->text;
    } else if (const auto* note = std::get_if<FlowEvent::Note>(&e.kind)) {
      const std::string text = clean_text(note->text, kNoteMax);
      if (text.empty()) continue;
      if (!last) {
        early_notes.push_back(text);
      } else {
        last->step.note = last->step.note ? *last->step.note + " " + text : text;
      }
    }
  }

  // Each password with the fields before it and the button after it: one
  // sign-in step. One pass in place: steps[0, kept) are the steps made so
  // far, and a group's fields are the last of them.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind != FieldKind::Password || !steps[i].step.action.is<Action::Fill>()) {
      if (kept != i) steps[kept] = std::move(steps[i]);
      ++kept;
      continue;
    }
    const std::size_t segment = steps[i].segment;
    // Walks back over the fields kept from the same page, stopping at a toggle, then takes in an
    // opening directly before them, since the sign-in holds that address itself.
    std::size_t start = kept;
    while (start > 0 && steps[start - 1].segment == segment && steps[start - 1].step.action.is<Action::Fill>() &&
           steps[start - 1].kind != FieldKind::Toggle) {
      --start;
    }
    if (start > 0 && steps[start - 1].segment == segment && steps[start - 1].step.action.is<Action::Open>()) --start;
    const std::size_t password_at = i;
    const auto& password = *steps[i].step.action.get_if<Action::Fill>();
    // When submit is set, Enter has already sent the form, so a click after it remains a separate
    // step.
    if (!password.submit && i + 1 < steps.size() && steps[i + 1].segment == segment &&
        steps[i + 1].step.action.is<Action::Click>()) {
      ++i;
    }
    std::string page;
    if (segment >= 1 && segment <= pages.size()) {
      page = pages[segment - 1];
    } else if (segment == 0 && !pages.empty()) {
      // Fields filled before the first page was noted are taken to be on that page.
      page = pages.front();
    }
    const Working& last = steps[i];
    Action::SignIn sign_in;
    sign_in.at = page.empty() ? "/" : relative_to_base(page, out.site);
    sign_in.then = last.step.expect_url;
    sign_in.password = password.target;
    std::string notes;
    auto add_note = [&](const Working& w) {
      if (!w.step.note) return;
      if (!notes.empty()) notes += ' ';
      notes += *w.step.note;
    };
    // Two ranges, because the slots from kept up to the password may hold steps already moved from
    // or merged.
    for (std::size_t g = start; g < kept; ++g) add_note(steps[g]);
    for (std::size_t g = password_at; g <= i; ++g) add_note(steps[g]);
    Working made{flow::Step{Action{std::move(sign_in)}, {}, last.step.expect_text, {}}, std::nullopt, segment,
                 FieldKind::Plain};
    if (!notes.empty()) made.step.note = std::move(notes);
    // Written last, as this slot can be the password's own, which password and possibly last still
    // refer to.
    steps[start] = std::move(made);
    kept = start + 1;
  }
  steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(kept), steps.end());

  // The other fields: a toggle keeps its state, the rest become parameters.
  std::unordered_set<std::string> taken_names;
  for (Working& w : steps) {
    auto* fill = w.step.action.get_if<Action::Fill>();
    if (!fill) continue;
    if (w.kind == FieldKind::Toggle) {
      fill->value = w.recorded.value_or("true");
      continue;
    }
    std::string base = slug(fill->target.name);
    if (base.empty()) base = kUnnamedParam;
    std::string name = base;
    // A second field with the base "email" becomes "email_2", a third "email_3".
    for (int n = 2; taken_names.contains(name); ++n) name = base + "_" + std::to_string(n);
    taken_names.insert(name);
    flow::Param param;
    param.name = name;
    param.field = fill->target.name;
    param.secret = secret_kind(w.kind);
    // Examples travel with the repository: an identity (an e-mail, a user
    // name) keeps none, as a secret does not.
    if (!param.secret && w.kind != FieldKind::Identity) param.example = w.recorded;
    out.params.push_back(std::move(param));
    fill->value = "{{" + name + "}}";
  }

  std::vector<std::string> examples;
  // Gathered once the parameters are complete: a step early in the flow can show a value that was
  // typed later.
  for (const flow::Param& p : out.params) {
    if (p.example) examples.push_back(*p.example);
  }
  const std::unordered_set<std::string> stems = example_stems(examples);
  const TextParams text_tries = text_params(out.params);
  out.steps.reserve(steps.size());
  for (Working& w : steps) {
    if (w.step.expect_url) w.step.expect_url = stable_address_with(*w.step.expect_url, stems);
    if (w.step.expect_text) w.step.expect_text = stable_text_with(*w.step.expect_text, text_tries);
    out.steps.push_back(std::move(w.step));
  }
  for (const std::string& n : early_notes) {
    if (!out.description.empty()) out.description += ' ';
    out.description += n;
  }
  return out;
}

// An opening, a user name, a password and the button after it, all on one page, count as one step,
// not four.
RecordingCount count_recording(const std::vector<FlowEvent>& events) {
  const flow::Flow flow = flow_from_events(events);
  RecordingCount count;
  count.steps = static_cast<std::uint32_t>(flow.steps.size());
  count.sign_in = std::any_of(flow.steps.begin(), flow.steps.end(),
                              [](const flow::Step& s) { return s.action.is<Action::SignIn>(); });
  return count;
}

}  // namespace flows
