/*
 * Runs one headless agent turn from prompt to recorded outcome. turn_thread() calls run_turn(),
 * which gathers settings, prompt texts, tool configuration and environment into a ChildRun;
 * run_child() spawns and registers it, and moves its pipes on three threads while the calling
 * thread watches the time limit. What they learn lands in one ChildEnd, which end_error() reduces
 * to an error text or none, and finish_turn() writes that into the project's state. The registry
 * of running turns is shared between threads under its own mutex; an entry is added after the
 * spawn and removed once the pipe threads have been joined.
 */
#include "cli/daemon/orchestrator/turn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/launch/launch_inject.h"
#include "cli/daemon/orchestrator/prompt.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/launch/model_args.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/runner.h"
#include "core/times.h"
#include "core/unique_fd.h"
#include "core/versioned.h"

namespace orchestrator {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// ChildEnd keeps at most twice this much standard error between chunks; past that it is cut back
// to this size.
constexpr std::size_t kErrTail = 16 * 1024;
// Cap handed to first_line() for both sources of an error text: the result line and standard
// error.
constexpr std::size_t kErrorChars = 300;

struct Running {
  std::uint64_t turn = 0;
  std::filesystem::path project;
  int pid = 0;
};

struct Registry {
  std::mutex mu;
  std::vector<Running> turns;  // guarded by mu
  std::uint64_t next = 0;      // guarded by mu
};

Registry& registry() {
  // Never freed, so a turn thread that is still running while the process exits does not lock a
  // destroyed mutex.
  static Registry* r = new Registry();
  return *r;
}

// Atomic because set_turn_limit() may change it while turn threads read it.
std::atomic<std::int64_t> g_limit_ms{180000};

std::optional<std::string> text_key(const Json& settings, const char* key) {
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> unless_blank(const std::string& value) {
  // Only the test is trimmed: " gpt " comes back with its spaces, "  " gives none.
  if (proto::trim(value).empty()) return std::nullopt;
  return value;
}

// Codex reads a -c value as TOML: a string between double quotes.
std::string toml_string(std::string_view text) {
  // Example: a"b\c becomes "a\"b\\c", with the outer quotes as part of the result.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Reads or writes one descriptor of the child in short polls until the end
// of its data or until `stop` (steady ms since the epoch of Clock, 0 = none)
// has passed, so that a process that left the group with our pipe cannot hold
// the turn.
bool wait_ready(int fd, short events, const std::atomic<std::int64_t>& stop) {
  for (;;) {
    // Loaded again in each round, since run_child() sets the deadline only after the child has
    // ended, when a pipe thread may already be waiting here. The 100 ms poll bounds how late that
    // is noticed.
    const std::int64_t until = stop.load();
    if (until != 0 &&
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() >= until) {
      return false;
    }
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, 100);
    // A hang-up also counts as ready, so that the caller's read() gets to see the end of the data.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

void write_all(int fd, std::string_view data, const std::atomic<std::int64_t>& stop) {
  while (!data.empty() && wait_ready(fd, POLLOUT, stop)) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    // A pipe may take only part of the text; the rest goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Calls `chunk` with each piece read until the end or `stop`.
template <class OnChunk>
void read_all(int fd, const std::atomic<std::int64_t>& stop, OnChunk chunk) {
  char buf[8192];
  while (wait_ready(fd, POLLIN, stop)) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    chunk(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// Same clock and unit as the comparison in wait_ready(), so a value stored in `stop` can be
// compared there directly.
std::int64_t steady_ms(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

struct ChildRun {
  std::string program;
  std::vector<std::string> args;
  runner::Env env;
  std::filesystem::path cwd;
  std::string input;
  bool read_results = true;  // Claude Code's stream-json
};

// Starts the child in a process group of its own, registers it as the turn,
// feeds and drains it, and ends it at the limit.
Result<ChildEnd> run_child(const ChildRun& run, const std::filesystem::path& project) {
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error("no stderr");
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);
  runner::Command command;
  command.program = run.program;
  command.args = run.args;
  command.env = run.env;
  command.cwd = run.cwd;
  // Makes the child's pid its process group id as well, which both killpg() calls below rely on to
  // reach its descendants.
  command.new_session = true;
  Result<runner::Child> spawned =
      runner::spawn(command, runner::SpawnOptions{runner::Stdio::Pipe, runner::Stdio::Pipe, err_write.get(), -1});
  // The parent's copy of the write end must go: while it is open, err_reader would never see the
  // end of standard error and would wait until `stop`.
  err_write.reset();
  if (!spawned) return std::move(spawned).error().context("could not start " + run.program);
  runner::Child child = std::move(*spawned);
  UniqueFd in(child.take_stdin());
  UniqueFd out(child.take_stdout());
  if (!in.valid()) return Error("no stdin");
  if (!out.valid()) return Error("no stdout");
  const Clock::time_point started = Clock::now();
  const int pid = child.pid();
  const std::uint64_t turn = add_turn_entry(project, pid);

  // Stays 0 while the child runs, so the pipe threads wait without a limit; it gets a real time
  // once the child has ended.
  std::atomic<std::int64_t> stop{0};
  // Shared without a lock: result_error and `partial` belong to out_reader, err_tail to
  // err_reader, timed_out to this thread. The others' fields may be read here only after the
  // joins.
  ChildEnd end;
  std::string partial;
  std::thread writer([&] {
    write_all(in.get(), run.input, stop);
    // Closing standard input tells the child that the prompt is complete; a child that reads to
    // the end of its input would otherwise keep waiting.
    in.reset();
  });
  std::thread out_reader([&] {
    read_all(out.get(), stop, [&](std::string_view chunk) {
      // The output is still read and dropped, because a child whose pipe is full would block on
      // its next write.
      if (!run.read_results) return;
      partial.append(chunk);
      std::size_t line_end;
      // A chunk can end inside a line. After `{"a":1}\n{"ty` the first line is checked and erased,
      // and `{"ty` waits in `partial` for the next chunk. If several lines carry an error, the
      // last one stays.
      while ((line_end = partial.find('\n')) != std::string::npos) {
        if (std::optional<std::string> error = result_error(std::string_view(partial).substr(0, line_end))) {
          end.result_error = std::move(error);
        }
        partial.erase(0, line_end + 1);
      }
    });
  });
  std::thread err_reader([&] {
    read_all(err_read.get(), stop, [&](std::string_view chunk) {
      end.err_tail.append(chunk);
      // Cutting only past twice the size avoids moving the text at each chunk. With 33000 bytes,
      // above the 32768 allowed, the first 16616 go and the last 16384 stay.
      if (end.err_tail.size() > 2 * kErrTail) end.err_tail.erase(0, end.err_tail.size() - kErrTail);
    });
  });

  // The limit is read once here, so a later set_turn_limit() does not move the deadline of a
  // running child.
  const Clock::time_point deadline = started + turn_limit();
  std::optional<int> status;
  while (!(status = child.try_wait())) {
    if (Clock::now() >= deadline) {
      ::killpg(pid, SIGKILL);
      // Recorded apart from the status, because a killed child has no exit code that would tell a
      // timeout from another death.
      end.timed_out = true;
      status = child.wait();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // What the child left running in its group goes with it; what left the
  // group may hold our pipes, so they get a bounded wait.
  ::killpg(pid, SIGKILL);
  stop.store(steady_ms(Clock::now() + kPipeWait));
  writer.join();
  out_reader.join();
  err_reader.join();
  // Only after the joins, so that turn_project() still finds the project while the pipes are being
  // drained.
  end_turn_entry(turn);
  // The last line may come without a newline, which the loop in out_reader leaves behind in
  // `partial`.
  if (run.read_results && !partial.empty()) {
    if (std::optional<std::string> error = result_error(partial)) end.result_error = std::move(error);
  }
  // A child ended by a signal keeps exit_code empty, which end_error() treats as a failure because
  // it is not 0.
  if (*status >= 0 && WIFEXITED(*status)) end.exit_code = WEXITSTATUS(*status);
  return end;
}

std::optional<std::string> login_value(const vorod::DaemonState& daemon, const char* name) {
  auto it = daemon.login_env.find(name);
  if (it == daemon.login_env.end()) return std::nullopt;
  return it->second;
}

runner::Env turn_env(const vorod::DaemonState& daemon, const std::filesystem::path& project) {
  // A copy of the login environment, not the daemon's own; the assignments below override what the
  // user's shell set under the same names.
  std::map<std::string, std::string> vars = daemon.login_env;
  vars.erase("VORO_SESSION_ID");
  vars["VORO_SOCKET"] = daemon.socket.string();
  vars["VORO_BIN"] = paths::stable_bin().string();
  vars["VORO_ORCHESTRATOR"] = project.string();
  if (const char* home = std::getenv("VORO_HOME")) vars["VORO_HOME"] = home;
  // `voro` is found last, after what the user's own PATH finds.
  vars["PATH"] = login_value(daemon, "PATH").value_or("") + ":" + paths::stable_bin().parent_path().string();
  return runner::Env(vars.begin(), vars.end());
}

Status run_turn(vorod::DaemonState& daemon, const TurnStart& start) {
  // Read once, so that the session limit in both prompt texts and the agent chosen below come from
  // the same settings.
  const OrchestratorSettings set = settings();
  const std::string turn_text = project_snapshot(daemon, start, set.max_sessions, times::now_ms());
  const std::string system_text = system_prompt(set.max_sessions);
  Result<std::filesystem::path> config = launch::write_mcp_config(paths::stable_bin().string());
  if (!config) return std::move(config).error();

  ChildRun run;
  run.cwd = start.project;
  run.env = turn_env(daemon, start.project);
  run.read_results = set.agent != proto::AgentKind::Codex;
  const char* engine = std::getenv("VORO_IT_ENGINE");
  // The replacement program counts only with a non-default home; it gets Claude's argument list
  // whichever agent is set.
  if (engine != nullptr && !paths::is_default_home()) {
    run.program = engine;
    run.args = turn_command(proto::AgentKind::Claude, set, paths::stable_bin(), *config, system_text);
    run.input = turn_text;
  } else {
    const char* name = set.agent == proto::AgentKind::Codex ? "codex" : "claude";
    // Searches the user's login PATH, without the program folder that turn_env() appends for the
    // child.
    std::optional<std::filesystem::path> found =
        paths::find_executable(name, login_value(daemon, "PATH").value_or(""));
    if (!found) return Error("`" + std::string(name) + "` was not found in the PATH");
    run.program = found->string();
    run.args = turn_command(set.agent, set, paths::stable_bin(), *config, system_text);
    // Codex's argument list carries no system prompt, so it goes ahead of the turn text on
    // standard input; Claude gets it through --append-system-prompt.
    run.input = set.agent == proto::AgentKind::Codex ? system_text + "\n\n---\n\n" + turn_text : turn_text;
  }
  Result<ChildEnd> ended = run_child(run, start.project);
  if (!ended) return std::move(ended).error();
  if (std::optional<std::string> error = end_error(*ended)) return Error(*error);
  return {};
}

void finish_turn(vorod::DaemonState& daemon, const std::filesystem::path& project,
                 const std::optional<std::string>& error, Clock::time_point started) {
  // `started` is taken before the child is spawned, so with an unchanged limit a child cut at its
  // deadline counts as too long here as well.
  const bool too_long = Clock::now() - started >= turn_limit();
  update(&daemon, project, [&](proto::OrchestratorState& state) {
    if (too_long) push_message(state, proto::Speaker::Orchestrator, timeout_text(), times::now_ms());
    state.thinking_since.reset();
    // Assigned on success too, where it is none and thereby clears the previous turn's error.
    state.last_error = error;
  });
}

}  // namespace

OrchestratorSettings settings_from(std::string_view text) {
  OrchestratorSettings out;
  // Parses without exceptions: broken text yields a discarded value, which is not an object and so
  // gives the defaults.
  Json file = Json::parse(text, nullptr, false);
  if (!file.is_object()) return out;
  if (text_key(file, "orchestrator_agent") == "Codex") out.agent = proto::AgentKind::Codex;
  // An empty string replaces the default too; turn_command() then passes on no model at all.
  if (std::optional<std::string> model = text_key(file, "orchestrator_model")) out.model = *model;
  if (std::optional<std::string> effort = text_key(file, "orchestrator_effort")) out.effort = *effort;
  if (auto it = file.find("orchestrator_max_sessions"); it != file.end() && it->is_number_unsigned()) {
    // Clamped as 64 bits before the cast: 0 gives 1 and 4294967297 gives 16, where casting first
    // would wrap it to 1. Negative numbers, fractions and strings fail the test above and keep 4.
    out.max_sessions = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 1, 16));
  }
  return out;
}

OrchestratorSettings settings() {
  Result<std::optional<std::string>> text = versioned::read_file(paths::settings_path());
  // A file that is absent or cannot be read gives the defaults, so a turn does not fail over its
  // settings.
  if (!text || !*text) return OrchestratorSettings{};
  return settings_from(**text);
}

std::vector<std::string> turn_command(proto::AgentKind kind, const OrchestratorSettings& settings,
                                      const std::filesystem::path& program, const std::filesystem::path& mcp_config,
                                      const std::string& system_prompt) {
  const bool codex = kind == proto::AgentKind::Codex;
  std::optional<std::string> model = unless_blank(settings.model);
  // These are Claude model names. "sonnet" is also the default, so choosing Codex without naming a
  // model would otherwise pass it a model it does not have.
  if (codex && (model == "opus" || model == "haiku" || model == "sonnet")) model.reset();
  const std::vector<std::string> flags = launch::model_args(kind, model, unless_blank(settings.effort));
  std::vector<std::string> args;
  if (codex) {
    args = {"exec"};
    args.insert(args.end(), flags.begin(), flags.end());
    // The closing "-" makes `codex exec` read its prompt from standard input, where run_child()
    // writes it. The tool timeout of 180 s equals the default turn limit.
    for (std::string arg : {std::string("-s"), std::string("read-only"), std::string("--skip-git-repo-check"),
                            std::string("--ephemeral"), std::string("-c"),
                            "mcp_servers.voro.command=" + toml_string(program.string()), std::string("-c"),
                            std::string("mcp_servers.voro.args=[\"mcp\"]"), std::string("-c"),
                            std::string("mcp_servers.voro.tool_timeout_sec=180"), std::string("-")}) {
      args.push_back(std::move(arg));
    }
    return args;
  }
  // stream-json prints one JSON value per line, the form that result_error() takes apart.
  args = {"-p", "--output-format", "stream-json", "--verbose"};
  args.insert(args.end(), flags.begin(), flags.end());
  for (std::string arg : {std::string("--tools"), std::string(), std::string("--mcp-config"), mcp_config.string(),
                          std::string("--strict-mcp-config"), std::string("--allowedTools"),
                          std::string("mcp__voro__*"), std::string("--no-session-persistence"),
                          std::string("--append-system-prompt"), system_prompt}) {
    args.push_back(std::move(arg));
  }
  return args;
}

std::string timeout_text() { return i18n::tr("This turn took more than 3 minutes and was cancelled."); }

std::chrono::milliseconds turn_limit() { return std::chrono::milliseconds(g_limit_ms.load()); }
void set_turn_limit(std::chrono::milliseconds limit) { g_limit_ms.store(limit.count()); }

std::optional<std::filesystem::path> turn_project(std::uint64_t turn) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const Running& t : r.turns) {
    if (t.turn == turn) return t.project;
  }
  return std::nullopt;
}

std::vector<std::pair<std::uint64_t, int>> running_turns() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Copied out under the lock, so the caller can walk the pairs without it; a turn may end
  // meanwhile.
  std::vector<std::pair<std::uint64_t, int>> out;
  for (const Running& t : r.turns) out.emplace_back(t.turn, t.pid);
  return out;
}

std::uint64_t add_turn_entry(const std::filesystem::path& project, int pid) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Incremented first, so numbers start at 1, and a number is not handed out again when its turn
  // ends.
  const std::uint64_t turn = ++r.next;
  r.turns.push_back(Running{turn, project, pid});
  return turn;
}

void end_turn_entry(std::uint64_t turn) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  std::erase_if(r.turns, [turn](const Running& t) { return t.turn == turn; });
}

std::optional<std::string> result_error(std::string_view line) {
  Json value = Json::parse(line, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  auto type = value.find("type");
  auto is_error = value.find("is_error");
  // Both members must match exactly: is_error has to be the JSON value true, so the string "true"
  // is no error.
  if (type == value.end() || *type != "result" || is_error == value.end() || *is_error != true) return std::nullopt;
  auto result = value.find("result");
  if (result != value.end() && result->is_string()) return proto::first_line(result->get<std::string>(), kErrorChars);
  return std::string("the turn failed");
}

std::optional<std::string> end_error(const ChildEnd& end) {
  // The order matters: a timed-out child has no exit code either, and an error in the result line
  // counts even when the process exits with 0.
  if (end.timed_out) return timeout_text();
  if (end.result_error) return end.result_error;
  if (end.exit_code == 0) return std::nullopt;
  // Walks the kept tail and remembers the last line with text: "warn\nfatal: x\n\n" gives "fatal:
  // x".
  std::string_view rest = end.err_tail;
  std::string last;
  while (!rest.empty()) {
    std::size_t cut = rest.find('\n');
    std::string_view line = rest.substr(0, cut);
    if (!proto::trim(line).empty()) last = proto::first_line(line, kErrorChars);
    // Without the npos case, cut + 1 would wrap to 0 and the last line would be taken again
    // forever.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  }
  return last.empty() ? std::string("no details") : last;
}

void turn_thread(const vorod::StateHandle& daemon, const TurnStart& start) {
  const Clock::time_point started = Clock::now();
  std::optional<std::string> error;
  if (Status ran = run_turn(*daemon, start); !ran) {
    error = ran.error().text();
    vorod::log("Orchestrator of " + start.project.string() + ": " + *error);
  }
  // Reached after failure as well as success, so thinking_since is cleared either way.
  finish_turn(*daemon, start.project, error, started);
}

}  // namespace orchestrator
