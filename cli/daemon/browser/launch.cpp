// Starting a project's browser under its holder, and waiting for its first
// DevTools answer.
#include "cli/daemon/browser/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/browser_hold.h"
#include "cli/daemon/holder/holder.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/browser_binary.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/live.h"
#include "core/times.h"

namespace browser {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using i18n::tr;

constexpr std::size_t kReaperStack = 64 * 1024;
// The holder answers once the browser's program is running (a fork and an
// exec): what takes longer is a holder that is stuck.
constexpr auto kAnswerLimit = std::chrono::seconds(30);
// The holder gives the browser 5 s after SIGTERM; this leaves it time to
// reap and tidy before both are killed.
constexpr auto kEndGrace = std::chrono::seconds(8);
constexpr std::string_view kDisableFeatures = "--disable-features=";
constexpr const char* kDisabledFeatures = "WebUIOmniboxPopup,WebUIOmniboxAimPopup,PreloadTopChromeWebUI";

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60000));
}

Result<fs::path> browser_program() {
  std::optional<fs::path> found = find_browser_binary();
  if (!found) return Error(missing_browser_text()).with_code(kMissingBrowser);
  std::error_code ec;
  fs::path absolute = fs::absolute(*found, ec);
  return ec ? *found : absolute;
}

Result<runner::Child> start_holder(const browser_hold::Spec& spec) {
  fs::path log = paths::log_path();
  UniqueFd log_fd(paths::open_private_append(log));
  if (!log_fd.valid()) {
    int err = errno;
    return errno_error(tr("could not open %{path}", {{"path", log.string()}}), err);
  }
  runner::Command command{holder::holder_executable().string(), {"browser-hold"}, fs::path("/")};
  Result<runner::Child> child = runner::spawn(command, {runner::Stdio::Pipe, runner::Stdio::Pipe, log_fd.get()});
  if (!child) return std::move(child).error().context(tr("could not start the browser holder"));
  // The holder reads its request to the end; a failed write shows as a
  // missing answer, which says more than EPIPE.
  UniqueFd in(child->take_stdin());
  (void)runner::write_stdin(in.get(), browser_hold::spec_json(spec));
  return child;
}

// The holder's answer line, read until `deadline`: the browser's pid.
Result<std::uint32_t> read_answer(int out, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    std::size_t end = line.find('\n');
    if (end != std::string::npos) {
      line.resize(end);
      break;
    }
    pollfd p{out, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if ((ready < 0 && errno == EINTR) || (ready == 0 && Clock::now() < deadline)) continue;
    if (ready <= 0) return Error(tr("the browser holder did not answer"));
    char buf[4096];
    ssize_t n = ::read(out, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  Json answer = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (answer.is_object() && answer.size() == 1) {
    if (auto err = answer.find("Err"); err != answer.end() && err->is_string()) return Error(err->get<std::string>());
    if (auto ok = answer.find("Ok"); ok != answer.end() && ok->is_object()) {
      auto pid = ok->find("pid");
      if (pid != ok->end() && pid->is_number_unsigned() && pid->get<std::uint64_t>() > 0 &&
          pid->get<std::uint64_t>() <= 0x7fffffff) {
        return static_cast<std::uint32_t>(pid->get<std::uint64_t>());
      }
    }
  }
  return Error(tr("the browser holder did not answer"));
}

// The socket answers from the holder's first moment; until the browser has
// opened its pipe end, commands wait in the pipe.
Result<UniqueFd> connect_holder(const fs::path& socket) {
  Result<UniqueFd> conn = holder::connect_unix(socket);
  if (!conn) return std::move(conn).error().context(tr("no holder at %{path}", {{"path", socket.string()}}));
  if (!holder::peer_is_us(conn->get())) {
    return Error(tr("the holder at %{path} belongs to another user", {{"path", socket.string()}}));
  }
  return conn;
}

std::string whole_seconds(std::chrono::milliseconds limit) {
  return std::to_string((limit.count() + 999) / 1000);
}

fs::path running_exe(std::uint32_t pid, const fs::path& fallback) {
  std::optional<fs::path> exe = paths::process_path(static_cast<int>(pid));
  return exe ? *exe : fallback;
}

void start_reaper(runner::Child holder) {
  auto held = std::make_shared<runner::Child>(std::move(holder));
  Status started = vorod::start_detached("chrome-wait", [held] { reap_child(std::move(*held)); }, kReaperStack);
  // The child's own destructor still reaps it, on a thread of its own.
  if (!started) vorod::log("browser: " + started.error().text());
}

}  // namespace

std::vector<std::string> browser_args(const fs::path& profile, bool as_root, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile.string(),
      "--force-device-scale-factor=2",
      "--no-first-run",
      "--no-default-browser-check",
      "--password-store=basic",
      // Without these the browser reaches out to its vendor's services at
      // every start.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      // Every agent opens its own tabs in its own context: the first window's
      // new-tab page would be one more renderer that nobody sees.
      "--no-startup-window",
  };
  // The browser window's address bar builds its suggestion popups as web
  // pages, each window its own, in renderers of their own: nobody types
  // into the address bar of a headless window.
  std::string disabled = kDisabledFeatures;
  for (const std::string& arg : extra) {
    if (arg.starts_with(kDisableFeatures) && arg.size() > kDisableFeatures.size()) {
      disabled += "," + arg.substr(kDisableFeatures.size());
    }
  }
  args.push_back(std::string(kDisableFeatures) + disabled);
  // The sandbox refuses to run as root.
  if (as_root) args.push_back("--no-sandbox");
  // A page may never talk to the browser's DevTools server: whatever the
  // user's extra arguments say, no origin is let in. The user's features to
  // disable joined ours above: the browser heeds only one such flag.
  for (const std::string& arg : extra) {
    if (arg == "--remote-allow-origins" || arg.starts_with("--remote-allow-origins=")) continue;
    if (arg.starts_with(kDisableFeatures)) continue;
    args.push_back(arg);
  }
  return args;
}

Result<std::string> ask_version(int connection, std::uint64_t id, Clock::time_point deadline) {
  const std::string command = "{\"id\":" + std::to_string(id) + ",\"method\":\"Browser.getVersion\"}" + '\0';
  if (!holder::write_all(connection, command.data(), command.size())) return Error(std::strerror(errno));
  std::string pending;
  for (;;) {
    for (std::size_t end; (end = pending.find('\0')) != std::string::npos; pending.erase(0, end + 1)) {
      Json message = Json::parse(std::string_view(pending).substr(0, end), nullptr, /*allow_exceptions=*/false);
      auto got = message.is_object() ? message.find("id") : message.end();
      if (got == message.end() || !got->is_number_unsigned() || got->get<std::uint64_t>() != id) continue;
      if (auto result = message.find("result"); result != message.end()) {
        return result->dump(-1, ' ', false, Json::error_handler_t::replace);
      }
      auto error = message.find("error");
      if (error != message.end() && error->is_object() && error->contains("message") &&
          (*error)["message"].is_string()) {
        return Error((*error)["message"].get<std::string>());
      }
      return Error("invalid reply");
    }
    pollfd p{connection, POLLIN, 0};
    int ready = ::poll(&p, 1, remaining_ms(deadline));
    if ((ready < 0 && errno == EINTR) || (ready == 0 && Clock::now() < deadline)) continue;
    if (ready <= 0) return Error("no reply");
    char buf[16384];
    ssize_t n = ::read(connection, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the browser closed");
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

Result<Launched> launch_project_browser(const fs::path& project, const LaunchOptions& options) {
  const Clock::time_point begun = Clock::now();
  Result<fs::path> program = browser_program();
  if (!program) return std::move(program).error();
  const fs::path dir = paths::project_browser_dir(project);
  const fs::path profile = dir / "profile";
  VORO_TRY_STATUS(paths::ensure_private_dir(profile));
  browser_hold::Spec spec;
  spec.program = program->string();
  spec.args = browser_args(profile, ::geteuid() == 0, extra_browser_args());
  spec.socket = paths::browser_socket(project).string();
  spec.dir = dir.string();
  const std::uint64_t started_at = times::now_ms();
  Result<runner::Child> holder = start_holder(spec);
  if (!holder) return std::move(holder).error();
  UniqueFd out(holder->take_stdout());
  Result<std::uint32_t> pid = read_answer(out.get(), Clock::now() + kAnswerLimit);
  if (!pid) {
    end_holder(*holder, -1);
    return std::move(pid).error();
  }
  out.reset();
  // The browser's own time starts once it runs.
  const Clock::time_point deadline = Clock::now() + options.devtools_limit;
  Result<UniqueFd> conn = connect_holder(spec.socket);
  Result<std::string> version = conn ? ask_version(conn->get(), 1, deadline) : Result<std::string>(conn.error());
  if (!version) {
    vorod::log("browser of " + paths::tildify(project) + " did not answer: " + version.error().text());
    end_holder(*holder, static_cast<pid_t>(*pid));
    return Error(tr("the browser did not open its DevTools connection in %{s} s",
                    {{"s", whole_seconds(options.devtools_limit)}}));
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count();
  vorod::log("browser of " + paths::tildify(project) + " opened in " + std::to_string(took) + " ms (pid " +
             std::to_string(*pid) + ")");
  Launched out_browser;
  out_browser.pid = *pid;
  out_browser.holder_pid = static_cast<std::uint32_t>(holder->pid());
  out_browser.program = *program;
  out_browser.exe = running_exe(*pid, *program);
  out_browser.socket = spec.socket;
  out_browser.started_at = started_at;
  out_browser.connection = std::move(*conn);
  out_browser.version = std::move(*version);
  start_reaper(std::move(*holder));
  return out_browser;
}

proto::LivePhase launch_failure_phase(const Error& error) {
  return error.code() == kMissingBrowser ? proto::LivePhase::Missing : proto::LivePhase::Closed;
}

void reap_child(runner::Child child) {
  int in = child.take_stdin();
  if (in >= 0) ::close(in);
  (void)child.wait();
  int out = child.take_stdout();
  if (out >= 0) ::close(out);
}

void end_holder(runner::Child& holder, pid_t browser) {
  if (holder.pid() < 0) return;  // reaped already: it ended with its browser
  holder.kill(SIGTERM);
  const Clock::time_point deadline = Clock::now() + kEndGrace;
  while (!holder.try_wait()) {
    if (Clock::now() >= deadline) {
      holder.kill(SIGKILL);
      if (browser > 0) ::kill(-browser, SIGKILL);
      (void)holder.wait();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace browser
