/*
 * Runs an agent CLI as a child process and turns its output into lines that a caller can wait for
 * with a deadline. start_probe() spawns the CLI and starts a detached thread that reads its stdout
 * into a channel; the ProbeChild it returns takes lines from that channel, writes to stdin and
 * ends the process group. The channel is shared, so neither side depends on the other still being
 * there. A set of process groups under its own mutex lets end_probes() reach probes that other
 * threads are running. The remaining functions word failures, pick values out of JSON and the
 * environment, and choose the probe for an agent.
 */
#include "cli/daemon/limits/probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/central/unicode.h"
#include "core/i18n.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/utf8.h"

namespace limits {
namespace {

using Clock = std::chrono::steady_clock;

// Sends each line of `fd` (white space at its end removed, invalid UTF-8
// replaced) until the output ends or nobody listens any more.
void read_lines(int fd, std::shared_ptr<Channel<std::string>> lines) {
  // Holds the text after the last line feed until more arrives: "ab" and then "c\n" are sent as
  // the one line "abc".
  std::string pending;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t from = 0;
    bool listening = true;
    for (std::size_t nl; (nl = pending.find('\n', from)) != std::string::npos; from = nl + 1) {
      // Sanitizing whole lines rather than buffers keeps a character intact whose bytes were split
      // between two reads.
      std::string line = utf8::sanitize(std::string_view(pending).substr(from, nl - from));
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
      if (!lines->send(std::move(line))) listening = false;
    }
    pending.erase(0, from);
    if (!listening || lines->closed()) break;
  }
  // Output that ends without a line feed still gives its last line.
  if (!pending.empty()) {
    std::string line = utf8::sanitize(pending);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    lines->send(std::move(line));
  }
  ::close(fd);
  // Lines already queued can still be received; next_line() reports the end only once the channel
  // is closed and empty.
  lines->close();
}

}  // namespace

namespace {

// The process groups of the probes not yet reaped: a group's leader is
// removed before it is reaped, so an id here is never one reused by another
// process.
std::mutex probes_mu;
std::set<pid_t>& probe_groups() {
  static auto* groups = new std::set<pid_t>();  // never destroyed: a probe may end during exit
  return *groups;
}

}  // namespace

// Registers the group under the CLI's pid, which is also the group id because start_probe() asks
// for a new session.
ProbeChild::ProbeChild(runner::Child child, int in, std::shared_ptr<Channel<std::string>> lines, Clock::time_point deadline)
    : child_(std::move(child)), in_(in), lines_(std::move(lines)), deadline_(deadline) {
  if (child_.pid() > 0) {
    std::lock_guard<std::mutex> lock(probes_mu);
    probe_groups().insert(child_.pid());
  }
}

// The mutex is held during the kills, so stop() cannot take a group out and reap its leader
// between the lookup and the signal. The negative id addresses the whole group.
void end_probes() {
  std::lock_guard<std::mutex> lock(probes_mu);
  for (const pid_t group : probe_groups()) ::kill(-group, SIGKILL);
}

// Covers callers that return early without calling stop().
ProbeChild::~ProbeChild() {
  if (child_.pid() > 0 && !stopped_) stop();
}

// waitid also returns 0 while the CLI is still running and then leaves si_pid at 0, so the
// comparison of the pid decides, not the return value.
bool ProbeChild::exited_unreaped() {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == child_.pid();
}

// Waits in slices of at most 200 ms, because the exit of the CLI does not wake the channel and has
// to be looked for between slices.
std::optional<std::string> ProbeChild::next_line() {
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline_) return std::nullopt;
    const auto wait = std::min<Clock::duration>(deadline_ - now, std::chrono::milliseconds(200));
    // A queued line is taken before the exit is checked, so output written just before the exit is
    // still delivered.
    if (std::optional<std::string> line = lines_->recv_for(wait)) return line;
    if (lines_->closed() && lines_->size() == 0) return std::nullopt;
    // A process started by the CLI can hold the pipe open after the CLI is gone, and the channel
    // would then stay open until the deadline. The time of the first sighting starts the half
    // second left for remaining output.
    if (!exit_seen_ && exited_unreaped()) exit_seen_ = Clock::now();
    if (exit_seen_ && Clock::now() - *exit_seen_ > std::chrono::milliseconds(500)) return std::nullopt;
  }
}

// Ends whenever next_line() gives nothing, so at the deadline the text can be incomplete;
// past_deadline() tells.
std::string ProbeChild::read_all() {
  std::string out;
  while (std::optional<std::string> line = next_line()) out += *line + "\n";
  return out;
}

bool ProbeChild::write(std::string_view bytes) {
  if (in_ < 0) return false;
  return static_cast<bool>(runner::write_stdin(in_, bytes));
}

void ProbeChild::close_input() {
  if (in_ >= 0) ::close(in_);
  // Makes a second call harmless, since stop() closes the input too, and makes later writes return
  // false.
  in_ = -1;
}

// Marked first so that the destructor does not run it again. The closed input comes before the
// signal, and a CLI that reads to the end of its input can finish on that alone.
void ProbeChild::stop() {
  stopped_ = true;
  close_input();
  const pid_t pid = child_.pid();
  if (pid <= 0) return;
  if (!exited_unreaped()) {
    ::kill(-pid, SIGTERM);
    procs::wait_ended(pid, std::chrono::seconds(1), [this] { return exited_unreaped(); }, std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  // The reader thread sees the end of the output and closes the channel; we
  // stop listening so that it ends even while a grandchild holds the pipe.
  lines_->close();
  {
    // The group leaves the set before the wait below frees its id; the other way round,
    // end_probes() could signal a new process that got the same id.
    std::lock_guard<std::mutex> lock(probes_mu);
    probe_groups().erase(pid);
  }
  child_.wait();
}

std::variant<ProbeChild, ProbeFailure> start_probe(const std::filesystem::path& cli, const std::vector<std::string>& args,
                                                   const Env& env, const std::vector<std::pair<std::string, std::string>>& extra,
                                                   bool input, int allowance_s) {
  // A folder that cannot be made shows as the start's failure.
  std::error_code ec;
  std::filesystem::create_directories(paths::probe_dir(), ec);
  runner::Command command;
  command.program = cli.string();
  command.args = args;
  command.cwd = paths::probe_dir();
  runner::Env pairs(env.begin(), env.end());
  // The environment is a list of pairs here, so an earlier pair of the same name is removed first;
  // otherwise the name would be there twice.
  for (const auto& [name, value] : extra) {
    std::erase_if(pairs, [&](const auto& p) { return p.first == name; });
    pairs.emplace_back(name, value);
  }
  command.env = std::move(pairs);
  command.new_session = true;
  runner::SpawnOptions options;
  options.in = input ? runner::Stdio::Pipe : runner::Stdio::Null;
  options.out = runner::Stdio::Pipe;
  Result<runner::Child> spawned = runner::spawn(command, options);
  if (!spawned)
    return ProbeFailure{read_failed_text(), "could not run " + cli.string() + ": " + spawned.error().message(), std::nullopt};
  runner::Child child = std::move(*spawned);
  const int in = child.take_stdin();
  const int out = child.take_stdout();
  // Owned by both the reader thread and the ProbeChild, so it lasts until the later of the two is
  // done.
  auto lines = std::make_shared<Channel<std::string>>();
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(allowance_s);
  if (out < 0) {
    if (in >= 0) ::close(in);
    // A temporary ProbeChild is made only for its stop(), which ends and reaps the CLI already
    // running.
    ProbeChild(std::move(child), -1, lines, deadline).stop();
    return ProbeFailure{read_failed_text(), "no stdout", std::nullopt};
  }
  try {
    // From here the thread owns `out` and closes it; if the thread does not start, the handler has
    // to.
    std::thread(read_lines, out, lines).detach();
  } catch (const std::system_error&) {
    ::close(out);
    ProbeChild(std::move(child), in, lines, deadline).stop();
    return ProbeFailure{read_failed_text(), "reader thread did not start", std::nullopt};
  }
  return ProbeChild(std::move(child), in, std::move(lines), deadline);
}

std::string read_failed_text() {
  constexpr std::string_view kText = "Could not read the limits right now";
  return std::string(i18n::try_translate(i18n::core_table, i18n::code(i18n::current()), kText).value_or(kText));
}

// Looks for the words anywhere in the lower-cased text, so "401 Unauthorized" matches by "auth".
// The original text is kept as the detail for the log.
ProbeFailure failure_for(proto::AgentKind agent, std::string text) {
  const std::string lower = central::uc::lower(text);
  for (const char* word : {"auth", "login", "log in", "logged", "sign in", "credential", "401"}) {
    if (lower.find(word) != std::string::npos)
      return ProbeFailure{i18n::translate("Sign in to %{agent} to see the limits", {{"agent", std::string(proto::label(agent))}}),
                          std::move(text), std::nullopt};
  }
  return ProbeFailure{read_failed_text(), std::move(text), std::nullopt};
}

// The whole text may be any JSON value, an array included, but a single line counts only as an
// object. Log lines before a final {"a":1} are thus passed over.
std::optional<nlohmann::ordered_json> find_json_object(std::string_view text) {
  if (Result<nlohmann::ordered_json> whole = json::parse(text)) return std::move(*whole);
  std::vector<std::string_view> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t nl = text.find('\n', from);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(from, nl - from);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    from = nl + 1;
  }
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (Result<nlohmann::ordered_json> one = json::parse(*it); one && one->is_object()) return std::move(*one);
  }
  return std::nullopt;
}

std::string capitalize(std::string_view text) {
  if (text.empty()) return {};
  std::size_t len = 1;
  while (len < text.size() && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) ++len;
  const std::string first(text.substr(0, len));
  std::string upper = first;
  // ASCII covers the plan names the CLIs send; other letters stay as written.
  if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') upper[0] = static_cast<char>(first[0] - 'a' + 'A');
  return upper + std::string(text.substr(len));
}

// Returning a shared null instead of failing lets calls be nested for deep members. Any other
// result points into `object` and is valid only as long as that is.
const nlohmann::ordered_json& member_at(const nlohmann::ordered_json& object, const char* key) {
  static const nlohmann::ordered_json null;
  if (!object.is_object()) return null;
  const auto it = object.find(key);
  return it == object.end() ? null : *it;
}

std::string env_value(const Env& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

// Only the Claude probe takes max_age; the others run their CLI without it.
ProbeResult probe(proto::AgentKind agent, const std::filesystem::path& cli, const Env& env, std::uint64_t max_age) {
  switch (agent) {
    case proto::AgentKind::Claude: return probe_claude(cli, env, max_age);
    case proto::AgentKind::Codex: return probe_codex(cli, env);
    case proto::AgentKind::Antigravity: return probe_agy(cli, env);
    default: return ProbeFailure{read_failed_text(), "no probe for this agent", std::nullopt};
  }
}

}  // namespace limits
