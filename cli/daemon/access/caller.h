// cli/daemon/access/caller.h: who is at the other end of a daemon connection. The
// daemon learns nothing from a client but its process id (the socket's peer
// credentials); identify() turns it into a Caller by walking the process tree
// up from that process and matching each process against what the daemon
// knows, given as a plain Snapshot: its own process, the agent processes of its
// sessions, the processes its tool gateway started for a session, the running
// Orchestrator turns, the session markers agents carry in their environment,
// and the program at the root of the tree.
//
// The facts about processes come through ProcessView, read from /proc by
// default; tests may stand in a process tree of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/daemon/procs/proc_info.h"
#include "core/proto/ids.h"

namespace caller {

using proto::SessionId;

enum class Kind : std::uint8_t { Daemon, User, Agent, Unknown, Peer, Orchestrator };

struct Caller {
  Kind kind = Kind::Unknown;
  std::optional<SessionId> session;  // Agent: its session, when one can be named
  bool full = false;                  // Peer: the fleet machine has full rights
  std::uint32_t slot = 0;             // Peer: its entry in the relayed machines
  std::uint64_t turn = 0;             // Orchestrator: the running turn

  static Caller daemon() { return {Kind::Daemon}; }
  static Caller user() { return {Kind::User}; }
  static Caller agent(std::optional<SessionId> id) { return {Kind::Agent, id}; }
  static Caller unknown() { return {Kind::Unknown}; }
  static Caller peer(bool full, std::uint32_t slot) { return {Kind::Peer, std::nullopt, full, slot}; }
  static Caller orchestrator(std::uint64_t turn) { return {Kind::Orchestrator, std::nullopt, false, 0, turn}; }

  // The daemon itself, the user's terminals and apps, and fleet machines with
  // full rights: what only the user may do, they may.
  bool counts_as_user() const {
    return kind == Kind::Daemon || kind == Kind::User || (kind == Kind::Peer && full);
  }
  // An agent whose session is known.
  bool identified_agent() const { return kind == Kind::Agent && session.has_value(); }
  bool operator==(const Caller&) const = default;
};

// The debug form used in log lines: "Daemon", "User", "Agent(None)",
// "Agent(Some(SessionId(<hyphenated id>)))", "Unknown",
// "Peer { full: true, slot: 3 }", "Orchestrator(7)".
std::string debug_text(const Caller& c);

// One live session whose agent process runs.
struct SessionProcess {
  SessionId id{};
  int pid = 0;
  std::optional<int> sid;  // the agent's process session; none when unreadable
  std::optional<int> tty;  // its controlling terminal; present only when not 0
  // The agent's parent, its holder, which adopts what the agent's processes
  // leave behind: whatever runs below it is the agent's. None when the
  // parent is the first process of the system or this one.
  std::optional<int> holder;
};

// What one identification works on, taken when it starts.
struct Snapshot {
  // The sessions with a known agent process in session-id order, then those
  // whose process is not known yet (pid 0), which only a marker can name.
  std::vector<SessionProcess> sessions;
  int daemon_pid = 0;
  std::vector<std::pair<SessionId, int>> tool_processes;  // oldest first
  std::vector<std::pair<std::uint64_t, int>> running_turns;  // (turn, pid)
  std::string socket_path;        // this daemon's socket, as text
  std::filesystem::path home;     // the home folder
};

// The login session (logind) a process belongs to, with its type ("tty",
// "x11", "wayland", ...).
struct LoginSession {
  std::string id;
  std::string type;
  bool operator==(const LoginSession&) const = default;
};

// The facts identify() needs about one process.
class ProcessView {
 public:
  virtual ~ProcessView() = default;
  virtual std::optional<procs::StatInfo> stat_info(int pid) const = 0;
  virtual std::optional<procs::SessionEnv> session_env(int pid) const = 0;
  virtual std::optional<std::string> exe_path(int pid) const = 0;
  // The process group and process session of `pid` where they cost less
  // than its stat line (stat_info), which identify() then reads only when
  // they place no one; none to go by the stat line alone.
  virtual std::optional<std::pair<int, int>> group_and_session(int) const { return std::nullopt; }
  // The login session `pid` belongs to; none when it is in none, it is gone
  // or the system keeps no login sessions.
  virtual std::optional<LoginSession> login_session(int) const { return std::nullopt; }
};

// The processes of this machine, as /proc shows them.
const ProcessView& system_processes();

// A session's entry with its agent's process session and terminal read now.
SessionProcess session_process(const SessionId& id, int agent_pid, const ProcessView& view = system_processes());

// Drops from a tool process registry every entry whose process group is gone
// (signalling the group with 0 fails with ESRCH); any other failure keeps it.
void prune_tool_processes(std::vector<std::pair<SessionId, int>>& registry);

// The daemon-wide registry of project-tool processes started for a session
// (at most kMaxToolProcesses, the oldest dropped first), so that a `voro`
// command run by a project tool counts as that session's agent.
inline constexpr std::size_t kMaxToolProcesses = 256;
void add_tool_process(const SessionId& session, int pid);
// The registry with gone process groups pruned, oldest first.
std::vector<std::pair<SessionId, int>> tool_processes();

// Classifies the peer `peer_pid` (none when the credentials gave no pid of 1
// or more). Never fails: what cannot be read makes its check fail. On Linux a
// caller no rule places, whose chain of processes holds one with a
// controlling terminal, is the user at a terminal; without a terminal anywhere
// (cron, a CI runner) it stays Unknown. The menu-bar app a desktop starts at
// login has no terminal: see tray_app_of_the_desktop().
Caller identify(std::optional<int> peer_pid, const Snapshot& snapshot,
                const ProcessView& view = system_processes());

// The first step of identify() alone, for a caller placed by its own pid,
// group or session (an agent's hooks and commands); none where identify()
// looks further, or for the daemon itself. Reads only the snapshot's
// sessions, tool processes, turns and daemon pid.
std::optional<Caller> known_by_session(int peer_pid, const Snapshot& snapshot,
                                       const ProcessView& view = system_processes());

// The program name of the menu-bar app, looked for beside the daemon's own.
inline constexpr std::string_view kMenubarProgram = "voro-menubar";

// Whether `peer`, which no agent rule placed, is the menu-bar app the user's
// desktop started: its executable is kMenubarProgram beside the daemon's
// (/proc/<pid>/exe of both), and it belongs to a graphical login session
// ("x11", "wayland") that the daemon does not belong to. What the daemon
// starts stays in the daemon's login session whatever it does (the session is
// its control group, which an unprivileged process cannot leave for another
// session's), so no agent process, escaped from the daemon's tree or not, is
// in such a session, and running the program itself does not put it there.
bool tray_app_of_the_desktop(int peer, const Snapshot& snapshot, const ProcessView& view = system_processes());

// At most this many processes are examined on the way up.
inline constexpr std::size_t kMaxChain = 64;

}  // namespace caller
