#include "cli/daemon/access/caller.h"

#include <signal.h>
#include <unistd.h>

#ifdef __linux__
#include <dlfcn.h>
#include <systemd/sd-login.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>

namespace caller {
namespace {

#ifdef __linux__
// libsystemd is opened on the first question about a login session, not
// linked: most callers are placed before one is asked, and the commands and
// holders that share this code never ask.
struct LoginLibrary {
  decltype(&::sd_pid_get_session) pid_get_session = nullptr;
  decltype(&::sd_session_get_type) session_get_type = nullptr;
};

const LoginLibrary* load_login_library() {
  static const LoginLibrary* loaded = []() -> const LoginLibrary* {
    void* handle = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    static LoginLibrary lib;
    lib.pid_get_session = reinterpret_cast<decltype(lib.pid_get_session)>(::dlsym(handle, "sd_pid_get_session"));
    lib.session_get_type = reinterpret_cast<decltype(lib.session_get_type)>(::dlsym(handle, "sd_session_get_type"));
    if (lib.pid_get_session == nullptr || lib.session_get_type == nullptr) return nullptr;
    return &lib;
  }();
  return loaded;
}

// Takes a string libsystemd allocated.
std::string take(char* text) {
  std::string out(text);
  std::free(text);
  return out;
}
#endif

class ProcFs : public ProcessView {
 public:
  std::optional<procs::StatInfo> stat_info(int pid) const override { return procs::stat_info(pid); }
  std::optional<procs::SessionEnv> session_env(int pid) const override { return procs::session_env(pid); }
  std::optional<std::string> exe_path(int pid) const override { return procs::exe_path(pid); }
  // Two plain system calls, where a process's stat line is built by the
  // kernel for each read and costs the more the newer the process is.
  std::optional<std::pair<int, int>> group_and_session(int pid) const override {
    const pid_t group = ::getpgid(pid);
    const pid_t session = ::getsid(pid);
    if (group < 0 || session < 0) return std::nullopt;
    return std::pair<int, int>{group, session};
  }
  // logind's own answer: the session is read from the process's control
  // group, its type from logind's record of the session.
  std::optional<LoginSession> login_session(int pid) const override {
#ifdef __linux__
    const LoginLibrary* lib = load_login_library();
    if (lib == nullptr) return std::nullopt;
    char* id = nullptr;
    if (lib->pid_get_session(pid, &id) < 0 || id == nullptr) return std::nullopt;
    LoginSession out{take(id), {}};
    char* type = nullptr;
    if (lib->session_get_type(out.id.c_str(), &type) < 0 || type == nullptr) return std::nullopt;
    out.type = take(type);
    return out;
#else
    (void)pid;
    return std::nullopt;
#endif
  }
};

struct Step {
  int pid;
  procs::StatInfo stat;
};

// What the walk up the tree found: a decided caller, or the chain of
// processes it went through for the later checks, and whether it ended at
// the daemon.
struct Walk {
  std::optional<Caller> decided;
  std::vector<Step> chain;
  bool below_daemon = false;
};

std::optional<Caller> match_known(int p, const procs::StatInfo& st, const Snapshot& snap) {
  for (auto it = snap.tool_processes.rbegin(); it != snap.tool_processes.rend(); ++it) {
    if (it->second == p || it->second == st.pgrp) return Caller::agent(it->first);
  }
  for (const auto& [turn, pid] : snap.running_turns) {
    if (pid == st.pgrp) return Caller::orchestrator(turn);
  }
  for (const SessionProcess& s : snap.sessions) {
    // Session ids 0 and 1 are the kernel's and init's, shared by unrelated
    // processes.
    if (s.sid && *s.sid >= 2 && *s.sid == st.session) return Caller::agent(s.id);
    if (st.has_tty() && s.tty && *s.tty == st.tty_nr) return Caller::agent(s.id);
  }
  return std::nullopt;
}

std::optional<Caller> match_pid(int p, const Snapshot& snap) {
  for (const SessionProcess& s : snap.sessions) {
    if (s.pid == p || (s.holder && *s.holder == p)) return Caller::agent(s.id);
  }
  for (const auto& [turn, pid] : snap.running_turns) {
    if (pid == p) return Caller::orchestrator(turn);
  }
  return std::nullopt;
}

Walk walk_up(int peer, const Snapshot& snap, const ProcessView& view) {
  Walk walk;
  // An agent's hooks and commands are placed here, without /proc.
  if (auto known = known_by_session(peer, snap, view)) return {known, {}};
  int p = peer;
  for (;;) {
    if (walk.chain.size() >= kMaxChain) return {Caller::unknown(), {}};
    if (p == snap.daemon_pid) {
      walk.below_daemon = true;
      return walk;
    }
    if (auto known = match_pid(p, snap)) return {known, {}};
    std::optional<procs::StatInfo> st = view.stat_info(p);
    if (!st) return {Caller::unknown(), {}};
    if (auto known = match_known(p, *st, snap)) return {known, {}};
    walk.chain.push_back({p, *st});
    if (st->ppid <= 1) return walk;
    p = st->ppid;
  }
}

// The first marker of this daemon in `chain` names the caller; with
// `starting_only`, only a session whose agent process is not known yet.
std::optional<Caller> match_marker(const std::vector<Step>& chain, const Snapshot& snap, const ProcessView& view,
                                   bool starting_only) {
  for (const Step& step : chain) {
    std::optional<procs::SessionEnv> env = view.session_env(step.pid);
    if (!env || !env->session_id) continue;
    if (env->socket && *env->socket != snap.socket_path) continue;
    std::optional<SessionId> id = SessionId::parse(*env->session_id);
    for (const SessionProcess& s : snap.sessions) {
      if (id && s.id == *id && (!starting_only || s.pid == 0)) return Caller::agent(s.id);
    }
    return Caller::agent(std::nullopt);
  }
  return std::nullopt;
}

bool under(const std::filesystem::path& file, const std::filesystem::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    // A trailing "/" of the folder shows as an empty last component.
    if (d->empty() && std::next(d) == dir.end()) break;
    if (f == file.end() || *f != *d) return false;
  }
  return true;
}

bool runs_from_home(const std::vector<Step>& chain, const Snapshot& snap, const ProcessView& view) {
  std::error_code ec;
  std::filesystem::path home = std::filesystem::canonical(snap.home, ec);
  if (ec) home = snap.home;
  if (home.empty()) return false;
  for (const Step& step : chain) {
    std::optional<std::string> exe = view.exe_path(step.pid);
    if (exe && under(*exe, home)) return true;
  }
  return false;
}

}  // namespace

// The first step of walk_up(), by the caller's group and session alone: a
// process's controlling terminal is its session's, so where the terminal
// would place it, the session places it too.
std::optional<Caller> known_by_session(int peer, const Snapshot& snap, const ProcessView& view) {
  if (peer < 1 || peer == snap.daemon_pid) return std::nullopt;
  if (auto known = match_pid(peer, snap)) return known;
  std::optional<std::pair<int, int>> ids = view.group_and_session(peer);
  if (!ids) return std::nullopt;
  return match_known(peer, procs::StatInfo{0, ids->first, ids->second, 0}, snap);
}

std::string debug_text(const Caller& c) {
  switch (c.kind) {
    case Kind::Daemon: return "Daemon";
    case Kind::User: return "User";
    case Kind::Agent:
      return c.session ? "Agent(Some(SessionId(" + c.session->text() + ")))" : "Agent(None)";
    case Kind::Unknown: return "Unknown";
    case Kind::Peer:
      return std::string("Peer { full: ") + (c.full ? "true" : "false") + ", slot: " + std::to_string(c.slot) + " }";
    case Kind::Orchestrator: return "Orchestrator(" + std::to_string(c.turn) + ")";
  }
  return "Unknown";
}

const ProcessView& system_processes() {
  static const ProcFs view;
  return view;
}

SessionProcess session_process(const SessionId& id, int agent_pid, const ProcessView& view) {
  SessionProcess out{id, agent_pid, std::nullopt, std::nullopt, std::nullopt};
  if (std::optional<procs::StatInfo> st = view.stat_info(agent_pid)) {
    out.sid = st->session;
    if (st->has_tty()) out.tty = st->tty_nr;
    if (st->ppid >= 2 && st->ppid != ::getpid()) out.holder = st->ppid;
  }
  return out;
}

void prune_tool_processes(std::vector<std::pair<SessionId, int>>& registry) {
  std::erase_if(registry, [](const auto& entry) { return ::kill(-entry.second, 0) != 0 && errno == ESRCH; });
}

namespace {

struct ToolRegistry {
  std::mutex mu;
  std::vector<std::pair<SessionId, int>> entries;  // guarded by mu; oldest first
};

ToolRegistry& tool_registry() {
  static ToolRegistry registry;
  return registry;
}

}  // namespace

void add_tool_process(const SessionId& session, int pid) {
  ToolRegistry& r = tool_registry();
  std::lock_guard<std::mutex> lock(r.mu);
  if (r.entries.size() >= kMaxToolProcesses) r.entries.erase(r.entries.begin());
  r.entries.emplace_back(session, pid);
}

std::vector<std::pair<SessionId, int>> tool_processes() {
  ToolRegistry& r = tool_registry();
  std::lock_guard<std::mutex> lock(r.mu);
  prune_tool_processes(r.entries);
  return r.entries;
}

bool tray_app_of_the_desktop(int peer, const Snapshot& snap, const ProcessView& view) {
  if (peer < 1 || snap.daemon_pid < 1 || peer == snap.daemon_pid) return false;
  std::optional<std::string> own = view.exe_path(snap.daemon_pid);
  std::optional<std::string> exe = view.exe_path(peer);
  if (!own || !exe || own->empty()) return false;
  if (std::filesystem::path(*exe) != std::filesystem::path(*own).parent_path() / kMenubarProgram) return false;
  std::optional<LoginSession> session = view.login_session(peer);
  if (!session || session->id.empty() || (session->type != "x11" && session->type != "wayland")) return false;
  // Sharing the daemon's login session, the app is no different from what
  // the daemon's agents start: the session's type proves nothing then.
  std::optional<LoginSession> daemons = view.login_session(snap.daemon_pid);
  return !daemons || daemons->id != session->id;
}

Caller identify(std::optional<int> peer_pid, const Snapshot& snapshot, const ProcessView& view) {
  if (!peer_pid || *peer_pid < 1) return Caller::unknown();
  if (*peer_pid == snapshot.daemon_pid) return Caller::daemon();
  Walk walk = walk_up(*peer_pid, snapshot, view);
  if (walk.decided) return *walk.decided;
  // Below the daemon, an agent whose holder has not yet told its process id
  // is named by its marker alone; any process of a known agent met that
  // agent on the way up, so a marker naming one is not believed.
  if (walk.below_daemon) {
    return match_marker(walk.chain, snapshot, view, true).value_or(Caller::agent(std::nullopt));
  }
  if (auto marked = match_marker(walk.chain, snapshot, view, false)) return *marked;
  if (!walk.chain.empty()) {
    std::optional<std::string> root = view.exe_path(walk.chain.back().pid);
    if (root && procs::is_terminal_root(*root)) return Caller::user();
  }
#ifdef __linux__
  // Terminal emulators on Linux hang below a session manager rather than
  // being the root of the tree; what the user types in one has a controlling
  // terminal somewhere up its chain, which cron jobs and CI runners lack.
  for (const Step& step : walk.chain) {
    if (step.stat.has_tty()) return Caller::user();
  }
#endif
  // Read only for callers without a terminal: the user's commands, the most
  // frequent callers, never pay for its look at the two programs.
  if (tray_app_of_the_desktop(*peer_pid, snapshot, view)) return Caller::user();
  if (runs_from_home(walk.chain, snapshot, view)) return Caller::agent(std::nullopt);
  return Caller::unknown();
}

}  // namespace caller
