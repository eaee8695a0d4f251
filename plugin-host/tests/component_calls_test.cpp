// The four operations on extensions made as toolchains make them: each
// export called in a fresh instance of the component, its answer read back
// as the daemon's records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "plugin-host/sandbox/plugin.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;

plugin::Context some_context() {
  plugin::Context c;
  c.project = "voro";
  return c;
}

TEST(ComponentCalls, HelloAnswersEachOfTheFourOperations) {
  host_test::Component hello("hello-component", "Hello");
  ASSERT_TRUE(hello.plugin) << hello.failure;
  for (int i = 0; i < 2; ++i) {  // a second call runs in a fresh instance
    sandbox::ToolAnswer tool = hello.plugin->call_tool("greet", "{}");
    EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::output) << tool.text;
    EXPECT_EQ(tool.text, "hello");
  }
  auto view = hello.plugin->render_panel("main", some_context());
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_NE(view->get_if<plugin::View::Empty>(), nullptr);
  auto outcome = hello.plugin->run_command("go", some_context());
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_NE(outcome->get_if<plugin::Outcome::Done>(), nullptr);
  plugin::EventData event;
  event.topic = "agent.started";
  Status done = hello.plugin->on_event(event);
  EXPECT_TRUE(done) << done.error().text();
  EXPECT_EQ(hello.plugin->calls_in_flight(), 0);
}

// JavaScript as its toolchain builds it: components nested in the
// component, instantiated with each other's functions, and the function
// calls between them lifted from one memory and lowered into the other.
TEST(ComponentCalls, QuickJsAnswersATool) {
  host_test::Component qjs("quickjs", "QuickJS");
  ASSERT_TRUE(qjs.plugin) << qjs.failure;
  sandbox::ToolAnswer tool = qjs.plugin->call_tool("greet", "{\"who\":\"voro\"}");
  EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::output) << tool.text << qjs.log();
  EXPECT_EQ(tool.text, "hello, voro");
  tool = qjs.plugin->call_tool("nope", "{}");
  EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::tool_error) << tool.text;
  EXPECT_EQ(tool.text, "unknown tool nope");
  auto view = qjs.plugin->render_panel("main", some_context());
  ASSERT_TRUE(view) << view.error().text();
  EXPECT_NE(view->get_if<plugin::View::Empty>(), nullptr);
}

TEST(ComponentCalls, AnExtensionWithoutAnExportIsNotCreated) {
  host_test::Component no_panel("no-panel", "No panel");
  EXPECT_EQ(no_panel.plugin, nullptr);
  EXPECT_EQ(no_panel.failure,
            "This extension does not export what Voro expects (call-tool, on-event, run-command, render-panel): "
            "no export `render-panel` found");
}

void expect_hello(host_test::Component& hello) {
  sandbox::ToolAnswer tool = hello.plugin->call_tool("greet", "{}");
  EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::output) << tool.text;
  EXPECT_EQ(tool.text, "hello");
}

TEST(ComponentCalls, HostileCallsEndInTheirSentenceAndTheHostGoesOn) {
  host_test::Component hello("hello-component", "Hello");
  host_test::Component nine("nine", "Nine");
  host_test::Component calls("calls", "Calls");
  ASSERT_TRUE(hello.plugin && nine.plugin && calls.plugin) << nine.failure << calls.failure;

  sandbox::ToolAnswer tool = nine.plugin->call_tool("greet", "{}");
  EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::failure);
  EXPECT_EQ(tool.text, "Nine failed: more than 8 instances");
  EXPECT_NE(nine.log().find("failed: more than 8 instances\n"), std::string::npos) << nine.log();
  expect_hello(hello);

  tool = calls.plugin->call_tool("panic", "{}");
  EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::failure);
  EXPECT_EQ(tool.text, "Calls stopped on an error (panic); its log says where.");
  EXPECT_NE(calls.log().find("failed: unreachable"), std::string::npos) << calls.log();
  expect_hello(hello);
}

// Calls that end through WASI as compiled code ends them: an exit with
// success or an error says so, and a panic's message, written to standard
// error through a stream the guest then drops, lands in the log, and what
// it prints past 64 KB is left out with a note saying so.
TEST(ComponentCalls, WasiExitsAndPanicsEndInTheirSentence) {
  host_test::Component hello("hello-component", "Hello");
  host_test::Component exits("wasi-exits", "Exits");
  ASSERT_TRUE(hello.plugin && exits.plugin) << exits.failure;
  struct Row {
    const char* tool;
    const char* sentence;
    const char* logged;
  };
  for (const Row& row : {
           Row{"exit-ok", "Exits exited before answering (exit).", "exit"},
           Row{"exit-error", "Exits exited with an error before answering (exit).", "exit"},
           Row{"panic", "Exits stopped on an error (panic); its log says where.",
               "thread 'main' panicked at src/lib.rs:7:5:\nthe counter broke\n"},
           Row{"flood", "Exits stopped on an error (panic); its log says where.",
               "(anything printed past 64 KB in this call was left out)"},
       }) {
    SCOPED_TRACE(row.tool);
    sandbox::ToolAnswer tool = exits.plugin->call_tool(row.tool, "{}");
    EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::failure);
    EXPECT_EQ(tool.text, row.sentence);
    EXPECT_NE(exits.log().find(row.logged), std::string::npos) << exits.log();
    expect_hello(hello);
  }
  EXPECT_EQ(exits.plugin->calls_in_flight(), 0);
}

// With no preopened folder a guest finds none to open a file in, and a
// descriptor it was never given is refused at the boundary, before any
// file operation; a TCP socket is refused with its denied code, which the
// extension reads as its answer.
TEST(ComponentCalls, AFileOpenAndASocketAreDenied) {
  host_test::Component hello("hello-component", "Hello");
  host_test::Component exits("wasi-exits", "Exits");
  ASSERT_TRUE(hello.plugin && exits.plugin) << exits.failure;
  struct Row {
    const char* tool;
    sandbox::ToolAnswer::Kind kind;
    const char* text;
  };
  for (const Row& row : {
           Row{"open", sandbox::ToolAnswer::Kind::output, "no-folder"},
           Row{"unheld-open", sandbox::ToolAnswer::Kind::failure,
               "Exits failed: wasi:filesystem/types@0.2.0#[method]descriptor.open-at: "
               "the arguments of [method]descriptor.open-at"},
           Row{"socket", sandbox::ToolAnswer::Kind::output, "access-denied"},
       }) {
    SCOPED_TRACE(row.tool);
    sandbox::ToolAnswer answer = exits.plugin->call_tool(row.tool, "{}");
    EXPECT_EQ(answer.kind, row.kind) << answer.text << exits.log();
    EXPECT_EQ(answer.text, row.text);
    expect_hello(hello);
  }
  EXPECT_EQ(exits.plugin->calls_in_flight(), 0);
}

// A WASI timer longer than the call waits only until the event's deadline.
TEST(ComponentCalls, ATenMinuteTimerInAnEventEndsAtItsDeadline) {
  host_test::Component exits("wasi-exits", "Exits");
  ASSERT_TRUE(exits.plugin) << exits.failure;
  plugin::EventData event;
  event.topic = "turn.done";
  auto start = std::chrono::steady_clock::now();
  Status done = exits.plugin->on_event(event);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "Exits ran out of time (10 s).");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(exits.plugin->calls_in_flight(), 0);
}

TEST(ComponentCalls, HostFunctionsKeepTheirLimitsAcrossTheBoundary) {
  host_test::Component calls("calls", "Calls", {"api.example.com"});
  ASSERT_TRUE(calls.plugin) << calls.failure;
  // Eight requests reach the outside; the ninth is refused, and the
  // extension reads the refusal as its answer.
  sandbox::ToolAnswer tool = calls.plugin->call_tool("http", "https://api.example.com/x");
  EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::output);
  EXPECT_EQ(tool.text, "This call already made 8 http requests.");
  EXPECT_EQ(calls.counting->requests, 8);
  // A host the manifest does not name: nothing reaches the outside.
  tool = calls.plugin->call_tool("http", "https://elsewhere.example/x");
  EXPECT_EQ(tool.text, "elsewhere.example is not among the addresses this extension may reach.");
  EXPECT_EQ(calls.counting->requests, 8);
  // The key "k" counts one byte, 1,048,575 stored bytes the rest of 1 MiB.
  tool = calls.plugin->call_tool("kv", std::string(1048575, 'a'));
  EXPECT_EQ(tool.text, "ok");
  tool = calls.plugin->call_tool("kv", std::string(1048576, 'a'));
  EXPECT_EQ(tool.text, "The stored data would pass 1 MB.");
  EXPECT_EQ(tool.kind, sandbox::ToolAnswer::Kind::output);
}

// Holds the first four requests until the test opens the gate; refuses
// every later one at once.
class Gate : public host_test::Silent {
 public:
  Result<sandbox::HttpResponse> http(sandbox::HttpRequest, std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (++requests_ > 4) return Error("closed");
    if (!opened_.wait_for(lock, timeout, [&] { return open_; })) return Error("the gate stayed shut");
    return sandbox::HttpResponse{200, {}, ""};
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  int requests_ = 0;
  bool open_ = false;
};

TEST(ComponentCalls, FivePanelsAtOnceFourAnswerAndOneRunsOutOfTime) {
  auto gate = std::make_shared<Gate>();
  host_test::Component slow("calls", "Calls", {"api.example.com"}, gate);
  ASSERT_TRUE(slow.plugin) << slow.failure;
  // 1.5 s stand for a panel's 5 s.
  slow.plugin->drive_deadlines([](int seconds) { return sandbox::Limit{seconds, seconds * 300ms}; });
  std::vector<std::thread> four;
  std::vector<Result<plugin::View>> views(4, Error("not run"));
  for (int i = 0; i < 4; ++i) {
    four.emplace_back([&, i] { views[i] = slow.plugin->render_panel("main", some_context()); });
  }
  ASSERT_TRUE(test_support::wait_until([&] { return gate->requests() == 4; }));
  auto start = std::chrono::steady_clock::now();
  Result<plugin::View> fifth = Error("not run");
  std::thread last([&] { fifth = slow.plugin->render_panel("main", some_context()); });
  gate->open();
  for (auto& t : four) t.join();
  last.join();
  for (const auto& v : views) {
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_NE(v->get_if<plugin::View::Empty>(), nullptr);
  }
  ASSERT_FALSE(fifth);
  EXPECT_EQ(fifth.error().text(), "Calls ran out of time (5 s).");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(slow.plugin->calls_in_flight(), 0);
}

TEST(ComponentCalls, TwoHundredHostileCallsLeaveTheStoresAsOneDid) {
  host_test::Component nine("nine", "Nine");
  host_test::Component calls("calls", "Calls");
  ASSERT_TRUE(nine.plugin && calls.plugin);
  std::size_t threads = host_test::proc_entries("/proc/self/task");
  std::size_t fds = host_test::proc_entries("/proc/self/fd");
  auto round = [&] {
    EXPECT_EQ(nine.plugin->call_tool("greet", "{}").kind, sandbox::ToolAnswer::Kind::failure);
    EXPECT_EQ(calls.plugin->call_tool("panic", "{}").kind, sandbox::ToolAnswer::Kind::failure);
  };
  round();
  std::size_t after_one = nine.plugin->object_count() + calls.plugin->object_count();
  for (int i = 0; i < 100; ++i) round();
  EXPECT_LE(nine.plugin->object_count() + calls.plugin->object_count(), after_one);
  EXPECT_TRUE(test_support::wait_until([&] { return host_test::proc_entries("/proc/self/task") <= threads; }));
  EXPECT_EQ(host_test::proc_entries("/proc/self/fd"), fds);
}

}  // namespace
