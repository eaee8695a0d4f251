// The test mode's own parts: the option scan, what the agent gets, the view
// text, the local services, and one run with an extension that answers by
// script in place of the sandbox.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <cmath>
#include <limits>

#include "plugin-host/main/local.h"
#include "plugin-host/main/test_mode.h"
#include "plugin-host/main/view_text.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using host_main::TestArgs;

// Each row gives the raw arguments and the tool name and JSON the scan should find in them. The
// JSON is the argument right after the tool's name, and it falls back to {} when that place is
// empty or holds another option such as --agent. A lone "-" is kept as the JSON, so a leading dash
// by itself does not make an argument an option.
TEST(TestModeArgs, ScansAsTheAuthorTypes) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> tool;
    std::string json;
  };
  const Case cases[] = {
      {{"d", "--tool", "hello"}, "hello", "{}"},
      {{"d", "--tool", "hello", "--agent", "a.json"}, "hello", "{}"},
      {{"d", "--tool", "hello", "[1,2]"}, "hello", "[1,2]"},
      {{"d", "--tool", "hello", "-"}, "hello", "-"},
      {{"d", "--tool"}, std::nullopt, "{}"},
      // The first occurrence counts, even when it is the last argument.
      {{"d", "--tool", "a", "x", "--tool", "b"}, "a", "x"},
      // The folder's place is searched too.
      {{"--tool", "x"}, "x", "{}"},
  };
  for (const Case& c : cases) {
    TestArgs got = host_main::scan_test_args(c.args);
    EXPECT_EQ(got.tool, c.tool) << c.args.size();
    EXPECT_EQ(got.tool_json, c.json) << c.args.size();
  }
  // The options are found wherever they stand, and an option at the very end with no value after
  // it, here --agent, counts as not given rather than as an error.
  TestArgs got = host_main::scan_test_args({"d", "--event", "e.json", "--agent"});
  EXPECT_EQ(got.dir, "d");
  EXPECT_EQ(got.event, "e.json");
  EXPECT_EQ(got.agent, std::nullopt);
}

TEST(TestModeArgs, WhatTheAgentGets) {
  // 65'536 bytes is 64 × 1024, exactly the limit, so the answer passes unchanged and without a
  // note.
  const std::string exact(65'536, 'a');
  EXPECT_EQ(host_main::as_the_agent_gets(exact).text, exact);
  EXPECT_EQ(host_main::as_the_agent_gets(exact).note, std::nullopt);
  auto over = host_main::as_the_agent_gets(exact + "b");
  EXPECT_EQ(over.text, exact + "…");
  // One byte over the limit is already reported as 65 KB, because the size in the note is rounded
  // up.
  EXPECT_EQ(over.note, "The answer was 65 KB; the agent gets only the first 64 KB, as above.");
  // A character across the limit is left out whole.
  auto split = host_main::as_the_agent_gets(std::string(65'535, 'a') + "é");
  // é takes two bytes in UTF-8. After 65'535 letters it would fill bytes 65'536 and 65'537, so the
  // limit falls inside it and the cut moves back to 65'535.
  EXPECT_EQ(split.text, std::string(65'535, 'a') + "…");
  // Here é ends exactly on byte 65'536 and is kept; the b after it is what goes over.
  auto ends = host_main::as_the_agent_gets(std::string(65'534, 'a') + "éb");
  EXPECT_EQ(ends.text, std::string(65'534, 'a') + "é…");
}

TEST(ViewText, EachKind) {
  using plugin::View;
  // A view and the exact text expected for it, newlines included.
  struct Case {
    View view;
    std::string text;
  };
  plugin::Item build{"Build", "3 min", "ok", {}, {}};
  plugin::Item bare{"Build", {}, {}, {}, {}};
  View::Chart chart;
  chart.labels = {"Mon", "Tue", "Wed"};
  // The series has no name, so its heading is the word "series". It also has two values for three
  // labels: the missing value for Tue is shown as a dash, while Wed, which has no entry at all,
  // gets no line.
  chart.series = {{"", {12.0, std::nullopt}}};
  chart.unit = "ms";
  View::Chart numbers;
  numbers.labels = {"a", "b", "c", "d", "e", "f"};
  // These pin how a number is written: a whole number has no decimal point, 1e21 is spelled out in
  // digits instead of an exponent, minus zero keeps its sign, and the values that are not finite
  // have fixed words.
  numbers.series = {{"n", {2.5, -0.0, 1e21, std::numeric_limits<double>::infinity(), std::nan(""), 0.1}}};
  // In the tables, each column is as wide as its widest cell plus two spaces, so "id" pads "1" to
  // four places. The header decides how many columns there are: with an empty header and two rows,
  // three blank lines come out and the cell "x" is not shown. A row that is short of cells ends
  // without padding.
  const Case cases[] = {
      {View{View::List{{build, bare}}}, "• Build · 3 min [ok]\n• Build\n"},
      {View{View::List{}}, ""},
      {View{View::Card{plugin::Card{"Title", {}, {}, {}, {}}}}, "Title\n"},
      {View{View::Card{plugin::Card{"T", "sub", {{"Seen in", "Login OAuth"}}, {}, {}}}}, "T\nsub\n  Seen in: Login OAuth\n"},
      {View{View::Table{{"id", "name"}, {{"1", "Ada"}, {"22", "Bo"}}}}, "id  name\n1   Ada\n22  Bo\n"},
      {View{View::Table{{}, {{"x"}, {}}}}, "\n\n\n"},
      {View{View::Table{{"a", "b"}, {{"é"}, {"x ", "y"}}}}, "a   b\né\nx   y\n"},
      {View{chart}, "series\n  Mon: 12 ms\n  Tue: —\n"},
      {View{numbers}, "n\n  a: 2.5\n  b: -0\n  c: 1000000000000000000000\n  d: inf\n  e: NaN\n  f: 0.1\n"},
      {View{View::Empty{}}, "(empty)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(host_main::text(c.view), c.text);
}

// What the fake extension saw and answers.
struct Script : serve::Extension {
  std::string tool_answer = "hi";
  // Decides how run_test reports tool_answer: output goes to the out stream with status 0, the
  // other two kinds go to the err stream.
  sandbox::ToolAnswer::Kind kind = sandbox::ToolAnswer::Kind::output;
  std::string input;
  plugin::Context context;

  // The input arrives as a view, so it is copied into a string that the test can still read after
  // the run has ended.
  sandbox::ToolAnswer call_tool(std::string_view, std::string_view in) override {
    input = in;
    return {kind, tool_answer};
  }
  Status on_event(const plugin::EventData& e) override { return e.topic == "bad" ? Error("Scripted failed") : Status{}; }
  // Keeps the context it was given, so that a test can check which project and agent the options
  // led to. The view itself is fixed.
  Result<plugin::View> render_panel(std::string_view, const plugin::Context& c) override {
    context = c;
    return plugin::View{plugin::View::List{{plugin::Item{"Build", {}, "ok", {}, {}}}}};
  }
  Result<plugin::Outcome> run_command(std::string_view, const plugin::Context& c) override {
    context = c;
    return plugin::Outcome{plugin::Outcome::Toast{"pong"}};
  }
  void note(std::string_view) override {}
};

// The exit status of one run and all it wrote to its two streams.
struct Ran {
  int status;
  std::string out, err;
};

class TestModeRun : public ::testing::Test {
 protected:
  // Builds a whole extension folder on disk, because run_test finds the manifest and the component
  // by path. The manifest declares one tool, one command and one panel; the tests get their "has
  // no tool" style of errors by asking for other names.
  TestModeRun() : dir_("test-mode") {
    std::ofstream(dir_.path() / "voro-plugin.toml") << R"(id = "scripted"
name = "Scripted"
version = "0.1.0"
publisher = "voro-tests"
api = "0.1"

[[tools]]
name = "greet"
description = "Greets"

[[commands]]
id = "ping"
title = "Ping"

[[panels]]
id = "status"
title = "Status"
place = "inspector"
)";
    // Not a real component. The factory in run() compares these bytes and hands back the script,
    // so nothing tries to load them.
    std::ofstream(dir_.path() / "plugin.wasm") << "component bytes";
    std::ofstream(dir_.path() / "agent.json")
        << R"({"id":"s1","name":"Ada","cli":"claude","status":"idle","project":"/p","branch":null})";
    std::ofstream(dir_.path() / "e.json") << R"({"topic":"turn_done","at":1,"project":"/p","agents":[]})";
  }

  // Runs the test mode in this folder and gathers its results. The folder is put in as the first
  // argument, so callers pass just the options.
  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), dir_.path().string());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // Stands in for the step that would build the sandbox. It checks that the file's bytes and the
    // manifest's name reached it, and returns the same script_ each time, so answers set in one
    // run stay in force for the next.
    host_main::MakeExtension make = [this](std::string_view wasm, std::shared_ptr<sandbox::Shared> shared)
        -> Result<std::shared_ptr<serve::Extension>> {
      EXPECT_EQ(wasm, "component bytes");
      EXPECT_EQ(shared->name, "Scripted");
      made_ = true;
      return std::shared_ptr<serve::Extension>(script_);
    };
    int status = host_main::run_test(args, make, out, err);
    return {status, read(out), read(err)};
  }
  // Takes over the file: it is closed here and must not be used afterwards. The rewind is needed
  // because the position stands at the end of what was written.
  static std::string read(std::FILE* f) {
    std::rewind(f);
    std::string text;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    std::fclose(f);
    return text;
  }
  std::string at(const std::string& name) { return (dir_.path() / name).string(); }

  test_support::TempDir dir_;
  std::shared_ptr<Script> script_ = std::make_shared<Script>();
  // Set by the factory and not cleared between runs, so a test that expects no extension must
  // reset it first.
  bool made_ = false;
};

TEST_F(TestModeRun, Tools) {
  Ran ran = run({"--tool", "greet", R"({"q":1})"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "hi\n");
  EXPECT_EQ(script_->input, R"({"q":1})");
  // The run leaves this folder inside the extension's own folder.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "target" / "voro-plugin-test"));

  ran = run({"--tool", "nope"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "The manifest has no tool nope.\n");
  // The JSON is checked before the name.
  ran = run({"--tool", "nope", "{bad"});
  EXPECT_EQ(ran.status, 1);
  // rfind with position 0 is a prefix check; the rest of the message is the parser's own wording
  // and is left open.
  EXPECT_EQ(ran.err.rfind("The tool JSON is not valid: ", 0), 0u) << ran.err;

  // One byte over the limit is still a success: the shortened answer goes to out, the note to err,
  // and the status stays 0.
  script_->tool_answer = std::string(65'537, 'x');
  ran = run({"--tool", "greet"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, std::string(65'536, 'x') + "…\n");
  EXPECT_EQ(ran.err, "The answer was 65 KB; the agent gets only the first 64 KB, as above.\n");

  script_->tool_answer = "no";
  script_->kind = sandbox::ToolAnswer::Kind::tool_error;
  ran = run({"--tool", "greet"});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "The tool answered with an error: no\n");
  // A failure's text is printed as it is, while a tool error gets a lead-in before it.
  script_->kind = sandbox::ToolAnswer::Kind::failure;
  script_->tool_answer = "Scripted ran out of time (60 s).";
  ran = run({"--tool", "greet"});
  EXPECT_EQ(ran.err, "Scripted ran out of time (60 s).\n");
}

TEST_F(TestModeRun, EventsPanelsCommands) {
  // With two actions given, the event is the one that runs: out holds its "ok" and no view.
  Ran ran = run({"--event", at("e.json"), "--panel", "status"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "ok\n");
  ran = run({"--event", at("missing.json")});
  EXPECT_EQ(ran.err, at("missing.json") + ": No such file or directory\n");

  ran = run({"--panel", "status", "--agent", at("agent.json")});
  EXPECT_EQ(ran.status, 0) << ran.err;
  // A panel is printed twice, first as one line of JSON with its unset fields as null, then as the
  // text a reader would see.
  EXPECT_EQ(ran.out, "{\"List\":[{\"title\":\"Build\",\"detail\":null,\"badge\":\"ok\",\"tone\":\"Neutral\",\"url\":null}]}\n"
                     "• Build [ok]\n");
  EXPECT_EQ(script_->context.project, "/p");
  ASSERT_TRUE(script_->context.agent);
  EXPECT_EQ(script_->context.agent->name, "Ada");
  // The agent's file says /p, but an explicit --project outranks it.
  ran = run({"--panel", "status", "--agent", at("agent.json"), "--project", "/q"});
  EXPECT_EQ(script_->context.project, "/q");
  ran = run({"--panel", "nope"});
  EXPECT_EQ(ran.err, "The manifest has no panel nope.\n");

  ran = run({"--command", "ping"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "{\"Toast\":\"pong\"}\n");
  ran = run({"--command", "nope"});
  EXPECT_EQ(ran.err, "The manifest has no command nope.\n");

  // A given agent file is read whatever the action.
  ran = run({"--tool", "greet", "--agent", "missing.json"});
  // The tool itself would have succeeded; the unreadable agent file alone makes the run fail.
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "missing.json: No such file or directory\n");
}

TEST_F(TestModeRun, NoActionAndNoFolder) {
  Ran ran = run({});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "Say what to test: --tool, --event, --panel or --command.\n");
  EXPECT_TRUE(made_);  // the extension was made first
  fs::remove(dir_.path() / "plugin.wasm");
  // The first run set this to true, so it is cleared to show that a missing component stops the
  // run before the factory is called.
  made_ = false;
  ran = run({"--tool", "greet"});
  EXPECT_EQ(ran.err.rfind("Could not find plugin.wasm in " + dir_.path().string() + ": ", 0), 0u) << ran.err;
  EXPECT_FALSE(made_);
}

// A grant with one secret, TOKEN. The two flags decide whether fleet and notify are refused or
// answered.
plugin::Grant grant_with_token(bool fleet, bool notify) {
  plugin::Grant grant;
  grant.secrets = {plugin::SecretGrant{"TOKEN", "Token", true, {"127.0.0.1"}}};
  grant.fleet = fleet;
  grant.notify = notify;
  return grant;
}

TEST(TestModeLocal, HttpThroughVoroWithSecretsFromTheEnvironment) {
  test_support::HttpServer server;
  server.push({200, {{"X-A", "b"}}, "answer"});
  test_support::TempDir dir("local");
  host_main::Local local(dir.path(), "Scripted", grant_with_token(false, false), std::nullopt, fs::path(VORO_BINARY));
  sandbox::HttpRequest request{"GET", server.url("/x"), {{"Authorization", "Bearer {{secret:TOKEN}}"}}, std::nullopt};

  ::unsetenv("VORO_PLUGIN_SECRET_TOKEN");
  // The environment variable is unset, so the placeholder cannot be filled. The request is refused
  // before anything is sent, which leaves the queued answer for the second try.
  auto refused = local.http(request, 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The secret TOKEN was not provided.");
  EXPECT_TRUE(server.requests().empty());

  ::setenv("VORO_PLUGIN_SECRET_TOKEN", "t0k", 1);
  auto response = local.http(request, 5s);
  ::unsetenv("VORO_PLUGIN_SECRET_TOKEN");
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "answer");
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  // The server sees the value from VORO_PLUGIN_SECRET_TOKEN in place of the {{secret:TOKEN}}
  // placeholder.
  EXPECT_EQ(got[0].header("Authorization"), "Bearer t0k");

  // The last argument is the path of the voro program; without it there is nothing to make the
  // request with.
  host_main::Local away(dir.path(), "Scripted", grant_with_token(false, false), std::nullopt, std::nullopt);
  auto missing = away.http({"GET", server.url("/x"), {}, std::nullopt}, 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "voro, which makes the http requests, is not next to voro-plugin-host");
}

TEST(TestModeLocal, FleetAndNotifications) {
  test_support::TempDir dir("local");
  host_main::Local refusing(dir.path(), "Scripted", grant_with_token(false, false), std::nullopt, std::nullopt);
  EXPECT_EQ(refusing.fleet(std::nullopt).error().text(), "Scripted did not ask to see the agents.");
  EXPECT_EQ(refusing.notify("Build", "done").error().text(), "Scripted did not ask to show notifications.");

  host_main::Local local(dir.path(), "Scripted", grant_with_token(true, true), std::nullopt, std::nullopt);
  // There is no fixtures/fleet.json yet, which counts as an empty fleet and not as an error.
  auto none = local.fleet(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  fs::create_directories(dir.path() / "fixtures");
  std::ofstream(dir.path() / "fixtures" / "fleet.json")
      << R"([{"id":"a","name":"A","cli":"claude","status":"idle","project":"/p","branch":null},
             {"id":"b","name":"B","cli":"codex","status":"busy","project":"/q","branch":"main"}])";
  // The same Local that just answered an empty list now finds two agents, so the file has to be
  // read at each call and not kept from before.
  EXPECT_EQ(local.fleet(std::nullopt)->size(), 2u);
  auto of_q = local.fleet(std::string("/q"));
  ASSERT_EQ(of_q->size(), 1u);
  EXPECT_EQ((*of_q)[0].name, "B");

  const fs::path other = dir.path() / "other.json";
  std::ofstream(other) << R"({"id":"a"})";
  // A file named here is used in place of fixtures/fleet.json, which is still in the folder and
  // valid. It holds one object where a list belongs, so the error starts with this file's path.
  host_main::Local named(dir.path(), "Scripted", grant_with_token(true, true), other, std::nullopt);
  auto wrong = named.fleet(std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text().rfind(other.string() + ": ", 0), 0u) << wrong.error().text();
}

}  // namespace
