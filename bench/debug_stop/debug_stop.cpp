// The debugger bridge against a bare client of the same adapter, with a C
// program built with cc -g -O0 under lldb-vscode-14:
//   start  voro_debug's start with a breakpoint, until its answer with the
//          stop, the stack and the variables; beside a bare DAP client's
//          initialize, launch, setBreakpoints, configurationDone, the
//          "stopped" event, then stackTrace, scopes and variables.
//   step   voro_debug's step until its answer; beside the bare client's
//          next, "stopped", stackTrace, scopes and variables.
// Both through a fresh agent call (`voro mcp-call`) as agents make them.
// Targets: within 1.5 times each, at the median. Every adapter and program
// it starts ends before it exits.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "core/debug/dap_input.h"
#include "core/debug/text.h"
#include "core/runner.h"
#include "tests/support/fake_agent.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using Clock = harness::Clock;

constexpr const char* kLldb = "/usr/bin/lldb-vscode-14";
constexpr int kRounds = 7;
constexpr double kTarget = 1.5;

constexpr const char* kApp =
    "#include <stdio.h>\n"
    "int main(void) {\n"
    "  int x = 41;\n"
    "  int y = x + 1;\n"
    "  printf(\"%d\\n\", y);\n"
    "  return 0;\n"
    "}\n";

// A DAP client with nothing of voro's around it.
class Bare {
 public:
  explicit Bare(const std::filesystem::path& cwd) {
    auto child = runner::spawn({.program = kLldb, .cwd = cwd, .new_session = true},
                               {.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe});
    if (!child) throw std::runtime_error(child.error().text());
    child_ = std::move(*child);
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
    reader_ = std::make_unique<dap::Input>(dap::Input::from_fd(out_));
  }
  ~Bare() {
    ::killpg(child_.pid(), SIGKILL);
    child_.kill(SIGKILL);
    child_.wait();
    ::close(in_);
    ::close(out_);
  }
  int request(const std::string& command, OJson arguments) {
    const int seq = next_++;
    const std::string bytes = debug::dap_frame(
        OJson{{"seq", seq}, {"type", "request"}, {"command", command}, {"arguments", std::move(arguments)}});
    (void)runner::write_stdin(in_, bytes);
    return seq;
  }
  // Reads until the response to `seq`, or the event `name`.
  Json until_response(int seq) {
    return until([&](const Json& m) { return m["type"] == "response" && m["request_seq"] == seq; });
  }
  Json until_event(const std::string& name) {
    return until([&](const Json& m) { return m["type"] == "event" && m["event"] == name; });
  }
  Json call(const std::string& command, OJson arguments) { return until_response(request(command, std::move(arguments))); }

 private:
  // Messages read while waiting for another are kept for a later wait.
  template <class F>
  Json until(F wanted) {
    for (auto it = backlog_.begin(); it != backlog_.end(); ++it) {
      if (wanted(*it)) {
        Json found = std::move(*it);
        backlog_.erase(it);
        return found;
      }
    }
    for (;;) {
      auto m = dap::read_message(*reader_);
      if (!m || !*m) throw std::runtime_error("the adapter closed");
      if (wanted(**m)) return std::move(**m);
      backlog_.push_back(std::move(**m));
    }
  }
  std::vector<Json> backlog_;
  runner::Child child_;
  int in_ = -1, out_ = -1;
  int next_ = 1;
  std::unique_ptr<dap::Input> reader_;
};

void look(Bare& bare) {
  const Json trace = bare.call("stackTrace", OJson{{"threadId", 1}, {"startFrame", 0}, {"levels", 8}});
  std::int64_t frame = 0;
  if (trace.contains("body") && !trace["body"]["stackFrames"].empty()) frame = trace["body"]["stackFrames"][0]["id"];
  const Json scopes = bare.call("scopes", OJson{{"frameId", frame}});
  std::int64_t ref = 0;
  if (scopes.contains("body") && !scopes["body"]["scopes"].empty()) ref = scopes["body"]["scopes"][0]["variablesReference"];
  (void)bare.call("variables", OJson{{"variablesReference", ref}});
}

std::pair<double, double> bare_round(const std::filesystem::path& dir) {
  const Clock::time_point began = Clock::now();
  Bare bare(dir);
  (void)bare.call("initialize", OJson{{"clientID", "bench"}, {"adapterID", "lldb-dap"}, {"linesStartAt1", true},
                                      {"columnsStartAt1", true}, {"pathFormat", "path"}});
  const int launch = bare.request("launch", OJson{{"program", (dir / "app").string()}, {"cwd", dir.string()}});
  (void)bare.until_event("initialized");
  (void)bare.call("setBreakpoints",
                  OJson{{"source", {{"path", (dir / "app.c").string()}}}, {"breakpoints", OJson::array({{{"line", 4}}})}});
  (void)bare.call("configurationDone", OJson::object());
  (void)bare.until_response(launch);
  const Json stopped = bare.until_event("stopped");
  look(bare);
  const double start = timed_run::ms(Clock::now() - began);
  std::int64_t thread = stopped["body"].value("threadId", 1);
  const Clock::time_point stepped = Clock::now();
  (void)bare.call("next", OJson{{"threadId", thread}});
  (void)bare.until_event("stopped");
  look(bare);
  return {start, timed_run::ms(Clock::now() - stepped)};
}

}  // namespace

int main() {
  test_support::become_terminal_user();
  test_support::TempHome home;
  test_support::TempDir project("voro-debug-bench");
  test_support::ScopedEnv no_notify("VORO_NO_NOTIFY", "1");
  project.write("app.c", kApp);
  Result<runner::Finished> built = runner::run(
      {.program = "cc", .args = {"-g", "-O0", "-o", "app", "app.c"}, .cwd = project.path(), .timeout = std::chrono::seconds(60)});
  if (!built || built->code != 0) {
    std::fprintf(stderr, "debug_stop: cannot build the program\n");
    return 1;
  }
  const std::filesystem::path dir = std::filesystem::canonical(project.path());
  std::vector<double> voro_start, voro_step, voro_look, bare_start, bare_step;
  {
    test_support::LiveDaemon daemon(VORO_BINARY, std::chrono::seconds(60), std::chrono::seconds(20),
                                    {{"VORO_LLDB_DAP", kLldb}});
    auto id = daemon.create(test_support::shell_request("bench", dir));
    if (!id) {
      std::fprintf(stderr, "debug_stop: %s\n", id.error().text().c_str());
      return 1;
    }
    for (int i = 0; i < 600 && !(daemon.info(*id) && daemon.info(*id)->pid); ++i) usleep(50000);
    test_support::ScopedEnv marker("VORO_SESSION_ID", id->text());
    auto agent_call = [&](const Json& arguments) {
      const std::string input = Json{{"name", "voro_debug"}, {"arguments", arguments}}.dump();
      Result<timed_run::Run> ran = timed_run::run_once({VORO_BINARY, "mcp-call"}, &input);
      if (!ran) throw std::runtime_error(ran.error().text());
      return *ran;
    };
    agent_call({{"action", "break"}, {"at", "app.c:4"}});
    for (int i = 0; i < kRounds; ++i) {
      const timed_run::Run start = agent_call({{"action", "start"}, {"program", "app"}, {"wait", 30}});
      if (start.out.find("Stopped at app.c:4") == std::string::npos) {
        std::fprintf(stderr, "debug_stop: no stop: %s\n", start.out.c_str());
        return 1;
      }
      const timed_run::Run step = agent_call({{"action", "step"}, {"wait", 30}});
      // What one agent call costs without the adapter: a stack answered from the slot.
      const timed_run::Run look = agent_call({{"action", "stack"}});
      agent_call({{"action", "stop"}});
      voro_look.push_back(timed_run::ms(look.took));
      voro_start.push_back(timed_run::ms(start.took));
      voro_step.push_back(timed_run::ms(step.took));
      auto [s, t] = bare_round(dir);
      bare_start.push_back(s);
      bare_step.push_back(t);
    }
  }
  const double vs = timed_run::median(voro_start), bs = timed_run::median(bare_start);
  const double vt = timed_run::median(voro_step), bt = timed_run::median(bare_step);
  std::printf("debug_stop: a C program under lldb-vscode-14, %d rounds, medians\n", kRounds);
  std::printf("  first stop  voro_debug %.1f ms  bare client %.1f ms\n", vs, bs);
  std::printf("  start ratio %.2f x  (target <= %.2f)  %s\n", vs / bs, kTarget, harness::verdict(vs / bs <= kTarget));
  std::printf("  step        voro_debug %.1f ms  bare client %.1f ms\n", vt, bt);
  std::printf("  step ratio %.2f x  (target <= %.2f)  %s\n", vt / bt, kTarget, harness::verdict(vt / bt <= kTarget));
  std::printf("  one agent call answered from the slot (stack) %.1f ms\n", timed_run::median(voro_look));
  return 0;
}
