#include "cli/daemon/check/check.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "cli/daemon/launch/approval.h"
#include "cli/daemon/memory/learn/review_hold.h"
#include "cli/daemon/router/router.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_notice.h"
#include "cli/daemon/spin/spin.h"
#include "core/i18n.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/text.h"
#include "core/spin/failure.h"
#include "core/times.h"
#include "core/utf8.h"

namespace vorod::check {
namespace {

namespace fs = std::filesystem;
using i18n::tr;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kTimeLimit{600'000};
constexpr std::chrono::milliseconds kPollEvery{200};
// How long the output may stay open after the script ended.
constexpr std::chrono::milliseconds kOutputGrace{2'000};
// Raw bytes kept of the output: far more than the characters reported, so
// that escape sequences and multi-byte characters still leave enough.
constexpr std::size_t kRawLimit = 64 * 1024;
// A fix request typed this recently keeps the user from being told.
constexpr std::uint64_t kInputQuiet = 6'000;
constexpr std::size_t kErrorExcerpt = 200;

struct Entry {
  std::optional<std::string> headline;
  std::uint64_t since_ms = 0;
  std::uint32_t failures = 0;
  bool running = false;
  bool rerun = false;
  bool approval_told = false;
  bool awaiting_fix = false;
};

struct Table {
  std::mutex mu;
  std::unordered_map<proto::SessionId, Entry> entries;  // guarded by mu
};

Table& table() {
  static Table* t = new Table;  // never destroyed: detached check threads use it to the end
  return *t;
}

// Runs `step` on the session's entry (made when missing) under the table's lock.
template <class Step>
auto with_entry(const proto::SessionId& id, Step&& step) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  return step(t.entries[id]);
}

template <class Read>
bool read_entry(const proto::SessionId& id, Read&& read) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.entries.find(id);
  return it != t.entries.end() && read(it->second);
}

// Sets the session's shown check state, tells the clients, asks for a save.
void show_state(DaemonState& state, const proto::SessionId& id, std::optional<proto::CheckState> check) {
  SessionHandle s = session(state, id);
  if (!s) return;
  {
    Session::Guard core = s->lock();
    if (core->info.check == check) return;
    core->info.check = check;
    broadcast_session(state, core->info);
  }
  save_soon(state);
}

runner::Env env_of(const DaemonState& state) {
  runner::Env env;
  for (const auto& [name, value] : state.login_env) env.emplace_back(name, value);
  return env;
}

std::uint64_t elapsed_ms(Clock::time_point from) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// What a failed run leaves in the entry, decided under the table's lock.
struct Outcome {
  std::uint32_t failures = 0;
  std::optional<StuckReport> stuck;
};

Outcome record_run(Entry& e, const CheckRun& run) {
  std::optional<std::string> headline;
  if (run.passed) {
    e.failures = 0;
  } else {
    ++e.failures;
    if (std::optional<::spin::Fingerprint> print = ::spin::failure_fingerprint(run.output)) {
      headline = print->signature;
    }
  }
  const bool same = !run.passed && e.failures >= 2 && e.headline && headline && *e.headline == *headline;
  if (!same) e.since_ms = times::now_ms();
  e.headline = headline;
  Outcome out{e.failures, std::nullopt};
  if (same && e.failures > kFixAttempts) {
    std::string error = proto::truncate(::spin::error_lines(run.output).value_or(""), kErrorExcerpt);
    out.stuck = StuckReport{*headline, std::move(error), e.failures, e.since_ms};
  }
  return out;
}

// The rounds of one check thread; see start().
void run_loop(DaemonState& state, const proto::SessionId& id, const fs::path& folder) {
  for (;;) {
    std::optional<fs::path> script = paths::check_script(folder);
    Result<Approval> approval = script ? approve(*script, id) : Result<Approval>(Approval{});
    if (!script || (approval && !approval->approved)) {
      show_state(state, id, std::nullopt);
      // Told before the round ends, so that whoever waits for the end sees the note.
      if (script) notify_needs_approval(state, id, approval->key);
      with_entry(id, [](Entry& e) { e.running = e.rerun = false; });
      return;
    }
    with_entry(id, [](Entry& e) { e.approval_told = false; });
    show_state(state, id, proto::CheckState::Running);
    const Clock::time_point began = Clock::now();
    CheckRun run;
    if (approval) {
      run = run_script(approval->copy, folder, env_of(state), time_limit());
    } else {
      run.output = tr("could not run %{script}: %{error}", {{"script", kCheckScript}, {"error", approval.error().text()}});
    }
    const std::uint64_t ms = elapsed_ms(began);
    std::optional<Outcome> outcome = with_entry(id, [&](Entry& e) -> std::optional<Outcome> {
      if (e.rerun) {
        e.rerun = false;
        return std::nullopt;
      }
      return record_run(e, run);
    });
    if (!outcome) continue;
    const bool typed = report(state, id, run.passed, ms, run.output, outcome->failures, std::move(outcome->stuck));
    learn::check_finished(state, id, run.passed);
    const bool again = with_entry(id, [&](Entry& e) {
      if (e.rerun) {
        e.rerun = false;
        return true;
      }
      e.running = false;
      e.awaiting_fix = typed;
      return false;
    });
    if (!again) return;
  }
}

// Reads a child's output to its end, or until told to stop, keeping its
// last kRawLimit bytes.
class TailReader {
 public:
  explicit TailReader(int fd) : fd_(fd) {}
  ~TailReader() {
    stop();
    if (thread_.joinable()) thread_.join();
  }

  bool start() {
    try {
      thread_ = std::thread([this] { read(); });
      return true;
    } catch (const std::system_error&) {
      ::close(fd_);
      return false;
    }
  }
  // True when the output ended within `patience`.
  bool wait_end(std::chrono::milliseconds patience) {
    std::unique_lock<std::mutex> lock(mu_);
    return ended_cv_.wait_for(lock, patience, [this] { return ended_; });
  }
  void stop() { stop_.store(true); }
  std::string take() {
    if (thread_.joinable()) thread_.join();
    return std::move(bytes_);
  }

 private:
  void read() {
    char buf[16 * 1024];
    while (!stop_.load()) {
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (ready == 0) continue;
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes_.append(buf, static_cast<std::size_t>(n));
      if (bytes_.size() > 2 * kRawLimit) bytes_.erase(0, bytes_.size() - kRawLimit);
    }
    ::close(fd_);
    if (bytes_.size() > kRawLimit) bytes_.erase(0, bytes_.size() - kRawLimit);
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    ended_cv_.notify_all();
  }

  int fd_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::string bytes_;  // written by the thread only, until it is joined
  std::mutex mu_;
  std::condition_variable ended_cv_;
  bool ended_ = false;  // guarded by mu_
};

// Removes C0 controls but line feed and tab: a carriage return or an escape
// in a check's output must not act on the agent's terminal.
std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && c != '\n' && c != '\t') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

void start(DaemonState& state, const proto::SessionId& id, const fs::path& folder) {
  if (!paths::check_script(folder)) return;
  const bool busy = with_entry(id, [](Entry& e) {
    e.awaiting_fix = false;
    if (e.running) {
      e.rerun = true;
      return true;
    }
    e.running = true;
    return false;
  });
  if (busy) return;
  DaemonState* daemon = &state;
  Status started = start_detached("check", [daemon, id, folder] { run_loop(*daemon, id, folder); });
  if (!started) {
    with_entry(id, [](Entry& e) { e.running = false; });
    log("check for " + id.short_id() + ": " + started.error().text());
  }
}

void turn_ended(DaemonState& state, const proto::SessionInfo& info) {
  clear_fix_request(info.id);
  start(state, info.id, paths::project_root(info.cwd));
}

bool is_busy(const proto::SessionId& id, bool include_awaiting_fix) {
  return read_entry(id, [&](const Entry& e) { return e.running || (include_awaiting_fix && e.awaiting_fix); });
}

bool keeps_failing(const proto::SessionId& id) {
  return read_entry(id, [](const Entry& e) { return e.failures > kFixAttempts; });
}

void clear_fix_request(const proto::SessionId& id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.entries.find(id);
  if (it != t.entries.end()) it->second.awaiting_fix = false;
}

void forget(const proto::SessionId& id) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.entries.erase(id);
}

std::chrono::milliseconds time_limit() {
  const char* shorter = std::getenv("VORO_TEST_CHECK_LIMIT_MS");
  if (shorter == nullptr || paths::is_default_home()) return kTimeLimit;
  std::optional<std::int64_t> ms = parse_i64(shorter);
  if (!ms || *ms <= 0 || *ms > kTimeLimit.count()) return kTimeLimit;
  return std::chrono::milliseconds(*ms);
}

namespace {

// One run of the script; `code` gets its exit code when it exited.
CheckRun run_once(const fs::path& script, const fs::path& folder, const runner::Env& env,
                  std::chrono::milliseconds limit, std::optional<int>& code) {
  runner::Command command{"/bin/sh", {"-c", "exec \"$0\" 2>&1", script.string()}, folder};
  runner::Env vars = env;
  vars.emplace_back("VORO_CHECK", "1");
  command.env = std::move(vars);
  command.new_session = true;  // its own process group, killed whole
  runner::SpawnOptions io;
  io.out = runner::Stdio::Pipe;
  Result<runner::Child> child = runner::spawn(command, io);
  if (!child) {
    return {false, tr("could not run %{script}: %{error}", {{"script", kCheckScript}, {"error", child.error().text()}})};
  }
  const pid_t group = child->pid();
  TailReader reader(child->take_stdout());
  const bool reading = reader.start();

  const Clock::time_point deadline = Clock::now() + limit;
  bool interrupted = false;
  int status = -1;
  for (;;) {
    if (std::optional<int> ended = child->try_wait()) {
      status = *ended;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      ::kill(-group, SIGKILL);
      status = child->wait();
      interrupted = true;
      break;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollEvery, deadline - now));
  }
  std::string bytes;
  if (reading) {
    if (!reader.wait_end(kOutputGrace)) {
      // Something the script left behind holds the output: its group goes.
      ::kill(-group, SIGKILL);
      reader.stop();
    }
    bytes = reader.take();
  }
  CheckRun run;
  if (!interrupted && status != -1 && WIFEXITED(status)) code = WEXITSTATUS(status);
  run.passed = !interrupted && status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.output = keep_tail(strip_ansi(text::lossy_utf8(bytes)));
  if (interrupted) {
    run.output += "\n\n" + tr("(ran past %{n} minutes and was interrupted)",
                              {{"n", std::to_string(kTimeLimit.count() / 60'000)}});
  }
  return run;
}

}  // namespace

CheckRun run_script(const fs::path& script, const fs::path& folder, const runner::Env& env,
                    std::chrono::milliseconds limit) {
  // The copy was written just before; a child that another thread started in
  // that moment holds it open for writing until its own exec, and the shell
  // cannot run it then ("Text file busy"). Such a child execs within
  // moments: the run is tried again, never reported as the check failing.
  constexpr int kBusyTries = 6;
  for (int attempt = 1;; ++attempt) {
    std::optional<int> code;
    CheckRun run = run_once(script, folder, env, limit, code);
    auto says = [&](const char* text) { return run.output.find(text) != std::string::npos; };
    const bool busy = code == 126 && (says("Text file busy") || says(std::strerror(ETXTBSY)));
    if (!busy || attempt == kBusyTries) return run;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
  }
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\x1b') {
      out.push_back(text[i++]);
      continue;
    }
    ++i;
    if (i < text.size() && text[i] == '[') {
      ++i;
      while (i < text.size() && !((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z'))) ++i;
      if (i < text.size()) ++i;
    }
  }
  return out;
}

std::string keep_tail(std::string_view text) {
  const std::size_t total = utf8::count(text);
  if (total <= kOutputLimit) return std::string(text);
  const std::size_t cut = utf8::prefix(text, total - kOutputLimit).size();
  std::string_view kept = text.substr(cut);
  const std::size_t first_line_end = kept.find('\n');
  if (text[cut - 1] != '\n' && first_line_end != std::string_view::npos) kept.remove_prefix(first_line_end + 1);
  return "…" + std::string(kept);
}

constexpr std::string_view kFixRequestHead = "The project check (.voro/check) failed after your changes:\n\n";

std::string fix_request(std::string_view output) {
  std::string body = without_controls(output);
  while (!body.empty() && body.back() == '\n') body.pop_back();
  // Appended rather than added: g++ 12 warns falsely (-Warray-bounds) on a
  // chain of + that starts from a temporary string.
  std::string request(kFixRequestHead);
  request.append("```\n").append(body).append("\n```\n\nFix what caused the failure. The check runs again when you finish.");
  return request;
}

bool report(DaemonState& state, const proto::SessionId& id, bool passed, std::uint64_t ms, const std::string& output,
            std::uint32_t failures, std::optional<StuckReport> stuck) {
  SessionHandle s = session(state, id);
  if (!s) return false;
  log("check for " + id.short_id() + ": " + (passed ? "passed" : "failed") + " in " + std::to_string(ms) + " ms");
  bool typed = false;
  bool queued = false;
  bool may_tell = false;
  std::string name;
  {
    Session::Guard core = s->lock();
    core->info.check = passed ? proto::CheckState::Passed : proto::CheckState::Failed;
    push_activity(*core, state, proto::ActivityKind::Check{passed, ms, output});
    publish_event(core->info, passed, failures);
    name = core->info.display_name();
    const std::uint64_t now = times::now_ms();
    may_tell = core->info.status != proto::Status::Working && (!core->pasted_at || now >= *core->pasted_at + kInputQuiet);
    // A fix request waiting in the queue is out of date once the check passes.
    std::erase_if(core->info.queue, [](const std::string& q) { return q.starts_with(kFixRequestHead); });
    if (!passed && failures >= 1 && failures <= kFixAttempts) {
      // An agent that cannot take it now (a turn under way, or just pasted
      // into) gets it from the queue once it can: a quick turn loses nothing.
      typed = core->send_or_queue(fix_request(output));
      queued = !typed;
      push_activity(*core, state, proto::ActivityKind::Note{typed ? tr("Check output sent to the agent")
                                                                  : tr("Check output queued for the agent")});
    }
    broadcast_session(state, core->info);
  }
  save_soon(state);
  events::wake_pipelines();
  router::record_result(state, id, 0, passed);
  if (passed) spin::check_passed(state, id);
  // The first failure past the fix requests always tells the user that the
  // agent was left to it, even when the spin watch takes the same failure up.
  const bool gave_up = failures == kFixAttempts + 1;
  if (stuck) {
    spin::check_failed(state, id, std::move(stuck->headline), std::move(stuck->error), stuck->failures,
                       stuck->since_ms);
  }
  if (!passed && !typed && !queued && (gave_up || (!stuck && (failures > kFixAttempts || may_tell)))) {
    std::string body = failures > kFixAttempts
                           ? tr("Still failing after %{n} fix attempts", {{"n", std::to_string(kFixAttempts)}})
                           : tr("The project check failed");
    notify_session(state, id, SessionNotice{proto::NoticeKind::CheckFailed, name, std::move(body)});
  }
  return typed;
}

void publish_event(const proto::SessionInfo& info, bool passed, std::uint32_t failures) {
  automation::Event event =
      events::session_event(passed ? automation::Trigger::CheckPassed : automation::Trigger::CheckFailed, info);
  event.streak = passed ? 1 : failures;
  events::enqueue(std::move(event));
}

void notify_needs_approval(DaemonState& state, const proto::SessionId& id, std::string_view key) {
  const bool told = with_entry(id, [](Entry& e) { return std::exchange(e.approval_told, true); });
  if (told) return;
  SessionHandle s = session(state, id);
  if (!s) return;
  log(refusal_log_line("check for " + id.short_id(), kCheckScript, key));
  std::string name;
  {
    Session::Guard core = s->lock();
    push_activity(*core, state, proto::ActivityKind::Note{approval_text(kCheckScript)});
    name = core->info.display_name();
    broadcast_session(state, core->info);
  }
  notify_session(state, id, SessionNotice{proto::NoticeKind::Error, name,
                                          tr("This project's %{script} needs approval", {{"script", kCheckScript}})});
}

}  // namespace vorod::check
