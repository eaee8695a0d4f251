// tests/support/phone_client.h: a phone on the companion socket, as the
// network node would carry it. The node's part is a child process forked
// for each connection: it connects to companion.sock and splices bytes
// between that connection and the test's end of a socket pair, so the
// daemon sees a peer process of its own (whose pid the test publishes as
// the node's). The test speaks the frames: the identification, the hello,
// requests, and reads the records.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/unique_fd.h"

namespace test_support {

struct PhoneFrame {
  std::uint8_t kind = 0;
  std::string payload;
  // Kind 0: the JSON value; kind 1: the header and the bytes after it.
  std::optional<nlohmann::ordered_json> json;
  std::optional<nlohmann::ordered_json> header;
  std::string bytes;
};

class PhoneClient {
 public:
  // Forks the relay for one connection to `socket`; `before_connect` gets
  // the relay's pid before the relay connects (to publish it as the
  // node's). The relay connects at once after it.
  static Result<PhoneClient> connect(const std::filesystem::path& socket,
                                     const std::function<void(pid_t)>& before_connect = {});
  // A phone connecting straight from this process (no relay).
  static Result<PhoneClient> connect_direct(const std::filesystem::path& socket);
  // A phone on a socket that something else carries to the daemon (a real
  // network node's peer, say), which sends the identification itself.
  static PhoneClient adopt(UniqueFd fd) { return PhoneClient(std::move(fd), -1); }

  PhoneClient(PhoneClient&&) noexcept;
  PhoneClient& operator=(PhoneClient&&) = delete;
  ~PhoneClient();

  pid_t relay_pid() const { return relay_; }
  int fd() const { return fd_.get(); }

  bool send_raw(std::string_view bytes);
  bool send_frame(std::uint8_t kind, std::string_view payload);
  bool send_json(const nlohmann::ordered_json& value);
  bool send_binary(const nlohmann::ordered_json& header, std::string_view bytes);
  // The identification the node sends first, as an object.
  bool identify(const std::string& endpoint, const std::string& name, const std::string& kind = "phone",
                bool full = true);
  // {"mode": mode} or {} when no mode.
  bool hello(std::optional<std::string> mode = std::nullopt);

  // The next frame, or none at the end of the stream or when `patience`
  // passes first.
  std::optional<PhoneFrame> next(std::chrono::milliseconds patience = std::chrono::seconds(30));
  // The same, with the payload alone (no JSON read), for a reader that
  // takes what it needs itself.
  std::optional<PhoneFrame> next_unread(std::chrono::milliseconds patience = std::chrono::seconds(30));
  // The next JSON record whose "t" is `t` (others passed over), or none.
  std::optional<nlohmann::ordered_json> wait_for(std::string_view t,
                                                 std::chrono::milliseconds patience = std::chrono::seconds(30));
  // Whether the daemon closed the connection within `patience`.
  bool ends(std::chrono::milliseconds patience = std::chrono::seconds(30));
  // Closes the phone's side (the relay then ends too) and reaps the relay.
  void close();

 private:
  PhoneClient(UniqueFd fd, pid_t relay) : fd_(std::move(fd)), relay_(relay) {}
  std::optional<PhoneFrame> next_frame(std::chrono::milliseconds patience, bool read_json);
  UniqueFd fd_;
  pid_t relay_ = -1;
  std::string pending_;  // bytes read past the last whole frame
};

// The daemon log's lines after the first `skip` bytes; tests wait on them.
std::string daemon_log_since(std::size_t skip);
std::size_t daemon_log_size();

}  // namespace test_support
