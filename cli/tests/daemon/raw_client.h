// cli/tests/daemon/raw_client.h: a client of a test daemon that speaks bytes:
// it writes frames exactly as given (so tests can send what no real client
// would) and reads the daemon's answers one message at a time.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/client.h"
#include "core/frame.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "core/unique_fd.h"

namespace test_daemon {

class RawClient {
 public:
  explicit RawClient(const std::filesystem::path& socket) {
    auto fd = client::Connection::connect_at(socket);
    if (fd) fd_ = std::move(*fd);
    // A daemon that stops answering fails the test instead of hanging it.
    timeval tv{10, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  bool connected() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

  void write_bytes(const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(frame::write_all(fd_.get(), bytes)) << "the daemon closed the connection";
  }
  void send(const proto::ClientMsg& msg) { ASSERT_TRUE(frame::write_message(fd_.get(), msg)); }
  void hello(proto::ClientKind kind = proto::ClientKind::Cli) { send(proto::ClientMsg(proto::Hello{66, kind})); }
  // Hello, then the daemon's answer to it. The list of installed extensions
  // that every connection but a hook's gets right after its Welcome is read
  // here too.
  std::optional<proto::ServerMsg> greet(proto::ClientKind kind = proto::ClientKind::Cli) {
    hello(kind);
    std::optional<proto::ServerMsg> welcome = read();
    if (welcome && welcome->is<proto::ServerMsg::Welcome>() && kind != proto::ClientKind::Hook) {
      std::optional<proto::ServerMsg> plugins = read();
      // The user's clients learn the services overview first.
      if (plugins && plugins->is<proto::ServerMsg::Services>()) plugins = read();
      EXPECT_TRUE(plugins && plugins->is<proto::ServerMsg::Plugins>());
    }
    return welcome;
  }

  // The next message; none at the end of the stream (a read error fails the test).
  std::optional<proto::ServerMsg> read() {
    auto got = frame::read_message<proto::ServerMsg>(fd_.get());
    EXPECT_TRUE(got) << got.error().text();
    return got ? *got : std::nullopt;
  }

 private:
  UniqueFd fd_;
};

}  // namespace test_daemon
