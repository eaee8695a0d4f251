// cli/daemon/debug/slots.h: one debug slot per agent session that used
// voro_debug: the attached adapter (if any), the last known DebugState, the
// program's latest output, the breakpoints kept for the next start, and the
// flags of the user's takeover.
//
// One mutex guards the whole table and one condition variable wakes every
// waiter when a slot's version moves or a slot goes away. The mutex is held
// only for short copies and updates, never while waiting for an adapter; an
// agent's action_lock is taken before it, never under it. Every change that
// comes from an adapter carries the start's generation, so an older start's
// events, refreshes and end change nothing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/daemon/debug/dap.h"
#include "cli/daemon/runtime/state.h"
#include "core/debug/tool.h"
#include "core/proto/debug_action.h"
#include "core/proto/debugger.h"
#include "core/proto/ids.h"

namespace debug {

using proto::SessionId;

struct PendingBreakpoint {
  std::uint32_t line = 0;  // from 1
  std::optional<std::string> condition;
};

// The running adapter of one slot.
struct LiveDebug {
  std::optional<std::int64_t> thread;  // of the last stop
  std::filesystem::path cwd;           // base of the paths shown
  std::vector<std::int64_t> frame_ids;  // of the state's frames, top first
  std::shared_ptr<DapClient> client;
  std::uint64_t generation = 0;
  bool supports_terminate = false;
  bool initialized = false;
  DebugLanguage language = DebugLanguage::Native;  // of the program, which decides the adapter
};

struct DebugSlot {
  std::optional<LiveDebug> live;
  DebugState state;  // its breakpoints, taken, busy and output are filled by view()
  std::deque<std::string> output;  // at most 40, oldest first
  std::shared_ptr<std::mutex> action_lock = std::make_shared<std::mutex>();
  std::map<std::filesystem::path, std::vector<PendingBreakpoint>> breakpoints;
  std::uint64_t output_count = 0;
  std::uint64_t output_seen = 0;
  std::uint64_t version = 0;
  std::uint64_t stop_count = 0;
  bool taken = false;
  bool busy = false;
  bool user_moved = false;

  bool names_adapter() const { return !state.adapter.empty(); }
  DebugState view() const;
  std::vector<std::filesystem::path> breakpoint_files() const;
};

struct SlotTable {
  std::mutex mu;
  std::condition_variable cv;
  std::map<SessionId, DebugSlot> slots;
  // Adapters taken from their slots and ending in the background, for a
  // daemon that exits before they have.
  std::vector<std::shared_ptr<DapClient>> ending;
  // The daemon the slots belong to, for the ends that come without it.
  std::weak_ptr<vorod::DaemonState> daemon;
};

SlotTable& slots();

// Under the table lock: the agent's slot, made when missing.
DebugSlot& slot_entry(SlotTable& table, const SessionId& agent);

// What the tool handler and the user's actions need of a live adapter.
struct LiveHandle {
  std::shared_ptr<DapClient> client;
  std::optional<std::int64_t> thread;
  std::uint64_t generation = 0;
  DebugPhase phase = DebugPhase::Starting;
  std::vector<std::int64_t> frame_ids;
  DebugLanguage language = DebugLanguage::Native;
};
// The live handle, or the text why there is none.
std::variant<LiveHandle, std::string> live_session(const SessionId& agent);

inline constexpr const char* kNoSession = "no debug session; begin with action start and program";

// The agent's status text about `frame`, with that frame's variables when
// given (else the state's locals); takes the output not yet reported.
std::string status_text(const SessionId& agent, std::uint64_t frame,
                        const std::optional<std::pair<std::vector<DebugVar>, std::uint32_t>>& vars = std::nullopt);

// `path` without the `base` folder (or its canonical form) in front.
std::string display_path(const std::optional<std::filesystem::path>& base, const std::filesystem::path& path);

// Returns once the slot's version passed `seen`, it lost its adapter or went
// away, or `wait` has passed.
void wait_for_stop(const SessionId& agent, std::uint64_t seen, std::chrono::nanoseconds wait);
std::uint64_t version_of(const SessionId& agent);
// Wakes every waiter of the table to look again (for changes made outside it).
void wake_slot_waiters();
void set_phase(const SessionId& agent, DebugPhase phase);

// Every slot that debugged once, to one client that just connected.
void send_all_states(const vorod::FrameSender& to);
// The daemon exits: every adapter killed at once (those ending in the
// background too), nothing published.
void stop_all();

// The agent's state to the desktop apps, when a program was ever started.
void publish_state(vorod::DaemonState& daemon, const SessionId& agent);
// Ends the adapter on a thread of its own (terminate, disconnect, kill).
void shutdown_in_background(LiveDebug live);

// Adapter events and ends (called on the "dap-reader" thread, which also
// refreshes each stop, its calls reading their own replies).
void on_event(const vorod::StateHandle& daemon, const SessionId& agent, std::uint64_t generation,
              const std::string& name, const nlohmann::json& body);
void adapter_gone(vorod::DaemonState& daemon, const SessionId& agent, std::uint64_t generation);
// The agent's session went away: its slot removed and its adapter ended.
void end_session(vorod::DaemonState& daemon, const SessionId& agent);
// The same for callers without the daemon at hand.
void end_session(const SessionId& agent);

// The stop refresh of one "stopped" event.
void refresh_paused(vorod::DaemonState& daemon, const SessionId& agent, std::uint64_t generation,
                    std::uint64_t stop_count, const nlohmann::json& body);
// The variables of one frame and how many were left out; never fails.
// Register sets are left out unless `registers` asks for them, and then
// listed register by register.
std::pair<std::vector<DebugVar>, std::uint32_t> frame_locals(DapClient& client, std::int64_t frame_id,
                                                             bool registers = false);
std::vector<DebugFrame> frames_of(const nlohmann::json& stack_frames, const std::optional<std::filesystem::path>& cwd);
std::vector<std::int64_t> frame_ids_of(const nlohmann::json& stack_frames);
// The stored word for an adapter's stop reason.
std::string reason_word(const nlohmann::json& body);

// Helpers shared by the tool handler, the start and the user's actions.
std::filesystem::path resolve_path(const std::filesystem::path& base, const std::filesystem::path& path);
// continue (no kind) or a step, for `thread`; an error text on failure.
Result<bool> resume(const SessionId& agent, DapClient& client, std::optional<DebugStep> kind, std::int64_t thread);
Result<std::string> resume_for_agent(const SessionId& agent, std::optional<DebugStep> kind, std::uint32_t wait);
// Sends one file's breakpoints; a note for the agent when some are refused
// or not verified.
std::optional<std::string> push_file_breakpoints(DapClient& client, const SessionId& agent,
                                                 const std::filesystem::path& base, const std::filesystem::path& file);

}  // namespace debug
