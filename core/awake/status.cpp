/*
 * Words the keep-awake state for display: a short detail, up to three notes, a line for a computer
 * still asleep, and small labels for cause and power. detail follows the verdict, and while the
 * computer is held it joins the secondary reasons and the battery into one line. notes works from
 * the state's fields directly and adds lines in order of importance, since the end of the list is
 * cut. The functions only read the state they are given, and the current time is passed in where
 * it is needed.
 */
#include "core/awake/status.h"

#include <algorithm>

#include "core/awake/verdict.h"
#include "core/i18n.h"
#include "core/times.h"

namespace awake {
namespace {

using i18n::translate;

// Sleeps under 5 minutes are not worth a note. The limit below is one millisecond short of 12
// hours and is compared with <=, so a wake exactly 12 hours ago no longer counts.
constexpr std::uint64_t kSleepWorthMs = 300'000;
constexpr std::uint64_t kSleepRecentMs = 43'199'999;

// Gives 0 when `at` lies in the future, as after a clock change, instead of wrapping to a huge
// span.
std::uint64_t since(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// "in a, b and c", with "%{n} more" past three projects; none without any.
std::optional<std::string> place_of(const Reason::Work& w) {
  if (w.projects.empty()) return std::nullopt;
  // Five projects become the first three names and "2 more", four items in all.
  std::vector<std::string> names(w.projects.begin(), w.projects.begin() + std::min<std::size_t>(3, w.projects.size()));
  if (w.projects.size() > 3) names.push_back(translate("%{n} more", {{"n", w.projects.size() - 3}}));
  return translate("in %{names}", {{"names", join_and(names)}});
}

// For the primary reason the agent and terminal counts are left out and only the place and the
// checks are added, the checks only if something is also working. A secondary reason is written
// out with its counts.
void add_work(std::vector<std::string>& items, const Reason::Work& w, bool primary) {
  const std::optional<std::string> place = place_of(w);
  const bool working = w.agents + w.terminals > 0;
  if (primary) {
    if (place) items.push_back(*place);
    if (w.checks > 0 && working) items.push_back(checks_running(w.checks));
    return;
  }
  if (working) {
    const std::string what = work_phrase(w.agents, w.terminals);
    if (place) {
      items.push_back(translate("%{work} %{place}", {{"work", what}, {"place", *place}}));
    } else {
      items.push_back(translate("%{what} working", {{"what", what}}));
    }
  }
  if (w.checks > 0) items.push_back(checks_running(w.checks));
}

std::optional<std::string> battery_item(const Power& power) {
  if (power.on_ac) return std::nullopt;
  if (!power.percent) return translate("on battery");
  const unsigned p = *power.percent;
  if (!power.minutes_left) return translate("on battery (%{p}%)", {{"p", p}});
  const std::uint32_t m = *power.minutes_left;
  if (m <= 59) return translate("on battery (%{p}%, about %{m} min)", {{"p", p}, {"m", m}});
  // Rounds to the nearest hour: 89 minutes gives 1, 90 gives 2. Widening first keeps the +30 from
  // wrapping near the 32-bit limit.
  return translate("on battery (%{p}%, about %{h} h)", {{"p", p}, {"h", (std::uint64_t(m) + 30) / 60}});
}

std::string awake_detail_items(const AwakeState& state) {
  const Reason* primary = primary_reason(state);
  std::vector<std::string> items;
  for (const Reason& r : state.why) {
    // Compared by value, so another reason equal to the primary one is treated as primary too.
    const bool is_primary = primary != nullptr && r == *primary;
    if (const auto* w = r.get_if<Reason::Work>()) {
      add_work(items, *w, is_primary);
      continue;
    }
    // Work is handled before this line because it adds its place even when primary; the other
    // reasons appear only as secondary ones.
    if (is_primary) continue;
    if (const auto* o = r.get_if<Reason::Orchestrator>()) {
      items.push_back(translate("Orchestrator on %{project}", {{"project", o->project}}));
    } else if (const auto* h = r.get_if<Reason::Hold>()) {
      items.push_back(h->label);
    } else if (const auto* q = r.get_if<Reason::Queue>()) {
      items.push_back(translate("until the queue empties (%{tasks})", {{"tasks", task_count(q->tasks)}}));
    } else if (const auto* rt = r.get_if<Reason::Routine>()) {
      items.push_back(
          translate("routine \u201c%{title}\u201d at %{t}", {{"title", rt->title}, {"t", times::clock(rt->at)}}));
    } else if (r.is<Reason::Phone>()) {
      items.push_back(translate("phone connected"));
    }
  }
  // Cut before the battery is added, so that a long list of reasons cannot push the battery out.
  // The line holds three items at most.
  if (items.size() > 2) items.resize(2);
  if (std::optional<std::string> battery = battery_item(state.power)) items.push_back(*battery);
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += " \u00b7 ";
    out += item;
  }
  return out;
}

std::string more_text(std::size_t count) {
  // The caller already names the first entry, so 3 entries give " (and 2 more)". The leading space
  // is part of the text, which lets callers insert an empty result without a gap.
  if (count <= 1) return "";
  return translate(" (and %{n} more)", {{"n", count - 1}});
}

std::string who_text(std::uint32_t working, std::uint32_t terminals) {
  return work_phrase(working > terminals ? working - terminals : 0, terminals);
}

std::uint32_t terminals_of(const AwakeState& state) {
  std::uint32_t n = 0;
  for (const Reason& r : state.why)
    if (const auto* w = r.get_if<Reason::Work>()) n += w->terminals;
  return n;
}

}  // namespace

std::optional<std::string> detail(const AwakeState& state) {
  const Verdict v = verdict(state);
  if (v.kind == VerdictKind::CanSleep) {
    if (!state.released) return translate("Stays awake as soon as an agent starts");
    if (const auto* b = state.released->get_if<Released::Battery>()) {
      // The two percentage rules show their own threshold; any other rule shows the percentage
      // carried by the release.
      const unsigned n = state.battery == BatteryRule::Down20   ? 20u
                         : state.battery == BatteryRule::Down10 ? 10u
                                                                : unsigned(b->percent);
      return translate("Below %{n}%, Voro lets the Mac sleep", {{"n", n}});
    }
    return translate("Set to AC power only");
  }
  if (v.kind == VerdictKind::AsUsual) return std::nullopt;
  std::string items = awake_detail_items(state);
  if (items.empty()) return std::nullopt;
  return items;
}

// Removes the phone reasons from a copy and runs detail on it, so the verdict and the primary
// reason are worked out again as if no phone were listed. The other fields, `released` and
// `holding` among them, stay as they were.
std::optional<std::string> phone_detail(const AwakeState& state) {
  AwakeState copy = state;
  std::erase_if(copy.why, [](const Reason& r) { return r.is<Reason::Phone>(); });
  return detail(copy);
}

// Order is priority here: only the first three lines survive the cut at the end, so a new note's
// position decides what it can displace.
std::vector<std::string> notes(const AwakeState& state, std::uint64_t now) {
  std::vector<std::string> lines;
  const std::string limit = times::duration(kTerminalLimitMs);
  if (state.hot) lines.push_back(translate("Hot Mac: macOS is reducing performance"));
  if (!state.silent.empty()) {
    lines.push_back(translate("%{name} silent for %{d}: does not count%{more}",
                              {{"name", state.silent.front().first},
                               {"d", times::duration(since(now, state.silent.front().second))},
                               {"more", more_text(state.silent.size())}}));
  }
  // This line already states the limit, so the general sentence about terminal commands is used
  // only when no command is listed as long.
  if (!state.long_.empty()) {
    lines.push_back(translate("%{name} on the same command for %{d}: only counts up to %{limit}%{more}",
                              {{"name", state.long_.front().first},
                               {"d", times::duration(since(now, state.long_.front().second))},
                               {"limit", limit},
                               {"more", more_text(state.long_.size())}}));
  } else if (terminals_of(state) > 0) {
    lines.push_back(translate("A terminal command holds the Mac for up to %{limit}", {{"limit", limit}}));
  }
  // The sleep must be over, have stopped some work, not be an idle one, have lasted at least 5
  // minutes and have ended less than 12 hours ago.
  if (const auto& s = state.last_sleep;
      s && s->woke && s->working > 0 && !s->cause.is<SleepCause::Idle>() && since(*s->woke, s->at) >= kSleepWorthMs &&
      since(now, *s->woke) <= kSleepRecentMs) {
    lines.push_back(translate("Slept at %{a}%{note} with %{who} working; woke at %{b}",
                              {{"a", times::clock(s->at)},
                               {"note", reason_suffix(s->cause)},
                               {"who", who_text(s->working, s->terminals)},
                               {"b", times::clock(*s->woke)}}));
  }
  if (state.holding) {
    lines.push_back(state.keep_screen ? translate("The screen stays on")
                                      : translate("The screen turns off and locks as usual"));
  }
  // AcOnly is left out because it has no percentage to name.
  if (state.holding && !state.power.on_ac && state.battery != BatteryRule::AcOnly) {
    const unsigned n = state.battery == BatteryRule::Down20 ? 20u : 10u;
    lines.push_back(translate("Below %{n}% it goes back to sleeping on its own", {{"n", n}}));
  }
  if (!state.others.empty())
    lines.push_back(translate("Also holding the Mac awake: %{list}", {{"list", join_and(state.others)}}));
  if (lines.size() > 3) lines.resize(3);
  return lines;
}

// Speaks only of a sleep that has not ended; once `woke` is set there is no line.
std::optional<std::string> asleep_line(const std::optional<SleepEpisode>& episode) {
  if (!episode || episode->woke) return std::nullopt;
  std::string line = translate("Mac asleep since %{t}%{note}.",
                               {{"t", times::clock(episode->at)}, {"note", reason_suffix(episode->cause)}});
  if (episode->working > 0) {
    const std::string who = who_text(episode->working, episode->terminals);
    line += ' ';
    line += episode->working == 1 ? translate("%{who} stays stopped until it wakes.", {{"who", who}})
                                  : translate("%{who} stay stopped until it wakes.", {{"who", who}});
  }
  return line;
}

// Causes without a suffix give an empty text, and the others bring their own leading space, so
// callers place the result directly after a time.
std::string reason_suffix(const SleepCause& cause) {
  if (cause.is<SleepCause::Lid>()) return translate(" (lid closed)");
  if (cause.is<SleepCause::Battery>()) return translate(" (low battery)");
  if (cause.is<SleepCause::OnBattery>()) return translate(" (on battery)");
  return "";
}

// Without a percentage there is no label, even on AC power.
std::optional<std::string> power_label(const Power& power) {
  if (!power.percent) return std::nullopt;
  if (power.on_ac) return translate("on AC power");
  return translate("battery %{p}%", {{"p", unsigned(*power.percent)}});
}

}  // namespace awake
