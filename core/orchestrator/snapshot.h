// core/orchestrator/snapshot.h: the two texts every Orchestrator turn is
// given: the system prompt (what it is and how it works, once and for all)
// and the snapshot of its project at this moment, kept within 25,000 bytes
// by dropping the oldest dated lines (chat, events, board) first. English,
// written for the agent; only the language named in the prompt follows the
// user's. Pure: they read their input, the language and the time zone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/board.h"
#include "core/proto/limits.h"
#include "core/proto/orchestrator.h"
#include "core/proto/session.h"

namespace orchestrator {

// A plan step's state in lower case: "todo", "doing", "done", "blocked".
std::string_view step_word(proto::StepState state);

inline constexpr std::size_t kSnapshotBytes = 25'000;

// One session of the project as the snapshot shows it.
struct SessionView {
  std::vector<std::string> typed;  // what the user typed into its terminal, flagged to the Orchestrator
  std::optional<std::string> last_request;
  std::optional<std::string> last_answer;
  proto::SessionInfo info;
};

// Everything a snapshot shows, borrowed for the call.
struct SnapshotInput {
  const std::vector<SessionView>& sessions;
  const std::filesystem::path& project;
  const proto::OrchestratorState& state;
  const std::vector<proto::OrchestratorEvent>& events;  // the inbox this turn handles
  const std::vector<proto::BoardPost>& board;            // oldest first
  const std::vector<proto::AgentKind>& installed;
  const std::vector<proto::ProviderLimits>& limits;
  std::uint64_t since = 0;  // the user's messages later than this are new
  std::uint32_t max_sessions = 0;
  std::uint64_t now = 0;
};

// The fixed prompt with the current language's own name and `max_sessions`.
std::string system_prompt(std::uint32_t max_sessions);

// The project as the turn sees it, at most 25,000 bytes.
std::string snapshot(const SnapshotInput& input);

// The steps on their own, for tests.
//
// The model and the effort an agent's arguments ask for (-m/--model,
// --effort, Codex's -c model_reasoning_effort=); the last one wins, and a
// flag with nothing after it forgets the value.
struct ModelEffort {
  std::optional<std::string> model;
  std::optional<std::string> effort;
};
ModelEffort model_and_effort(const std::vector<std::string>& args);

// `text` with every "THE USER TYPED DIRECTLY", in any letter case, made
// "the user typed (quoted)": a text an agent wrote cannot pass itself off as
// the user's own typing. Same length, so cuts made before stay valid.
std::string quote_marker(std::string text);

}  // namespace orchestrator
