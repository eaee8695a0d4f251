#include "cli/daemon/holder/holder_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace holder {
namespace {

using Clock = std::chrono::steady_clock;
using Feed = std::function<bool(std::string_view)>;
using Keep = std::shared_ptr<OutputKeeper>;

constexpr std::size_t kChunk = 64 * 1024;
// Gathering stops once less than this is left in the read buffer.
constexpr std::size_t kGatherRoom = 4 * 1024;
// Output read but not yet fed: enough to keep the reader going through a
// burst, small enough that the feeder is never more than a few tens of
// milliseconds behind (the end of the program waits less than that for it).
constexpr std::size_t kQueueLimit = 512 * 1024;
// A batch this small means the output has calmed down: buffers grown for a
// burst are then released rather than kept by every idle session.
constexpr std::size_t kQuietBatch = 16 * 1024;
// While output streams in, the feeder is woken once this much waits (or the
// terminal has nothing more for the moment): a few large batches cost far
// less than many small ones.
constexpr std::size_t kWakeAt = 64 * 1024;
constexpr auto kHeldBackWait = std::chrono::milliseconds(30);
constexpr auto kSubmitPause = std::chrono::milliseconds(120);
constexpr auto kDrainLimit = std::chrono::seconds(2);

void name_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

Result<UniqueFd> duplicate(int fd) {
  // Numbers 3 and up, so a copy can never land on a standard stream.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!copy.valid()) return errno_error("dup", errno);
  return copy;
}

template <class Body>
Result<std::thread> start_thread(Body body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Error(e.what());
  }
}

void write_input(const std::shared_ptr<Channel<TerminalInput>>& queue, UniqueFd terminal, const std::string& name) {
  name_thread(name);
  while (std::optional<TerminalInput> in = queue->recv()) {
    if (!write_all(terminal.get(), in->bytes.data(), in->bytes.size())) return;
    if (in->kind == TerminalInput::Kind::Submit) {
      std::this_thread::sleep_for(kSubmitPause);
      if (!write_all(terminal.get(), "\r", 1)) return;
    }
  }
}

// The reader's loop. `keep`, when given, takes every read first: once the
// bytes left the terminal, a killed daemon would lose them but for it; and
// reads go into its landing, which holds them even before that.
// `feed` answers true when it kept bytes back and wants a call without bytes;
// a service's feed never does, nor does a queue's push. `before_wait`, when
// given, runs each time the reader is about to wait for the terminal.
void read_output(UniqueFd terminal, UniqueFd stop, const Keep& keep, Feed feed,
                 const std::function<void()>& before_wait = {}) {
  std::vector<char> own;
  bool pending = false;
  bool draining = false;
  Clock::time_point drain_end;
  for (;;) {
    int timeout = pending ? static_cast<int>(kHeldBackWait.count()) : draining ? 50 : -1;
    pollfd fds[2] = {{terminal.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    const nfds_t count = draining ? 1 : 2;
    int n = ::poll(fds, count, 0);
    if (n == 0 && timeout != 0) {
      if (before_wait) before_wait();
      n = ::poll(fds, count, timeout);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (!draining && fds[1].revents) {
      char byte;
      if (::read(stop.get(), &byte, 1) != 1) break;
      // One byte asks for a gentle stop: what is already written still comes.
      draining = true;
      drain_end = Clock::now() + kDrainLimit;
    }
    if (n == 0) {
      if (!pending) break;
      pending = feed({});
      continue;
    }
    if (draining && Clock::now() >= drain_end) break;
    if (!fds[0].revents) continue;
    std::span<char> buf = keep ? keep->landing() : std::span<char>();
    if (buf.empty()) {
      own.resize(kChunk);
      buf = own;
    }
    ssize_t got = ::read(terminal.get(), buf.data(), buf.size());
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // The terminal reports an error once the program and every other user
    // of its slave side are gone.
    if (got <= 0) break;
    std::size_t have = static_cast<std::size_t>(got);
    // Each read is kept the moment it returns: bytes held here while more
    // are gathered would die with a killed daemon.
    if (keep) keep->keep(std::string_view(buf.data(), have));
    bool ended = false;
    // A terminal hands out at most a few KiB a read: take what else is
    // already there, so that a flood costs one push per gathered block
    // rather than per read.
    while (have + kGatherRoom <= buf.size()) {
      pollfd more{terminal.get(), POLLIN, 0};
      if (::poll(&more, 1, 0) != 1 || !(more.revents & POLLIN)) break;
      ssize_t next = ::read(terminal.get(), buf.data() + have, buf.size() - have);
      if (next < 0 && errno == EINTR) continue;
      if (next < 0 && errno == EAGAIN) break;
      if (next <= 0) {
        ended = true;
        break;
      }
      if (keep) keep->keep(std::string_view(buf.data() + have, static_cast<std::size_t>(next)));
      have += static_cast<std::size_t>(next);
    }
    const std::string_view bytes(buf.data(), have);
    pending = feed(bytes);
    if (keep) keep->landed(have);
    if (ended) break;
  }
  if (pending) feed({});
}

// The feeder's loop: hands on what the reader queued, batch by batch, until
// the queue is closed and drained.
void feed_output(OutputQueue& queue, const Feed& feed) {
  std::string batch;
  bool pending = false;
  for (;;) {
    bool open = queue.take(batch, std::chrono::milliseconds(0));
    if (open && batch.empty()) {
      // Nothing waits: an idle session keeps no batch storage.
      std::string().swap(batch);
      open = queue.take(batch, pending ? std::optional(kHeldBackWait) : std::nullopt);
    }
    if (!batch.empty()) {
      pending = feed(batch);
    } else if (!open) {
      break;
    } else if (pending) {
      pending = feed({});
    }
  }
  if (pending) feed({});
}

// Reads on a thread of its own and feeds on this one; reads and feeds here
// alone when no thread can be started.
void pump_output(UniqueFd terminal, UniqueFd stop, Keep keep, Feed feed, const std::string& short_id) {
  name_thread("pty-f-" + short_id);
  struct Ends {
    UniqueFd terminal, stop;
  };
  auto ends = std::make_shared<Ends>(Ends{std::move(terminal), std::move(stop)});
  auto queue = std::make_shared<OutputQueue>(kQueueLimit, kWakeAt);
  Result<std::thread> reader = start_thread([queue, ends, keep, short_id] {
    name_thread("pty-r-" + short_id);
    read_output(
        std::move(ends->terminal), std::move(ends->stop), keep,
        [&queue](std::string_view bytes) {
          queue->push(bytes);
          return false;
        },
        [&queue] { queue->wake(); });
    queue->close();
  });
  if (!reader) {
    read_output(std::move(ends->terminal), std::move(ends->stop), keep, std::move(feed));
    return;
  }
  feed_output(*queue, feed);
  reader->join();
}

using Ended = std::function<void(bool notice, std::int32_t code)>;

void watch_holder(UniqueFd connection, std::optional<runner::Child> process, Ended ended, const std::string& name) {
  name_thread(name);
  std::uint8_t notice[8];
  bool got = read_exact(connection.get(), notice, sizeof(notice));
  if (got && std::memcmp(notice, "EXIT", 4) == 0) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(notice[4 + i]) << (8 * i);
    // The reader gets a moment to take the program's last output first.
    std::this_thread::sleep_for(kSubmitPause);
    ended(true, static_cast<std::int32_t>(v));
  } else {
    ended(false, 0);
  }
  // Closing lets the holder finish; then it exits and can be reaped.
  connection.reset();
  if (process) process->wait();
}

}  // namespace

class LinkBuilder {
 public:
  static Result<std::unique_ptr<TerminalLink>> build(Holder& holder, const std::string& short_id, Keep keep,
                                                     Feed feed) {
    Result<UniqueFd> reader_copy = duplicate(holder.terminal.get());
    if (!reader_copy) return std::move(reader_copy).error();
    Result<UniqueFd> writer_copy = duplicate(holder.terminal.get());
    if (!writer_copy) return std::move(writer_copy).error();
    Result<std::pair<UniqueFd, UniqueFd>> stop = socket_pair();
    if (!stop) return std::move(stop).error();
    std::unique_ptr<TerminalLink> link(new TerminalLink);
    link->input_ = std::make_shared<Channel<TerminalInput>>();
    link->terminal_ = std::move(holder.terminal);
    link->stop_ = std::move(stop->first);
    link->pid_ = holder.pid;
    Result<std::thread> writer =
        start_thread([queue = link->input_, fd = std::move(*writer_copy), name = "pty-w-" + short_id]() mutable {
          write_input(queue, std::move(fd), name);
        });
    if (!writer) return std::move(writer).error();
    writer->detach();
    Result<std::thread> reader = start_thread([fd = std::move(*reader_copy), stop = std::move(stop->second),
                                               keep = std::move(keep), feed = std::move(feed), short_id]() mutable {
      pump_output(std::move(fd), std::move(stop), std::move(keep), std::move(feed), short_id);
    });
    if (!reader) return std::move(reader).error();
    link->reader_ = std::move(*reader);
    return link;
  }
};

bool OutputQueue::push(std::string_view bytes) {
  std::unique_lock<std::mutex> lock(mu_);
  changed_.wait(lock, [&] { return closed_ || bytes_.size() < limit_; });
  if (closed_) return false;
  const bool below = bytes_.size() < wake_at_;
  bytes_.append(bytes);
  const bool wake = below && bytes_.size() >= wake_at_;
  lock.unlock();
  if (wake) changed_.notify_all();
  return true;
}

void OutputQueue::wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (bytes_.empty()) return;
    woken_ = true;
  }
  changed_.notify_all();
}

bool OutputQueue::take(std::string& out, std::optional<std::chrono::milliseconds> timeout) {
  out.clear();
  std::unique_lock<std::mutex> lock(mu_);
  // A feeder that comes to wait after the reader went idle still takes what
  // waits: the wake is kept until a take.
  auto ready = [&] { return closed_ || bytes_.size() >= wake_at_ || (woken_ && !bytes_.empty()); };
  if (timeout) {
    changed_.wait_for(lock, *timeout, ready);
  } else {
    changed_.wait(lock, ready);
  }
  if (bytes_.empty()) return !closed_;
  woken_ = false;
  out.assign(bytes_);
  // A quiet stream gives the storage of its last burst back.
  if (bytes_.size() <= kQuietBatch && bytes_.capacity() > 4 * kQuietBatch) {
    std::string().swap(bytes_);
  } else {
    bytes_.clear();
  }
  lock.unlock();
  changed_.notify_all();
  return true;
}

void OutputQueue::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  changed_.notify_all();
}

TerminalLink::~TerminalLink() {
  if (input_) input_->close();
  terminal_.reset();
  stop_.reset();
  if (reader_.joinable()) reader_.detach();
}

void TerminalLink::send(TerminalInput input) { input_->send(std::move(input)); }

Status TerminalLink::resize(std::uint16_t cols, std::uint16_t rows) {
  return set_window_size(terminal_.get(), cols, rows);
}

void TerminalLink::stop_gently() {
  char byte = 1;
  write_all(stop_.get(), &byte, 1);
}

namespace {

Status attach(Holder holder, const std::string& watcher_name, Keep keep, Feed feed, Ended ended,
              const StoreLink& store) {
  std::string short_id = watcher_name.substr(6);
  Result<std::unique_ptr<TerminalLink>> link =
      LinkBuilder::build(holder, short_id, std::move(keep), std::move(feed));
  if (!link) return std::move(link).error();
  store(std::move(*link));
  Result<std::thread> watcher =
      start_thread([conn = std::move(holder.connection), process = std::move(holder.process),
                    ended = std::move(ended), watcher_name]() mutable {
        watch_holder(std::move(conn), std::move(process), std::move(ended), watcher_name);
      });
  if (!watcher) return std::move(watcher).error();
  watcher->detach();
  return {};
}

}  // namespace

Status attach_session(Holder holder, const proto::SessionId& id, SessionSink sink, const StoreLink& store) {
  std::uint32_t pid = holder.pid;
  // The watcher keeps only what it calls: the feed's records are the
  // reader's to release.
  Ended ended = [program_ended = sink.program_ended, holder_died = sink.holder_died, pid](bool notice,
                                                                                          std::int32_t code) {
    if (notice) {
      program_ended(pid, code);
    } else {
      holder_died(pid);
    }
  };
  return attach(std::move(holder), "pty-x-" + id.short_id(), std::move(sink.keep), std::move(sink.feed),
                std::move(ended), store);
}

Status attach_service(Holder holder, const proto::SessionId& id, ServiceSink sink, const StoreLink& store) {
  Feed feed = [output = sink.output](std::string_view bytes) {
    if (!bytes.empty()) output(bytes);
    return false;
  };
  return attach(std::move(holder), "svc-x-" + id.short_id(), {}, std::move(feed), std::move(sink.ended), store);
}

}  // namespace holder
