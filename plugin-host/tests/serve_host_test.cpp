// The real voro-plugin-host on real pipes: `serve` with a boot record and a
// scripted daemon peer, and `test` on a folder, both with a component that
// answers every export.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/runner.h"
#include "plugin-host/sandbox/engine_hash.h"
#include "plugin-host/tests/fixtures.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Runs the built host executable as a child process and checks the lines it writes, its log and
// its exit status. HelloFolder lays out a plugin folder in a temporary directory, and its boot
// record describes the wasm there at that moment. Served starts `serve` in that folder and
// exchanges newline-ended JSON over pipes, while test_mode runs `test` to its end and collects
// both output streams. A serve test writes the boot record before any request, and closes the
// input when a running host is to end.
constexpr const char* kManifest = R"(id = "hello"
name = "Hello"
version = "0.1.0"
publisher = "voro-tests"
api = "0.1"

[[tools]]
name = "greet"
description = "Greets"

[[commands]]
id = "go"
title = "Go"

[[panels]]
id = "main"
title = "Main"
place = "inspector"
)";

// A folder holding the component that answers hello, the empty view and
// done, under a manifest that names its tool, command and panel.
class HelloFolder {
 public:
  // The fixture's own manifest when it has the tools, else the one above.
  explicit HelloFolder(const std::string& fixture = "hello-component") : tmp_("serve-host") {
    // A copy, because some tests append to this file or overwrite it, and the fixture has to stay
    // as it was for the others.
    fs::copy_file(host_test::fixture_dir(fixture) / "plugin.wasm", dir() / "plugin.wasm");
    // The choice goes by the fixture's name: any other fixture must bring its own
    // voro-plugin.toml, or the copy below throws and the test fails.
    if (fixture == "hello-component") {
      std::ofstream(dir() / "voro-plugin.toml") << kManifest;
    } else {
      fs::copy_file(host_test::fixture_dir(fixture) / "voro-plugin.toml", dir() / "voro-plugin.toml");
    }
    std::ofstream(dir() / "e.json") << R"({"topic":"turn_done","at":1,"project":"/p","agents":[]})";
  }
  fs::path dir() const { return tmp_.path(); }
  // The hash is taken from the file on each call, so a test that wants a stale record calls this
  // first and changes plugin.wasm afterwards.
  std::string boot() const {
    std::ifstream in(dir() / "plugin.wasm", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration. Stream buffer iterators skip no whitespace, so the hash covers every byte.
    std::string wasm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Json{{"dir", dir().string()}, {"name", "hello"}, {"wasm_sha256", digest::sha256_hex(wasm)},
                {"cwasm_sha256", ""}, {"engine", sandbox::engine_hash()}}
        .dump();
  }

 private:
  test_support::TempDir tmp_;
};

// `voro-plugin-host serve` in the folder, as the daemon starts it: an empty
// environment, pipes on its standard input and output.
class Served {
 public:
  explicit Served(const fs::path& dir) {
    ::signal(SIGPIPE, SIG_IGN);
    runner::SpawnOptions streams;
    streams.in = runner::Stdio::Pipe;
    streams.out = runner::Stdio::Pipe;
    // A brace-initialised Env is passed on purpose: the host has to work without anything from the
    // test's own environment.
    auto child = runner::spawn({.program = VORO_PLUGIN_HOST, .args = {"serve"}, .cwd = dir, .env = runner::Env{}},
                               streams);
    EXPECT_TRUE(child) << child.error().text();
    child_ = std::move(*child);
    in_ = child_.take_stdin();
    out_ = child_.take_stdout();
  }
  // A test that returns early on a failed assertion has not called status(), so the child is
  // killed and reaped here. After status() it is already reaped and must not be waited for again.
  ~Served() {
    close_input();
    if (!ended_) {
      child_.kill(SIGKILL);
      child_.wait();
    }
    ::close(out_);
  }
  void write_line(const std::string& line) {
    std::string framed = line + "\n";
    ASSERT_EQ(::write(in_, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  }
  // Gives out a buffered line before reading more. One read may bring "a\nb\n": this call returns
  // "a", and the next returns "b" without touching the pipe.
  std::string next_line() {
    for (;;) {
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      // The 60 s count for each wait, not for the whole line, and leave room for a call that runs
      // its full 5 s before the host answers.
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) {
        ADD_FAILURE() << "no line from the host";
        return "";
      }
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      // The end of the output gives an empty string and no failure, which lets a test check that
      // nothing more was written.
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Takes the next line whatever its id, so no other answer may be outstanding. Parsing the empty
  // string throws, which fails the test.
  Json ask(const std::string& line) {
    write_line(line);
    return Json::parse(next_line());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    // Marks the descriptor as closed, so that the destructor's second call does nothing even if
    // the number is in use again.
    in_ = -1;
  }
  // The exit status once the host ended.
  int status() {
    int status = child_.wait();
    ended_ = true;
    // A host ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  runner::Child child_;
  int in_ = -1, out_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

TEST(ServeHost, AnswersTheDaemonThroughTheSandbox) {
  HelloFolder folder;
  Served host(folder.dir());
  host.write_line(folder.boot());
  // The first line on the pipe is the answer to the first request.
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})")["result"]["serverInfo"].dump(),
            R"({"name":"Hello","version":"0.1.0"})");
  // A notification has no id and gets no answer, so ask() would wait here for a line that never
  // comes.
  host.write_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")["result"]["tools"][0]["name"], "greet");
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"greet"}})")["result"].dump(),
            R"({"content":[{"type":"text","text":"hello"}]})");
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":4,"method":"voro/command","params":{"command":"go"}})")["result"],
            "Done");
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":5,"method":"voro/panel","params":{"panel":"main"}})")["result"],
            "Empty");
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":6,"method":"voro/event","params":{"event":)"
                     R"({"topic":"turn_done","at":1,"project":"/p","agents":[]}}})")["result"],
            Json::object());
  // The end of input is what tells a serving host to end; without it status() would block.
  host.close_input();
  EXPECT_EQ(host.status(), 0);
  // Read after status(), when the process has ended and can write no more to its log.
  std::ifstream log(folder.dir() / "log");
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" ready in "), std::string::npos) << text;
}

TEST(ServeHost, CutsLongAnswersAndGoesOnAfterHostileCalls) {
  HelloFolder folder("serve-answers");
  Served host(folder.dir());
  host.write_line(folder.boot());
  auto text_of = [&](const std::string& tool) {
    // Every request carries id 1, which is enough because each answer is read before the next
    // request goes out.
    return host.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"("}})")["result"];
  };
  Json big = text_of("big");
  // The ellipsis comes on top of the 65,536 bytes, so the text is 65,539 bytes long in UTF-8. The
  // "exact" tool below sits right on the limit and comes back whole.
  EXPECT_EQ(big["content"][0]["text"], std::string(65'536, 'a') + "…");
  EXPECT_FALSE(big.contains("isError"));
  EXPECT_EQ(text_of("exact")["content"][0]["text"], std::string(65'536, 'a'));
  EXPECT_EQ(text_of("err").dump(), R"({"content":[{"type":"text","text":"nope"}],"isError":true})");
  EXPECT_EQ(text_of("trap").dump(),
            R"({"content":[{"type":"text","text":"Answers stopped on an error (panic); its log says where."}],)"
            R"("isError":true})");
  EXPECT_EQ(text_of("mem")["content"][0]["text"], "Answers went over the memory limit (64 MB).");
  EXPECT_EQ(text_of("deep")["content"][0]["text"], "Answers overflowed the stack.");
  // A failed panel answers with a JSON-RPC error, unlike a failed tool, whose sentence is an
  // ordinary result marked isError. This step lasts as long as the call's 5 s limit.
  Json spun = host.ask(R"({"jsonrpc":"2.0","id":3,"method":"voro/panel","params":{"panel":"spin"}})");
  EXPECT_EQ(spun["error"]["message"], "Answers ran out of time (5 s).");
  // The host goes on answering after the failed calls.
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")["result"], Json::object());
  EXPECT_EQ(text_of("greet")["content"][0]["text"], "hello");
  host.close_input();
  EXPECT_EQ(host.status(), 0);
}

TEST(ServeHost, TheEndOfInputEndsItWhileACallRuns) {
  HelloFolder folder("serve-answers");
  Served host(folder.dir());
  host.write_line(folder.boot());
  // The answered ping shows that start-up is over, so the end of input below meets a host that is
  // already serving.
  EXPECT_EQ(host.ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")["id"], 1);
  host.write_line(R"({"jsonrpc":"2.0","id":2,"method":"voro/panel","params":{"panel":"spin"}})");
  host.close_input();
  EXPECT_EQ(host.status(), 0);
  // The spinning call was abandoned: had the host waited for it, its
  // out-of-time answer would stand before the end of the output.
  EXPECT_EQ(host.next_line(), "");
}

TEST(ServeHost, StartUpStatuses) {
  HelloFolder folder;
  {
    Served host(folder.dir());
    host.write_line(R"({"dir":"/x"})");
    // The input is still open here: a failed start has to end the process by itself.
    EXPECT_EQ(host.status(), 1);
  }
  {
    // plugin.wasm changed since the boot record was written.
    const std::string boot = folder.boot();
    // One more byte is enough to change the hash. The record itself is complete, so status 2 tells
    // this case from the unusable record above.
    std::ofstream(folder.dir() / "plugin.wasm", std::ios::app) << "x";
    Served host(folder.dir());
    host.write_line(boot);
    EXPECT_EQ(host.status(), 2);
  }
}

struct Ran {
  // Stays -1 when the run gave no exit code, so it can't pass for a status the host chose.
  int code = -1;
  std::string out, err;
};

Ran test_mode(const HelloFolder& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {"test", folder.dir().string()});
  // The folder is both the argument and the working directory, so a relative name such as e.json
  // means the file the constructor wrote.
  auto done = runner::run({.program = VORO_PLUGIN_HOST, .args = args, .cwd = folder.dir(), .timeout = 120s});
  if (!done) return {-1, "", done.error().text()};
  return {done->code.value_or(-1), done->out, done->err};
}

TEST(TestModeHost, RunsEachActionThroughTheSandbox) {
  HelloFolder folder;
  Ran ran = test_mode(folder, {"--tool", "greet", R"({"q":1})"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, "hello\n");
  ran = test_mode(folder, {"--panel", "main"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  // The view's JSON comes first, then its readable form on a line of its own.
  EXPECT_EQ(ran.out, "\"Empty\"\n(empty)\n");
  ran = test_mode(folder, {"--command", "go"});
  EXPECT_EQ(ran.out, "\"Done\"\n");
  ran = test_mode(folder, {"--event", "e.json"});
  EXPECT_EQ(ran.out, "ok\n");
  ran = test_mode(folder, {"--tool", "nope"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "The manifest has no tool nope.\n");
  ran = test_mode(folder, {});
  EXPECT_EQ(ran.err, "Say what to test: --tool, --event, --panel or --command.\n");
  // Checked after six runs in the same folder: test mode keeps its directory under target and
  // leaves no plugin.cwasm beside the wasm.
  EXPECT_TRUE(fs::is_directory(folder.dir() / "target" / "voro-plugin-test"));
  EXPECT_FALSE(fs::exists(folder.dir() / "plugin.cwasm"));

  // Has to come last, since the folder holds no usable component afterwards.
  std::ofstream(folder.dir() / "plugin.wasm", std::ios::trunc) << "not wasm";
  ran = test_mode(folder, {"--tool", "greet"});
  EXPECT_EQ(ran.code, 1);
  // Searching backwards from position 0 makes this a test of the prefix; the reason after the
  // colon is left open.
  EXPECT_EQ(ran.err.rfind("plugin.wasm is not a valid WebAssembly component: ", 0), 0u) << ran.err;
}

TEST(TestModeHost, TheAgentsShareOfALongAnswer) {
  HelloFolder folder("serve-answers");
  Ran ran = test_mode(folder, {"--tool", "big"});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, std::string(65'536, 'a') + "…\n");
  // The note goes to standard error, so standard output holds just what the agent would get. An
  // answer exactly on the limit brings no note.
  EXPECT_EQ(ran.err, "The answer was 65 KB; the agent gets only the first 64 KB, as above.\n");
  ran = test_mode(folder, {"--tool", "exact"});
  EXPECT_EQ(ran.out, std::string(65'536, 'a') + "\n");
  EXPECT_EQ(ran.err, "");
  ran = test_mode(folder, {"--tool", "err"});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.err, "The tool answered with an error: nope\n");
  ran = test_mode(folder, {"--tool", "trap"});
  EXPECT_EQ(ran.code, 1);
  // The log goes to standard error in the test mode, before the sentence.
  EXPECT_NE(ran.err.find("Answers stopped on an error (panic); its log says where.\n"), std::string::npos) << ran.err;
}

}  // namespace
