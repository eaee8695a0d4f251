// The debugger bridge against a bare client of the same adapter, with a C
// program built with cc -g -O0 under lldb-vscode-14:
//   start  voro_debug's start with a breakpoint, until its answer with the
//          stop, the stack and the variables; beside a bare DAP client's
//          initialize, launch, setBreakpoints, configurationDone, the
//          "stopped" event, then stackTrace, scopes and variables.
//   step   voro_debug's step until its answer; beside the bare client's
//          next, "stopped", stackTrace, scopes and variables.
// Both through a fresh agent call (`voro mcp-call`) as agents make them.
// The floors hold the work every stop's answer must do, which an earlier
// floor left out (its ratios, beside the bare client reading the first
// scope only, are still printed):
//   - the variables of each scope voro_debug reads, not only the first
//     (LLDB's Globals as well as its Locals);
//   - the agent call's own child: the tool server runs every call of an
//     agent as a child process that makes one attempt of one call and ends,
//     so no daemon could spare an agent that child. It is measured the same
//     way as the calls, answering a call it refuses at once, without
//     connecting.
// Targets: within 1.5 times each, at the median. Every adapter and program
// it starts ends before it exits.
//
//   debug_stop [--voro PATH] [--rounds N]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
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

bool is_text(const Json& object, const char* key, const std::string& want) {
  return object.contains(key) && object[key].is_string() && object[key].get<std::string>() == want;
}

// What a stop shows: the stack, then the variables of the top frame's first
// scope; the time after that first scope is `first`. Then those of its other
// scopes that voro_debug reads too (all but the expensive ones and LLDB's
// register sets), as a stop's answer must.
void look(Bare& bare, Clock::time_point began, double& first) {
  const Json trace = bare.call("stackTrace", OJson{{"threadId", 1}, {"startFrame", 0}, {"levels", 8}});
  std::int64_t frame = 0;
  if (trace.contains("body") && !trace["body"]["stackFrames"].empty()) frame = trace["body"]["stackFrames"][0]["id"];
  const Json scopes = bare.call("scopes", OJson{{"frameId", frame}});
  const Json none = Json::array();
  const Json& list = scopes.contains("body") && scopes["body"].contains("scopes") ? scopes["body"]["scopes"] : none;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& scope = list[i];
    const bool registers = is_text(scope, "presentationHint", "registers") ||
                           (scope.contains("name") && scope["name"].is_string() &&
                            scope["name"].get<std::string>().ends_with("Registers"));
    const bool expensive = scope.contains("expensive") && scope["expensive"].is_boolean() && scope["expensive"].get<bool>();
    const std::int64_t ref = scope.value("variablesReference", std::int64_t{0});
    if (i == 0 || (!registers && !expensive && ref > 0)) (void)bare.call("variables", OJson{{"variablesReference", ref}});
    if (i == 0) first = timed_run::ms(Clock::now() - began);
  }
  if (list.empty()) first = timed_run::ms(Clock::now() - began);
}

struct BareTimes {
  double start = 0, start_first_scope = 0, step = 0, step_first_scope = 0;
};

BareTimes bare_round(const std::filesystem::path& dir) {
  BareTimes times;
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
  look(bare, began, times.start_first_scope);
  times.start = timed_run::ms(Clock::now() - began);
  std::int64_t thread = stopped["body"].value("threadId", 1);
  const Clock::time_point stepped = Clock::now();
  (void)bare.call("next", OJson{{"threadId", thread}});
  (void)bare.until_event("stopped");
  look(bare, stepped, times.step_first_scope);
  times.step = timed_run::ms(Clock::now() - stepped);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  harness::catch_interrupts();
  std::optional<std::string> given_voro;
  int rounds = 7;
  if (!harness::parse_flags(argc, argv,
                            {{"--voro", [&](const std::string& v) { given_voro = v; }},
                             {"--rounds", [&](const std::string& v) { rounds = harness::at_least(v, 1); }}},
                            "debug_stop [--voro PATH] [--rounds N]")) {
    return 2;
  }
  Result<std::filesystem::path> found_voro = given_voro ? harness::voro_binary(given_voro)
                                                        : Result<std::filesystem::path>(std::filesystem::path(VORO_BINARY));
  if (!found_voro) {
    std::fprintf(stderr, "debug_stop: %s\n", found_voro.error().text().c_str());
    return 2;
  }
  const std::string voro = found_voro->string();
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
  std::vector<double> voro_start, voro_step, voro_look, bare_start, bare_step, bare_start_first, bare_step_first, child;
  // A question tool with arguments that are no object: the child answers
  // it at once, without connecting.
  const std::string refused = Json{{"name", "voro_ask"}, {"arguments", Json::array()}}.dump();
  std::string refusal;
  {
    test_support::LiveDaemon daemon(voro, std::chrono::seconds(60), std::chrono::seconds(20),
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
      Result<timed_run::Run> ran = timed_run::run_once({voro, "mcp-call"}, &input);
      if (!ran) throw std::runtime_error(ran.error().text());
      return *ran;
    };
    agent_call({{"action", "break"}, {"at", "app.c:4"}});
    for (int i = 0; i < rounds && !harness::interrupted(); ++i) {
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
      const BareTimes bare = bare_round(dir);
      bare_start.push_back(bare.start);
      bare_step.push_back(bare.step);
      bare_start_first.push_back(bare.start_first_scope);
      bare_step_first.push_back(bare.step_first_scope);
      Result<timed_run::Run> answered = timed_run::run_once({voro, "mcp-call"}, &refused);
      if (!answered) throw std::runtime_error(answered.error().text());
      child.push_back(timed_run::ms(answered->took));
      refusal = answered->out;
    }
    // The shell session ends with its daemon's run, not after it.
    (void)timed_run::run_once({voro, "kill", id->text()});
  }
  if (refusal.find("arguments must be an object") == std::string::npos) {
    std::fprintf(stderr, "debug_stop: the child's floor answered %s\n", refusal.c_str());
    return 1;
  }
  const double vs = timed_run::median(voro_start), bs = timed_run::median(bare_start);
  const double vt = timed_run::median(voro_step), bt = timed_run::median(bare_step);
  const double bs1 = timed_run::median(bare_start_first), bt1 = timed_run::median(bare_step_first);
  const double c = timed_run::median(child);
  std::printf("debug_stop: a C program under lldb-vscode-14, %d rounds, medians\n", rounds);
  std::printf("  the agent call's own child, answering at once  %.1f ms\n", c);
  // The floors: the bare client with every scope voro_debug reads, plus the
  // child. In brackets the earlier floor, the bare client reading the first
  // scope only and no child.
  std::printf("  first stop  voro_debug %.1f ms  bare client %.1f ms + child %.1f ms\n", vs, bs, c);
  std::printf("  start ratio %.2f x  (target <= %.2f)  %s   (beside the bare client's first scope alone %.2f x)\n",
              vs / (bs + c), kTarget, harness::verdict(vs / (bs + c) <= kTarget), vs / bs1);
  std::printf("  step        voro_debug %.1f ms  bare client %.1f ms + child %.1f ms\n", vt, bt, c);
  std::printf("  step ratio %.2f x  (target <= %.2f)  %s   (beside the bare client's first scope alone %.2f x)\n",
              vt / (bt + c), kTarget, harness::verdict(vt / (bt + c) <= kTarget), vt / bt1);
  std::printf("  one agent call answered from the slot (stack) %.1f ms\n", timed_run::median(voro_look));
  return 0;
}
