// bench/browser_engine/bare_devtools.h: the floor of one DevTools call: a bare
// client on a browser holder's socket. Each command goes out as one JSON text
// and a NUL; the reply is the first NUL-ended message that begins with the
// command's id. One thread, no queue and no JSON parser on the way: what is
// left is the socket, the holder and the browser.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace bare_devtools {

inline constexpr std::chrono::seconds kReplyLimit{10};

class Client {
 public:
  // Connects to the holder's socket. The holder serves one connection at a
  // time: this one waits in its queue while another lasts.
  static Result<Client> dial(const std::filesystem::path& socket);

  // Sends `method` with `params` (a JSON object's text) on the DevTools
  // session `session` ("" for the browser itself) and reads until its reply
  // came; the reply's whole text. Events and replies to others are passed
  // over. Fails on the end of the connection or when nothing at all came
  // for kReplyLimit.
  Result<std::string> call(std::string_view session, std::string_view method, std::string_view params);
  // Sends a command without waiting for its reply.
  Status send(std::string_view session, std::string_view method, std::string_view params);
  // The next whole message, event or reply; fails as call does.
  Result<std::string> next_message();

 private:
  explicit Client(UniqueFd fd) : fd_(std::move(fd)) {}
  Status write_command(std::uint64_t id, std::string_view session, std::string_view method, std::string_view params);
  UniqueFd fd_;
  // Far above the ids of the daemon's connections, whose late replies the
  // holder may still pass on to this one.
  std::uint64_t next_id_ = std::uint64_t(1) << 30;
  std::string pending_;  // bytes read after the last reply
};

}  // namespace bare_devtools
