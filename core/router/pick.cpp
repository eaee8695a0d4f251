/*
 * Sorts a task text into a kind and picks an agent for it by score. task_kind() matches folded
 * words against prefix tables. pick_agent() skips candidates that eligible() refuses, has
 * track_of() sum up each remaining agent's history for the kind, and lets score() weigh that
 * record against limit usage and a small bonus for the default agent. default_unusable() words the
 * reason when the default could not be chosen. The thresholds of three tasks and 90 percent appear
 * both in the choice and in the sentence explaining it, so they must change together.
 */
#include "core/router/pick.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/i18n.h"
#include "core/proto/session_parts.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace router {
namespace {

std::string tr(std::string_view english, std::initializer_list<i18n::Arg> args = {}) {
  return i18n::translate(english, args);
}

// Each prefix is compared with a single folded word, so it must be lower case, without accents and
// without a space, as in "botao".
struct Group {
  TaskKind kind;
  std::vector<std::u32string_view> prefixes;
};

// In the order they are tried: a text that names a fix and a test is a fix.
const std::array<Group, 5>& groups() {
  static const std::array<Group, 5> all = {{
      {TaskKind::Fix, {U"bug", U"corrig", U"fix", U"erro", U"falha", U"quebr", U"crash", U"resolv", U"consert"}},
      {TaskKind::Tests, {U"test", U"spec", U"cobertura", U"coverage"}},
      {TaskKind::Refactor,
       {U"refator", U"refactor", U"renome", U"rename", U"extrai", U"extract", U"simplific", U"reorganiz", U"limpe",
        U"limpar"}},
      {TaskKind::Docs, {U"doc", U"readme", U"comentario", U"changelog", U"tutorial"}},
      {TaskKind::Interface,
       {U"tela", U"botao", U"layout", U"css", U"estilo", U"ui", U"design", U"pagina", U"componente", U"modal",
        U"animac"}},
  }};
  return all;
}

// Which of the three results of a record decides it: the user's choice
// first, then the project check, then a review; none when none is known.
std::optional<bool> outcome_of(const Outcome& o) {
  // A known answer wins even when it is negative: `kept` false with `check` true counts as a
  // failure.
  if (o.kept) return o.kept;
  if (o.check) return o.check;
  return o.review;
}

// With no counted task, average_turns stays at the largest float, so in a tie an agent with a
// measured average beats one without.
struct Track {
  std::uint32_t tasks = 0;
  std::uint32_t good = 0;
  float average_turns = std::numeric_limits<float>::max();
};

Track track_of(proto::AgentKind agent, TaskKind kind, const std::vector<Outcome>& history) {
  Track t;
  double turns = 0;
  for (const Outcome& o : history) {
    std::optional<bool> result = outcome_of(o);
    // A record whose result is still unknown is left out of the count altogether, not taken as a
    // failure.
    if (o.agent != agent || o.kind != kind || !result) continue;
    ++t.tasks;
    if (*result) ++t.good;
    turns += o.turns;
  }
  if (t.tasks > 0) t.average_turns = static_cast<float>(turns / t.tasks);
  return t;
}

// An unknown sign-in state is accepted. Without a window, `blocked` and `used_percent` are
// ignored; with one, exactly 90 percent is already too much.
bool eligible(const Candidate& c) {
  if (c.signed_in == SignedIn::No) return false;
  return !c.window || (!c.blocked && c.used_percent < 90.0f);
}

float score(const Candidate& c, const Track& t, proto::AgentKind default_agent) {
  // Adding 1 and 2 pulls short records towards one half: 3 of 3 gives 0.8 and 0 of 3 gives 0.2.
  // Below three tasks the record is not used and the rate is a neutral 0.5.
  float success = t.tasks < 3 ? 0.5f : (static_cast<float>(t.good) + 1.0f) / (static_cast<float>(t.tasks) + 2.0f);
  float penalty = 0.0f;
  // Nothing is taken off up to 50 percent; 70 percent costs 0.1, and the 0.2 cap is reached at 90,
  // where eligible() has already refused the candidate.
  if (c.window) penalty = std::clamp((c.used_percent - 50.0f) / 200.0f, 0.0f, 0.2f);
  float s = success - penalty;
  // Between two agents without enough history, this keeps the default ahead of one with no penalty
  // until the default's usage reaches 60 percent, where its own penalty is also 0.05.
  if (c.agent == default_agent) s += 0.05f;
  return s;
}

std::string name_of(proto::AgentKind agent) { return std::string(proto::label(agent)); }

// Why the default agent cannot take the task; none when it can.
std::optional<std::string> default_unusable(const std::vector<Candidate>& candidates,
                                            proto::AgentKind default_agent) {
  const std::string name = name_of(default_agent);
  const Candidate* found = nullptr;
  for (const Candidate& c : candidates) {
    if (c.agent == default_agent) {
      found = &c;
      break;
    }
  }
  if (!found) return tr("%{name} is not installed on this Mac", {{"name", name}});
  // These tests follow eligible() step by step; if they drifted apart, a refused default would go
  // unexplained. The window is tested first because the messages dereference it.
  if (found->signed_in == SignedIn::No) return tr("%{name} is not signed in", {{"name", name}});
  if (found->window && found->blocked) {
    return tr("%{name} hit its limit (%{window})", {{"name", name}, {"window", *found->window}});
  }
  if (found->window && found->used_percent >= 90.0f) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.0f", static_cast<double>(found->used_percent));
    return tr("%{name} is at %{percent}% of its limit (%{window})",
              {{"name", name}, {"percent", percent}, {"window", *found->window}});
  }
  return std::nullopt;
}

}  // namespace

TaskKind task_kind(std::string_view text) {
  const std::u32string folded = proto::fold_str(text).text;
  std::vector<std::u32string_view> words;
  std::u32string_view rest = folded;
  while (!rest.empty()) {
    std::size_t space = rest.find(U' ');
    if (space != 0) words.push_back(rest.substr(0, space));
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut and the
    // loop would not end.
    if (space == std::u32string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  // Groups are the outer loop, so the table's order beats the order of words: "test the fix" is a
  // Fix although "test" comes first.
  for (const Group& g : groups()) {
    for (std::u32string_view word : words) {
      for (std::u32string_view prefix : g.prefixes) {
        if (word.starts_with(prefix)) return g.kind;
      }
    }
  }
  return TaskKind::Feature;
}

std::string label(TaskKind kind) {
  switch (kind) {
    case TaskKind::Fix: return tr("fix");
    case TaskKind::Feature: return tr("feature");
    case TaskKind::Refactor: return tr("refactoring");
    case TaskKind::Tests: return tr("test");
    case TaskKind::Docs: return tr("documentation");
    case TaskKind::Interface: return tr("interface");
  }
  return tr("feature");
}

std::optional<Pick> pick_agent(TaskKind kind, const std::vector<Candidate>& candidates,
                               const std::vector<Outcome>& history, proto::AgentKind default_agent) {
  const Candidate* best = nullptr;
  Track best_track;
  float best_score = 0;
  for (const Candidate& c : candidates) {
    if (!eligible(c)) continue;
    Track t = track_of(c.agent, kind, history);
    // For example, a default without history at 80 percent scores 0.5 - 0.15 + 0.05 = 0.40, and
    // loses to an agent with 2 of 3 tasks right and no known limit, at 0.6.
    float s = score(c, t, default_agent);
    // Of two equal scores the one that needed fewer turns stays; at equal
    // turns the later candidate wins.
    bool better = !best || s > best_score || (s == best_score && !(best_track.average_turns < t.average_turns));
    if (better) {
      best = &c;
      best_track = t;
      best_score = s;
    }
  }
  if (!best) return std::nullopt;

  const std::string name = name_of(best->agent);
  const std::string what = label(kind);
  auto track = [&] {
    return tr("got %{good} of %{tasks} %{what} tasks right",
              {{"good", std::to_string(best_track.good)}, {"tasks", std::to_string(best_track.tasks)}, {"what", what}});
  };
  std::optional<std::string> why = default_unusable(candidates, default_agent);
  std::string reason;
  if (why && best->agent != default_agent) {
    reason = tr("Going with %{name}: %{why}.", {{"name", name}, {"why", *why}});
  } else if (best->agent == default_agent) {
    // The record is quoted only from three tasks on, the point at which score() starts to use it.
    reason = best_track.tasks >= 3 ? tr("%{name}, your default, %{track}.", {{"name", name}, {"track", track()}})
                                   : tr("%{name}, your default: no history of %{what} tasks yet to compare.",
                                        {{"name", name}, {"what", what}});
  } else {
    reason = best_track.tasks >= 3 ? tr("%{name} %{track} so far.", {{"name", name}, {"track", track()}})
                                   : tr("%{name} has more room under its limit right now.", {{"name", name}});
  }
  return Pick{best->agent, std::move(reason)};
}

}  // namespace router
