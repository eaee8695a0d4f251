// tests/support/fake_devtools.h: a scripted stand-in for a browser's DevTools
// socket, for the faults a real browser never shows on demand: an error
// reply of a chosen shape, silence, a reply that comes late, the connection
// closing in the middle of a call. It listens on a Unix socket as the
// browser's holder does and speaks the same NUL-delimited JSON messages.
// One client at a time, served in order; every command is recorded as it
// came.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_home.h"

namespace test_support {

class FakeDevtools {
 public:
  // One command as the client wrote it.
  struct Command {
    std::uint64_t id = 0;
    std::string method;
    std::optional<std::string> session_id;  // none when the message had no "sessionId"
    std::string text;                       // the whole message, without its NUL
  };

  // What the fake does with one command.
  struct Answer {
    enum class Act { Reply, Fail, Silence, Close };
    Act act = Act::Reply;
    std::string body = "{}";  // Reply: the result's JSON; Fail: the error's JSON
  };
  static Answer result(std::string json = "{}") { return {Answer::Act::Reply, std::move(json)}; }
  static Answer error(std::string json) { return {Answer::Act::Fail, std::move(json)}; }
  // No reply at all (a reply can still be sent late with send()).
  static Answer silence() { return {Answer::Act::Silence, ""}; }
  // Closes the client's connection instead of replying.
  static Answer close() { return {Answer::Act::Close, ""}; }

  // Called on the fake's thread for each command, in order.
  using Script = std::function<Answer(const Command&)>;

  // Listens on "devtools.sock" in a fresh folder, or at `socket` (which may
  // be longer than a socket address holds). Without a script every command
  // gets the result {}. Replies carry the command's session id back.
  explicit FakeDevtools(Script script = {}, std::optional<std::filesystem::path> socket = std::nullopt);
  ~FakeDevtools();
  FakeDevtools(const FakeDevtools&) = delete;
  FakeDevtools& operator=(const FakeDevtools&) = delete;

  const std::filesystem::path& socket_path() const { return socket_; }

  // The commands received so far, in order.
  std::vector<Command> commands() const;
  // Waits until `n` commands have come; false when `limit` passes first.
  bool wait_commands(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Writes `text` and a NUL to the client (a late reply, an event, a broken
  // message); false when no client is connected.
  bool send(std::string_view text);
  // Closes the client's connection, as a browser that dies does.
  void drop_client();

 private:
  void serve();
  void serve_client(int fd);

  TempDir dir_{"voro-cdp"};
  std::filesystem::path socket_;
  Script script_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd: the destructor's signal to stop
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Command> commands_;  // guarded by mutex_
  int client_fd_ = -1;             // guarded by mutex_; writes to it too
  std::thread server_;
};

}  // namespace test_support
