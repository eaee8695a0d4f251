/*
 * Turns an AwakeState into short translated phrases. verdict() makes the decision and picks one
 * reason; title(), status_line() and assertion_name() call it and wrap its result, so their texts
 * agree for the same state. consequence() and stops() read the whole `why` list instead, because
 * they speak of the work that sleep would interrupt. The phrase builders further down are shared
 * by these functions and keep no state.
 */
#include "core/awake/verdict.h"

#include <unicode/uchar.h>

#include "core/i18n.h"
#include "core/pipeline/texts.h"
#include "core/times.h"
#include "core/utf8.h"

namespace awake {
namespace {

using i18n::translate;

std::string crew_text(std::uint32_t crew) {
  return crew == 1 ? translate("1 agent") : translate("%{n} agents", {{"n", crew}});
}

// The text and timing of the primary reason.
std::pair<std::string, bool> reason_text(const Reason& reason, const AwakeState& state) {
  // The bool in each returned pair says whether the text reads on as a time limit. status_line()
  // puts a colon before an untimed one ("Awake: 1 task in the queue") and none before a timed one
  // ("Awake until 14:30").
  if (const auto* o = reason.get_if<Reason::Orchestrator>()) {
    if (o->crew == 0) return {translate("Orchestrator working on %{project}", {{"project", o->project}}), false};
    return {translate("Orchestrator with %{crew} on %{project}", {{"crew", crew_text(o->crew)}, {"project", o->project}}),
            false};
  }
  if (const auto* w = reason.get_if<Reason::Work>()) {
    // Checks are named only when no agent or terminal is counted: 2 agents, 1 terminal and 3
    // checks give "2 agents and 1 terminal working", while 3 checks alone give "3 checks running".
    if (w->agents + w->terminals > 0)
      return {translate("%{what} working", {{"what", work_phrase(w->agents, w->terminals)}}), false};
    return {checks_running(w->checks), false};
  }
  // The label is shown as it came, without a lookup in the translations.
  if (const auto* h = reason.get_if<Reason::Hold>()) return {h->label, false};
  if (const auto* q = reason.get_if<Reason::Queue>())
    return {translate("%{tasks} in the queue", {{"tasks", task_count(q->tasks)}}), false};
  if (reason.is<Reason::Temp>()) {
    // The reason and `state.temp` are separate fields, so a Temp reason without an end still gets
    // a text, and an untimed one.
    if (!state.temp) return {translate("for a while"), false};
    return {end_label(state.temp->end), true};
  }
  // Timed although it names no hour, so that it reads "Awake until you change it".
  if (reason.is<Reason::Always>()) return {translate("until you change it"), true};
  if (const auto* r = reason.get_if<Reason::Routine>()) {
    return {translate("waiting for the routine \u201c%{title}\u201d at %{t}", {{"title", r->title}, {"t", times::clock(r->at)}}),
            false};
  }
  if (reason.is<Reason::Phone>()) return {translate("Voro open on the phone"), false};
  // The kinds tested above have returned, so this takes the rest to be Grace and dereferences
  // without a test. A new kind of Reason needs its own branch above this line.
  const auto& g = *reason.get_if<Reason::Grace>();
  if (g.needs_you > 0)
    return {translate("until %{t} for you to answer on the phone", {{"t", times::clock(g.until)}}), true};
  return {translate("until %{t}, in case the work comes back", {{"t", times::clock(g.until)}}), true};
}

// The kinds that make consequence() warn about sleep. An override, an open phone, a waiting
// routine or a grace period is no running work.
bool is_work_kind(const Reason& r) {
  return r.is<Reason::Orchestrator>() || r.is<Reason::Work>() || r.is<Reason::Hold>() || r.is<Reason::Queue>();
}

// The letters the fold turns into ASCII; other letters count only when
// their lower-case form is an ASCII letter.
char folded(char32_t c) {
  // In this range a capital sits 0x20 below its small letter: U+00C9 becomes 0xE9 and gives 'e'.
  // The result is lower case even for a capital. Code points outside the listed ranges fall
  // through to the test below.
  if (c >= 0xC0 && c <= 0xFF) {
    const char32_t lower = c >= 0xE0 ? c : c + 0x20;
    if (lower >= 0xE0 && lower <= 0xE4) return 'a';
    if (lower == 0xE7) return 'c';
    if (lower >= 0xE8 && lower <= 0xEB) return 'e';
    if (lower >= 0xEC && lower <= 0xEF) return 'i';
    if (lower == 0xF1) return 'n';
    if (lower >= 0xF2 && lower <= 0xF6) return 'o';
    if (lower >= 0xF9 && lower <= 0xFC) return 'u';
  }
  // 0 means there is no ASCII form, and ascii_text() then writes a space. A letter such as the
  // Kelvin sign (U+212A) passes, because its lower case is a plain 'k'.
  if (c < 0xAA || !u_isalpha(static_cast<UChar32>(c))) return 0;
  const UChar32 lower = u_tolower(static_cast<UChar32>(c));
  if ((lower >= 'a' && lower <= 'z') || (lower >= 'A' && lower <= 'Z')) return static_cast<char>(lower);
  return 0;
}

}  // namespace

// The pointer leads into `state.why`, so it is valid only while that state lives and its list
// stays unchanged.
const Reason* primary_reason(const AwakeState& state) {
  if (state.mode == AwakeMode::Never) {
    for (const Reason& r : state.why)
      if (r.is<Reason::Temp>()) return &r;
    return nullptr;
  }
  // The order of `why` decides the text: whichever reason comes first is the one shown.
  return state.why.empty() ? nullptr : &state.why.front();
}

Verdict verdict(const AwakeState& state) {
  if (!state.holding) {
    // Tested before the mode, so a release under Never still names the battery instead of giving
    // AsUsual.
    if (state.released) {
      if (const auto* b = state.released->get_if<Released::Battery>())
        return {VerdictKind::CanSleep, translate("battery at %{p}%", {{"p", unsigned(b->percent)}}), false};
      return {VerdictKind::CanSleep, translate("on battery"), false};
    }
    if (state.mode == AwakeMode::Never && !state.temp) return {VerdictKind::AsUsual, std::nullopt, false};
    return {VerdictKind::CanSleep, translate("no agent working"), false};
  }
  const Reason* primary = primary_reason(state);
  // Reached with an empty `why`, or under Never when no Temp is listed. Callers must therefore
  // expect Awake without a reason.
  if (primary == nullptr) return {VerdictKind::Awake, std::nullopt, false};
  auto [text, timed] = reason_text(*primary, state);
  return {VerdictKind::Awake, std::move(text), timed};
}

std::string title(const AwakeState& state) {
  switch (verdict(state).kind) {
    case VerdictKind::Awake: return translate("Mac awake");
    case VerdictKind::CanSleep: return translate("Mac can sleep");
    case VerdictKind::AsUsual: break;
  }
  return translate("Mac sleeps as usual");
}

std::string status_line(const AwakeState& state) {
  const Verdict v = verdict(state);
  switch (v.kind) {
    case VerdictKind::Awake:
      if (!v.reason) return translate("Awake");
      if (v.timed) return translate("Awake %{r}", {{"r", *v.reason}});
      return translate("Awake: %{r}", {{"r", *v.reason}});
    // verdict() gives a reason with each CanSleep, so the empty fallback is only a guard.
    case VerdictKind::CanSleep: return translate("Can sleep: %{r}", {{"r", v.reason.value_or("")}});
    case VerdictKind::AsUsual: break;
  }
  return translate("Sleeps as usual");
}

std::string assertion_name(const AwakeState& state) {
  const Verdict v = verdict(state);
  std::string phrase;
  // A timed reason needs the word before it ("awake until 14:30"); an untimed one stands alone ("2
  // agents working").
  if (v.kind == VerdictKind::Awake && v.reason && v.timed) {
    phrase = translate("awake %{r}", {{"r", *v.reason}});
  } else if (!v.reason) {
    phrase = translate("awake");
  } else {
    phrase = *v.reason;
  }
  // Folding comes last, so accents from a translation or a project name are covered too, and the
  // limit of 120 includes the "Voro: " prefix.
  return ascii_text("Voro: " + phrase, 120);
}

std::optional<std::string> consequence(const AwakeState& state) {
  if (state.holding) {
    if (!state.lid) return std::nullopt;
    // An already closed lid is handled first, since the two texts below speak of closing it.
    if (state.lid->closed) return translate("Lid closed with an external display: stays awake");
    if (state.lid->sleeps_on_close) return translate("Closing the lid makes the Mac sleep");
    return translate("You can close the lid: external display and charger connected");
  }
  bool work = false;
  for (const Reason& r : state.why) work = work || is_work_kind(r);
  if (!work) return std::nullopt;
  // A release comes before the mode because only then does the advice about the charger apply. In
  // the other modes, work without a hold or a release gets no text.
  if (state.released) return translate("If the Mac sleeps, %{what}. Plug in the charger", {{"what", stops(state)}});
  if (state.mode == AwakeMode::Never) return translate("If the Mac sleeps, %{what}", {{"what", stops(state)}});
  return std::nullopt;
}

std::string stops(const AwakeState& state) {
  // Counts from several reasons are added in 64 bits and narrowed only for work_phrase().
  std::uint64_t agents = 0, terminals = 0, checks = 0;
  bool queue = false;
  for (const Reason& r : state.why) {
    if (const auto* w = r.get_if<Reason::Work>()) {
      agents += w->agents;
      terminals += w->terminals;
      checks += w->checks;
    } else if (const auto* o = r.get_if<Reason::Orchestrator>()) {
      // An Orchestrator without a crew counts as one agent; with a crew, only the crew counts. So
      // crew 0 adds 1 and crew 3 adds 3.
      agents += o->crew == 0 ? 1 : o->crew;
    } else if (r.is<Reason::Queue>()) {
      queue = true;
    }
  }
  // The first group present wins: agents and terminals, then checks, then the queue. A Hold adds
  // to none of them, so alone it gives "the work stops".
  if (agents + terminals > 0) {
    const std::string what = work_phrase(static_cast<std::uint32_t>(agents), static_cast<std::uint32_t>(terminals));
    // The verb follows the sum, so "1 agent and 1 terminal" takes "stop".
    if (agents + terminals == 1) return translate("%{what} stops", {{"what", what}});
    return translate("%{what} stop", {{"what", what}});
  }
  if (checks > 1) return translate("the checks stop");
  if (checks == 1) return translate("the check stops");
  if (queue) return translate("the queue stops");
  return translate("the work stops");
}

std::optional<std::string> temp_label(const AwakeState& state) {
  if (!state.temp) return std::nullopt;
  return pipeline::upper_first(end_label(state.temp->end));
}

std::string mode_label(AwakeMode mode) {
  switch (mode) {
    case AwakeMode::Agents: return translate("While the agents work");
    case AwakeMode::Always: return translate("Always");
    case AwakeMode::Never: break;
  }
  return translate("Never");
}

std::string mode_phrase(AwakeMode mode) {
  switch (mode) {
    case AwakeMode::Agents: return translate("while the agents work");
    case AwakeMode::Always: return translate("always");
    case AwakeMode::Never: break;
  }
  return translate("never");
}

std::string task_count(std::uint32_t n) { return n == 1 ? translate("1 task") : translate("%{n} tasks", {{"n", n}}); }

std::string work_phrase(std::uint32_t agents, std::uint32_t terminals) {
  const std::string a = agents == 1 ? translate("1 agent") : translate("%{n} agents", {{"n", agents}});
  const std::string t = terminals == 1 ? translate("1 terminal") : translate("%{n} terminals", {{"n", terminals}});
  if (agents > 0 && terminals > 0) return translate("%{a} and %{t}", {{"a", a}, {"t", t}});
  if (agents > 0) return a;
  if (terminals > 0) return t;
  return "";
}

std::string checks_running(std::uint32_t n) {
  return n == 1 ? translate("check running") : translate("%{n} checks running", {{"n", n}});
}

// The last return serves whichever end is not tested here, so a new kind of end needs its own line
// before it.
std::string end_label(const AwakeEnd& end) {
  if (const auto* at = end.get_if<AwakeEnd::At>()) return translate("until %{t}", {{"t", times::clock(at->ms)}});
  if (end.is<AwakeEnd::QueueEmpty>()) return translate("until the queue empties");
  if (end.is<AwakeEnd::SessionsIdle>()) return translate("until the agents stop");
  return translate("until the Orchestrator stops");
}

std::string join_and(const std::vector<std::string>& items) { return i18n::join_and(items); }

std::string ascii_text(std::string_view text, std::size_t max) {
  std::string out;
  // Works by code point, so a character without an ASCII form leaves one space, not one for each
  // of its bytes.
  utf8::for_each(text, [&](const utf8::Decoded& d, std::size_t) {
    const char32_t c = d.value;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == 0x00B7 || c == 0x2013 || c == 0x2014) {
      out += '-';
    } else if (c == 0x201C || c == 0x201D) {
      out += '"';
    } else if (c == 0x2026) {
      out += "...";
    } else if (char f = folded(c)) {
      out += f;
    } else {
      out += ' ';
    }
  });
  // Cut after folding, because an ellipsis grows to three characters. By now each byte is one
  // ASCII character, so the cut can't split one.
  if (out.size() > max) out.resize(max);
  return out;
}

}  // namespace awake
