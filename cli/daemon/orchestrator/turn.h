// cli/daemon/orchestrator/turn.h: one turn of a project's Orchestrator: a
// headless Claude Code (or Codex) run in the project folder, at most three
// minutes, that acts only through the tools of `voro mcp`. Nothing it prints
// reaches the user; the turn's own result is success or an error text, kept
// as the state's last_error.
//
// While a turn's process runs, its number and process id sit in the running
// turns registry (own mutex, never held with the Orchestrator lock): caller
// identification recognises the turn's process tree through it, and the
// requests of the turn find their project there.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/orchestrator/turn_start.h"
#include "core/proto/ids.h"
#include "core/proto/orchestrator.h"
#include "core/proto/session_parts.h"
#include "core/result.h"

namespace vorod {
struct DaemonState;
using StateHandle = std::shared_ptr<DaemonState>;
}  // namespace vorod

namespace orchestrator {

// The settings file's orchestrator_* keys, read afresh at each call.
struct OrchestratorSettings {
  proto::AgentKind agent = proto::AgentKind::Claude;  // exactly "Codex" selects Codex
  std::string model = "sonnet";
  std::string effort = "medium";
  std::uint32_t max_sessions = 4;  // kept between 1 and 16
};
OrchestratorSettings settings();
// The same, from a settings file's text (a text that is not an object gives the defaults).
OrchestratorSettings settings_from(std::string_view text);

// The argument list of a turn for `kind`; `program` is the stable program
// link (Codex's tool server), `mcp_config` the written mcp.json.
std::vector<std::string> turn_command(proto::AgentKind kind, const OrchestratorSettings& settings,
                                      const std::filesystem::path& program, const std::filesystem::path& mcp_config,
                                      const std::string& system_prompt);

// "This turn took more than 3 minutes and was cancelled." in the current language.
std::string timeout_text();

// The time a turn may run, 180 s; tests shorten it.
std::chrono::milliseconds turn_limit();
void set_turn_limit(std::chrono::milliseconds limit);
// How long a turn waits for its child's pipes once the child ended.
inline constexpr std::chrono::seconds kPipeWait{5};

// The project folder of a running turn; none once it ended.
std::optional<std::filesystem::path> turn_project(std::uint64_t turn);
// The (turn number, process id) pairs of the turns that run now.
std::vector<std::pair<std::uint64_t, int>> running_turns();
// Tests: registers a running turn without a process and gives its number;
// end_turn_entry() takes it out again.
std::uint64_t add_turn_entry(const std::filesystem::path& project, int pid);
void end_turn_entry(std::uint64_t turn);

// How a child run ended.
struct ChildEnd {
  bool timed_out = false;
  std::optional<int> exit_code;
  std::optional<std::string> result_error;  // Claude Code's is_error result line
  std::string err_tail;                      // the end of its standard error
};
// Claude Code's stream-json output line: the error text of a result line
// with is_error true (its first line, at most 300 characters, or "the turn
// failed"); none for any other line.
std::optional<std::string> result_error(std::string_view line);
// The error of a run that ended this way; none for success.
std::optional<std::string> end_error(const ChildEnd& end);

// The body of the thread `orchestrator-turn`: runs the turn and records its
// end in the state. The loop, which starts the thread, is woken after it.
void turn_thread(const vorod::StateHandle& daemon, const TurnStart& start);

}  // namespace orchestrator
