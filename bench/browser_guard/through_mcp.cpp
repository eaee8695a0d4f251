#include "bench/browser_guard/through_mcp.h"
#include "bench/browser_guard/browser_call.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/line_pipe.h"
#include "bench/timed_run.h"
#include "bench/voro_server.h"
#include "core/client.h"
#include "core/json.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

extern char** environ;

namespace browser_guard {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int kMcpCalls = 30;

std::string text(const Json& value) { return json::dump(value, json::Layout::Compact); }

// This program's environment, with `agent` as the session.
runner::Env agent_env(const proto::SessionId& agent) {
  runner::Env env;
  for (char** e = environ; *e; ++e) {
    const std::string_view pair = *e;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) == "VORO_SESSION_ID") continue;
    env.emplace_back(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  env.emplace_back("VORO_SESSION_ID", agent.text());
  return env;
}

// A `voro mcp-call` child started on pipes, as the tool server starts one,
// given `request` and read to its end: its answer.
Result<std::string> child_answer(const std::filesystem::path& voro, const proto::SessionId& agent,
                                 const std::string& request) {
  runner::Command command{voro.string(), {"mcp-call"}};
  command.env = agent_env(agent);
  Result<runner::Child> child =
      runner::spawn(command, {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = -1});
  if (!child) return std::move(child).error();
  const int in = child->take_stdin();
  const int out = child->take_stdout();
  (void)runner::write_stdin(in, request);
  ::close(in);
  std::string answer;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out);
  (void)child->wait();
  return answer;
}

// `voro mcp` as a session's agent runs it, on pipes.
class ToolServer {
 public:
  static Result<ToolServer> start(const std::filesystem::path& voro, const proto::SessionId& agent) {
    Result<bench::LinePipe> pipe = bench::LinePipe::start({.program = voro.string(), .args = {"mcp"}, .env = agent_env(agent)});
    if (!pipe) return std::move(pipe).error();
    ToolServer tools(std::move(*pipe));
    Json init = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                 {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                             {"clientInfo", {{"name", "bench"}, {"version", "1"}}}}}};
    VORO_TRY_STATUS(tools.answer(init));
    VORO_TRY_STATUS(tools.pipe_.write_line(text(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}})));
    return tools;
  }
  // One tools/call; its result, or the error text when it failed.
  Result<Json> call(const std::string& tool, const Json& arguments) {
    Result<Json> got = answer({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", "tools/call"},
                               {"params", {{"name", tool}, {"arguments", arguments}}}});
    if (!got) return got;
    const Json result = got->value("result", Json::object());
    if (result.value("isError", false)) return Error(tool + ": " + text(result));
    return result;
  }

 private:
  explicit ToolServer(bench::LinePipe pipe) : pipe_(std::move(pipe)) {}
  Result<Json> answer(const Json& request) {
    VORO_TRY_STATUS(pipe_.write_line(text(request)));
    for (;;) {
      Result<std::string> got = pipe_.next_line();
      if (!got) return std::move(got).error().context("voro mcp");
      Json value = json::parse(*got).value_or(Json());
      if (value.is_object() && value.contains("id")) return value;
    }
  }

  bench::LinePipe pipe_;
  int id_ = 1;
};

}  // namespace

Result<McpFigures> through_mcp(const std::string& page_url) {
  // The built program, two folders above this one (build/bench/browser_guard).
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  Result<std::filesystem::path> voro = harness::voro_binary((here / ".." / ".." / "voro").lexically_normal().string());
  if (!voro) return std::move(voro).error();
  test_support::TempHome home;
  test_support::become_terminal_user();
  const std::filesystem::path project = home.path() / "mcp-project";
  std::filesystem::create_directories(project);
  Result<bench::VoroServer> server = bench::VoroServer::start(*voro);
  if (!server) return std::move(server).error();
  Result<proto::SessionId> agent = server->create_session("exec sleep 100000", project, 80, 24);
  if (!agent) return std::move(agent).error();
  Result<ToolServer> started = ToolServer::start(*voro, *agent);
  if (!started) return std::move(started).error();
  ToolServer& tools = *started;
  VORO_TRY_STATUS(tools.call("voro_browser_open", {{"url", page_url}}));
  Result<client::Connection> connection = client::Connection::open(proto::ClientKind::Cli);
  if (!connection) return std::move(connection).error();
  // The agent's tool server is a process of its own on pipes: the least a
  // call's crossing to it and back costs is the same line echoed by cat.
  Result<bench::LinePipe> echo = bench::LinePipe::start({.program = "/bin/cat"});
  if (!echo) return std::move(echo).error();
  const std::string call_line =
      text(Json{{"jsonrpc", "2.0"}, {"id", 99}, {"method", "tools/call"},
                {"params", {{"name", "voro_browser_snapshot"}, {"arguments", Json::object()}}}});
  // A question tool whose arguments are no object: the child answers it at
  // once, without connecting (the old floor's child).
  const std::string refused = text(Json{{"name", "voro_ask"}, {"arguments", Json::array()}});
  // A tool the gateway does not have: the child does for it what it does
  // for every call (its watcher thread, its own connection to the daemon,
  // the gateway's call and its answer), and the daemon refuses it at once.
  const std::string unknown = text(Json{{"name", "bench_no_such_tool"}, {"arguments", Json::object()}});
  std::string refusal, unknown_answer;
  std::vector<double> via_mcp, direct, old_direct, calls;
  for (int i = 0; i < kMcpCalls + 3 && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    VORO_TRY_STATUS(tools.call("voro_browser_snapshot", Json::object()));
    const double mcp_ms = timed_run::ms(Clock::now() - start);
    start = Clock::now();
    Result<std::string> answered = child_answer(*voro, *agent, refused);
    if (!answered) return std::move(answered).error();
    refusal = std::move(*answered);
    const double child_ms = timed_run::ms(Clock::now() - start);
    start = Clock::now();
    answered = child_answer(*voro, *agent, unknown);
    if (!answered) return std::move(answered).error();
    unknown_answer = std::move(*answered);
    const double unknown_ms = timed_run::ms(Clock::now() - start);
    start = Clock::now();
    VORO_TRY_STATUS(browser_call(*connection, *agent, static_cast<std::uint64_t>(100 + i)));
    const double call_ms = timed_run::ms(Clock::now() - start);
    start = Clock::now();
    VORO_TRY_STATUS(echo->write_line(call_line));
    Result<std::string> echoed = echo->next_line();
    if (!echoed) return std::move(echoed).error().context("cat");
    if (*echoed != call_line) return Error("cat did not echo the line");
    const double echo_ms = timed_run::ms(Clock::now() - start);
    if (i < 3) continue;  // warm-up
    via_mcp.push_back(mcp_ms);
    direct.push_back(echo_ms + unknown_ms + call_ms);
    old_direct.push_back(child_ms + call_ms);
    calls.push_back(call_ms);
  }
  if (refusal.find("arguments must be an object") == std::string::npos) {
    return Error("the child's floor answered " + refusal);
  }
  if (unknown_answer.find("bench_no_such_tool no longer exists") == std::string::npos) {
    return Error("the unknown tool's child answered " + unknown_answer);
  }
  return McpFigures{timed_run::median(std::move(via_mcp)), timed_run::median(std::move(direct)),
                    timed_run::median(std::move(old_direct)), timed_run::median(std::move(calls))};
}

}  // namespace browser_guard
