// core/proto/router.h: what the agent router remembers and answers. When the
// user names no agent, the router picks an agent CLI for a task from how each
// agent did on earlier tasks of the same kind. The daemon keeps one History
// behind its own lock and saves a copy to router.json (paths::router_path, a
// versioned file at version 1) after each change, outside that lock; choosing
// agents and classifying tasks belong to the orchestration code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/limits.h"
#include "core/proto/record.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace router {

VORO_ENUM(TaskKind, Fix, Feature, Refactor, Tests, Docs, Interface);

// One finished session as the router remembers it.
struct Outcome {
  proto::SessionId session;
  proto::AgentKind agent = proto::AgentKind::Claude;
  TaskKind kind = TaskKind::Fix;
  std::uint64_t at = 0;       // ms since the Unix epoch of the last result recorded
  std::uint32_t turns = 0;    // the largest turn count reported
  std::optional<bool> check;  // did the project's check pass; absent until reported
  std::optional<bool> review; // did a review approve the work
  std::optional<bool> kept;   // was the work kept

  VORO_RECORD(Outcome) {
    v("session", session);
    v("agent", agent);
    v("kind", kind);
    v("at", at);
    v("turns", turns);
    v("check", check);
    v("review", review);
    v("kept", kept);
  }
};

// Which result a report carries.
enum class Signal : std::uint8_t { Check = 0, Review = 1, Kept = 2 };

struct History {
  static constexpr std::size_t kMaxOutcomes = 300;
  static constexpr std::uint32_t kFileVersion = 1;

  // Oldest change first; at most one per session and kMaxOutcomes in all.
  std::vector<Outcome> outcomes;

  // Adds one result for `session` and moves its outcome to the end. The first
  // recording of a session fixes its agent and task kind; later ones keep
  // them, keep the largest turn count, and set only the slot of `signal`.
  // The oldest outcomes beyond kMaxOutcomes are dropped.
  void record(const proto::SessionId& session, proto::AgentKind agent, TaskKind kind, std::uint32_t turns,
              std::uint64_t at_ms, Signal signal, bool value);

  VORO_RECORD(History) { v("outcomes", outcomes); }
};

// The history saved at `file`; an empty one when there is no file. An
// unreadable file is set aside (versioned::load) and the error says where.
Result<History> load(const std::filesystem::path& file);
// Writes `history` to `file` as a versioned file.
Status save(const std::filesystem::path& file, const History& history);

// The headline quota of one provider: its fullest window that applies to the
// whole provider, and whether any such window is blocked.
struct Headline {
  std::string label;
  float used_percent = 0;
  bool blocked = false;  // any window without a scope, not only this one

  friend bool operator==(const Headline&, const Headline&) = default;
};

// The headline of `limits`, or none when every window is scoped to a model or
// feature. Percentages compare in the IEEE total order (a positive NaN above
// infinity); of equal ones the later window wins.
std::optional<Headline> tightest_window(const proto::ProviderLimits& limits);

// The router's answer for one task: the agent and why, in the user's language.
struct Pick {
  proto::AgentKind agent = proto::AgentKind::Claude;
  std::string reason;

  VORO_RECORD(Pick) {
    v("agent", agent);
    v("reason", reason);
  }
};

}  // namespace router

VORO_EXTERN_CODEC(router::Outcome);
VORO_EXTERN_CODEC(router::History);
VORO_EXTERN_CODEC(router::Pick);
