// bench/browser_engine/bare_devtools.h: the floor of one DevTools call: a bare
// client on a browser holder's socket. Each command goes out as one JSON text
// and a NUL; the reply is the first NUL-ended message that begins with the
// command's id. One thread, no queue and no JSON parser on the way: what is
// left is the socket, the holder and the browser.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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
  // Sends a command with the id `id`, without waiting for its reply.
  Status write_command(std::uint64_t id, std::string_view session, std::string_view method, std::string_view params);
  // The next whole message, event or reply; fails as call does.
  Result<std::string> next_message();
  // Ends the reading side: a read under way, and every later one, ends as
  // the end of the connection.
  void shut_reading();

 private:
  explicit Client(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  // Far above the ids of the daemon's connections, whose late replies the
  // holder may still pass on to this one.
  std::uint64_t next_id_ = std::uint64_t(1) << 30;
  std::string pending_;  // bytes read after the last reply
};

// Whether `message` is the reply to the command `id`.
bool is_reply_to(std::string_view message, std::uint64_t id);

// The same client with a reader of its own, as a connection that many
// callers share must have: a thread reads every message and hands the reply
// to the call waiting for it through a lock and a condition. One hand-over
// per reply and still no queue and no JSON parser. While it lasts, only it
// reads the client's socket; its end shuts the reading side.
class Handed {
 public:
  explicit Handed(Client& client);
  ~Handed();
  Handed(const Handed&) = delete;
  Handed& operator=(const Handed&) = delete;

  // As Client::call.
  Result<std::string> call(std::string_view session, std::string_view method, std::string_view params);

 private:
  void read();

  Client& client_;
  std::mutex mutex_;
  std::condition_variable came_;
  // Guarded by mutex_: the id a call waits for, its reply, and why the
  // reader ended.
  std::optional<std::uint64_t> waiting_;
  std::optional<std::string> reply_;
  std::optional<std::string> ended_;
  // Apart from the client's own, whose late replies may still come, and
  // below 2^31: the browser reads an id as a 32-bit integer.
  std::uint64_t next_id_ = (std::uint64_t(1) << 30) + (std::uint64_t(1) << 29);
  std::thread reader_;
};

}  // namespace bare_devtools
