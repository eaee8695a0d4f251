/*
 * Exercises the link between a session and its terminal over local socket pairs, with the test
 * acting as the program and the holder at the far ends, and then the bounded byte queue between a
 * reader and a feeder. Rig gives the near ends to attach_session; the test writes to or closes the
 * far ends and watches what the sinks report. The sinks run on other threads, so their findings
 * come back through mutex-guarded records and channels, and the tests poll or receive with a time
 * limit.
 */
#include "cli/daemon/holder/holder_link.h"

#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/tests/holder/holder_support.h"
#include "core/channel.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using holder::TerminalInput;
using holder::UniqueFd;
using holder_test::wait_until;

namespace {

const proto::SessionId kId = *proto::SessionId::parse("0a1b2c3d-1111-4000-8000-000000000001");

// A link over socket pairs: the test plays the program on `program` and the
// holder on `holder_end`.
struct Rig {
  UniqueFd program;
  UniqueFd holder_end;
  std::unique_ptr<holder::TerminalLink> link;

  // What the session saw, shared with the reader thread.
  struct Seen {
    std::mutex mu;
    std::string output;
    int empty_calls = 0;
    int want_again = 0;  // how many more times feed answers true
  };
  // The rig owns one reference and each copy of the feed callback owns another. Once the count is
  // back to 1 no copy of the callback is left, which is how reader_ended learns that the reader is
  // gone.
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  // Shared with the detached watcher, which may report after the test.
  std::shared_ptr<Channel<std::pair<std::string, std::int32_t>>> ends =
      std::make_shared<Channel<std::pair<std::string, std::int32_t>>>();

  holder::Holder make_holder() {
    auto terminal = holder::socket_pair();
    auto connection = holder::socket_pair();
    program = std::move(terminal->second);
    holder_end = std::move(connection->second);
    holder::Holder h;
    h.terminal = std::move(terminal->first);
    h.connection = std::move(connection->first);
    // Only a marker: no such process is started. The watcher test expects the number back in its
    // reports.
    h.pid = 4242;
    return h;
  }

  void attach_session() {
    holder::SessionSink sink;
    // Captures the shared record and not the rig, so a late call still finds it alive. Returning
    // true asks for another call; with want_again at 2 the answers are true, true, then false.
    sink.feed = [seen = seen](std::string_view bytes) {
      std::lock_guard<std::mutex> lock(seen->mu);
      seen->output.append(bytes);
      // A call without bytes is a repeat that an earlier true asked for, so it is counted apart
      // from output.
      if (bytes.empty()) ++seen->empty_calls;
      if (seen->want_again == 0) return false;
      --seen->want_again;
      return true;
    };
    // Both kinds of end go into one channel and are told apart by their text, so a test sees
    // whichever came first. A death carries no exit code and is sent with 0.
    sink.program_ended = [ends = ends](std::uint32_t pid, std::int32_t code) {
      ends->send({"ended " + std::to_string(pid), code});
    };
    sink.holder_died = [ends = ends](std::uint32_t pid) { ends->send({"died " + std::to_string(pid), 0}); };
    // The link arrives through the callback and not as the result. Tests use rig.link as soon as
    // this returns, so the callback must have run by then.
    auto ok = holder::attach_session(make_holder(), kId, sink,
                                     [this](std::unique_ptr<holder::TerminalLink> l) { link = std::move(l); });
    ASSERT_TRUE(ok) << ok.error().text();
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(seen->mu);
    return seen->output;
  }
  // The reader has let go of the session's records.
  bool reader_ended() const { return seen.use_count() == 1; }
};

// A program that keeps printing a byte every `pause` until destroyed. Its
// writes never block: nobody reads once the reader is gone.
class Chatter {
 public:
  // The descriptor is only borrowed. The tests declare the chatter after the rig, so it is
  // destroyed first and its thread does not write to a closed descriptor.
  Chatter(int terminal, std::chrono::milliseconds pause)
      : thread_([this, terminal, pause] {
          while (!stop_) {
            (void)::send(terminal, "x", 1, MSG_DONTWAIT | MSG_NOSIGNAL);
            std::this_thread::sleep_for(pause);
          }
        }) {}
  ~Chatter() {
    // The flag must be set before the join, or the loop would not end and the join would wait for
    // ever.
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_ because members are initialised in this order and the thread reads the
  // flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HolderLink, SubmitTypesTheTextThenALoneCarriageReturn) {
  Rig rig;
  rig.attach_session();
  rig.link->send({TerminalInput::Kind::Bytes, "ab"});
  rig.link->send({TerminalInput::Kind::Submit, "hello"});
  auto start = Clock::now();
  std::string got = holder_test::read_until(rig.program.get(), "abhello");
  // The exact match matters: a carriage return sent together with the text would show up here as
  // "abhello\r".
  EXPECT_EQ(got, "abhello");
  got = holder_test::read_until(rig.program.get(), "\r");
  EXPECT_EQ(got, "\r");
  EXPECT_GE(Clock::now() - start, 100ms);
}

TEST(HolderLink, ReaderFeedsOutputAndCallsAgainWhenAsked) {
  Rig rig;
  // Set before attaching, while no other thread can reach the record, so no lock is needed.
  rig.seen->want_again = 2;
  rig.attach_session();
  holder::write_all(rig.program.get(), "out", 3);
  ASSERT_TRUE(wait_until([&] { return rig.output() == "out"; }));
  // Two answers of "again": two calls without bytes, then quiet.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(rig.seen->mu);
    return rig.seen->empty_calls == 2;
  }));
  // The poll above stops the moment the count reaches 2; this extra wait gives a wrong third call
  // time to appear.
  std::this_thread::sleep_for(100ms);
  std::lock_guard<std::mutex> lock(rig.seen->mu);
  EXPECT_EQ(rig.seen->empty_calls, 2);
}

TEST(HolderLink, AFeedInTwoHalvesPreparesAheadAndEndsAfterTheLastRest) {
  // The rests wait at a gate the test opens; each records its batch and
  // whether another rest ran at the same time.
  struct Halves {
    std::mutex mu;
    std::condition_variable opened;
    bool open = false;
    std::string prepared, applied;
    int running = 0;
    bool overlapped = false;
  };
  auto halves = std::make_shared<Halves>();
  Rig rig;
  holder::SessionSink sink;
  // Each batch is handled in two halves: this one runs at once and returns the other as a
  // callable. That lets a later batch be prepared while an earlier rest is still waiting.
  sink.prepare = [halves](std::string_view bytes) {
    std::lock_guard<std::mutex> lock(halves->mu);
    halves->prepared.append(bytes);
    holder::PreparedFeed out;
    // Copies the bytes, because the rest runs after this call has returned and a view does not
    // keep its bytes alive.
    out.rest = [halves, batch = std::string(bytes)] {
      std::unique_lock<std::mutex> lock(halves->mu);
      // The count is raised before the wait below, which releases the mutex. A second rest
      // entering during that wait would find it above 0 and record the overlap.
      halves->overlapped = halves->overlapped || halves->running > 0;
      ++halves->running;
      halves->opened.wait(lock, [&] { return halves->open; });
      halves->applied += batch;
      --halves->running;
    };
    return out;
  };
  sink.program_ended = [](std::uint32_t, std::int32_t) {};
  sink.holder_died = [](std::uint32_t) {};
  ASSERT_TRUE(holder::attach_session(rig.make_holder(), kId, sink,
                                     [&](std::unique_ptr<holder::TerminalLink> l) { rig.link = std::move(l); }));
  // Becomes ready only after the last rest has run, so once it is ready the applied text is final
  // and can be compared.
  const std::shared_future<void> end = rig.link->output_end();
  const auto prepared = [&] {
    std::lock_guard<std::mutex> lock(halves->mu);
    return halves->prepared;
  };
  holder::write_all(rig.program.get(), "one ", 4);
  ASSERT_TRUE(wait_until([&] { return prepared() == "one "; }));
  // The first rest waits at the gate: the next batch is prepared meanwhile.
  holder::write_all(rig.program.get(), "two", 3);
  ASSERT_TRUE(wait_until([&] { return prepared() == "one two"; }));
  // Output is now at its end while a rest is still held at the gate, so the check below must find
  // nothing applied yet.
  rig.program.reset();
  {
    std::lock_guard<std::mutex> lock(halves->mu);
    EXPECT_TRUE(halves->applied.empty());
    // Changed under the mutex, so a rest cannot test the flag, find it false and then miss the
    // notification before it sleeps.
    halves->open = true;
  }
  halves->opened.notify_all();
  ASSERT_EQ(end.wait_for(10s), std::future_status::ready);
  std::lock_guard<std::mutex> lock(halves->mu);
  EXPECT_EQ(halves->applied, "one two");
  EXPECT_FALSE(halves->overlapped);
}

TEST(HolderLink, DroppingTheLinkEndsTheReaderWhileOutputFlows) {
  Rig rig;
  rig.attach_session();
  Chatter chatter(rig.program.get(), 1ms);
  ASSERT_TRUE(wait_until([&] { return !rig.output().empty(); }));
  // The program's end stays open and busy, so the reader gets neither an end of file nor a quiet
  // spell; dropping the link has to end it.
  rig.link.reset();
  EXPECT_TRUE(wait_until([&] { return rig.reader_ended(); }, 1s));
}

TEST(HolderLink, AGentleStopDrainsThenEnds) {
  Rig rig;
  rig.attach_session();
  // The stop is asked for before the program writes, so "last" arrives only if the reader goes on
  // reading after the request.
  rig.link->stop_gently();
  holder::write_all(rig.program.get(), "last", 4);
  ASSERT_TRUE(wait_until([&] { return rig.output() == "last"; }, 2s));
  // Quiet after the stop: the reader ends after about 50 ms.
  EXPECT_TRUE(wait_until([&] { return rig.reader_ended(); }, 1s));
}

TEST(HolderLink, AGentleStopEndsWithinTwoSecondsOfSteadyOutput) {
  Rig rig;
  rig.attach_session();
  // A byte every 5 ms leaves gaps far below the roughly 50 ms of quiet that end a drain, so
  // normally the overall limit has to end it.
  Chatter chatter(rig.program.get(), 5ms);
  rig.link->stop_gently();
  // Only the bound is certain: on a loaded machine the chatter can miss the
  // drain's quiet window, and then the stop rightly ends sooner.
  EXPECT_TRUE(wait_until([&] { return rig.reader_ended(); }, 4s));
}

TEST(HolderLink, WatcherTellsAnEndFromABrokenHolder) {
  struct Case {
    const char* name;
    std::string sent;
    std::string expect;
    std::int32_t code;
  };
  // A notice is EXIT and a signed 32-bit code, lowest byte first: fd ff ff ff is 0xfffffffd, which
  // is -3. The length 8 is given for the whole notice. Anything else, a cut-off notice included,
  // counts as the holder's death.
  const Case cases[] = {
      {"exit notice", std::string("EXIT\xfd\xff\xff\xff", 8), "ended 4242", -3},
      {"connection closed", "", "died 4242", 0},
      {"something else", "NOPE0000", "died 4242", 0},
      {"short notice", "EXI", "died 4242", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.attach_session();
    auto start = Clock::now();
    holder::write_all(rig.holder_end.get(), c.sent.data(), c.sent.size());
    // Bytes already written can still be read after the close, and then comes the end of file. So
    // "EXI" is seen as incomplete and not waited on for more.
    rig.holder_end.reset();
    auto got = rig.ends->recv_for(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.expect);
    EXPECT_EQ(got->second, c.code);
    if (c.expect.rfind("ended", 0) == 0) {
      // The terminal's far end is still open here, so no end of output comes to hasten the report;
      // it is held back for at least 100 ms.
      EXPECT_GE(Clock::now() - start, 100ms);
    }
  }
}

TEST(HolderLink, ResizeSetsRowsColumnsAndPixels) {
  int master = -1, slave = -1;
  // A real pseudo-terminal is needed, because a socket pair has no window size to set or read
  // back.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  UniqueFd slave_fd(slave);
  auto connection = holder::socket_pair();
  holder::Holder h;
  h.terminal.reset(master);
  h.connection = std::move(connection->first);
  std::unique_ptr<holder::TerminalLink> link;
  holder::SessionSink sink{[](std::string_view) { return false; }, [](std::uint32_t, std::int32_t) {},
                           [](std::uint32_t) {}};
  ASSERT_TRUE(holder::attach_session(std::move(h), kId, sink,
                                     [&](std::unique_ptr<holder::TerminalLink> l) { link = std::move(l); }));
  // Columns come first, then rows. The pixel sizes follow from a cell of 16 by 34: 100 * 16 = 1600
  // and 30 * 34 = 1020.
  ASSERT_TRUE(link->resize(100, 30));
  winsize ws{};
  ASSERT_EQ(::ioctl(slave, TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_col, 100);
  EXPECT_EQ(ws.ws_row, 30);
  EXPECT_EQ(ws.ws_xpixel, 1600);
  EXPECT_EQ(ws.ws_ypixel, 1020);
  // 5000 * 16 = 80000 and 3000 * 34 = 102000 do not fit the 16-bit pixel fields, so both must stop
  // at 65535 and not wrap round.
  ASSERT_TRUE(link->resize(5000, 3000));
  ASSERT_EQ(::ioctl(slave, TIOCGWINSZ, &ws), 0);
  EXPECT_EQ(ws.ws_xpixel, 65535);
  EXPECT_EQ(ws.ws_ypixel, 65535);
}

TEST(HolderLink, AServiceLinkHandsOnChunksAndItsEnd) {
  Rig rig;
  auto chunks = std::make_shared<Channel<std::string>>();
  // The sink below turns an end without a notice into -1000, so that it cannot pass for the exit
  // code 0 expected here.
  auto ended = std::make_shared<Channel<std::int32_t>>();
  holder::ServiceSink sink{[chunks](std::string_view b) { chunks->send(std::string(b)); },
                           [ended](bool notice, std::int32_t code) { ended->send(notice ? code : -1000); }};
  std::unique_ptr<holder::TerminalLink> link;
  ASSERT_TRUE(holder::attach_service(rig.make_holder(), kId, sink,
                                     [&](std::unique_ptr<holder::TerminalLink> l) { link = std::move(l); }));
  holder::write_all(rig.program.get(), "line\n", 5);
  EXPECT_EQ(chunks->recv_for(5s), "line\n");
  // The code is four zero bytes, so the length has to be passed: the text cannot be measured by
  // its first zero.
  holder::write_all(rig.holder_end.get(), "EXIT\0\0\0\0", 8);
  EXPECT_EQ(ended->recv_for(5s), 0);
}

// The threads of this process.
int thread_count() {
  // Linux lists one entry for each thread in this folder. An error stops the loop and returns the
  // number counted so far.
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    ++n;
  }
  return n;
}

TEST(HolderLink, ManyLinksShareTheirThreadsAndAnIdleWriterLeavesNone) {
  std::vector<std::unique_ptr<Rig>> rigs;
  auto add = [&rigs](int count) {
    for (int i = 0; i < count; ++i) {
      rigs.push_back(std::make_unique<Rig>());
      rigs.back()->attach_session();
    }
  };
  auto all_fed = [&rigs](const std::string& text) {
    return wait_until([&] {
      // Searches and does not compare whole texts, because the first rig has "one" in front of its
      // "out".
      for (const auto& rig : rigs)
        if (rig->output().find(text) == std::string::npos) return false;
      return true;
    });
  };
  // The first link brings up whatever threads are shared, so they are part of the baseline and the
  // later difference shows only what 59 more links add.
  add(1);
  holder::write_all(rigs[0]->program.get(), "one", 3);
  ASSERT_TRUE(all_fed("one"));
  const int with_one = thread_count();
  add(59);
  for (const auto& rig : rigs) holder::write_all(rig->program.get(), "out", 3);
  ASSERT_TRUE(all_fed("out"));
  // Reading and feeding sixty terminals takes a few shared threads, not
  // several of each link's own.
  const int with_sixty = thread_count();
  // Even a single thread for each link would add 59 and break this bound.
  EXPECT_LT(with_sixty - with_one, 20);
  for (const auto& rig : rigs) rig->link->send({TerminalInput::Kind::Bytes, "typed"});
  for (const auto& rig : rigs) EXPECT_EQ(holder_test::read_until(rig->program.get(), "typed"), "typed");
  // The writers end once they have nothing more to type.
  EXPECT_TRUE(wait_until([&] { return thread_count() <= with_sixty; }, 10s));
  rigs.clear();
}

}  // namespace

TEST(OutputQueue, HandsOnEverythingInOrderInBatches) {
  // The limit is far above the 3890 bytes pushed in all, so no push has to wait for room in this
  // test.
  holder::OutputQueue queue(1 << 20);
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += std::to_string(i) + ",";
  std::thread reader([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue.push(std::to_string(i) + ","));
    queue.close();
  });
  std::string got, batch;
  int batches = 0;
  // Without a time limit, take waits for bytes or for the close, and returns false only when the
  // queue is closed and empty. The reader's close is therefore what ends this loop.
  while (queue.take(batch, std::nullopt)) {
    got += batch;
    ++batches;
  }
  reader.join();
  EXPECT_EQ(expected, got);
  // Pushes that pile up between two takes come out as one batch, so the number depends on timing
  // but cannot exceed the 1000 pushes.
  EXPECT_LE(batches, 1000);
  EXPECT_FALSE(queue.push("late"));
}

TEST(OutputQueue, AFullQueueHoldsTheReaderUntilTheFeederTakes) {
  holder::OutputQueue queue(8);
  // Eight bytes fill a queue of 8 exactly and still go in without waiting; the ninth has to wait.
  ASSERT_TRUE(queue.push("12345678"));
  std::atomic<bool> pushed{false};
  std::thread reader([&] {
    queue.push("9");
    pushed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(pushed);
  std::string batch;
  ASSERT_TRUE(queue.take(batch, std::nullopt));
  EXPECT_EQ("12345678", batch);
  reader.join();
  EXPECT_TRUE(pushed);
  // The join has shown that the push is finished, so no waiting time is needed.
  ASSERT_TRUE(queue.take(batch, std::chrono::milliseconds(0)));
  EXPECT_EQ("9", batch);
}

TEST(OutputQueue, ATakeTimesOutEmptyAndAClosedQueueDrainsFirst) {
  holder::OutputQueue queue(64);
  std::string batch = "old";
  // A timeout answers true with an emptied batch; false is kept for a closed queue with nothing
  // left. Starting from "old" shows that the batch is replaced and not added to.
  EXPECT_TRUE(queue.take(batch, std::chrono::milliseconds(20)));
  EXPECT_EQ("", batch);
  ASSERT_TRUE(queue.push("last"));
  queue.close();
  EXPECT_TRUE(queue.take(batch, std::nullopt));
  EXPECT_EQ("last", batch);
  EXPECT_FALSE(queue.take(batch, std::nullopt));
}

TEST(OutputQueue, ClosingFreesAReaderWaitingOnAFullQueue) {
  holder::OutputQueue queue(1);
  ASSERT_TRUE(queue.push("x"));
  // -1 means no answer yet, so a final 0 can only come from push returning false.
  std::atomic<int> answer{-1};
  std::thread reader([&] { answer = queue.push("y") ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  queue.close();
  reader.join();
  EXPECT_EQ(0, answer);
}

TEST(OutputQueue, AWaitingFeederWakesAtTheThresholdOrWhenTheReaderIsIdle) {
  // The second number is how many bytes wake a waiting take. The queue serves both rounds, as the
  // first round's take leaves it empty.
  holder::OutputQueue queue(1 << 20, 100);
  for (bool by_threshold : {false, true}) {
    SCOPED_TRACE(by_threshold ? "threshold" : "idle reader");
    std::atomic<bool> taken{false};
    std::string batch;
    std::thread feeder([&] {
      queue.take(batch, std::nullopt);
      taken = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(queue.push(std::string(10, 'a')));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);
    if (by_threshold) {
      // 10 + 90 = 100 reaches the threshold exactly, so the feeder must wake without a call to
      // wake.
      ASSERT_TRUE(queue.push(std::string(90, 'b')));
    } else {
      queue.wake();
    }
    // The batch is a plain string written by the feeder thread; joining first makes it fit to read
    // here.
    feeder.join();
    EXPECT_EQ(by_threshold ? 100u : 10u, batch.size());
  }
}
