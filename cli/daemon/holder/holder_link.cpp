#include "cli/daemon/holder/holder_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
#include <unordered_map>
#include <vector>

namespace holder {
// The shared threads, named so that the link's records may hold them.
namespace link_threads {

using Clock = std::chrono::steady_clock;
using Feed = std::function<bool(std::string_view)>;
using Prepare = std::function<PreparedFeed(std::string_view)>;
using Keep = std::shared_ptr<OutputKeeper>;

constexpr std::size_t kChunk = 64 * 1024;
// Gathering stops once less than this is left in the read buffer.
constexpr std::size_t kGatherRoom = 4 * 1024;
// Output read but not yet fed: enough to keep the reader going through a
// burst, small enough that the feed is never more than a few tens of
// milliseconds behind (the end of the program waits less than that for it).
constexpr std::size_t kQueueLimit = 512 * 1024;
// A batch this small means the output has calmed down: buffers grown for a
// burst are then released rather than kept by every idle session.
constexpr std::size_t kQuietBatch = 16 * 1024;
constexpr auto kHeldBackWait = std::chrono::milliseconds(30);
constexpr auto kSubmitPause = std::chrono::milliseconds(120);
constexpr auto kDrainLimit = std::chrono::seconds(2);
constexpr auto kDrainQuiet = std::chrono::milliseconds(50);
// A terminal this long without output is told to its keeper as idle.
constexpr auto kIdleAfter = std::chrono::seconds(1);
// A writer with nothing to type waits this long for more before it ends.
constexpr auto kWriterLinger = std::chrono::seconds(1);

void name_thread(const std::string& name) { ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str()); }

Result<UniqueFd> duplicate(int fd) {
  // Numbers 3 and up, so a copy can never land on a standard stream.
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!copy.valid()) return errno_error("dup", errno);
  return copy;
}

// Runs `body` on a thread of its own that nobody joins; false when none
// could be started.
template <class Body>
bool start_thread(Body body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// The shared pool that hands output on. It starts a thread only when a task
// finds every one busy, up to a fixed number, and keeps them.
class Workers {
 public:
  void post(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    if (tasks_.size() > idle_ && threads_ < limit()) {
      if (start_thread([this] { run(); })) {
        ++threads_;
      } else if (threads_ == 0) {
        // No thread at all: the poster runs what waits.
        std::deque<std::function<void()>> now;
        now.swap(tasks_);
        lock.unlock();
        for (auto& t : now) t();
        return;
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

 private:
  static std::size_t limit() {
    const std::size_t cores = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(cores > 1 ? cores - 1 : 1, 2, 16);
  }

  void run() {
    name_thread("pty-feed");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [&] { return !tasks_.empty(); });
      --idle_;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  std::size_t threads_ = 0;                  // guarded by mu_
  std::size_t idle_ = 0;                     // guarded by mu_
};

Workers& workers() {
  // Never destroyed: its threads outlive static destruction.
  static Workers* pool = new Workers;
  return *pool;
}

// What a reader loop watches: a terminal or a holder connection.
struct Watched {
  virtual ~Watched() = default;
  // The descriptor is ready, or broken. Runs on the loop.
  virtual void ready() = 0;
  // The deadline it asked for has come. Runs on the loop.
  virtual void due() {}
};

// One reader loop: an epoll set and its thread, with one deadline per
// watched thing. What it runs must never block.
class Loop {
 public:
  // The loop for the next link; none when no loop can run.
  static Loop* next() {
    static std::mutex mu;
    static std::vector<Loop*> loops;  // never destroyed, as the workers
    static std::size_t turn = 0;
    std::lock_guard<std::mutex> lock(mu);
    // A loop's work is the terminal reads themselves, a kernel copy per
    // byte as for any reader: with many busy terminals, a loop to every
    // four cores left their programs waiting for room while the feed had
    // cores to spare. A loop to every two keeps up with the feed.
    const std::size_t cores = std::thread::hardware_concurrency();
    const std::size_t wanted = std::clamp<std::size_t>(cores / 2, 1, 8);
    if (loops.size() < wanted) {
      auto* loop = new Loop;
      if (loop->start(loops.size())) {
        loops.push_back(loop);
      } else {
        delete loop;
      }
    }
    if (loops.empty()) return nullptr;
    return loops[turn++ % loops.size()];
  }

  // Watches `fd` for input (level-triggered) on behalf of `w`.
  bool add(const std::shared_ptr<Watched>& w, int fd) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      watched_[w.get()] = w;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = w.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0) return true;
    std::lock_guard<std::mutex> lock(mu_);
    watched_.erase(w.get());
    return false;
  }
  // Stops watching `fd` for a while: `w` stays known, for its deadline.
  void pause(int fd) { (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr); }
  bool resume(Watched* w, int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = w;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  // Forgets `w` and its deadline; `fd` (-1: already paused) is no longer watched.
  void remove(Watched* w, int fd) {
    if (fd >= 0) pause(fd);
    std::shared_ptr<Watched> last;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = watched_.find(w);
    if (it != watched_.end()) {
      last = std::move(it->second);
      watched_.erase(it);
    }
    deadlines_.erase(w);
    // `last` goes after the lock: it may be the last hold on `w`.
  }
  // Calls w->due() at `at` (replacing an earlier deadline), or never.
  void deadline(Watched* w, std::optional<Clock::time_point> at) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!at) {
        deadlines_.erase(w);
        return;
      }
      if (!watched_.contains(w)) return;
      deadlines_[w] = *at;
      wake = *at < sleeping_until_;
    }
    if (wake) {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof(one));
    }
  }

 private:
  bool start(std::size_t index) {
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_.valid() || !wake_.valid()) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = nullptr;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0) return false;
    return start_thread([this, index] {
      name_thread("pty-loop-" + std::to_string(index));
      run();
    });
  }

  void run() {
    epoll_event events[64];
    std::vector<std::shared_ptr<Watched>> ready, due;
    for (;;) {
      int timeout = -1;
      {
        std::lock_guard<std::mutex> lock(mu_);
        sleeping_until_ = Clock::time_point::max();
        for (const auto& [w, at] : deadlines_) sleeping_until_ = std::min(sleeping_until_, at);
        if (sleeping_until_ != Clock::time_point::max()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(sleeping_until_ - Clock::now());
          timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
      }
      const int n = ::epoll_wait(epoll_.get(), events, 64, timeout);
      if (n < 0 && errno != EINTR) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (int i = 0; i < n; ++i) {
          if (!events[i].data.ptr) {
            std::uint64_t count = 0;
            (void)!::read(wake_.get(), &count, sizeof(count));
            continue;
          }
          auto it = watched_.find(static_cast<Watched*>(events[i].data.ptr));
          if (it != watched_.end()) ready.push_back(it->second);
        }
        const Clock::time_point now = Clock::now();
        for (auto it = deadlines_.begin(); it != deadlines_.end();) {
          if (it->second > now) {
            ++it;
            continue;
          }
          auto w = watched_.find(it->first);
          if (w != watched_.end()) due.push_back(w->second);
          it = deadlines_.erase(it);
        }
      }
      for (const auto& w : ready) w->ready();
      for (const auto& w : due) w->due();
      ready.clear();
      due.clear();
    }
  }

  UniqueFd epoll_;
  UniqueFd wake_;
  std::mutex mu_;
  std::unordered_map<Watched*, std::shared_ptr<Watched>> watched_;  // guarded by mu_
  std::unordered_map<Watched*, Clock::time_point> deadlines_;       // guarded by mu_
  Clock::time_point sleeping_until_ = Clock::time_point::max();     // guarded by mu_
};

using Ended = std::function<void(bool notice, std::int32_t code)>;

// The holder connection, watched for the program's end: an 8-byte exit
// notice, or the connection breaking. What follows (the callback, the
// holder's reaping) runs on a thread of its own, as it may take a while.
struct Watcher final : Watched, std::enable_shared_from_this<Watcher> {
  Watcher(Loop& l, UniqueFd c, std::optional<runner::Child> p, Ended e, std::string n)
      : loop(l), connection(std::move(c)), process(std::move(p)), ended(std::move(e)), name(std::move(n)) {}

  void ready() override {
    const ssize_t n = ::read(connection.get(), notice + got, sizeof(notice) - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      if (got < sizeof(notice)) return;
    }
    std::shared_ptr<Watcher> self = shared_from_this();
    loop.remove(this, connection.get());
    if (!start_thread([self] {
          name_thread(self->name);
          self->finish();
        })) {
      workers().post([self] { self->finish(); });
    }
  }

  void finish() {
    if (got == sizeof(notice) && std::memcmp(notice, "EXIT", 4) == 0) {
      std::uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(notice[4 + i]) << (8 * i);
      // The reader gets a moment to take the program's last output first.
      std::this_thread::sleep_for(kSubmitPause);
      ended(true, static_cast<std::int32_t>(v));
    } else {
      ended(false, 0);
    }
    ended = nullptr;
    // Closing lets the holder finish; then it exits and can be reaped.
    connection.reset();
    if (process) process->wait();
  }

  Loop& loop;
  UniqueFd connection;
  std::optional<runner::Child> process;
  Ended ended;
  const std::string name;
  std::uint8_t notice[8] = {};
  std::size_t got = 0;
};

// The output of one link's terminal. The loop reads it (into the keeper's
// landing when there is one) and queues it; the pool feeds what waits, one
// task of the link at a time. A full queue takes the terminal off the loop
// until the feed has caught up, so a slow feed slows the program down
// instead of growing memory.
struct Reading final : Watched, std::enable_shared_from_this<Reading> {
  Reading(Loop& l, UniqueFd t, Keep k, Feed f, Prepare p)
      : loop(l),
        terminal(std::move(t)),
        keep(std::move(k)),
        feed(std::move(f)),
        prepare(std::move(p)),
        end(done.get_future().share()) {}

  // The loop's: reads what the terminal has, up to 64 KiB.
  void ready() override {
    // Its own hold: a dropped link lets go of the keeper once reading ended.
    Keep k;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!reading) return;
      in_read = true;
      k = keep;
    }
    std::span<char> buf = k ? k->landing() : std::span<char>();
    if (buf.empty()) {
      // The loop's own buffer, shared by its terminals: what is read is
      // queued before the next read.
      thread_local std::vector<char> own(kChunk);
      buf = own;
    }
    std::size_t have = 0;
    bool ended = false;
    ssize_t got = ::read(terminal.get(), buf.data(), buf.size());
    // The terminal reports an error once the program and every other user
    // of its slave side are gone.
    if (got < 0 && errno != EINTR && errno != EAGAIN) ended = true;
    if (got == 0) ended = true;
    if (got > 0) {
      have = static_cast<std::size_t>(got);
      // Each read is kept the moment it returns: bytes held here while more
      // are gathered would die with a killed daemon.
      if (k) k->keep(std::string_view(buf.data(), have));
      // A terminal hands out at most a few KiB a read: take what else is
      // already there, so that a flood costs one batch per gathered block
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
        if (k) k->keep(std::string_view(buf.data() + have, static_cast<std::size_t>(next)));
        have += static_cast<std::size_t>(next);
      }
    }
    const Clock::time_point now = Clock::now();
    bool post = false;
    bool stop = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      in_read = false;
      if (have) queue.append(buf.data(), have);
      if (draining && have) quiet_until = now + kDrainQuiet;
      bool wake_later = false;
      if (have) {
        last_read = now;
        // The idle deadline is set once a burst; it moves itself on.
        wake_later = std::exchange(idle_told, false) && k;
      }
      stop = ended || stop_asked || (draining && now >= drain_end);
      if (stop) reading = false;
      // Off the loop until the feed caught up; under the lock, so that
      // the feed cannot put it back first.
      if (!stop && queue.size() >= kQueueLimit) {
        paused = true;
        loop.pause(terminal.get());
      }
      post = take_feed_turn();
      if (draining || wake_later) schedule();
    }
    if (k && have) k->landed(have);
    if (stop) loop.remove(this, terminal.get());
    if (post) post_feed();
  }

  // The loop's: a held-back end is due, or a gentle stop found quiet.
  void due() override {
    const Clock::time_point now = Clock::now();
    bool stop = false;
    bool post = false;
    Keep quiet;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!idle_told && now >= last_read + kIdleAfter) {
        idle_told = true;
        if (reading) quiet = keep;
      }
      if (reading && draining && (now >= quiet_until || now >= drain_end)) {
        stop_asked = true;
        stop = !in_read;
        if (stop) reading = false;
      }
      post = take_feed_turn();
      schedule();
    }
    // On the loop, as the reads are: the keeper's reader side.
    if (quiet) quiet->idle();
    if (stop) loop.remove(this, terminal.get());
    if (post) post_feed();
  }

  // The link is dropped: reading ends now, or after the read under way.
  void stop() {
    bool now = false;
    bool post = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      stop_asked = true;
      now = reading && !in_read;
      if (now) reading = false;
      post = take_feed_turn();
    }
    if (now) loop.remove(this, terminal.get());
    if (post) post_feed();
  }

  void drain() {
    std::lock_guard<std::mutex> lock(mu);
    if (draining || !reading) return;
    draining = true;
    const Clock::time_point now = Clock::now();
    drain_end = now + kDrainLimit;
    quiet_until = now + kDrainQuiet;
    schedule();
  }

 private:
  // Whether a feed task should be posted now (and it is then this caller's
  // to post): output waits, the held-back end is due, or reading ended.
  // Requires: mu.
  bool take_feed_turn() {
    if (feeding) return false;
    // Prepared batches wait for their rests: no more until those caught up.
    if (rest_bytes >= kQueueLimit) return false;
    const bool held_due = pending && Clock::now() >= release_at;
    if (queue.empty() && !held_due && (reading || in_read)) return false;
    feeding = true;
    return true;
  }

  void post_feed() {
    workers().post([self = shared_from_this()] { self->feed_all(); });
  }

  // Tells the loop when to look next: the held-back end, the end of a
  // gentle stop. Under the lock, so that a later state never loses to an
  // earlier one. Requires: mu.
  void schedule() {
    std::optional<Clock::time_point> at;
    // Not while the rests are full: their last one looks again.
    if (pending && !feeding && rest_bytes < kQueueLimit) at = release_at;
    if (!idle_told && reading) at = at ? std::min(*at, last_read + kIdleAfter) : last_read + kIdleAfter;
    if (draining && reading) {
      const Clock::time_point stop_at = std::min(quiet_until, drain_end);
      at = at ? std::min(*at, stop_at) : stop_at;
    }
    loop.deadline(this, at);
  }

  // The pool's: feeds what waits until nothing does; the last one after
  // reading ended lets go of the callbacks.
  void feed_all() {
    for (;;) {
      enum class Step { Bytes, Release, Wait, End } step;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (rest_bytes >= kQueueLimit) {
          // The rests take their turn; the last of them to go below the
          // limit gives this one back.
          feeding = false;
          step = Step::Wait;
          schedule();
        } else if (!queue.empty()) {
          batch.swap(queue);
          queue.clear();
          step = Step::Bytes;
          if (paused && reading) {
            paused = false;
            // A terminal that cannot be watched again is done with.
            if (!loop.resume(this, terminal.get())) reading = false;
          }
        } else if (!reading && !in_read) {
          step = Step::End;
        } else if (pending && Clock::now() >= release_at) {
          step = Step::Release;
        } else {
          feeding = false;
          step = Step::Wait;
          schedule();
        }
      }
      if (step == Step::Wait) return;
      if (step == Step::End) {
        if (pending) feed_or_prepare({});
        bool now = true;
        if (prepare) {
          std::lock_guard<std::mutex> lock(mu);
          all_prepared = true;
          now = !resting;
        }
        // Otherwise the last rest finishes.
        if (now) finish();
        return;
      }
      const bool again = feed_or_prepare(step == Step::Bytes ? std::string_view(batch) : std::string_view());
      // A quiet stream gives the storage of its last burst back.
      if (batch.size() <= kQuietBatch && batch.capacity() > 4 * kQuietBatch) std::string().swap(batch);
      batch.clear();
      std::lock_guard<std::mutex> lock(mu);
      pending = again;
      if (again) release_at = Clock::now() + kHeldBackWait;
    }
  }

  // Feeds `bytes`, or prepares them and hands their rest on.
  bool feed_or_prepare(std::string_view bytes) {
    if (!prepare) return feed(bytes);
    PreparedFeed prepared = prepare(bytes);
    if (prepared.rest) {
      bool post = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        rests.push_back({std::move(prepared.rest), bytes.size()});
        rest_bytes += bytes.size();
        post = !std::exchange(resting, true);
      }
      if (post) workers().post([self = shared_from_this()] { self->rest_all(); });
    }
    return prepared.again;
  }

  // The pool's: runs the prepared rests in order until none waits; the last
  // one after everything was prepared lets go of the callbacks.
  void rest_all() {
    for (;;) {
      Rest next;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (rests.empty()) {
          resting = false;
          if (!all_prepared) return;
        } else {
          next = std::move(rests.front());
          rests.pop_front();
        }
      }
      if (!next.run) {
        finish();
        return;
      }
      next.run();
      next.run = nullptr;
      bool post = false;
      {
        std::lock_guard<std::mutex> lock(mu);
        const bool full = rest_bytes >= kQueueLimit;
        rest_bytes -= next.bytes;
        // The feed stopped for the rests to catch up: it goes on, or waits
        // for its held-back end again.
        if (full && rest_bytes < kQueueLimit) {
          post = take_feed_turn();
          if (!post) schedule();
        }
      }
      if (post) post_feed();
    }
  }

  void finish() {
    loop.remove(this, -1);
    feed = nullptr;
    prepare = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu);
      keep.reset();
    }
    std::string().swap(batch);
    done.set_value();
  }

 public:
  Loop& loop;
  const UniqueFd terminal;  // the reader's copy
  Keep keep;  // guarded by mu
  Feed feed;  // the pool's, one task at a time
  Prepare prepare;  // the same, in place of feed when set
  std::promise<void> done;
  const std::shared_future<void> end;

 private:
  std::string batch;  // the feed's
  struct Rest {
    std::function<void()> run;
    std::size_t bytes = 0;  // of its batch
  };
  std::mutex mu;
  std::deque<Rest> rests;      // guarded by mu: prepared, to run in order
  std::size_t rest_bytes = 0;  // guarded by mu: the batches of those
  bool resting = false;        // guarded by mu: a task runs the rests
  bool all_prepared = false;   // guarded by mu: the feed ended
  std::string queue;        // guarded by mu: read, not yet fed
  bool reading = true;      // guarded by mu: false once reading ended
  bool in_read = false;     // guarded by mu: the loop is reading
  bool paused = false;      // guarded by mu: off the loop, the queue full
  bool feeding = false;     // guarded by mu: a feed task is posted or runs
  bool stop_asked = false;  // guarded by mu
  bool pending = false;     // guarded by mu: the feed kept bytes back
  Clock::time_point release_at;   // guarded by mu: ... to be fed without bytes then
  Clock::time_point last_read;  // guarded by mu
  bool idle_told = true;        // guarded by mu: no output since the last idle
  bool draining = false;          // guarded by mu: a gentle stop
  Clock::time_point drain_end;    // guarded by mu
  Clock::time_point quiet_until;  // guarded by mu
};

// The input of one link: typed in order by a writer thread that runs while
// there is some, and a moment longer.
struct Typing {
  explicit Typing(UniqueFd t, std::string n) : terminal(std::move(t)), name(std::move(n)) {}

  void send(TerminalInput input) {
    std::unique_lock<std::mutex> lock(mu);
    if (closed || broken) return;
    queue.push_back(std::move(input));
    if (running) {
      lock.unlock();
      more.notify_one();
      return;
    }
    running = true;
    lock.unlock();
    std::shared_ptr<Typing> self = self_ref.lock();
    const bool started = self && start_thread([self] {
      name_thread(self->name);
      self->type(kWriterLinger);
    });
    // No thread: typed here, without waiting for more.
    if (!started) type(std::chrono::milliseconds(0));
  }

  void close() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closed = true;
      if (!running) terminal.reset();
    }
    more.notify_one();
  }

  void type(std::chrono::milliseconds linger) {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      more.wait_for(lock, linger, [&] { return !queue.empty() || closed; });
      if (queue.empty()) {
        running = false;
        if (closed) terminal.reset();
        return;
      }
      TerminalInput in = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      bool ok = write_all(terminal.get(), in.bytes.data(), in.bytes.size());
      if (ok && in.kind == TerminalInput::Kind::Submit) {
        std::this_thread::sleep_for(kSubmitPause);
        ok = write_all(terminal.get(), "\r", 1);
      }
      lock.lock();
      if (!ok) {
        broken = true;
        queue.clear();
      }
    }
  }

  std::weak_ptr<Typing> self_ref;
  std::mutex mu;
  std::condition_variable more;
  UniqueFd terminal;  // the writer's copy; guarded by mu while no writer runs
  const std::string name;
  std::deque<TerminalInput> queue;  // guarded by mu
  bool running = false;             // guarded by mu
  bool closed = false;              // guarded by mu
  bool broken = false;              // guarded by mu: a write failed
};

}  // namespace link_threads

namespace lt = link_threads;

class LinkBuilder {
 public:
  static Result<std::unique_ptr<TerminalLink>> build(Holder& holder, lt::Loop& loop, const std::string& short_id,
                                                     lt::Keep keep, lt::Feed feed, lt::Prepare prepare) {
    Result<UniqueFd> reader_copy = lt::duplicate(holder.terminal.get());
    if (!reader_copy) return std::move(reader_copy).error();
    Result<UniqueFd> writer_copy = lt::duplicate(holder.terminal.get());
    if (!writer_copy) return std::move(writer_copy).error();
    std::unique_ptr<TerminalLink> link(new TerminalLink);
    link->input_ = std::make_shared<lt::Typing>(std::move(*writer_copy), "pty-w-" + short_id);
    link->input_->self_ref = link->input_;
    link->terminal_ = std::move(holder.terminal);
    link->pid_ = holder.pid;
    auto reading = std::make_shared<lt::Reading>(loop, std::move(*reader_copy), std::move(keep), std::move(feed),
                                                 std::move(prepare));
    const int fd = reading->terminal.get();
    if (!loop.add(reading, fd)) return errno_error("epoll", errno);
    link->end_ = reading->end;
    link->reading_ = std::move(reading);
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
  if (bytes_.size() <= lt::kQuietBatch && bytes_.capacity() > 4 * lt::kQuietBatch) {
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
  if (reading_) reading_->stop();
}

void TerminalLink::send(TerminalInput input) { input_->send(std::move(input)); }

Status TerminalLink::resize(std::uint16_t cols, std::uint16_t rows) {
  return set_window_size(terminal_.get(), cols, rows);
}

void TerminalLink::stop_gently() { reading_->drain(); }

namespace {

Status attach(Holder holder, const std::string& watcher_name, lt::Keep keep, lt::Feed feed, lt::Prepare prepare,
              lt::Ended ended, const StoreLink& store) {
  lt::Loop* loop = lt::Loop::next();
  if (!loop) return Error("cannot start a reader loop");
  std::string short_id = watcher_name.substr(6);
  Result<std::unique_ptr<TerminalLink>> link =
      LinkBuilder::build(holder, *loop, short_id, std::move(keep), std::move(feed), std::move(prepare));
  if (!link) return std::move(link).error();
  store(std::move(*link));
  const int fd = holder.connection.get();
  auto watcher = std::make_shared<lt::Watcher>(*loop, std::move(holder.connection), std::move(holder.process),
                                           std::move(ended), watcher_name);
  if (!loop->add(watcher, fd)) return errno_error("epoll", errno);
  return {};
}

}  // namespace

Status attach_session(Holder holder, const proto::SessionId& id, SessionSink sink, const StoreLink& store) {
  std::uint32_t pid = holder.pid;
  // The watcher keeps only what it calls: the feed's records are the
  // reader's to release.
  lt::Ended ended = [program_ended = sink.program_ended, holder_died = sink.holder_died, pid](bool notice,
                                                                                          std::int32_t code) {
    if (notice) {
      program_ended(pid, code);
    } else {
      holder_died(pid);
    }
  };
  return attach(std::move(holder), "pty-x-" + id.short_id(), std::move(sink.keep), std::move(sink.feed),
                std::move(sink.prepare), std::move(ended), store);
}

Status attach_service(Holder holder, const proto::SessionId& id, ServiceSink sink, const StoreLink& store) {
  lt::Feed feed = [output = sink.output](std::string_view bytes) {
    if (!bytes.empty()) output(bytes);
    return false;
  };
  return attach(std::move(holder), "svc-x-" + id.short_id(), {}, std::move(feed), {}, std::move(sink.ended), store);
}

}  // namespace holder
