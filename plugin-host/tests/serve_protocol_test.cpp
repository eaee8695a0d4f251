// The serve loop as the daemon sees it: a scripted daemon peer writes lines
// on the host's input pipe and reads its answers and requests on the output
// pipe, with an extension that answers by script in place of the sandbox.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "plugin-host/serve/daemon.h"
#include "plugin-host/serve/serve.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Runs the serve loop inside the test process, with pipes for its input, output and error text.
// Peer writes a manifest and a boot line, then starts the loop on a thread; the loop's open
// callback builds a Scripted extension around a serve::Daemon on the same wire. Both directions
// therefore carry two kinds of line: requests to the host with their answers, and the host's own
// requests with theirs. Scripted counts and holds its "slow" calls, so a test can act while calls
// are known to be running. Tests read lines in the order they expect them.
constexpr const char* kManifest = R"(id = "scripted"
name = "Scripted"
version = "1.2.3"
publisher = "voro-tests"
api = "0.1"

[permissions]
network = ["api.example.com"]
fleet = true
notify = true

[[tools]]
name = "echo"
description = "Answers its input"
read_only = true
destructive = true

[[tools]]
name = "fail"
description = "Answers with its own error"
input_schema = { type = "object", properties = { q = { type = "string" } } }

[[tools]]
name = "big"
description = "Answers 70,000 bytes"

[[tools]]
name = "slow"
description = "Answers when the test lets it"

[[tools]]
name = "fleet"
description = "Asks for the fleet"

[[tools]]
name = "notify"
description = "Notifies"

[[tools]]
name = "late"
description = "Notifies with no time left"

[[tools]]
name = "http"
description = "Asks for a page with half a second"

[[commands]]
id = "ping"
title = "Ping"

[[panels]]
id = "status"
title = "Status"
place = "inspector"
)";

// Answers by script; "slow" waits until the test opens the gate.
class Scripted : public serve::Extension {
 public:
  explicit Scripted(std::shared_ptr<sandbox::Outside> outside) : outside_(std::move(outside)) {}

  // Several calls may run here at once on different threads. The "slow" branch changes shared
  // state and so takes the lock; the others work on their arguments and on outside_.
  sandbox::ToolAnswer call_tool(std::string_view name, std::string_view input) override {
    using Kind = sandbox::ToolAnswer::Kind;
    // Gives the input back untouched, which shows a test the exact text the loop hands to an
    // extension.
    if (name == "echo") return {Kind::output, std::string(input)};
    if (name == "fail") return {Kind::tool_error, "it broke"};
    if (name == "big") return {Kind::output, std::string(70'000, 'a')};
    if (name == "slow") {
      std::unique_lock<std::mutex> lock(mu_);
      // Counted under the lock and before the wait, so a test that sees the count knows the call
      // is held or about to be.
      ++slow_started_;
      // One condition variable serves both the test waiting for the count and the calls waiting
      // for the gate, so all waiters are woken and each checks its own condition.
      cv_.notify_all();
      // Waiting releases mu_, so other slow calls can enter and be counted. Once the gate is open,
      // a later slow call passes straight through.
      cv_.wait(lock, [&] { return open_; });
      return {Kind::output, "slow done"};
    }
    if (name == "fleet") {
      // The test's own short deadline stands for a call nearly out of time.
      serve::CallDeadline soon(std::chrono::steady_clock::now() + 300ms);
      // No time is passed here; the limit comes from `soon`, which must stay alive until the call
      // returns.
      auto agents = outside_->fleet(std::nullopt);
      if (!agents) return {Kind::tool_error, agents.error().text()};
      std::string names;
      for (const plugin::Agent& a : *agents) names += a.name + ";";
      return {Kind::output, names};
    }
    if (name == "notify" || name == "late") {
      // Declared outside the condition so that the deadline of "late" still stands during notify
      // below. Inside the if it would end before the call is made.
      std::optional<serve::CallDeadline> over;
      // Already 1 ms in the past, so the time is over however fast the call runs.
      if (name == "late") over.emplace(std::chrono::steady_clock::now() - 1ms);
      Status done = outside_->notify("Build", "done");
      return done ? sandbox::ToolAnswer{Kind::output, "notified"} : sandbox::ToolAnswer{Kind::tool_error, done.error().text()};
    }
    if (name == "http") {
      auto response = outside_->http({"GET", "https://api.example.com/x", {}, std::nullopt}, 500ms);
      if (!response) return {Kind::tool_error, response.error().text()};
      // The daemon sends the body as base64 and the script sees it decoded: status 201 with "b2s="
      // becomes "201 ok".
      return {Kind::output, std::to_string(response->status) + " " + response->body};
    }
    // Each of the manifest's eight tools has a branch above, and the loop refuses other names
    // before it calls the extension.
    return {Kind::failure, "unscripted"};
  }
  Status on_event(const plugin::EventData& event) override {
    // A failing handler for the method table test: this text has to arrive unchanged as the
    // message of the JSON-RPC error.
    if (event.topic == "boom") return Error("Scripted failed: boom");
    return {};
  }
  Result<plugin::View> render_panel(std::string_view, const plugin::Context& context) override {
    // The title carries the project, so a test can read from the answer which context the loop
    // passed on.
    return plugin::View{plugin::View::Card{plugin::Card{context.project.value_or("none"), {}, {}, {}, {}}}};
  }
  Result<plugin::Outcome> run_command(std::string_view, const plugin::Context& context) override {
    return plugin::Outcome{plugin::Outcome::Toast{context.project ? "pong " + *context.project : "pong"}};
  }
  void note(std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    notes_.emplace_back(text);
  }

  void wait_slow_started(int n) {
    // The count never goes down, so waiting for n also succeeds when more calls have started
    // already.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return slow_started_ >= n; });
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(mu_);
    // There is no way to close the gate again: a test checks what happens during the hold before
    // it calls this.
    open_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> notes() {
    // Returns a copy made under the lock, since the loop may add a note while the test looks at
    // the result.
    std::lock_guard<std::mutex> lock(mu_);
    return notes_;
  }

 private:
  std::shared_ptr<sandbox::Outside> outside_;
  std::mutex mu_;
  std::condition_variable cv_;
  int slow_started_ = 0;
  bool open_ = false;
  std::vector<std::string> notes_;
};

// The daemon's end of the three pipes, with the serve loop on a thread.
class Peer {
 public:
  explicit Peer(std::optional<std::string> boot) : dir_("serve-peer") {
    // Answers of calls the test abandoned may still be written after it.
    ::signal(SIGPIPE, SIG_IGN);
    // The loop reads the manifest from the folder the boot line names, so the file is written
    // before the loop starts.
    std::ofstream(dir_.path() / "voro-plugin.toml") << kManifest;
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    to_host_ = in[1];
    from_host_ = out[0];
    err_from_host_ = err[0];
    // Nobody reads the pipe yet, but the short line fits in its buffer, so the write doesn't
    // block.
    if (boot) write_line(*boot);
    else write_line(Json{{"dir", dir_.path()}, {"name", "scripted"}, {"wasm_sha256", ""}, {"cwasm_sha256", ""},
                         {"engine", ""}}.dump());
    serve::Open open = [this](const plugin::Boot&, const plugin::Manifest&, std::shared_ptr<serve::Wire> wire)
        -> Result<std::shared_ptr<serve::Extension>> {
      // Kept in a member as well as handed to the loop, so the test can reach the extension during
      // the run and the destructor can open the gate after it.
      extension_ = std::make_shared<Scripted>(std::make_shared<serve::Daemon>(std::move(wire)));
      // Set after extension_ is assigned, so whoever waits on the future sees the pointer. A
      // promise can be set once, so the loop may open one extension per Peer.
      made_.set_value();
      return std::shared_ptr<serve::Extension>(extension_);
    };
    // The descriptors are captured by value because the arrays are gone once the constructor
    // returns.
    status_ = std::async(std::launch::async, [open, in0 = in[0], out1 = out[1], err1 = err[1]] {
      // The error pipe's write end is closed before the status is handed over, so err_text()
      // called after status() finds an end and doesn't block.
      int status = serve::serve(in0, out1, err1, open);
      ::close(in0);
      ::close(err1);
      return status;
    });
  }
  ~Peer() {
    // Comes before the wait because the end of input is what ends a running loop; the other way
    // round the destructor would hang.
    close_input();
    // status() empties the future, and waiting on an empty one is undefined, hence the check.
    if (status_.valid()) status_.wait();
    // The serve loop has ended: a call it left waiting may finish now.
    if (extension_) extension_->open_gate();
    ::close(from_host_);
    ::close(err_from_host_);
  }

  void write_line(const std::string& line) {
    // Adds one newline at the end, so a burst of several requests in one write brings its own
    // newlines between them.
    std::string framed = line + "\n";
    ASSERT_EQ(::write(to_host_, framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  }
  void close_input() {
    if (to_host_ >= 0) ::close(to_host_);
    to_host_ = -1;
  }
  // The next line the host wrote, waiting at most 20 s.
  std::string next_line() {
    for (;;) {
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        // What follows the newline stays in the buffer, since two answers may arrive in one read.
        buffer_.erase(0, at + 1);
        return line;
      }
      pollfd p{from_host_, POLLIN, 0};
      // The time applies to each read, so a long line that comes in pieces may take longer in all.
      if (::poll(&p, 1, 20'000) <= 0) {
        ADD_FAILURE() << "no line from the host";
        return "";
      }
      char chunk[70'000];
      ssize_t n = ::read(from_host_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  Json next() { return Json::parse(next_line()); }
  // The answer to `request`, which the test sent alone.
  Json ask(const std::string& request) {
    write_line(request);
    return next();
  }
  // Takes the result out of the future, so it can be called once for each Peer.
  int status() { return status_.get(); }
  // Reads until the write end is closed, so it is called after status(); earlier it would wait for
  // a loop that still runs.
  std::string err_text() {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(err_from_host_, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(n));
    return out;
  }
  // The extension, once the serve loop made it.
  Scripted& extension() {
    // Waits for good if the loop never opens an extension, so the start-up failure tests don't
    // call it.
    made_future_.wait();
    return *extension_;
  }

 private:
  test_support::TempDir dir_;
  int to_host_ = -1, from_host_ = -1, err_from_host_ = -1;
  std::string buffer_;
  std::shared_ptr<Scripted> extension_;
  std::promise<void> made_;
  // Declared after made_, because members are initialised in the order of declaration and this one
  // takes its future from the promise.
  std::shared_future<void> made_future_ = made_.get_future().share();
  std::future<int> status_;
};

// The id is put in as JSON text: "1" gives the number 1, and a text id would need its own quotes.
// The message is escaped by dumping it.
Json error_of(const std::string& id, const std::string& text) {
  return Json::parse(R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32000,"message":)" + Json(text).dump() +
                     "}}");
}

TEST(ServeProtocol, AnswersTheMethodTable) {
  Peer peer(std::nullopt);
  // The first line on the pipe is the first answer: nothing comes before it.
  EXPECT_EQ(peer.ask(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"), Json::parse(R"({"jsonrpc":"2.0","id":7,"result":{}})"));
  EXPECT_EQ(peer.ask(R"({"jsonrpc":"2.0","id":"a","method":"ping"})")["id"], "a");
  // An id of twenty-three digits comes back as that integer, as written.
  peer.write_line(R"({"jsonrpc":"2.0","id":12345678901234567890123,"method":"ping"})");
  // Compared as text, because the number is beyond 64 bits: parsing the line here would make it a
  // double and lose digits.
  EXPECT_EQ(peer.next_line(), R"({"jsonrpc":"2.0","id":12345678901234567890123,"result":{}})");
  peer.write_line(R"({"jsonrpc":"2.0","id":{"k":[1, 2]},"method":"ping"})");
  // An id may be any JSON value but null. It is written again in compact form, so the space after
  // the comma is gone.
  EXPECT_EQ(peer.next_line(), R"({"jsonrpc":"2.0","id":{"k":[1,2]},"result":{}})");

  Json init = peer.ask(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})");
  // The JSON type keeps keys in the order they came, so comparing dumps also fixes the order of
  // the keys.
  EXPECT_EQ(init["result"].dump(),
            R"({"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"Scripted","version":"1.2.3"}})");

  Json tools = peer.ask(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")["result"]["tools"];
  ASSERT_EQ(tools.size(), 8u);
  // The manifest marks this tool both read_only and destructive, and read_only wins:
  // destructiveHint is false. Without an input_schema the tool gets one for an object with no
  // properties.
  EXPECT_EQ(tools[0].dump(),
            R"({"name":"echo","description":"Answers its input","inputSchema":{"type":"object","properties":{}},)"
            R"("annotations":{"readOnlyHint":true,"destructiveHint":false,"openWorldHint":true}})");
  EXPECT_EQ(tools[1]["inputSchema"].dump(), R"({"type":"object","properties":{"q":{"type":"string"}}})");

  // Method names match exactly; notifications and null ids get no answer,
  // junk lines are skipped: each next answer is the one of the ping after.
  struct Case {
    std::string line;
    std::optional<std::string> error;  // the answer's error; none: no answer at all
  };
  // A name that is missing or not a string counts as empty, which is why some messages end in a
  // space and a period: params of [] names no tool, and panel 3 names no panel.
  const Case cases[] = {
      {R"({"id":1,"method":"Tools/list"})", "Unknown request: Tools/list"},
      {R"({"id":1,"method":"notifications/initialized"})", "Unknown request: notifications/initialized"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"id":null,"method":"ping"})", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[1,2]", std::nullopt},
      {"not json", std::nullopt},
      {R"({"id":1,"method":"tools/call","params":{"name":"nope"}})", "Scripted has no tool nope."},
      {R"({"id":1,"method":"tools/call","params":[]})", "Scripted has no tool ."},
      {R"({"id":1,"method":"voro/command","params":{"command":"nope"}})", "Scripted has no command nope."},
      {R"({"id":1,"method":"voro/panel","params":{"panel":3}})", "Scripted has no panel ."},
      {R"({"id":1,"method":"voro/event","params":{}})", "invalid type: null, expected struct EventData"},
      {R"({"id":1,"method":"voro/event","params":{"event":{"at":1}}})", "missing field `topic`"},
      {R"({"id":1,"method":"voro/event","params":{"event":{"topic":"boom","at":1,"project":"/p","agents":[]}}})",
       "Scripted failed: boom"},
  };
  for (const Case& c : cases) {
    peer.write_line(c.line);
    if (c.error) {
      EXPECT_EQ(peer.next(), error_of("1", *c.error)) << c.line;
    }
    // The id 99 occurs nowhere in the table, so an answer that should not have been written shows
    // up here as a wrong id.
    EXPECT_EQ(peer.ask(R"({"jsonrpc":"2.0","id":99,"method":"ping"})")["id"], 99) << "after " << c.line;
  }
  // The start-up note is the only one: neither the skipped lines nor the refused requests above
  // added another.
  EXPECT_EQ(peer.extension().notes().size(), 1u);
  EXPECT_EQ(peer.extension().notes()[0].rfind("ready in ", 0), 0u);
  // Checks the last three characters and leaves the time itself open, as it differs from run to
  // run.
  EXPECT_EQ(peer.extension().notes()[0].substr(peer.extension().notes()[0].size() - 3), " ms");
}

TEST(ServeProtocol, CallsTheExtension) {
  Peer peer(std::nullopt);
  Json tool = peer.ask(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})");
  EXPECT_EQ(tool["result"].dump(), R"({"content":[{"type":"text","text":"{}"}]})");
  tool = peer.ask(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":{"q": "x", "n": 1.50}}})");
  // The spaces are dropped, yet 1.50 keeps its zero. Had the number gone through a double, it
  // would come back as 1.5.
  EXPECT_EQ(tool["result"]["content"][0]["text"], R"({"q":"x","n":1.50})");
  tool = peer.ask(R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":"abc"}})");
  // Arguments need not be an object: any JSON value reaches the tool as its text, here with the
  // quotes.
  EXPECT_EQ(tool["result"]["content"][0]["text"], R"("abc")");
  tool = peer.ask(R"({"id":1,"method":"tools/call","params":{"name":"fail"}})");
  EXPECT_EQ(tool["result"].dump(), R"({"content":[{"type":"text","text":"it broke"}],"isError":true})");
  tool = peer.ask(R"({"id":1,"method":"tools/call","params":{"name":"big"}})");
  // The script answers 70,000 bytes; the first 65,536 stay and the ellipsis follows them.
  EXPECT_EQ(tool["result"]["content"][0]["text"], std::string(65'536, 'a') + "…");

  Json command = peer.ask(R"({"id":2,"method":"voro/command","params":{"command":"ping","context":{"project":5}}})");
  // A project that is not a string counts as none and doesn't fail the command, so the toast names
  // no project.
  EXPECT_EQ(command["result"].dump(), R"({"Toast":"pong"})");
  command = peer.ask(R"({"id":2,"method":"voro/command","params":{"command":"ping","context":{"project":"/p"}}})");
  EXPECT_EQ(command["result"].dump(), R"({"Toast":"pong /p"})");
  Json panel = peer.ask(R"({"id":3,"method":"voro/panel","params":{"panel":"status"}})");
  EXPECT_EQ(panel["result"]["Card"]["title"], "none");
  Json event = peer.ask(
      R"({"id":4,"method":"voro/event","params":{"event":{"topic":"turn_done","at":1,"project":"/p","agents":[]}}})");
  EXPECT_EQ(event["result"].dump(), "{}");
}

TEST(ServeProtocol, AnswersInTheOrderTheCallsEnd) {
  Peer peer(std::nullopt);
  peer.write_line(R"({"id":1,"method":"tools/call","params":{"name":"slow"}})");
  // Makes sure the first call is held before the second is sent, so the second has to overtake it.
  peer.extension().wait_slow_started(1);
  peer.write_line(R"({"id":2,"method":"tools/call","params":{"name":"echo"}})");
  EXPECT_EQ(peer.next()["id"], 2);
  peer.extension().open_gate();
  EXPECT_EQ(peer.next()["id"], 1);
}

// Lines that arrive in one read: each request is taken by a thread of its
// own while the next line is read, so three held calls never hold up the
// fourth request, and no line is lost between the threads that read them.
TEST(ServeProtocol, ReadsOnWhileEachCallOfABurstIsHeld) {
  Peer peer(std::nullopt);
  // The four requests go out in one write; write_line adds the newline after the last.
  peer.write_line(R"({"id":1,"method":"tools/call","params":{"name":"slow"}})" "\n"
                  R"({"id":2,"method":"tools/call","params":{"name":"slow"}})" "\n"
                  R"({"id":3,"method":"tools/call","params":{"name":"slow"}})" "\n"
                  R"({"id":4,"method":"tools/call","params":{"name":"echo","arguments":{"n":4}}})");
  // No held call can leave before the gate opens, so a count of three means that all three are
  // running at once.
  peer.extension().wait_slow_started(3);
  Json echoed = peer.next();
  EXPECT_EQ(echoed["id"], 4);
  EXPECT_EQ(echoed["result"]["content"][0]["text"], R"({"n":4})");
  peer.extension().open_gate();
  // A set, because once the gate is open the threads may finish in any order.
  std::set<int> held;
  for (int i = 0; i < 3; ++i) held.insert(peer.next()["id"].get<int>());
  EXPECT_EQ(held, (std::set<int>{1, 2, 3}));
}

TEST(ServeProtocol, TheEndOfInputEndsTheHostWhileACallRuns) {
  Peer peer(std::nullopt);
  peer.write_line(R"({"id":1,"method":"tools/call","params":{"name":"slow"}})");
  peer.extension().wait_slow_started(1);
  peer.close_input();
  // The gate is still closed here and opens in Peer's destructor, so a loop that waited for the
  // call would never return.
  EXPECT_EQ(peer.status(), 0);
}

TEST(ServeProtocol, InvalidUtf8EndsTheInput) {
  Peer peer(std::nullopt);
  // The byte 0xff can't occur in UTF-8; apart from it the line is a proper ping. The input is
  // still open when status() returns, so the bad byte alone ended the loop, with the status of a
  // normal end.
  peer.write_line("{\"id\":1,\"method\":\"ping\",\"x\":\"\xff\"}");
  EXPECT_EQ(peer.status(), 0);
}

TEST(ServeProtocol, StartUpFailures) {
  {
    Peer peer(R"({"dir":"/x"})");
    EXPECT_EQ(peer.status(), 1);
    // Read after status(), when the thread has closed its end of the error pipe.
    EXPECT_NE(peer.err_text().find("missing field"), std::string::npos);
  }
  {
    // This record has all its fields, so it gets past the check that stopped the one above and
    // fails on the folder.
    Peer peer(R"({"dir":"/nonexistent-serve-dir","name":"x","wasm_sha256":"","cwasm_sha256":"","engine":""})");
    EXPECT_EQ(peer.status(), 1);
    EXPECT_NE(peer.err_text().find("Could not find voro-plugin.toml"), std::string::npos);
  }
}

TEST(ServeProtocol, NoFirstLine) {
  // Uses its own pipes because Peer writes a first line in every case.
  int in[2], out[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  ::close(in[1]);
  // Returns an error of its own, so the exact text compared below would show it if the loop got
  // this far.
  serve::Open never = [](const plugin::Boot&, const plugin::Manifest&, std::shared_ptr<serve::Wire>)
      -> Result<std::shared_ptr<serve::Extension>> { return Error("not reached"); };
  // Can run on the test's own thread: the input is already at its end, so the loop has nothing to
  // wait for.
  EXPECT_EQ(serve::serve(in[0], out[1], err[1], never), 1);
  ::close(err[1]);
  // Filled with zeros and read with one byte to spare, so the text is terminated for the
  // comparison.
  char text[200] = {};
  EXPECT_GT(::read(err[0], text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "no first line from the daemon\n");
  ::close(in[0]);
  ::close(out[0]);
  ::close(err[0]);
}

// The host's own requests and the daemon's answers to them.
TEST(ServeReverse, RoutesTheDaemonsAnswers) {
  // The host numbers its own requests from 1 across the whole test, so the steps depend on their
  // order: a reverse request added in the middle shifts every id after it.
  Peer peer(std::nullopt);
  // The first reverse request has id 1 and names no project.
  peer.write_line(R"({"id":"f","method":"tools/call","params":{"name":"fleet"}})");
  EXPECT_EQ(peer.next_line(), R"({"jsonrpc":"2.0","id":1,"method":"voro/fleet","params":{"project":null}})");
  // Has to arrive within the 300 ms the "fleet" script allows itself, or the tool answers that
  // time ran out. The id 1 is the host's own; the tool call keeps its id "f".
  peer.write_line(
      R"({"id":1,"result":[{"id":"s1","name":"Ada","cli":"claude","status":"idle","project":"/p","branch":null}]})");
  EXPECT_EQ(peer.next()["result"]["content"][0]["text"], "Ada;");

  // An error without a message.
  peer.write_line(R"({"id":"n","method":"tools/call","params":{"name":"notify"}})");
  EXPECT_EQ(peer.next_line(), R"({"jsonrpc":"2.0","id":2,"method":"voro/notify","params":{"title":"Build","body":"done"}})");
  peer.write_line(R"({"id":2,"error":null,"result":{}})");
  // The presence of "error" decides, not its value: the null makes this a failure although a
  // result stands beside it.
  EXPECT_EQ(peer.next()["result"]["content"][0]["text"], "error without a message");

  // The error's message, its code not looked at.
  peer.write_line(R"({"id":"n","method":"tools/call","params":{"name":"notify"}})");
  // Reading the request before answering it makes sure that the host has sent id 3 by then.
  EXPECT_EQ(peer.next()["id"], 3);
  peer.write_line(R"({"id":3,"error":{"code":7,"message":"nope"}})");
  EXPECT_EQ(peer.next()["result"]["content"][0]["text"], "nope");

  // No result: null, which is not a list of agents.
  peer.write_line(R"({"id":"f","method":"tools/call","params":{"name":"fleet"}})");
  EXPECT_EQ(peer.next()["id"], 4);
  peer.write_line(R"({"id":4})");
  // The missing result is taken as null and fails in decoding, so the tool reports the decoder's
  // message.
  EXPECT_EQ(peer.next()["result"]["content"][0]["text"], "invalid type: null, expected a sequence");

  // An id as text is dropped: the wait runs out (the call's short deadline).
  peer.write_line(R"({"id":"f","method":"tools/call","params":{"name":"fleet"}})");
  EXPECT_EQ(peer.next()["id"], 5);
  peer.write_line(R"({"id":"5","result":[]})");
  // Comes once the script's 300 ms are over: the text "5" is not the number 5, so the reply wakes
  // nobody.
  Json late = peer.next();
  EXPECT_EQ(late["id"], "f");
  EXPECT_EQ(late["result"]["content"][0]["text"], "Voro did not answer in time.");
  // The late answer with the right id now finds nobody waiting.
  peer.write_line(R"({"id":5,"result":[]})");

  // With no time left nothing is asked.
  peer.write_line(R"({"id":"l","method":"tools/call","params":{"name":"late"}})");
  Json nothing_asked = peer.next();
  // The next line being the tool's own answer shows two things: no voro/notify request went out,
  // and the late reply to id 5 produced no output.
  EXPECT_EQ(nothing_asked["id"], "l");
  EXPECT_EQ(nothing_asked["result"]["content"][0]["text"], "Voro did not answer in time.");

  // Half a second tells the daemon one.
  peer.write_line(R"({"id":"h","method":"tools/call","params":{"name":"http"}})");
  Json http = peer.next();
  // The request before this one had id 5: the call with no time left used up no number.
  EXPECT_EQ(http["id"], 6);
  EXPECT_EQ(http["method"], "voro/http");
  EXPECT_EQ(http["params"].dump(),
            R"({"method":"GET","url":"https://api.example.com/x","headers":[],"body_b64":null,"timeout_s":1})");
  peer.write_line(R"({"id":6,"result":{"status":201,"headers":[],"body_b64":"b2s="}})");
  EXPECT_EQ(peer.next()["result"]["content"][0]["text"], "201 ok");
}

}  // namespace
