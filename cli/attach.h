// cli/attach.h: `voro attach SESSION` (and `voro new --attach`): this
// terminal shows the session's screen and follows its output, and what the
// user types goes to the agent until Ctrl+] detaches. The agent lives in its
// terminal holder; detaching, or losing the daemon, leaves it running.
//
// Three threads share one connection. The main thread reads the daemon's
// replies on the connection's own descriptor; the input thread (keys) and
// the size thread (window size) write requests through a second descriptor
// of the same socket, one whole frame at a time under Shared's mutex. The
// input thread detaches by shutting the socket down, which wakes the main
// thread from its read. Once attach::run returns the process ends; the two
// helper threads are never joined and stop at their next look at `done`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/proto/ids.h"
#include "core/proto/messages_fwd.h"
#include "core/result.h"
#include "core/unique_fd.h"

namespace attach {

// Ctrl+] in the terminal's input ends the attachment.
inline constexpr char kDetachKey = 0x1d;

// Written before any of the session's output: soft reset, cursor home,
// erase the screen and the scrollback.
inline constexpr std::string_view kStartText = "\x1b[!p\x1b[H\x1b[2J\x1b[3J";
// Written once the terminal's attributes are back: plain attributes, cursor
// shown, main screen, bracketed paste and mouse reporting off, a new line.
inline constexpr std::string_view kEndText =
    "\x1b[0m\x1b[?25h\x1b[?1049l\x1b[?2004l\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\r\n";

// What the three threads share; each helper thread holds it by shared_ptr.
struct Shared {
  Shared(UniqueFd writer_fd, proto::SessionId session) : writer(std::move(writer_fd)), id(session) {}

  std::atomic<bool> done{false};
  std::mutex lock;
  UniqueFd writer;  // guarded by lock: a duplicate of the connection's socket
  const proto::SessionId id;

  // Writes one request frame under the lock.
  Status send(const proto::ClientMsg& msg);
  // Shuts the socket down for reading and writing under the lock (errors
  // ignored), ending the main thread's wait for a reply.
  void hang_up();
};

// The terminal's size on standard output; 80 by 24 when it cannot be had or
// reports 0 columns.
std::pair<std::uint16_t, std::uint16_t> window_size();

// Attaches this terminal to the session `target` names, starting the daemon
// from `program` when none runs. Succeeds on a detach, on the end or removal
// of the session and when the daemon goes; fails when the session cannot be
// named, with "attach needs an interactive terminal" when standard input is
// none, and when writing to the terminal fails.
Status run(const std::filesystem::path& program, std::string_view target);

// Body of the input thread: forwards what is read from `input_fd` as Input
// requests until the detach key, the end of the input or a failed send.
// Bytes after the detach key are dropped.
void forward_input(std::shared_ptr<Shared> shared, int input_fd);

// Body of the size thread: every 250 ms, sends Resize when the window's size
// differs from the last one sent (or seen when the thread began).
void watch_size(std::shared_ptr<Shared> shared);

}  // namespace attach
