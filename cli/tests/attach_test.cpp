/*
 * Checks attaching a terminal to a session at two levels. The first test calls forward_input
 * directly, with a pipe as the keyboard and a socket pair as the daemon connection. The others run
 * the voro program against a FakeDaemon that answers each Attach with prepared messages, then
 * compare the screen, the exit code and the requests the daemon received. The fixture registers
 * one working session, api, which the commands look up by name.
 */
#include "cli/attach.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "cli/tests/voro_run.h"
#include "core/frame.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using proto::ClientMsg;
using proto::ServerMsg;
using proto::Status;

constexpr const char* kId = "3f2a0000-0000-4000-8000-000000000001";
proto::SessionId id() { return *proto::SessionId::parse(kId); }

// What forward_input sends for `typed` (one chunk), and whether it detached.
struct Forwarded {
  std::vector<std::string> inputs;
  bool detached = false;
};

Forwarded forward(std::string_view typed) {
  int pair[2], pipe_fds[2];
  EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
  EXPECT_EQ(0, ::pipe(pipe_fds));
  UniqueFd far(pair[1]), in(pipe_fds[0]);
  // Nobody reads the pipe yet, so the typed text has to fit in its buffer or this write would
  // block.
  EXPECT_EQ(static_cast<ssize_t>(typed.size()), ::write(pipe_fds[1], typed.data(), typed.size()));
  ::close(pipe_fds[1]);
  // The shared state takes over the near end of the pair; the far end stays here to play the
  // daemon.
  auto shared = std::make_shared<attach::Shared>(UniqueFd(pair[0]), id());
  attach::forward_input(shared, in.get());
  shared->writer.reset();  // the end of the stream, had there been no detach
  Forwarded got;
  // Read after forward_input has returned, so the flag tells a detach from a plain end of input.
  got.detached = shared->done;
  for (;;) {
    auto msg = frame::read_message<ClientMsg>(far.get());
    // Stops at a read error as well as at the end of the stream; other kinds of message are passed
    // over.
    if (!msg || !*msg) break;
    if (const auto* input = (*msg)->get_if<ClientMsg::Input>()) {
      EXPECT_EQ(id(), input->id);
      got.inputs.emplace_back(input->data.begin(), input->data.end());
    }
  }
  return got;
}

TEST(AttachInput, TheDetachKeyEndsTheForwarding) {
  struct Case {
    const char* name;
    std::string typed;
    std::vector<std::string> inputs;
    bool detached;
  };
  // The literals are split after \x1d because a hex escape takes every hex digit that follows, and
  // c and d are such digits.
  const Case cases[] = {
      {"plain keys", "ls\r", {"ls\r"}, false},
      {"keys around the detach key", "ab\x1d" "cd", {"ab"}, true},
      {"the detach key first", "\x1d" "cd", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forwarded got = forward(c.typed);
    EXPECT_EQ(c.inputs, got.inputs);
    EXPECT_EQ(c.detached, got.detached);
  }
}

struct AttachCommand : testing::Test {
  AttachCommand() { daemon.sessions({test_support::session_record(kId, "api", Status::Working)}); }
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
};

TEST_F(AttachCommand, ShowsTheScreenForwardsKeysAndDetaches) {
  // The second message belongs to another session, so its text must not reach the screen.
  daemon.on<ClientMsg::Attach>({ServerMsg::Snapshot{id(), 100, 30, {'h', 'e', 'l', 'l', 'o'}, true},
                                ServerMsg::Output{*proto::SessionId::parse("a1000000-0000-4000-8000-000000000003"),
                                                  {'n', 'o', 't', ' ', 'm', 'i', 'n', 'e'}}});
  voro_run::OnTerminal terminal({"attach", "api"});
  ASSERT_TRUE(terminal.shows("hello")) << terminal.screen();
  EXPECT_NE(std::string::npos, terminal.screen().find(attach::kStartText));
  auto attached = daemon.requests_of<ClientMsg::Attach>();
  ASSERT_EQ(1u, attached.size());
  EXPECT_EQ(100, attached[0].cols);
  EXPECT_EQ(30, attached[0].rows);
  // Waiting for x to arrive before typing on makes the keys travel in separate chunks.
  terminal.type("x");
  ASSERT_TRUE(daemon.wait_for<ClientMsg::Input>(1));
  // One chunk with the detach key in the middle: y is still sent and z is dropped, which leaves
  // "xy" in total at the daemon.
  terminal.type("y\x1dz");
  ASSERT_TRUE(terminal.shows("[voro] detached from 3f2a0000 — the agent keeps running\r\n")) << terminal.screen();
  EXPECT_EQ(0, terminal.exit_code());
  // The terminal's own line discipline turns the closing line end into "\r\n".
  EXPECT_NE(std::string::npos, terminal.screen().find(attach::kEndText.substr(0, attach::kEndText.size() - 2)));
  EXPECT_EQ(std::string::npos, terminal.screen().find("not mine"));
  auto typed = [&] {
    std::string all;
    for (const auto& input : daemon.requests_of<ClientMsg::Input>()) all.append(input.data.begin(), input.data.end());
    return all;
  };
  // The last key may still be on its way to the daemon when the program has ended.
  test_support::wait_until([&] { return typed() == "xy"; }, std::chrono::seconds(5));
  EXPECT_EQ("xy", typed());
  // Detaching with the key sends no Detach request.
  EXPECT_TRUE(daemon.requests_of<ClientMsg::Detach>().empty());
}

TEST_F(AttachCommand, EndsWithTheSession) {
  proto::SessionInfo ended = test_support::session_record(kId, "api", Status::Exited);
  // The snapshot says the session is live; the Changed message with an exited status is what ends
  // the attachment, still with exit code 0.
  daemon.on<ClientMsg::Attach>({ServerMsg::Snapshot{id(), 100, 30, {'$'}, true}, ServerMsg::Changed{ended}});
  voro_run::OnTerminal terminal({"attach", "api"});
  ASSERT_TRUE(terminal.shows("[voro] session 3f2a0000 (Ended)\r\n")) << terminal.screen();
  EXPECT_EQ(0, terminal.exit_code());
}

TEST_F(AttachCommand, EndsWhenTheSessionIsRemoved) {
  daemon.on<ClientMsg::Attach>({ServerMsg::Removed{id()}});
  voro_run::OnTerminal terminal({"attach", "api"});
  ASSERT_TRUE(terminal.shows("[voro] session 3f2a0000 (removed)\r\n")) << terminal.screen();
  EXPECT_EQ(0, terminal.exit_code());
}

TEST_F(AttachCommand, NewAttachesToTheSessionItCreated) {
  daemon.on<ClientMsg::CreateSession>({ServerMsg::Created{id()}});
  daemon.on<ClientMsg::Attach>({ServerMsg::Snapshot{id(), 100, 30, {'o', 'k'}, true}, ServerMsg::Removed{id()}});
  voro_run::OnTerminal terminal({"new", "--attach", "fix", "it"});
  ASSERT_TRUE(terminal.shows("[voro] session 3f2a0000 (removed)\r\n")) << terminal.screen();
  EXPECT_EQ(0, terminal.exit_code());
  EXPECT_NE(std::string::npos, terminal.screen().find("ok"));
  auto attached = daemon.requests_of<ClientMsg::Attach>();
  ASSERT_EQ(1u, attached.size());
  EXPECT_EQ(id(), attached[0].id);
  EXPECT_EQ(2u, daemon.greeted());  // the attachment has a connection of its own
}

TEST_F(AttachCommand, NeedsAnInteractiveTerminal) {
  voro_run::Ran ran = voro_run::run({"attach", "api"});
  EXPECT_EQ(1, ran.code);
  EXPECT_EQ("voro: attach needs an interactive terminal\n", ran.err);
  EXPECT_EQ("", ran.out);
  // The Attach request reaches the daemon even though the command then fails for want of a
  // terminal.
  EXPECT_TRUE(daemon.wait_for<ClientMsg::Attach>(1));
}

}  // namespace
