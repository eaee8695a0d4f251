// `voro dap-node` driven by a small DAP client on its standard input and
// output, with real Node: the protocol's numbering and framing, the answers
// without a program, and a program stopped, inspected, stepped and ended.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/debug/dap_input.h"
#include "core/debug/text.h"
#include "core/paths.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

bool have_node() {
  const char* path = std::getenv("PATH");
  return paths::find_executable("node", path ? path : "").has_value();
}

// The adapter as a child, every byte of its standard output kept.
class Client {
 public:
  Client() {
    runner::Command command{.program = VORO_BINARY, .args = {"dap-node"}};
    runner::SpawnOptions options{.in = runner::Stdio::Pipe, .out = runner::Stdio::Pipe, .err_fd = 2};
    Result<runner::Child> child = runner::spawn(command, options);
    if (!child) ADD_FAILURE() << child.error().text();
    else child_ = std::move(*child);
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
    input_.emplace([this](char* buffer, std::size_t n) -> ssize_t {
      pollfd p{out_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
        errno = ETIMEDOUT;
        return -1;
      }
      const ssize_t got = ::read(out_, buffer, n);
      if (got > 0) raw_.append(buffer, static_cast<std::size_t>(got));
      return got;
    });
  }
  ~Client() {
    close_input();
    child_.kill(SIGKILL);
    child_.wait();
    if (out_ >= 0) ::close(out_);
  }

  std::int64_t send(const std::string& command, Json arguments = Json::object()) {
    Json request{{"seq", ++seq_}, {"type", "request"}, {"command", command}, {"arguments", std::move(arguments)}};
    send_raw(request);
    return seq_;
  }
  void send_raw(const Json& message) {
    if (in_ >= 0) EXPECT_TRUE(runner::write_stdin(in_, debug::dap_frame(message)));
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next message, or null when none came in time or the output ended.
  Json next() {
    deadline_ = Clock::now() + test_support::kPatience;
    Result<std::optional<nlohmann::json>> message = dap::read_message(*input_);
    if (!message || !*message) return nullptr;
    Json value(std::move(**message));
    seen_.push_back(value);
    return value;
  }
  // Reads until the response to `seq`; events read meanwhile are kept.
  Json response(std::int64_t seq) {
    for (Json m = next(); !m.is_null(); m = next())
      if (m["type"] == "response" && m["request_seq"] == seq) return m;
    ADD_FAILURE() << "no response to " << seq;
    return Json::object();
  }
  Json call(const std::string& command, Json arguments = Json::object()) {
    return response(send(command, std::move(arguments)));
  }
  // Reads until the event `name` (also one read before); null when none.
  Json event(const std::string& name) {
    for (std::size_t i = checked_; i < seen_.size(); ++i)
      if (seen_[i]["type"] == "event" && seen_[i]["event"] == name) {
        checked_ = i + 1;
        return seen_[i];
      }
    for (Json m = next(); !m.is_null(); m = next())
      if (m["type"] == "event" && m["event"] == name) {
        checked_ = seen_.size();
        return m;
      }
    return nullptr;
  }
  // Reads to the end of the output.
  void drain() {
    while (!next().is_null()) {
    }
  }

  const std::vector<Json>& seen() const { return seen_; }
  const std::string& raw() const { return raw_; }
  runner::Child& child() { return child_; }

 private:
  runner::Child child_;
  int in_ = -1, out_ = -1;
  Clock::time_point deadline_;
  std::optional<dap::Input> input_;
  std::string raw_;
  std::vector<Json> seen_;
  std::size_t checked_ = 0;
  std::int64_t seq_ = 0;
};

// Every byte of `raw` is part of a Content-Length frame.
void expect_only_frames(std::string_view raw) {
  while (!raw.empty()) {
    ASSERT_TRUE(raw.starts_with("Content-Length: ")) << raw.substr(0, 80);
    const std::size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string_view::npos);
    const std::size_t length = std::stoul(std::string(raw.substr(16, end - 16)));
    ASSERT_LE(end + 4 + length, raw.size());
    EXPECT_FALSE(Json::parse(raw.substr(end + 4, length), nullptr, false).is_discarded());
    raw.remove_prefix(end + 4 + length);
  }
}

Json env_with_path() {
  const char* path = std::getenv("PATH");
  return Json{{"PATH", path ? path : "/usr/bin:/bin"}, {"NUMBER", 7}};
}

TEST(DapNode, AnswersWithoutAProgram) {
  Client client;
  EXPECT_EQ(client.call("initialize")["body"]["supportsConditionalBreakpoints"], true);
  const Json early = client.call("setBreakpoints", {{"source", {{"path", "/tmp/x.js"}}},
                                                    {"breakpoints", Json::array({{{"line", 3}}, {{"line", 0}}})}});
  ASSERT_EQ(early["body"]["breakpoints"].size(), 2u);
  for (const Json& b : early["body"]["breakpoints"]) {
    EXPECT_EQ(b["verified"], false);
    EXPECT_EQ(b["message"], "The program is not running");
  }
  EXPECT_EQ(early["body"]["breakpoints"][1]["line"], 1);
  EXPECT_EQ(client.call("setBreakpoints", Json::object())["message"], "Missing source.path");
  EXPECT_EQ(client.call("attach")["message"], "Voro only debugs programs it starts itself");
  const Json foo = client.call("foo");
  EXPECT_EQ(foo["success"], false);
  EXPECT_EQ(foo["message"], "foo is not supported");
  EXPECT_EQ(foo["body"]["error"]["format"], "foo is not supported");
  client.send_raw(Json{{"seq", 99}, {"type", "request"}});
  EXPECT_EQ(client.response(99)["message"], " is not supported");
  EXPECT_EQ(client.call("variables", {{"variablesReference", 0}})["message"], "Reference 0 expired");
  EXPECT_EQ(client.call("stackTrace")["message"], "The program is not paused");
  EXPECT_EQ(client.call("continue")["message"], "The program is not paused");
  EXPECT_EQ(client.call("launch", Json::object())["message"], "Missing program");
  const Json missing =
      client.call("launch", {{"program", "app.js"}, {"runtimeExecutable", "/nonexistent/voro-node-test"}});
  EXPECT_EQ(missing["success"], false);
  EXPECT_TRUE(missing["message"].get<std::string>().starts_with("Could not run Node: ")) << missing;
  EXPECT_GT(missing["message"].get<std::string>().size(), std::string("Could not run Node: ").size());
  client.close_input();
  client.drain();
  for (const Json& m : client.seen()) EXPECT_NE(m.value("event", ""), "initialized");
  for (std::size_t i = 0; i < client.seen().size(); ++i) EXPECT_EQ(client.seen()[i]["seq"], i + 1);
  expect_only_frames(client.raw());
  EXPECT_EQ(client.child().wait(), 0);
}

class DapNodeLive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_node()) GTEST_SKIP() << "node is not installed";
    dir_.write("lib.js", "function twice(n) {\n  const doubled = n * 2;\n  return doubled;\n}\nmodule.exports = { twice };\n");
    dir_.write("app.js",
               "const { twice } = require('./lib.js');\n"
               "function add(a, b) { return a + b; }\n"
               "const x = 41;\n"
               "console.log('start', x);\n"
               "const y = add(x, 1);\n"
               "for (let i = 0; i < 5; i++) { const sq = twice(i); }\n"
               "console.error('to stderr');\n"
               "console.log('done', y, process.env.NUMBER === undefined);\n");
    dir_.write("wrap.sh", "#!/bin/sh\necho 'wrapper noise ws-not' >&2\necho 'more noise' >&2\nexec node \"$@\"\n");
    std::filesystem::permissions(dir_.path() / "wrap.sh", std::filesystem::perms::owner_all);
    app_ = (dir_.path() / "app.js").string();
    lib_ = (dir_.path() / "lib.js").string();
  }

  // initialize and launch through the wrapper script.
  void start(Client& client, Json extra = Json::object()) {
    client.call("initialize");
    Json args{{"program", app_},
              {"cwd", dir_.path().string()},
              {"runtimeExecutable", (dir_.path() / "wrap.sh").string()},
              {"env", env_with_path()}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    const Json launched = client.call("launch", args);
    ASSERT_EQ(launched["success"], true) << launched;
    ASSERT_FALSE(client.event("initialized").is_null());
  }

  Json variables_of_top(Client& client) {
    const Json scopes = client.call("scopes", {{"frameId", client.call("stackTrace")["body"]["stackFrames"][0]["id"]}});
    return client.call("variables", {{"variablesReference", scopes["body"]["scopes"][0]["variablesReference"]}});
  }

  static std::optional<std::string> value_of(const Json& variables, const std::string& name) {
    for (const Json& v : variables["body"]["variables"])
      if (v["name"] == name) return v["value"].get<std::string>();
    return std::nullopt;
  }

  test_support::TempDir dir_{"voro-dap-node"};
  std::string app_, lib_;
};

TEST_F(DapNodeLive, StopsInspectsStepsAndEnds) {
  Client client;
  start(client);
  const Json first = client.call("setBreakpoints", {{"source", {{"path", app_}}}, {"breakpoints", Json::array({{{"line", 3}}})}});
  ASSERT_EQ(first["body"]["breakpoints"][0]["verified"], true) << first;
  // Set before app.js requires lib.js; a condition on the loop's call.
  const Json lib = client.call("setBreakpoints", {{"source", {{"path", lib_}}},
                                                  {"breakpoints", Json::array({{{"line", 2}, {"condition", "n == 3"}}})}});
  ASSERT_EQ(lib["body"]["breakpoints"][0]["verified"], true) << lib;
  EXPECT_EQ(client.call("configurationDone")["success"], true);

  Json stopped = client.event("stopped");
  ASSERT_FALSE(stopped.is_null());
  EXPECT_EQ(stopped["body"]["reason"], "breakpoint");
  const Json stack = client.call("stackTrace");
  const Json& top = stack["body"]["stackFrames"][0];
  EXPECT_EQ(top["line"], 3);
  EXPECT_EQ(top["source"]["path"], app_);
  EXPECT_EQ(top["source"]["name"], "app.js");
  for (const Json& frame : stack["body"]["stackFrames"])
    EXPECT_FALSE(frame["source"]["path"].get<std::string>().starts_with("node:")) << frame;
  EXPECT_LT(stack["body"]["totalFrames"].get<int>(), stack["body"]["stackFrames"].back()["id"].get<int>() + 1);

  const std::int64_t before = client.call("evaluate", {{"expression", "({a:1,b:2})"}})["body"]["variablesReference"];
  EXPECT_GT(before, 0);
  EXPECT_EQ(client.call("evaluate", {{"expression", "({a:1,b:2})"}})["body"]["result"], "{a: 1, b: 2}");
  const Json sum = client.call("evaluate", {{"expression", "add(20, 21)"}});
  EXPECT_EQ(sum["body"]["result"], "41");
  EXPECT_EQ(sum["body"]["type"], "number");
  const Json thrown = client.call("evaluate", {{"expression", "nosuch"}});
  EXPECT_EQ(thrown["message"], "ReferenceError: nosuch is not defined");

  // Step over to the call of add, into it, and out again.
  EXPECT_EQ(client.call("next")["success"], true);
  ASSERT_EQ(client.event("stopped")["body"]["reason"], "step");
  EXPECT_EQ(client.call("variables", {{"variablesReference", before}})["message"],
            "Reference " + std::to_string(before) + " expired");
  EXPECT_EQ(value_of(variables_of_top(client), "x"), "41");
  client.call("next");
  client.event("stopped");
  client.call("stepIn");
  client.event("stopped");
  EXPECT_EQ(client.call("stackTrace")["body"]["stackFrames"][0]["name"], "add");
  client.call("stepOut");
  client.event("stopped");
  EXPECT_NE(client.call("stackTrace")["body"]["stackFrames"][0]["name"], "add");

  // The conditional breakpoint in lib.js stops once, with n = 3.
  EXPECT_EQ(client.call("continue")["body"]["allThreadsContinued"], true);
  stopped = client.event("stopped");
  ASSERT_EQ(stopped["body"]["reason"], "breakpoint");
  EXPECT_EQ(client.call("stackTrace")["body"]["stackFrames"][0]["source"]["name"], "lib.js");
  EXPECT_EQ(value_of(variables_of_top(client), "n"), "3");

  // A second setBreakpoints replaces the first: no stop at line 3 again,
  // and the lib.js breakpoints are gone too once cleared.
  EXPECT_EQ(client.call("setBreakpoints", {{"source", {{"path", lib_}}}, {"breakpoints", Json::array()}})["body"]["breakpoints"],
            Json::array());
  client.call("continue");
  const Json exited = client.event("exited");
  ASSERT_FALSE(exited.is_null());
  EXPECT_EQ(exited["body"]["exitCode"], 0);
  EXPECT_FALSE(client.event("terminated").is_null());

  std::vector<std::string> output;
  std::size_t exited_at = 0;
  for (std::size_t i = 0; i < client.seen().size(); ++i) {
    const Json m = client.seen()[i];
    const std::string event = m.value("event", "");
    if (event == "output") output.push_back(m["body"]["category"].get<std::string>() + ":" + m["body"]["output"].get<std::string>());
    if (event == "exited") exited_at = i;
    if (event == "output") EXPECT_EQ(exited_at, 0u) << "output after exited";
    if (event == "stopped") EXPECT_NE(m["body"]["reason"], "entry");
  }
  // The wrapper's lines before Node's address and Node's own notices never
  // show. The two streams are two pipes, so only each one's order holds.
  std::sort(output.begin(), output.end());
  EXPECT_EQ(output, (std::vector<std::string>{"stderr:to stderr\n", "stdout:done 42 true\n", "stdout:start 41\n"}));

  EXPECT_EQ(client.call("disconnect")["success"], true);
  client.drain();
  for (std::size_t i = 0; i < client.seen().size(); ++i) EXPECT_EQ(client.seen()[i]["seq"], i + 1);
  expect_only_frames(client.raw());
  EXPECT_EQ(client.child().wait(), 0);
}

TEST_F(DapNodeLive, ExceptionsTerminateAndTheEndOfInput) {
  dir_.write("boom.js", "require('fs').writeFileSync('pid', String(process.pid));\nsetTimeout(() => { throw new Error('boom'); }, 1);\n");
  dir_.write("spin.js", "require('fs').writeFileSync('pid2', String(process.pid));\nsetInterval(() => {}, 1000);\n");
  {
    Client client;
    start(client, {{"program", (dir_.path() / "boom.js").string()}});
    client.call("configurationDone");
    const Json stopped = client.event("stopped");
    ASSERT_FALSE(stopped.is_null());
    EXPECT_EQ(stopped["body"]["reason"], "exception");
    EXPECT_TRUE(stopped["body"]["text"].get<std::string>().starts_with("Error: boom")) << stopped;
    client.call("terminate");
    const Json exited = client.event("exited");
    ASSERT_FALSE(exited.is_null());
    EXPECT_EQ(exited["body"]["exitCode"], -1);
    EXPECT_FALSE(client.event("terminated").is_null());
    EXPECT_EQ(client.call("stackTrace")["message"], "The program is not paused");
  }
  {
    // The end of standard input ends the adapter and kills Node.
    Client client;
    start(client, {{"program", (dir_.path() / "spin.js").string()}, {"stopOnEntry", true}});
    client.call("configurationDone");
    const Json stopped = client.event("stopped");
    ASSERT_FALSE(stopped.is_null());
    EXPECT_EQ(stopped["body"]["reason"], "entry");
    client.call("continue");
    ASSERT_TRUE(test_support::wait_until([&] { return std::filesystem::exists(dir_.path() / "pid2"); }, test_support::kPatience));
    std::string text;
    ASSERT_TRUE(test_support::wait_until([&] { text = dir_.read("pid2"); return !text.empty(); }, test_support::kPatience));
    const pid_t pid = std::stoi(text);
    // Running again: "Debugger.resumed" took the frames away.
    EXPECT_TRUE(test_support::wait_until(
        [&] { return client.call("stackTrace")["message"] == "The program is not paused"; }, test_support::kPatience));
    client.close_input();
    EXPECT_EQ(client.child().wait(), 0);
    EXPECT_TRUE(test_support::wait_until([&] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      return !stat || line.find(") Z ") != std::string::npos;
    }, test_support::kPatience));
  }
}

}  // namespace
