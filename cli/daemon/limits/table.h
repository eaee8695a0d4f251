// cli/daemon/limits/table.h: the daemon's table of the agent providers' quota
// windows (Claude Code, Codex, Antigravity, in that order), kept behind one
// mutex, saved to limits.json after every probe and pushed to clients as
// Limits whenever it changes. A refresh pass picks the providers due for a
// new reading and starts one "limits-read" thread for each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/limits.h"

namespace limits {

enum class RefreshMode : std::uint8_t { Normal = 0, Forced = 1, Periodic = 2 };

struct LimitReading {
  std::vector<proto::LimitWindow> windows;
  std::optional<std::string> plan;
  std::uint64_t updated_at = 0;
};

// `message` is shown (translated); `detail` goes to the daemon log only.
struct ProbeFailure {
  std::string message;
  std::string detail;
  std::optional<LimitReading> fallback;
};

using ProbeResult = std::variant<LimitReading, ProbeFailure>;

struct LimitEntry {
  proto::ProviderLimits limits;
  std::optional<std::filesystem::path> path;  // the CLI on the login PATH; none when not installed
  std::uint64_t last_attempt = 0;             // when a probe last started; 0: never
  std::uint32_t failures = 0;                 // probe failures in a row
};

// The providers of the table, in order, with their CLI programs.
struct Provider {
  proto::AgentKind agent;
  const char* program;
};
inline constexpr Provider kProviders[] = {
    {proto::AgentKind::Claude, "claude"},
    {proto::AgentKind::Codex, "codex"},
    {proto::AgentKind::Antigravity, "agy"},
};

// Whether a pass in `mode` at `now` starts a probe for the row; `working`
// says a session of its agent is working (the 5-minute interval instead of
// 15). Rows without a CLI or with a probe running are never due.
bool due(const LimitEntry& row, RefreshMode mode, bool working, std::uint64_t now);
// The wait after `failures` failures in a row: 0, then 2, 4, 8, 16, 30 minutes.
std::uint64_t back_off_ms(std::uint32_t failures);

// The rows as limits.json holds them: those with windows, in order, indented.
std::string saved_text(const std::vector<LimitEntry>& rows);
// The table built from limits.json's text (none: nothing saved) and the
// login PATH: saved rows Stale, the others Pending.
std::vector<LimitEntry> rows_from(std::optional<std::string_view> saved, std::string_view search_path);

// Builds the table from limits.json and starts the "limits" thread.
void load(const vorod::StateHandle& state);
// One refresh pass; true when it broadcast Limits.
bool refresh(const vorod::StateHandle& state, RefreshMode mode);
// The rows of installed CLIs, in table order.
std::vector<proto::ProviderLimits> snapshot();
// Records one probe's outcome, saves limits.json and broadcasts Limits.
void store_result(vorod::DaemonState& state, proto::AgentKind agent, ProbeResult result);
// Every 15 s, while the main desktop app or the menu-bar app's event stream
// is connected, a Periodic pass.
void refresh_loop(const vorod::StateHandle& state);

// Replaces the table (start-up, and tests).
void replace_table(std::vector<LimitEntry> rows);
std::vector<LimitEntry> table_copy();

}  // namespace limits
