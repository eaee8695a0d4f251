// The Node debug adapter against the DevTools client alone, with a small
// Node program:
//   start  voro_debug's start with a breakpoint, until its answer with the
//          stop, the stack and the variables; beside `node --inspect-brk`
//          driven by the DevTools client: Runtime.enable, Debugger.enable,
//          setBreakpointByUrl, runIfWaitingForDebugger, the first pause
//          resumed, "Debugger.paused" at the breakpoint, getProperties.
//   step   voro_debug's step until its answer; beside stepOver,
//          "Debugger.paused" and getProperties.
// The agent's side goes through a fresh `voro mcp-call` as agents make them.
// Targets: within 1.5 and 2 times, at the median. Every program it starts
// ends before it exits.
//
//   dap_node [--voro PATH]
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/dap_node/adapter.h"
#include "core/cdp/websocket.h"
#include "core/channel.h"
#include "core/debug/dap_input.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = harness::Clock;

// With seven values the median is the fourth in order, so up to three slow rounds on a side cannot
// become its result.
constexpr int kRounds = 7;
constexpr double kStartTarget = 1.5;
constexpr double kStepTarget = 2.0;

// The third line is where both sides stop, written as app.js:3 for voro_debug and as lineNumber 2
// in bare_round. Moving that statement means changing both, and the text main looks for in the
// answer. The line after it gives the step somewhere to land.
constexpr const char* kApp =
    "const x = 41;\n"
    "const z = 1;\n"
    "const y = x + z;\n"
    "console.log('y is', y);\n";

using Event = std::pair<std::string, Json>;

// `node --inspect-brk` and the DevTools client, nothing of voro's adapter.
class Bare {
 public:
  explicit Bare(const std::filesystem::path& dir) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // Port 0 lets the system pick a free port, which is then read from node's stderr. The parent's
    // copy of the write end is closed right after the spawn, so that a node that dies ends the
    // read below instead of leaving it waiting.
    auto child = runner::spawn({.program = "node", .args = {"--inspect-brk=127.0.0.1:0", "app.js"}, .cwd = dir},
                               {.out = runner::Stdio::Null, .err_fd = err[1]});
    ::close(err[1]);
    if (!child) throw std::runtime_error(child.error().text());
    child_ = std::move(*child);
    err_ = err[0];
    dap::Input in = dap::Input::from_fd(err_);
    std::optional<std::pair<std::uint16_t, std::string>> address;
    while (!address) {
      Result<std::string> line = in.read_line();
      // A failed read or an empty line gives up; a line that merely holds no address goes round
      // the loop again.
      if (!line || line->empty()) throw std::runtime_error("node did not open the inspector");
      auto found = dap_node::inspector_address(*line);
      if (found && *found) address = *found;
    }
    auto connection = cdp::cdp_connect_websocket(address->first, address->second);
    if (!connection) throw std::runtime_error(connection.error().text());
    connection_ = *connection;
    // The callback holds its own reference to the channel and not `this`, so the channel stays
    // alive for as long as the callback does.
    auto events = events_;
    (void)cdp::cdp_start_reader(connection_, "bench-cdp", [events](std::string_view method, std::string_view, const Json& p) {
      events->send(Event{std::string(method), p});
    });
  }
  // The connection goes down before its peer is killed, and the wait reaps the child so that no
  // round leaves a process behind.
  ~Bare() {
    if (connection_) cdp::cdp_shutdown(*connection_);
    child_.kill(SIGKILL);
    child_.wait();
    ::close(err_);
  }
  // Blocks for up to ten seconds. Events that arrive meanwhile are queued by the reader's
  // callback, so a pause that comes before the reply is still there for paused().
  Json call(const std::string& method, Json params = Json::object()) {
    auto reply = cdp::cdp_request(connection_, "", method, params, std::chrono::seconds(10));
    if (!reply) throw std::runtime_error(reply.error().text());
    return *reply;
  }
  void send(const std::string& method) { (void)cdp::cdp_send(*connection_, "", method, Json::object()); }
  // Takes one pause off the queue and drops the other events before it, so callers need exactly
  // one call for each expected pause. The 30 seconds apply to each event, not to the whole wait.
  Json paused() {
    for (;;) {
      auto event = events_->recv_for(std::chrono::seconds(30));
      if (!event) throw std::runtime_error("no pause");
      if (event->first == "Debugger.paused") return event->second;
    }
  }
  // Reads the first scope of the top frame only; the pause must carry at least one frame.
  void look(const Json& pause) {
    const Json& frame = pause["callFrames"][0];
    (void)call("Runtime.getProperties",
               {{"objectId", frame["scopeChain"][0]["object"]["objectId"]}, {"ownProperties", true}, {"generatePreview", true}});
  }

 private:
  runner::Child child_;
  int err_ = -1;
  std::shared_ptr<cdp::Connection> connection_;
  std::shared_ptr<Channel<Event>> events_ = std::make_shared<Channel<Event>>();
};

// The clock starts before node is spawned, so the first figure includes its launch and the
// connection. Both figures are taken before `bare` is destroyed, which keeps the teardown out of
// them.
std::pair<double, double> bare_round(const std::filesystem::path& dir) {
  const Clock::time_point began = Clock::now();
  Bare bare(dir);
  bare.call("Runtime.enable");
  bare.call("Debugger.enable");
  bare.call("Debugger.setBreakpointByUrl",
            {{"lineNumber", 2}, {"urlRegex", "^" + dap_node::regex_escape((dir / "app.js").string()) + "$|app\\.js$"}});
  bare.call("Runtime.runIfWaitingForDebugger");
  (void)bare.paused();  // the break on start
  // No reply is awaited here; the next pause shows that the program ran on to the breakpoint.
  bare.send("Debugger.resume");
  bare.look(bare.paused());
  const double start = timed_run::ms(Clock::now() - began);
  const Clock::time_point stepped = Clock::now();
  bare.call("Debugger.stepOver");
  bare.look(bare.paused());
  return {start, timed_run::ms(Clock::now() - stepped)};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> given_voro;
  if (!harness::parse_flags(argc, argv, {{"--voro", [&](const std::string& v) { given_voro = v; }}},
                            "dap_node [--voro PATH]")) {
    return 2;
  }
  Result<std::filesystem::path> found_voro = given_voro ? harness::voro_binary(given_voro)
                                                        : Result<std::filesystem::path>(std::filesystem::path(VORO_BINARY));
  if (!found_voro) {
    std::fprintf(stderr, "dap_node: %s\n", found_voro.error().text().c_str());
    return 2;
  }
  const std::string voro = found_voro->string();
  test_support::become_terminal_user();
  // The home, the project and the variable are declared outside the try block, so they outlive the
  // daemon that is created inside it.
  test_support::TempHome home;
  test_support::TempDir project("voro-dap-node-bench");
  test_support::ScopedEnv no_notify("VORO_NO_NOTIFY", "1");
  project.write("app.js", kApp);
  const std::filesystem::path dir = std::filesystem::canonical(project.path());
  std::vector<double> voro_start, voro_step, bare_start, bare_step;
  try {
    test_support::LiveDaemon daemon(voro, std::chrono::seconds(60), std::chrono::seconds(20));
    auto id = daemon.create(test_support::shell_request("bench", dir));
    if (!id) {
      std::fprintf(stderr, "dap_node: %s\n", id.error().text().c_str());
      return 1;
    }
    // Polls for the session's pid, for at most 600 sleeps of 50 ms, about 30 seconds.
    for (int i = 0; i < 600 && !(daemon.info(*id) && daemon.info(*id)->pid); ++i) usleep(50000);
    test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
    // Throws only when the process could not be run. What the answer says is left to the caller,
    // which is why the start below is checked for its stop.
    auto agent_call = [&](const nlohmann::json& arguments) {
      const std::string input = nlohmann::json{{"name", "voro_debug"}, {"arguments", arguments}}.dump();
      Result<timed_run::Run> ran = timed_run::run_once({voro, "mcp-call"}, &input);
      if (!ran) throw std::runtime_error(ran.error().text());
      return *ran;
    };
    // Set once, ahead of the rounds; each later start relies on it still being there.
    agent_call({{"action", "break"}, {"at", "app.js:3"}});
    for (int i = 0; i < kRounds; ++i) {
      const timed_run::Run start = agent_call({{"action", "start"}, {"program", "app.js"}, {"wait", 30}});
      if (start.out.find("Stopped at app.js:3") == std::string::npos) {
        std::fprintf(stderr, "dap_node: no stop: %s\n", start.out.c_str());
        return 1;
      }
      const timed_run::Run step = agent_call({{"action", "step"}, {"wait", 30}});
      // Ends this round's program before the bare side runs and before the next start; its time is
      // not recorded.
      agent_call({{"action", "stop"}});
      voro_start.push_back(timed_run::ms(start.took));
      voro_step.push_back(timed_run::ms(step.took));
      // Both sides run in every round, so a slow spell of the machine tends to weigh on both
      // medians.
      auto [s, t] = bare_round(dir);
      bare_start.push_back(s);
      bare_step.push_back(t);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dap_node: %s\n", e.what());
    return 1;
  }
  const double vs = timed_run::median(voro_start), bs = timed_run::median(bare_start);
  const double vt = timed_run::median(voro_step), bt = timed_run::median(bare_step);
  std::printf("dap_node: a Node program under voro dap-node, %d rounds, medians\n", kRounds);
  std::printf("  first stop  voro_debug %.1f ms  DevTools client %.1f ms\n", vs, bs);
  std::printf("  start ratio %.2f x  (target <= %.2f)  %s\n", vs / bs, kStartTarget, harness::verdict(vs / bs <= kStartTarget));
  std::printf("  step        voro_debug %.1f ms  DevTools client %.1f ms\n", vt, bt);
  std::printf("  step ratio %.2f x  (target <= %.2f)  %s\n", vt / bt, kStepTarget, harness::verdict(vt / bt <= kStepTarget));
  // A missed target shows only in the printed verdict; the exit code is 0 either way.
  return 0;
}
