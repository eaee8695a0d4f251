// cli/daemon/holder/holder_link.h: the threads that use a borrowed terminal. Once the
// daemon holds a Holder it attaches a link: a writer thread types queued input
// into the terminal, a reader thread reads the program's output into a
// bounded queue, a feeder thread hands it on in batches (so reading the
// terminal never waits for the screen model or the recording unless the queue
// is full), and a watcher thread waits on the holder connection for the
// program's end.
//
// Threads, by the id's short form {}: writer "pty-w-{}", reader "pty-r-{}",
// feeder "pty-f-{}", watcher "pty-x-{}" for a session and "svc-x-{}" for a dev
// service. The writer and the reader never take a lock but the queue's; what
// the callbacks lock is theirs to say. The callbacks run on the link's
// threads and must not destroy the link from the feeder (the watcher may: it
// holds no part of it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "cli/daemon/holder/holder.h"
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
// (the session's output journal). Called on the reader thread only.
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
};

// What an agent session's link reports to the session.
struct SessionSink {
  // One batch of output; called with none when its last answer was true (it
  // kept bytes back and wants another call). Runs on the feeder thread.
  std::function<bool(std::string_view bytes)> feed;
  // The holder sent its exit notice: the program `pid` ended with `code`.
  std::function<void(std::uint32_t pid, std::int32_t code)> program_ended;
  // The holder connection broke without a notice.
  std::function<void(std::uint32_t pid)> holder_died;
  // May be empty.
  std::shared_ptr<OutputKeeper> keep;
};

// What a dev service's link reports to the service.
struct ServiceSink {
  std::function<void(std::string_view bytes)> output;  // each batch, on the feeder
  // The end: `notice` tells whether the holder sent the exit code `code`.
  std::function<void(bool notice, std::int32_t code)> ended;
};

// Kept by the session or service while its program runs. Dropping it closes
// its terminal copy and its stop end (the reader then ends within one poll,
// and the feeder once it has handed on what was read), closes the input queue
// (the writer ends after what is queued) and detaches the feeder thread.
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
  // The feeder's thread, for a caller that waits for the output to end: it
  // ends after the reader, once all output was handed on. The link keeps
  // none afterwards.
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
