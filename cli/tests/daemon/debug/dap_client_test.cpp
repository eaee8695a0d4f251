// The adapter client over pipes the test holds: replies, refusals, the end
// of the adapter's output, the polite end and the standard-error tail.
#include "cli/daemon/debug/dap.h"
#include "cli/daemon/debug/slots.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/debug/text.h"
#include "core/utf8.h"
#include "tests/support/wait.h"

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

// A client whose adapter is a sleeping process of its own group; the test
// plays the adapter on two pipes.
class DapClientPipes : public ::testing::Test {
 protected:
  // Two pipes cross here: the reader thread reads to_client[0] and the client writes to
  // from_client[1], while the test keeps the opposite ends. O_CLOEXEC matters because the child is
  // spawned afterwards: a copy of adapter_out_ inherited by it would keep the pipe open, and
  // closing ours would no longer look like the end of the output.
  DapClientPipes() {
    int to_client[2], from_client[2];
    EXPECT_EQ(0, ::pipe2(to_client, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(from_client, O_CLOEXEC));
    adapter_out_ = to_client[1];
    adapter_in_ = from_client[0];
    reader_fd_ = to_client[0];
    auto child = runner::spawn({.program = "sleep", .args = {"300"}, .new_session = true}, {});
    EXPECT_TRUE(child);
    // Noted before the child is moved into the client, so that tests can still ask whether the
    // process exists.
    pid_ = child->pid();
    client_ = std::make_shared<debug::DapClient>(from_client[1], std::move(*child));
    reader_ = std::thread([this] {
      dap::Input in = dap::Input::from_fd(reader_fd_);
      client_->read_all(in, reader_fd_,
                        {[this](const std::string& name, const Json& body) {
                           {
                             // The lock ends with this block, before forward_ runs. A forward_
                             // that makes a call on the reader thread can bring the next event
                             // back into this sink on the same thread, where a held mu_ would
                             // deadlock.
                             std::lock_guard<std::mutex> lock(mu_);
                             events_.push_back(name);
                           }
                           if (forward_) forward_(name, body);
                         },
                         [this] { ++gone_; }});
    });
  }
  // The order matters: only the end of the output lets read_all return, so the write end closes
  // before the join, and reader_fd_ stays open until the thread no longer reads it. The client's
  // own write end is not closed here, since it was handed to the client.
  ~DapClientPipes() override {
    if (adapter_out_ >= 0) ::close(adapter_out_);
    reader_.join();
    client_->kill();
    ::close(adapter_in_);
    ::close(reader_fd_);
  }
  void adapter_sends(const OJson& message) { adapter_writes(debug::dap_frame(message)); }
  // Takes raw bytes, so a test can also send a frame whose body is shorter than its header
  // promises.
  void adapter_writes(const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), ::write(adapter_out_, bytes.data(), bytes.size())); }
  // Uses nothing of the request but its seq, so a bare object holding a seq will do.
  void respond(const Json& request, const Json& body) {
    adapter_sends({{"type", "response"}, {"request_seq", request["seq"]}, {"success", true}, {"body", body}});
  }
  void end_output() {
    ::close(adapter_out_);
    // Keeps the destructor from closing the same descriptor number a second time.
    adapter_out_ = -1;
  }
  // The next message the client wrote.
  Json adapter_reads() {
    // One Input serves every read of the test. It has no lock, so only one thread at a time may
    // play the adapter.
    if (!input_) input_ = std::make_unique<dap::Input>(dap::Input::from_fd(adapter_in_));
    auto m = dap::read_message(*input_);
    // An end of the pipe or an unreadable message gives a null Json, which is not an object;
    // adapter loops can stop on that.
    return m && *m ? **m : Json();
  }

  int adapter_out_ = -1, adapter_in_ = -1, reader_fd_ = -1;
  pid_t pid_ = -1;
  std::shared_ptr<debug::DapClient> client_;
  std::thread reader_;
  std::unique_ptr<dap::Input> input_;
  // Guards events_, which the reader thread fills and the tests look at.
  std::mutex mu_;
  std::vector<std::string> events_;
  // A count rather than a flag, so that a second report of the end would show.
  std::atomic<int> gone_{0};
  // Set before the adapter sends anything: what the reader thread does with
  // each event, after noting it.
  std::function<void(const std::string&, const Json&)> forward_;
};


TEST_F(DapClientPipes, RepliesReachTheirWaiters) {
  auto plain = client_->request("threads", OJson::object());
  auto refused = client_->request("evaluate", OJson{{"expression", "x"}});
  auto templated = client_->request("launch", OJson::object());
  const Json first = adapter_reads();
  // Parsing into Json sorts the keys, so this text holds whatever order the client wrote them in.
  EXPECT_EQ(R"({"arguments":{},"command":"threads","seq":1,"type":"request"})", first.dump());
  EXPECT_EQ(2, adapter_reads()["seq"]);
  EXPECT_EQ(3, adapter_reads()["seq"]);

  adapter_sends({{"type", "response"}, {"request_seq", 1}, {"success", true}});
  // A second reply to seq 1, this time with a body. The waiter must keep the first, which had none
  // and therefore reads as null.
  adapter_sends({{"type", "response"}, {"request_seq", 1}, {"success", true}, {"body", {{"late", 1}}}});
  // Carries neither a message nor an error body, so the waiter gets the client's own stock text.
  adapter_sends({{"type", "response"}, {"request_seq", 2}, {"success", false}});
  // Both a message and an error format are given: the format wins, and {path} stays as written
  // because no value comes with it.
  adapter_sends({{"type", "response"},
                 {"request_seq", 3},
                 {"success", false},
                 {"message", "plain"},
                 {"body", {{"error", {{"format", "cannot run {path}"}}}}}});
  adapter_sends({{"type", "event"}, {"event", "output"}});
  EXPECT_TRUE(plain->wait(5)->is_null());
  EXPECT_EQ("the debugger refused", refused->wait(5).error().text());
  EXPECT_EQ("cannot run {path}", templated->wait(5).error().text());
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size() == 1;
  }));
}

// What a call made on the reader thread got, and the events noted by then.
struct ReaderCall {
  std::mutex mu;
  // Empty until the call has returned; a refusal fills it just as an answer does.
  std::optional<debug::DapReply> reply;
  std::vector<std::string> events_by_then;
};

TEST_F(DapClientPipes, ACallOnTheReaderThreadReadsItsOwnReplyAndHandsOnTheRest) {
  auto elsewhere = client_->request("threads", OJson::object());
  ReaderCall got;
  forward_ = [&](const std::string& name, const Json&) {
    // The "output" event comes through here too, while the call below is still waiting; without
    // this check it would start a call of its own.
    if (name != "stopped") return;
    // Made before any lock is taken, because the events read during the call need mu_ in the sink.
    debug::DapReply reply = client_->call("stackTrace", OJson::object(), 60);
    std::lock_guard<std::mutex> a(mu_), b(got.mu);
    got.reply = std::move(reply);
    got.events_by_then = events_;
  };
  EXPECT_EQ(1, adapter_reads()["seq"]);
  adapter_sends({{"type", "event"}, {"event", "stopped"}, {"body", {{"reason", "breakpoint"}}}});
  const Json trace = adapter_reads();
  EXPECT_EQ("stackTrace", trace["command"]);
  // While the reader thread waits for its reply, the others still reach
  // their waiters and the events the sink.
  adapter_sends({{"type", "event"}, {"event", "output"}});
  // Seq 1 is answered before the newer stackTrace, so the reader thread meets a reply that is not
  // its own while it waits.
  respond(Json{{"seq", 1}}, {{"threads", Json::array()}});
  EXPECT_EQ(R"({"threads":[]})", elsewhere->wait(60)->dump());
  respond(trace, {{"stackFrames", Json::array({{{"id", 5}}})}});
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(got.mu);
    return got.reply.has_value();
  }));
  std::lock_guard<std::mutex> lock(got.mu);
  ASSERT_TRUE(*got.reply);
  EXPECT_EQ(R"({"stackFrames":[{"id":5}]})", (*got.reply)->dump());
  // "output" is already noted when the call returns, which shows it was handed on during the wait
  // and not kept for afterwards.
  EXPECT_EQ((std::vector<std::string>{"stopped", "output"}), got.events_by_then);
}

TEST_F(DapClientPipes, AReaderThreadCallGivesUpInTimeAndEndsWithTheOutput) {
  ReaderCall got;
  forward_ = [&](const std::string& name, const Json&) {
    if (name != "stopped") return;
    debug::DapReply reply = client_->call("stackTrace", OJson::object(), 1);
    std::lock_guard<std::mutex> lock(got.mu);
    got.reply = std::move(reply);
  };
  auto reply_text = [&] {
    EXPECT_TRUE(test_support::wait_until([&] {
      std::lock_guard<std::mutex> lock(got.mu);
      return got.reply.has_value();
    }));
    std::lock_guard<std::mutex> lock(got.mu);
    std::string text = got.reply && !*got.reply ? got.reply->error().text() : "(answered)";
    // Emptied so that the next wait sees the second call's reply and not this one again.
    got.reply.reset();
    return text;
  };
  // Never answered: the call ends at its limit and the reader reads on.
  adapter_sends({{"type", "event"}, {"event", "stopped"}});
  EXPECT_EQ("stackTrace", adapter_reads()["command"]);
  EXPECT_EQ(debug::no_response_text(1), reply_text());
  adapter_sends({{"type", "event"}, {"event", "output"}});
  ASSERT_TRUE(test_support::wait_until([&] {
    std::lock_guard<std::mutex> lock(mu_);
    return events_.size() == 2;
  }));
  // The output ends while the reader thread waits: its call hears the end,
  // and the sink hears it once.
  adapter_sends({{"type", "event"}, {"event", "stopped"}});
  // Reading the request first makes sure the call has been written before the output ends.
  EXPECT_EQ("stackTrace", adapter_reads()["command"]);
  // The header promises 9 bytes and only 4 follow, so the end falls inside a body.
  adapter_writes("Content-Length: 9\r\n\r\n{\"a\"");
  end_output();
  EXPECT_EQ("the debugger closed", reply_text());
  ASSERT_TRUE(test_support::wait_until([&] { return gone_.load() == 1; }));
  EXPECT_TRUE(client_->closed());
  EXPECT_EQ(1, gone_.load());
}

// The stop refresh runs on the reader thread; a stop met while it reads is
// refreshed after it, and only the newer one shows.
TEST_F(DapClientPipes, AStopMetDuringTheRefreshIsRefreshedAfterIt) {
  const proto::SessionId agent = proto::SessionId::random();
  vorod::StateHandle daemon = std::make_shared<vorod::DaemonState>();
  {
    std::lock_guard<std::mutex> lock(debug::slots().mu);
    debug::DebugSlot& slot = debug::slots().slots[agent];
    slot.state.adapter = "LLDB";
    // The 7 is the same number forward_ passes to on_event.
    slot.live = debug::LiveDebug{std::nullopt, "/work/app", {}, client_, 7, false, false};
  }
  forward_ = [&](const std::string& name, const Json& body) { debug::on_event(daemon, agent, 7, name, body); };
  auto frame = [](const char* name, int id) { return Json::array({{{"id", id}, {"name", name}, {"line", id}}}); };
  auto reads = [&](const char* command) {
    const Json m = adapter_reads();
    EXPECT_EQ(command, m["command"]) << m.dump();
    return m;
  };
  adapter_sends({{"type", "event"}, {"event", "stopped"}, {"body", {{"reason", "breakpoint"}, {"threadId", 1}}}});
  const Json first = reads("stackTrace");
  // Sent while the first stackTrace is still unanswered, so the reader thread meets this stop in
  // the middle of its refresh.
  adapter_sends({{"type", "event"}, {"event", "stopped"}, {"body", {{"reason", "breakpoint"}, {"threadId", 2}}}});
  respond(first, {{"stackFrames", frame("older", 3)}});
  // With no scopes there are no variables to ask for, so the next request already belongs to the
  // second stop.
  respond(reads("scopes"), {{"scopes", Json::array()}});
  const Json second = reads("stackTrace");
  EXPECT_EQ(2, second["arguments"]["threadId"]);
  respond(second, {{"stackFrames", frame("newer", 4)}});
  const Json scopes = reads("scopes");
  EXPECT_EQ(4, scopes["arguments"]["frameId"]);
  respond(scopes, {{"scopes", Json::array({{{"name", "Locals"}, {"variablesReference", 1}}})}});
  respond(reads("variables"), {{"variables", Json::array({{{"name", "y"}, {"value", "42"}}})}});
  ASSERT_TRUE(test_support::wait_until([&] { return debug::version_of(agent) > 0; }));
  std::lock_guard<std::mutex> lock(debug::slots().mu);
  const debug::DebugSlot& slot = debug::slots().slots.at(agent);
  // Two stops but a single version step: the frame "older" was fetched and never shown.
  EXPECT_EQ(1u, slot.version);
  ASSERT_EQ(1u, slot.state.frames.size());
  EXPECT_EQ("newer", slot.state.frames[0].name);
  ASSERT_EQ(1u, slot.state.locals.size());
  EXPECT_EQ("y", slot.state.locals[0].name);
  EXPECT_EQ("42", slot.state.locals[0].value);
  // The slots outlive the test and this one holds the client, so it is taken out. The slot
  // reference above dangles from here on.
  debug::slots().slots.erase(agent);
}

TEST_F(DapClientPipes, TheAdaptersOwnRequestIsRefusedWithoutASeq) {
  adapter_sends({{"seq", 9}, {"type", "request"}, {"command", "startDebugging"}});
  // request_seq echoes the adapter's 9. Comparing the whole text also proves that no seq key is
  // present.
  EXPECT_EQ(R"({"command":"startDebugging","message":"not supported by Voro","request_seq":9,"success":false,"type":"response"})",
            adapter_reads().dump());
}

TEST_F(DapClientPipes, TheEndOfTheOutputReleasesEveryWaiter) {
  auto waiting = client_->request("stackTrace", OJson::object());
  std::thread late([&] { EXPECT_EQ("the debugger closed", waiting->wait(60).error().text()); });
  adapter_writes("Content-Length: 5\r\n\r\n{");  // ends inside a body
  end_output();
  late.join();
  ASSERT_TRUE(test_support::wait_until([&] { return gone_.load() == 1; }));
  EXPECT_TRUE(client_->closed());
  EXPECT_EQ("the debugger closed", client_->call("threads", OJson::object(), 60).error().text());
  // A closed client only kills: its adapter's group is gone at once.
  client_->shutdown(true);
  // Signal 0 only asks whether the process exists. An unreaped child would still count as
  // existing, so a failure means it was reaped as well.
  EXPECT_NE(0, ::kill(pid_, 0));
}

TEST_F(DapClientPipes, APoliteEndWithoutTerminateAsksOnlyToDisconnect) {
  // Answers from a second thread, since shutdown occupies this one. A terminate request sent first
  // would fail the command check.
  std::thread answer([&] {
    const Json m = adapter_reads();
    EXPECT_EQ("disconnect", m["command"]);
    EXPECT_EQ(R"({"terminateDebuggee":true})", m["arguments"].dump());
    adapter_sends({{"type", "response"}, {"request_seq", m["seq"]}, {"success", true}});
  });
  client_->shutdown(false);
  answer.join();
  EXPECT_NE(0, ::kill(pid_, 0));
}

// The scopes of a C frame as lldb-vscode 14 gives them, and an adapter that
// hints nothing but still names its register sets.
TEST_F(DapClientPipes, AFramesVariablesLeaveRegisterSetsOutUnlessAskedFor) {
  const Json scopes = Json::parse(R"([
    {"name":"Locals","presentationHint":"locals","variablesReference":1,"expensive":false},
    {"name":"Globals","variablesReference":2,"expensive":false},
    {"name":"Registers","presentationHint":"registers","variablesReference":3,"expensive":false},
    {"name":"CPU Registers","variablesReference":4,"expensive":true}])");
  // Keyed by variablesReference. Sets nest: 3 leads to 5, and the locals in 1 contain a register
  // set of their own, 6. savedRegisters is an ordinary variable despite its name, with a value and
  // reference 0.
  const std::map<int, Json> variables = {
      {1, Json::parse(R"([{"name":"x","value":"41","variablesReference":0},
                          {"name":"savedRegisters","value":"3","variablesReference":0},
                          {"name":"Floating Point Registers","value":"","variablesReference":6}])")},
      {2, Json::parse(R"([{"name":"counter","value":"7","variablesReference":0}])")},
      {3, Json::parse(R"([{"name":"General Purpose Registers","value":"","variablesReference":5}])")},
      {4, Json::parse(R"([{"name":"pc","value":"0x10","variablesReference":0}])")},
      {5, Json::parse(R"([{"name":"rax","value":"0x0000000000000029","variablesReference":0},
                          {"name":"rip","value":"0x0000555555555149","variablesReference":0}])")},
      {6, Json::parse(R"([{"name":"xmm0","value":"{0x00}","variablesReference":0}])")}};
  std::thread adapter([&] {
    for (;;) {
      const Json m = adapter_reads();
      if (!m.is_object() || m["command"] == "threads") return;
      Json body;
      if (m["command"] == "scopes") {
        body = {{"scopes", scopes}};
      } else {
        // A reference outside the map makes at() throw, which on this thread ends the whole test
        // program.
        body = {{"variables", variables.at(m["arguments"]["variablesReference"].get<int>())}};
      }
      adapter_sends({{"type", "response"}, {"request_seq", m["seq"]}, {"success", true}, {"body", body}});
    }
  });
  auto names = [](const std::pair<std::vector<debug::DebugVar>, std::uint32_t>& got) {
    std::string out;
    for (const debug::DebugVar& v : got.first) out += v.name + "=" + v.value + " ";
    return out;
  };
  EXPECT_EQ("x=41 savedRegisters=3 counter=7 ", names(debug::frame_locals(*client_, 1000)));
  // When asked for, a set is replaced in place by its members: xmm0 stands between savedRegisters
  // and counter, and rax and rip come through 3 and then 5. The set's own row does not appear.
  EXPECT_EQ("x=41 savedRegisters=3 xmm0={0x00} counter=7 rax=0x0000000000000029 rip=0x0000555555555149 pc=0x10 ",
            names(debug::frame_locals(*client_, 1000, true)));
  (void)client_->request("threads", OJson::object());  // the adapter's cue to end
  adapter.join();
}

TEST(DapStderr, TheTailStaysShort) {
  auto child = runner::spawn({.program = "true"}, {});
  ASSERT_TRUE(child);
  debug::DapClient client(-1, std::move(*child));
  for (int i = 0; i < 100; ++i) {
    // Each round adds 1002 bytes, as é takes two, so the limit is passed many times over and at
    // shifting offsets.
    client.append_stderr(std::string(1000, 'a') + "é");
    EXPECT_LE(client.stderr_tail().size(), 4096u);
  }
  client.append_stderr(std::string(3000, 'b'));
  // Less than the 3000 bytes just added, so even a single append is cut to its end.
  EXPECT_LE(client.stderr_tail().size(), 2048u);
  // 4097 bytes: keeping exactly the last 4096 would start on the second byte of é, and the tail
  // would not be valid UTF-8.
  client.append_stderr("é" + std::string(4095, 'c'));
  const std::string tail = client.stderr_tail();
  EXPECT_TRUE(utf8::valid(tail));
  client.kill();
}

}  // namespace
