// The Shipyard's four ways of running outside programs: a short probe of an
// agent CLI, an install or update command with live progress, a copy of a
// kept version and a small download. Every child runs with the captured
// login environment, standard input on the null device, and in a process
// group of its own, so that a kill at its limit ends all it started.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/shipyard/shipyard.h"
#include "core/channel.h"
#include "core/chat/texts.h"
#include "core/http/address.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/utf8.h"

namespace shipyard {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kProbeBytes = 524288;
constexpr std::size_t kOutputLines = 40;
constexpr std::size_t kErrorLines = 6;
constexpr std::size_t kProgressChars = 160;

std::string trim(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// Reads what is ready on `fd` within `wait_ms`; false at the end of the
// stream or on a read error.
bool read_ready(int fd, std::string& into, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  int ready = ::poll(&p, 1, wait_ms);
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char buffer[8192];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void kill_group(pid_t pid) {
  if (pid > 0) ::kill(-pid, SIGKILL);
}

// The groups of the probes still running, which the daemon's end takes with
// it: a CLI that never answers would otherwise outlive a daemon stopped
// within its limit.
std::mutex probes_mu;
std::set<pid_t> probe_groups;

void track_probe(pid_t group, bool running) {
  std::lock_guard<std::mutex> lock(probes_mu);
  if (running) {
    probe_groups.insert(group);
  } else {
    probe_groups.erase(group);
  }
}

}  // namespace

std::optional<ProbeOutput> run_probe(const fs::path& program, const std::vector<std::string>& args,
                                     std::chrono::milliseconds limit) {
  return run_probe_with(yard().login, program, args, limit);
}

std::optional<ProbeOutput> run_probe_with(const runner::Env& env, const fs::path& program,
                                          const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  runner::Command command;
  command.program = program.string();
  command.args = args;
  command.cwd = paths::home_dir();
  command.env = env;
  command.new_session = true;  // its own group, which the kill at the limit takes whole
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  Result<runner::Child> started = runner::spawn(command, options);
  if (!started) return std::nullopt;
  runner::Child child = std::move(*started);
  track_probe(child.pid(), true);
  const int fd = child.take_stdout();
  const Clock::time_point deadline = Clock::now() + limit;
  std::string out;
  bool open = true;
  std::optional<int> status;
  // Once the program has ended, what it left behind gets a little while to
  // let go of the pipe; its output so far is the answer.
  std::optional<Clock::time_point> ended_at;
  while (Clock::now() < deadline) {
    if (!status) {
      status = child.try_wait();
      if (status) ended_at = Clock::now();
    }
    if (status && (!open || Clock::now() - *ended_at > std::chrono::milliseconds(500))) break;
    if (open) {
      open = read_ready(fd, out, 40);
      if (out.size() >= kProbeBytes) {
        out.resize(kProbeBytes);
        open = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  }
  ::close(fd);
  if (!status) {
    kill_group(child.pid());
    child.wait();
    track_probe(child.pid(), false);
    return std::nullopt;
  }
  track_probe(child.pid(), false);
  const bool ok = WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  return ProbeOutput{ok, utf8::sanitize(out)};
}

void end_probes() {
  std::lock_guard<std::mutex> lock(probes_mu);
  for (const pid_t group : probe_groups) kill_group(group);
}

bool keeps_line(std::string_view trimmed) {
  std::string rest(trimmed);
  for (std::string_view mark : {std::string_view("npm error"), std::string_view("npm ERR!")}) {
    while (starts_with(rest, mark)) rest.erase(0, mark.size());
    rest = trim(rest);
  }
  return !rest.empty();
}

std::vector<std::string> job_error_lines(const std::vector<std::string>& lines) {
  const std::size_t from = lines.size() > kErrorLines ? lines.size() - kErrorLines : 0;
  std::vector<std::string> kept(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end());
  for (const std::string& line : lines) {
    if (!starts_with(line, "npm error code ") && !starts_with(line, "npm ERR! code ")) continue;
    if (std::find(kept.begin(), kept.end(), line) == kept.end()) {
      if (kept.size() == kErrorLines) kept.erase(kept.begin());
      kept.insert(kept.begin(), line);
    }
    break;
  }
  return kept;
}

std::string path_without_clis_bin(std::string_view path_value) {
  if (path_value.empty()) return {};
  const fs::path bin = paths::clis_dir() / "bin";
  auto same = [&](std::string_view entry) {
    fs::path p(entry);
    if (!p.empty() && !p.has_filename()) p = p.parent_path();  // a trailing "/"
    return p.lexically_normal() == bin.lexically_normal();
  };
  std::string out;
  bool first = true;
  std::size_t at = 0;
  while (at <= path_value.size()) {
    std::size_t end = path_value.find(':', at);
    if (end == std::string_view::npos) end = path_value.size();
    const std::string_view entry = path_value.substr(at, end - at);
    at = end + 1;
    if (!entry.empty() && same(entry)) continue;
    if (entry.empty()) continue;
    if (!first) out += ':';
    out += entry;
    first = false;
  }
  return out;
}

std::optional<std::vector<std::string>> run_job_shell(const vorod::StateHandle& daemon, proto::AgentKind kind,
                                                      const std::string& command, const fs::path& working_folder,
                                                      std::chrono::milliseconds limit) {
  runner::Command sh;
  sh.program = "/bin/sh";
  sh.args = {"-c", "exec 2>&1\n" + command};
  sh.cwd = working_folder;
  runner::Env env;
  std::string path_value;
  for (const auto& [name, value] : yard().login) {
    if (name == "PATH") {
      path_value = value;
    } else if (name != "NONINTERACTIVE") {
      env.emplace_back(name, value);
    }
  }
  env.emplace_back("PATH", path_without_clis_bin(path_value));
  env.emplace_back("NONINTERACTIVE", "1");
  sh.env = std::move(env);
  sh.new_session = true;
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  Result<runner::Child> started = runner::spawn(sh, options);
  if (!started) return std::vector<std::string>{i18n::tr("Could not run: %{e}", {{"e", started.error().text()}})};
  runner::Child child = std::move(*started);
  const pid_t group = child.pid();

  // The reader cuts the stream into lines at "\n" and "\r", so that a
  // progress bar gives one line per redraw.
  auto lines = std::make_shared<Channel<std::string>>();
  const int fd = child.take_stdout();
  std::thread reader([fd, lines] {
    std::string pending;
    char buffer[8192];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n' || buffer[i] == '\r') {
          if (!lines->send(utf8::sanitize(pending))) break;
          pending.clear();
        } else {
          pending += buffer[i];
        }
      }
      if (lines->closed()) break;
    }
    if (!pending.empty()) lines->send(utf8::sanitize(pending));
    ::close(fd);
    lines->close();
  });

  std::vector<std::string> output;
  const Clock::time_point start = Clock::now();
  Clock::time_point last_broadcast = start;
  std::optional<int> status;
  std::optional<Clock::time_point> exited_at;
  bool reader_done = false;
  auto take = [&](const std::string& raw) {
    const std::string line = trim(chat::strip_ansi(raw));
    if (!keeps_line(line)) return;
    if (output.empty() || output.back() != line) {
      output.push_back(line);
      if (output.size() > kOutputLines) output.erase(output.begin());
    }
    {
      Guard lock(yard().mu);
      auto job = yard().state.jobs.find(kind);
      if (job != yard().state.jobs.end()) job->second.line = proto::truncate(line, kProgressChars);
    }
    if (Clock::now() - last_broadcast > std::chrono::milliseconds(600)) {
      last_broadcast = Clock::now();
      if (daemon) vorod::broadcast_to_kind0(*daemon, proto::ServerMsg::Clis{cli_states()});
    }
  };
  for (;;) {
    std::optional<std::string> line = reader_done ? std::nullopt : lines->recv_for(std::chrono::milliseconds(200));
    if (line) {
      take(*line);
    } else if (!reader_done && lines->closed()) {
      // Closed: what it sent before closing is still to be taken.
      while (std::optional<std::string> rest = lines->try_recv()) take(*rest);
      reader_done = true;
    } else if (reader_done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!status) {
      status = child.try_wait();
      if (status) exited_at = Clock::now();
    }
    if (status) {
      if (reader_done || Clock::now() - *exited_at > std::chrono::seconds(2)) break;
    } else if (Clock::now() - start > limit) {
      break;
    }
  }
  lines->close();  // the reader stops at its next line
  if (!status) {
    kill_group(group);
    child.wait();
    reader.detach();  // it ends when the killed group lets go of the pipe
    output.push_back(i18n::tr("Ran past %{n} minutes and was interrupted.", {{"n", "10"}}));
    return job_error_lines(output);
  }
  // Something the command left behind may hold the pipe: end its group.
  if (reader_done) {
    reader.join();
  } else {
    kill_group(group);
    reader.detach();
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return std::nullopt;
  if (output.empty()) {
    if (WIFSIGNALED(*status)) {
      output.push_back(i18n::tr("It was interrupted."));
    } else {
      output.push_back(i18n::tr("Exited with code %{code}.", {{"code", std::to_string(WEXITSTATUS(*status))}}));
    }
  }
  return job_error_lines(output);
}

std::optional<std::string> copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (destination.has_parent_path()) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return ec.message();
  }
  fs::remove_all(destination, ec);  // whatever was there, a dangling link too; failures are ignored
  const bool folder = fs::is_directory(source, ec);
  runner::Command cp;
  cp.program = "/bin/cp";
  // GNU cp has no -c: --reflink=auto clones the data where the file system can.
  cp.args = folder ? std::vector<std::string>{"-R", "--reflink=auto"} : std::vector<std::string>{"--reflink=auto"};
  cp.args.push_back(source.string());
  cp.args.push_back(destination.string());
  Result<runner::Finished> ran = runner::run(cp);
  if (!ran) return ran.error().text();
  if (ran->code != 0) return "cp: " + trim(utf8::sanitize(ran->err));
  return std::nullopt;
}

std::optional<std::string> curl_get(const std::string& url, const std::optional<std::string>& range) {
  runner::Command curl;
  curl.program = "/usr/bin/curl";
  curl.args = {"-fsSL", "--max-time", "15", "-H", "User-Agent: Voro"};
  if (url.find("api.github.com") != std::string::npos) {
    curl.args.push_back("-H");
    curl.args.push_back("Accept: application/vnd.github+json");
  }
  if (range) {
    curl.args.push_back("-r");
    curl.args.push_back(*range);
  }
  curl.args.push_back(url);
  curl.timeout = std::chrono::seconds(20);
  Result<runner::Finished> ran = runner::run(curl);
  if (!ran || ran->timed_out || ran->code != 0) return std::nullopt;
  return utf8::sanitize(ran->out);
}

Addresses addresses() {
  Addresses a{"https://registry.npmjs.org", "https://api.github.com", "https://raw.githubusercontent.com"};
  if (std::optional<std::string> npm = http_address::env_base_url("VORO_SHIPYARD_NPM")) a.npm = *npm;
  if (std::optional<std::string> github = http_address::env_base_url("VORO_SHIPYARD_GITHUB")) a.github = *github;
  if (std::optional<std::string> raw = http_address::env_base_url("VORO_SHIPYARD_RAW")) a.raw = *raw;
  return a;
}

}  // namespace shipyard
