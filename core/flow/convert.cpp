#include "core/flow/convert.h"

#include <algorithm>
#include <cstddef>

#include "core/proto/text.h"
#include "core/utf8.h"

namespace flows {
namespace {

using flow::Action;

// A step under construction.
struct Working {
  flow::Step step;
  std::optional<std::string> recorded;  // a fill's recorded value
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
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, size of letters and digits
  utf8::for_each(word, [&](const utf8::Decoded& d, std::size_t at) {
    if (d.valid && alnum_char(d.value)) chars.emplace_back(at, d.size);
  });
  if (chars.empty()) return {word.size(), 0};
  return {chars.front().first, chars.back().first + chars.back().second - chars.front().first};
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

std::optional<std::string> stable_address(std::string_view address, const std::vector<std::string>& examples) {
  const std::string cut = cut_before_query(address);
  std::string out;
  std::string_view path = cut;
  if (const std::size_t scheme = cut.find("://"); scheme != std::string::npos) {
    const std::size_t end = cut.find('/', scheme + 3);
    out = cut.substr(0, end);
    path = end == std::string::npos ? std::string_view() : std::string_view(cut).substr(end);
  }
  std::vector<std::string> stems;
  for (const std::string& e : examples) {
    std::string s = slug(e);
    if (!s.empty()) stems.push_back(std::move(s));
  }
  std::size_t at = 0;
  bool first = true;
  while (at <= path.size() && !path.empty()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view segment = path.substr(at, end - at);
    const bool leading = first && at == 0 && segment.empty();
    first = false;
    if (!leading) {
      const std::string stem = slug(segment);
      const bool varies = holds_digit(segment) || segment.size() >= 20 ||
                          (!stem.empty() && std::find(stems.begin(), stems.end(), stem) != stems.end());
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

std::optional<std::string> stable_text(std::string_view text, const std::vector<flow::Param>& params) {
  std::vector<std::string> words = split_words(text);
  std::vector<const flow::Param*> tried;
  for (const flow::Param& p : params) {
    if (p.example && utf8::count(*p.example) >= 2) tried.push_back(&p);
  }
  std::stable_sort(tried.begin(), tried.end(),
                   [](const flow::Param* a, const flow::Param* b) { return a->example->size() > b->example->size(); });
  for (const flow::Param* p : tried) {
    const std::vector<std::string> example = split_words(*p->example);
    if (example.empty()) continue;
    std::vector<std::string_view> cores;
    for (const std::string& w : example) cores.push_back(word_core_text(w));
    if (std::any_of(cores.begin(), cores.end(), [](std::string_view c) { return c.empty(); })) continue;
    const std::size_t k = example.size();
    std::vector<std::string> next;
    std::size_t i = 0;
    while (i < words.size()) {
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
      const auto [last_start, last_size] = word_core(last);
      (void)last_size;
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

flow::Flow flow_from_events(const std::vector<FlowEvent>& events) {
  flow::Flow out;
  // The site: the first open event's origin, unless it is a portal's.
  for (const FlowEvent& e : events) {
    const auto* open = std::get_if<FlowEvent::Open>(&e.kind);
    if (!open) continue;
    std::string origin = origin_of(open->url);
    std::string host = origin.substr(std::min(origin.size(), origin.find("://") + 3));
    if (const std::size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
      host.resize(colon);
    }
    const std::string portal = "." + std::string(kPortalHost);
    if (!origin.empty() && !host.ends_with(portal)) out.site = std::move(origin);
    break;
  }

  std::vector<Working> steps;
  std::vector<std::string> pages;
  std::vector<std::string> early_notes;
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
        last->step.action.get_if<Action::Fill>()->submit = true;
        continue;
      }
      add(Action{Action::Press{"Enter"}});
    } else if (const auto* notice = std::get_if<FlowEvent::Notice>(&e.kind)) {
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
  // sign-in step.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].kind != FieldKind::Password || !steps[i].step.action.is<Action::Fill>()) continue;
    const std::size_t segment = steps[i].segment;
    std::size_t start = i;
    while (start > 0 && steps[start - 1].segment == segment && steps[start - 1].step.action.is<Action::Fill>() &&
           steps[start - 1].kind != FieldKind::Toggle) {
      --start;
    }
    if (start > 0 && steps[start - 1].segment == segment && steps[start - 1].step.action.is<Action::Open>()) --start;
    std::size_t end = i;
    const auto& password = *steps[i].step.action.get_if<Action::Fill>();
    if (!password.submit && i + 1 < steps.size() && steps[i + 1].segment == segment &&
        steps[i + 1].step.action.is<Action::Click>()) {
      end = i + 1;
    }
    std::string page;
    if (segment >= 1 && segment <= pages.size()) {
      page = pages[segment - 1];
    } else if (segment == 0 && !pages.empty()) {
      page = pages.front();
    }
    Action::SignIn sign_in;
    sign_in.at = page.empty() ? "/" : relative_to_base(page, out.site);
    sign_in.then = steps[end].step.expect_url;
    sign_in.password = password.target;
    std::string notes;
    for (std::size_t j = start; j <= end; ++j) {
      if (!steps[j].step.note) continue;
      if (!notes.empty()) notes += ' ';
      notes += *steps[j].step.note;
    }
    Working joined{flow::Step{Action{std::move(sign_in)}, {}, steps[end].step.expect_text, {}}, std::nullopt, segment,
                   FieldKind::Plain};
    if (!notes.empty()) joined.step.note = std::move(notes);
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(start), steps.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(start), std::move(joined));
    i = start;
  }

  // The other fields: a toggle keeps its state, the rest become parameters.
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
    for (int n = 2; std::any_of(out.params.begin(), out.params.end(), [&](const flow::Param& p) { return p.name == name; });
         ++n) {
      name = base + "_" + std::to_string(n);
    }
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
  for (const flow::Param& p : out.params) {
    if (p.example) examples.push_back(*p.example);
  }
  for (Working& w : steps) {
    if (w.step.expect_url) w.step.expect_url = stable_address(*w.step.expect_url, examples);
    if (w.step.expect_text) w.step.expect_text = stable_text(*w.step.expect_text, out.params);
    out.steps.push_back(std::move(w.step));
  }
  for (const std::string& n : early_notes) {
    if (!out.description.empty()) out.description += ' ';
    out.description += n;
  }
  return out;
}

RecordingCount count_recording(const std::vector<FlowEvent>& events) {
  const flow::Flow flow = flow_from_events(events);
  RecordingCount count;
  count.steps = static_cast<std::uint32_t>(flow.steps.size());
  count.sign_in = std::any_of(flow.steps.begin(), flow.steps.end(),
                              [](const flow::Step& s) { return s.action.is<Action::SignIn>(); });
  return count;
}

}  // namespace flows
