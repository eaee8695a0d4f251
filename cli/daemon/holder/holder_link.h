// cli/daemon/holder/holder_link.h: how the daemon uses a borrowed terminal.
// Once the daemon holds a Holder it attaches a link: the program's output is
// read into a bounded queue and handed on in batches (so reading the
// terminal never waits for the screen model or the recording unless the
// queue is full), queued input is typed into the terminal, and the holder
// connection is watched for the program's end.
//
// Threads. The terminals and holder connections of every link are served by
// a few shared reader loops (epoll, "pty-loop-N"), and output is handed on by
// a small shared pool ("pty-feed"), one batch of a link at a time and in
// order; neither grows with the number of links. A link's writer, "pty-w-{}"
// (the id's short form), runs only while it has input to type, and its end,
// "pty-x-{}" for a session and "svc-x-{}" for a dev service, only once the
// program ended. The readers and the writer never take a lock but their
// link's; what the callbacks lock is theirs to say. The callbacks must not
// destroy the link from the feed (the end may: it holds no part of it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/daemon/holder/holder.h"

namespace holder {

// One input for the writer. Submit writes the bytes, waits 120 ms and then
// writes a lone carriage return, which agents take as a separate key press
// (pasted text followed at once by CR would be taken as part of the paste).
struct TerminalInput {
  enum class Kind { Bytes, Submit };
  Kind kind = Kind::Bytes;
  std::string bytes;
};

// Output on its way from the reader to the feeder. The reader appends while
// less than `limit` bytes wait and otherwise waits, so a slow feeder slows the
// program down instead of growing memory; the feeder takes all that waits at
// once, in order. A waiting feeder is woken once `wake_at` bytes wait, or by
// wake(). Safe to use from any threads.
class OutputQueue {
 public:
  OutputQueue(std::size_t limit, std::size_t wake_at = 1) : limit_(limit), wake_at_(wake_at) {}
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;

  // Appends `bytes`, first waiting while the queue is full. False, with the
  // bytes dropped, once the queue is closed.
  bool push(std::string_view bytes);
  // Waits until the bytes reach the wake threshold or the reader went idle
  // with bytes waiting (wake), at most `timeout` when one is given, and moves
  // all that wait into `out` (cleared first; its storage is reused). False
  // once the queue is closed and drained; true with `out` empty on a time-out
  // that found nothing.
  bool take(std::string& out, std::optional<std::chrono::milliseconds> timeout);
  // Wakes a waiting feeder when anything waits (the reader has nothing more
  // for the moment).
  void wake();
  // Ends pushing; what waits can still be taken. Wakes every waiter.
  void close();

 private:
  const std::size_t limit_;
  const std::size_t wake_at_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::string bytes_;    // guarded by mu_
  bool closed_ = false;  // guarded by mu_
  bool woken_ = false;   // guarded by mu_; a wake not yet taken
};

// Takes every read of a session's terminal before anything else sees it
// (the session's output journal). Called by one reader at a time.
class OutputKeeper {
 public:
  virtual ~OutputKeeper() = default;
  // Memory that the next reads go into and that outlives a killed daemon;
  // empty: the reader's own buffer.
  virtual std::span<char> landing() = 0;
  // Makes one read durable.
  virtual void keep(std::string_view bytes) = 0;
  // The first `used` bytes of the landing are kept and fed on.
  virtual void landed(std::size_t used) = 0;
  // The terminal printed nothing for a second.
  virtual void idle() {}
};

// A batch of output half fed: whether the feed kept bytes back (as a
// feed's answer), and the rest of its work.
struct PreparedFeed {
  bool again = false;
  std::function<void()> rest;
};

// What an agent session's link reports to the session.
struct SessionSink {
  // One batch of output; called with none when its last answer was true (it
  // kept bytes back and wants another call) and no output came for 30 ms.
  // Runs on the feed pool, one call of a link at a time.
  std::function<bool(std::string_view bytes)> feed;
  // The holder sent its exit notice: the program `pid` ended with `code`.
  std::function<void(std::uint32_t pid, std::int32_t code)> program_ended;
  // The holder connection broke without a notice.
  std::function<void(std::uint32_t pid)> holder_died;
  // May be empty.
  std::shared_ptr<OutputKeeper> keep;
  // When set, in place of `feed`: the feed in two halves, so that one batch
  // is prepared while the rest of the one before it runs. `prepare` is
  // called as `feed` would be; the rests run on the pool too, one at a time,
  // in the order of their batches, and the output ends after the last.
  std::function<PreparedFeed(std::string_view bytes)> prepare;
};

// What a dev service's link reports to the service.
struct ServiceSink {
  std::function<void(std::string_view bytes)> output;  // each batch, on the feed pool
  // The end: `notice` tells whether the holder sent the exit code `code`.
  std::function<void(bool notice, std::int32_t code)> ended;
};

namespace link_threads {
struct Reading;
struct Typing;
}  // namespace link_threads

// Kept by the session or service while its program runs. Dropping it closes
// its terminal copy and stops its reader (at once, or after the read under
// way; what was read is still handed on) and closes the input queue (the
// writer ends after what is queued).
class TerminalLink {
 public:
  ~TerminalLink();
  TerminalLink(const TerminalLink&) = delete;
  TerminalLink& operator=(const TerminalLink&) = delete;

  // Queues input for the writer, in order.
  void send(TerminalInput input);
  // Sets the terminal's window size (pixels 16 × cols by 34 × rows, capped).
  Status resize(std::uint16_t cols, std::uint16_t rows);
  // Lets the reader drain what is left (until 50 ms pass without output,
  // for at most 2 s), then end.
  void stop_gently();
  // For a caller that waits for the output to end: ready once the reader
  // ended and all output was handed on.
  std::shared_future<void> output_end() const { return end_; }
  std::uint32_t pid() const { return pid_; }

 private:
  friend class LinkBuilder;
  TerminalLink() = default;

  std::shared_ptr<link_threads::Typing> input_;
  UniqueFd terminal_;
  std::shared_ptr<link_threads::Reading> reading_;
  std::shared_future<void> end_;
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
