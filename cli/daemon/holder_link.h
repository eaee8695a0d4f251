// cli/daemon/holder_link.h: the threads that use a borrowed terminal. Once the
// daemon holds a Holder it attaches a link: a writer thread types queued input
// into the terminal, a reader thread hands the program's output on, and a
// watcher thread waits on the holder connection for the program's end.
//
// Threads, by the id's short form {}: writer "pty-w-{}", reader "pty-r-{}",
// watcher "pty-x-{}" for a session and "svc-x-{}" for a dev service. The
// writer never takes a lock; what the callbacks lock is theirs to say. The
// callbacks run on the link's threads and must not destroy the link from the
// reader (the watcher may: it holds no part of it).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "cli/daemon/holder.h"
#include "core/channel.h"

namespace holder {

// One input for the writer. Submit writes the bytes, waits 120 ms and then
// writes a lone carriage return, which agents take as a separate key press
// (pasted text followed at once by CR would be taken as part of the paste).
struct TerminalInput {
  enum class Kind { Bytes, Submit };
  Kind kind = Kind::Bytes;
  std::string bytes;
};

// What an agent session's link reports to the session.
struct SessionSink {
  // One chunk of output; called with none when its last answer was true (it
  // kept bytes back and wants another call). Runs on the reader thread.
  std::function<bool(std::string_view bytes)> feed;
  // The holder sent its exit notice: the program `pid` ended with `code`.
  std::function<void(std::uint32_t pid, std::int32_t code)> program_ended;
  // The holder connection broke without a notice.
  std::function<void(std::uint32_t pid)> holder_died;
};

// What a dev service's link reports to the service.
struct ServiceSink {
  std::function<void(std::string_view bytes)> output;  // each chunk, on the reader
  // The end: `notice` tells whether the holder sent the exit code `code`.
  std::function<void(bool notice, std::int32_t code)> ended;
};

// Kept by the session or service while its program runs. Dropping it closes
// its terminal copy and its stop end (the reader then ends within one poll),
// closes the input queue (the writer ends after what is queued) and detaches
// the reader thread.
class TerminalLink {
 public:
  ~TerminalLink();
  TerminalLink(const TerminalLink&) = delete;
  TerminalLink& operator=(const TerminalLink&) = delete;

  // Queues input for the writer, in order.
  void send(TerminalInput input);
  // Sets the terminal's window size (pixels 16 × cols by 34 × rows, capped).
  Status resize(std::uint16_t cols, std::uint16_t rows);
  // Lets the reader drain what is left for at most 2 s, then end.
  void stop_gently();
  // The reader's thread, for a caller that waits for it to end; the link
  // keeps none afterwards.
  std::thread take_reader() { return std::move(reader_); }
  std::uint32_t pid() const { return pid_; }

 private:
  friend class LinkBuilder;
  TerminalLink() = default;

  std::shared_ptr<Channel<TerminalInput>> input_;
  UniqueFd terminal_;
  UniqueFd stop_;
  std::thread reader_;
  std::uint32_t pid_ = 0;
};

using StoreLink = std::function<void(std::unique_ptr<TerminalLink>)>;

// Builds the link of a session from `holder` and hands it to `store` (which
// drops any earlier link first), then starts the watcher, so a fast end always
// finds the new link in place. On an error the holder connection is closed
// and `store` is not called.
Status attach_session(Holder holder, const proto::SessionId& id, SessionSink sink, const StoreLink& store);
// The same for a dev service.
Status attach_service(Holder holder, const proto::SessionId& id, ServiceSink sink, const StoreLink& store);

}  // namespace holder
