// cli/tests/daemon/session_support.h: a session in a daemon state of its own,
// with one client that follows events, and optionally a terminal link whose
// program side the test plays over a socket pair.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder_link.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_run.h"
#include "core/proto/server_msg.h"
#include "core/vault/index.h"
#include "core/wire.h"
#include "tests/support/temp_home.h"

namespace session_test {

// The stored secret value the rig's mask_secrets() puts into the vault's index.
inline constexpr std::string_view kSecret = "s3cret";
// What a stream shows for it: one bullet per character.
inline const std::string kSecretBullets = "\u2022\u2022\u2022\u2022\u2022\u2022";

// A group id no process has, for the fake holder's program.
inline constexpr std::uint32_t kNoGroup = 2147480000u;

// Ends the session's terminal link and waits until its output is handed
// on, so that a fake holder's end closed afterwards finds no link to report
// to. A test calls it before its fake holders' ends and its home go: told
// "The process holding the terminal died" on the link's threads a moment
// later, the session would write its files wherever VORO_HOME points by
// then, the user's own home once the test's is given back.
inline void drop_link(vorod::Session& session) {
  std::unique_ptr<holder::TerminalLink> gone = std::move(session.lock()->link);
  if (!gone) return;
  std::shared_future<void> end = gone->output_end();
  gone.reset();
  end.wait_for(std::chrono::seconds(10));
}

struct Rig {
  test_support::TempHome home;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  std::shared_ptr<vorod::FrameQueue> events = std::make_shared<vorod::FrameQueue>();
  // The program's and the holder's ends of a fake holder; they outlive the session.
  holder::UniqueFd program;
  holder::UniqueFd holder_end;
  vorod::SessionHandle session;

  explicit Rig(proto::AgentKind kind = proto::AgentKind::OpenCode, proto::Status status = proto::Status::Idle) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = kind;
    info.cwd = home.path();
    info.project = home.path();
    info.status = status;
    info.cols = 40;
    info.rows = 10;
    session = std::make_shared<vorod::Session>(info);
    state->clients[1] = vorod::ClientEntry{vorod::FrameSender(events), true, 1};
  }
  ~Rig() {
    // Left to the members' order, the fake holder's end would close first.
    drop_link(*session);
    session.reset();
    vault::set_extra_values("session-test", {});
  }

  void mask_secrets() { vault::set_extra_values("session-test", {std::string(kSecret)}); }

  // Gives the session a terminal link to a fake holder.
  void link() {
    auto terminal = holder::socket_pair();
    auto connection = holder::socket_pair();
    ASSERT_TRUE(terminal && connection);
    program = std::move(terminal->second);
    holder_end = std::move(connection->second);
    holder::Holder h;
    h.terminal = std::move(terminal->first);
    h.connection = std::move(connection->first);
    h.pid = kNoGroup;
    ASSERT_TRUE(vorod::attach_holder(session, state, std::move(h)));
  }

  // What the program side has received by the time it holds `text`, or by
  // the end of `patience` when it never does. The holder's writer types
  // on a thread of its own (and presses Enter a moment after a paste), so
  // the bytes are waited for, not read once.
  std::string typed_until(std::string_view text, std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + patience;
    char buf[4096];
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{program.get(), POLLIN, 0};
      if (::poll(&fd, 1, 20) > 0) {
        ssize_t n = ::read(program.get(), buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
      }
    }
    return out;
  }

  // The messages queued for the client so far.
  std::vector<proto::ServerMsg> sent() {
    std::vector<proto::ServerMsg> out;
    while (auto frame = events->try_recv()) {
      auto msg = wire::decode<proto::ServerMsg>(std::span(**frame).subspan(4));
      if (msg) out.push_back(std::move(*msg));
    }
    return out;
  }

  template <class T>
  std::vector<T> sent_of() {
    std::vector<T> out;
    for (auto& m : sent()) {
      if (auto* t = m.get_if<T>()) out.push_back(*t);
    }
    return out;
  }

  bool feed(std::string_view bytes) { return session->feed(*state, bytes); }
};

}  // namespace session_test
