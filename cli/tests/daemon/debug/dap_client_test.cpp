// The adapter client over pipes the test holds: replies, refusals, the end
// of the adapter's output, the polite end and the standard-error tail.
#include "cli/daemon/debug/dap.h"
#include "cli/daemon/debug/slots.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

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
  DapClientPipes() {
    int to_client[2], from_client[2];
    EXPECT_EQ(0, ::pipe2(to_client, O_CLOEXEC));
    EXPECT_EQ(0, ::pipe2(from_client, O_CLOEXEC));
    adapter_out_ = to_client[1];
    adapter_in_ = from_client[0];
    reader_fd_ = to_client[0];
    auto child = runner::spawn({.program = "sleep", .args = {"300"}, .new_session = true}, {});
    EXPECT_TRUE(child);
    pid_ = child->pid();
    client_ = std::make_shared<debug::DapClient>(from_client[1], std::move(*child));
    reader_ = std::thread([this] {
      dap::Input in = dap::Input::from_fd(reader_fd_);
      debug::reader_loop(in, client_,
                         {[this](const std::string& name, const Json&) {
                            std::lock_guard<std::mutex> lock(mu_);
                            events_.push_back(name);
                          },
                          [this] { gone_ = true; }});
    });
  }
  ~DapClientPipes() override {
    if (adapter_out_ >= 0) ::close(adapter_out_);
    reader_.join();
    client_->kill();
    ::close(adapter_in_);
    ::close(reader_fd_);
  }
  void adapter_sends(const OJson& message) { adapter_writes(debug::dap_frame(message)); }
  void adapter_writes(const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), ::write(adapter_out_, bytes.data(), bytes.size())); }
  void end_output() {
    ::close(adapter_out_);
    adapter_out_ = -1;
  }
  // The next message the client wrote.
  Json adapter_reads() {
    if (!input_) input_ = std::make_unique<dap::Input>(dap::Input::from_fd(adapter_in_));
    auto m = dap::read_message(*input_);
    return m && *m ? **m : Json();
  }

  int adapter_out_ = -1, adapter_in_ = -1, reader_fd_ = -1;
  pid_t pid_ = -1;
  std::shared_ptr<debug::DapClient> client_;
  std::thread reader_;
  std::unique_ptr<dap::Input> input_;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::atomic<bool> gone_{false};
};

TEST_F(DapClientPipes, RepliesReachTheirWaiters) {
  auto plain = client_->request("threads", OJson::object());
  auto refused = client_->request("evaluate", OJson{{"expression", "x"}});
  auto templated = client_->request("launch", OJson::object());
  const Json first = adapter_reads();
  EXPECT_EQ(R"({"arguments":{},"command":"threads","seq":1,"type":"request"})", first.dump());
  EXPECT_EQ(2, adapter_reads()["seq"]);
  EXPECT_EQ(3, adapter_reads()["seq"]);

  adapter_sends({{"type", "response"}, {"request_seq", 1}, {"success", true}});
  adapter_sends({{"type", "response"}, {"request_seq", 1}, {"success", true}, {"body", {{"late", 1}}}});
  adapter_sends({{"type", "response"}, {"request_seq", 2}, {"success", false}});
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

TEST_F(DapClientPipes, TheAdaptersOwnRequestIsRefusedWithoutASeq) {
  adapter_sends({{"seq", 9}, {"type", "request"}, {"command", "startDebugging"}});
  EXPECT_EQ(R"({"command":"startDebugging","message":"not supported by Voro","request_seq":9,"success":false,"type":"response"})",
            adapter_reads().dump());
}

TEST_F(DapClientPipes, TheEndOfTheOutputReleasesEveryWaiter) {
  auto waiting = client_->request("stackTrace", OJson::object());
  std::thread late([&] { EXPECT_EQ("the debugger closed", waiting->wait(60).error().text()); });
  adapter_writes("Content-Length: 5\r\n\r\n{");  // ends inside a body
  end_output();
  late.join();
  ASSERT_TRUE(test_support::wait_until([&] { return gone_.load(); }));
  EXPECT_TRUE(client_->closed());
  EXPECT_EQ("the debugger closed", client_->call("threads", OJson::object(), 60).error().text());
  // A closed client only kills: its adapter's group is gone at once.
  client_->shutdown(true);
  EXPECT_NE(0, ::kill(pid_, 0));
}

TEST_F(DapClientPipes, APoliteEndWithoutTerminateAsksOnlyToDisconnect) {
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
    client.append_stderr(std::string(1000, 'a') + "é");
    EXPECT_LE(client.stderr_tail().size(), 4096u);
  }
  client.append_stderr(std::string(3000, 'b'));
  EXPECT_LE(client.stderr_tail().size(), 2048u);
  client.append_stderr("é" + std::string(4095, 'c'));
  const std::string tail = client.stderr_tail();
  EXPECT_TRUE(utf8::valid(tail));
  client.kill();
}

}  // namespace
