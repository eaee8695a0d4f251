// The device worker threads against a fake device runtime: which entries a
// tick hands to `device-logs`, how that thread releases them, what happens
// without a cached bench, and the shutdown of several devices at once,
// including a real emulator stand-in that ignores SIGTERM.
#include "cli/daemon/devices/workers.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/procs/procfs.h"
#include "core/runner.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using devices::DeviceEntry;
using devices::DeviceTable;

proto::SessionId agent(std::uint8_t n) {
  proto::SessionId id;
  id.bytes[15] = n;
  return id;
}

// The entry is copied into the return value while the lock is still held, so tests can inspect it
// as another thread goes on changing the table. Don't call it with t.mu already held: std::mutex
// is not recursive.
DeviceEntry copy_of(DeviceTable& t, const proto::SessionId& id) {
  std::lock_guard<std::mutex> lock(t.mu);
  return devices::entry(t, id);
}

// Clears `changed` on the new entry, so a test that later finds it true knows that the release of
// the log collection set it. An empty device id makes an entry that has_device turns down.
void add(DeviceTable& t, const proto::SessionId& id, const std::string& device) {
  std::lock_guard<std::mutex> lock(t.mu);
  DeviceEntry& e = devices::entry(t, id);
  e.device_id = device;
  e.changed = false;
}

bool has_device(const proto::SessionId&, const DeviceEntry& e) { return !e.device_id.empty(); }

// A runtime whose running devices are the entries' device ids, recording
// what was read, in order.
struct FakeRuntime {
  // Guards `read` and `stopped`, because start_log_collection calls the ops from its own thread
  // while the test holds the same object.
  std::mutex mu;
  std::vector<std::string> read;
  std::set<proto::SessionId> stopped;

  // Both lambdas capture `this`, so the runtime has to outlive each call made through the ops it
  // returns.
  devices::LogOps ops() {
    devices::LogOps o;
    o.active_of = [this](const proto::SessionId& a, const devices::BenchHandle&) -> std::optional<devices::ActiveDevice> {
      std::lock_guard<std::mutex> lock(mu);
      // Plays a device that stopped between the pick and the read: the entry still carries its
      // device id, but the runtime no longer knows one.
      if (stopped.contains(a)) return std::nullopt;
      devices::ActiveDevice d;
      d.agent = a;
      // Built from byte 15, where agent() puts its number, so agent(2) yields "dev-2" and matches
      // the id that the tests give to add().
      d.device_id = "dev-" + std::to_string(a.bytes[15]);
      return d;
    };
    o.collect_logs = [this](const devices::ActiveDevice& d, std::uint64_t since) {
      std::lock_guard<std::mutex> lock(mu);
      // A nonzero `since` leaves a mark in the record. Expecting a bare "dev-1" therefore also
      // checks that the first read of an entry starts from 0.
      read.push_back(d.device_id + (since == 0 ? "" : " bounded"));
    };
    return o;
  }
};

TEST(DeviceLogs, OneThreadReadsEveryPickedAgentInPickOrder) {
  DeviceTable table;
  // Agent 2 goes in before agent 1, so the expected {1, 2} shows that the pick does not follow the
  // order of insertion.
  add(table, agent(2), "dev-2");
  add(table, agent(1), "dev-1");
  add(table, agent(3), "");  // no running device
  const std::vector<proto::SessionId> picked = devices::pick_log_collections(table, 10'000, has_device);
  ASSERT_EQ((std::vector{agent(1), agent(2)}), picked);
  // The pick itself sets the flag, before a thread exists. That is what keeps a later tick from
  // handing out the same entry twice.
  EXPECT_TRUE(copy_of(table, agent(1)).collecting_logs);

  FakeRuntime runtime;
  devices::start_log_collection(table, picked, std::make_shared<devices::Toolchain>(), runtime.ops());
  // Agent 2 is the last one picked, so its release marks the end of the work. The table and the
  // runtime are locals that the thread uses, which is another reason to wait here.
  ASSERT_TRUE(test_support::wait_until([&] { return !copy_of(table, agent(2)).collecting_logs; }));
  std::lock_guard<std::mutex> lock(runtime.mu);
  EXPECT_EQ((std::vector<std::string>{"dev-1", "dev-2"}), runtime.read);
  for (const proto::SessionId& a : picked) {
    EXPECT_FALSE(copy_of(table, a).collecting_logs);
    EXPECT_TRUE(copy_of(table, a).changed);
  }
}

TEST(DeviceLogs, AnAgentWhoseDeviceStoppedIsReleasedUnread) {
  DeviceTable table;
  add(table, agent(1), "dev-1");
  // The pick has to come first, since it sets the flag whose release is checked below.
  ASSERT_EQ(1u, devices::pick_log_collections(table, 10'000, has_device).size());
  FakeRuntime runtime;
  runtime.stopped.insert(agent(1));
  // Runs the collection on the test's own thread, so the results can be checked at once without
  // waiting.
  devices::collect_device_logs(table, {agent(1)}, std::make_shared<devices::Toolchain>(), runtime.ops());
  EXPECT_TRUE(runtime.read.empty());
  EXPECT_FALSE(copy_of(table, agent(1)).collecting_logs);
  EXPECT_TRUE(copy_of(table, agent(1)).changed);
}

TEST(DeviceLogs, WithoutACachedBenchThePickedAreReleasedAtOnce) {
  DeviceTable table;
  add(table, agent(1), "dev-1");
  add(table, agent(2), "dev-2");
  FakeRuntime runtime;
  // The null toolchain stands for a bench that is not cached yet. The entries were already marked
  // by the nested pick, so the call has to release them itself or they would stay held.
  devices::start_log_collection(table, devices::pick_log_collections(table, 10'000, has_device), nullptr,
                                runtime.ops());
  // Released before the call returned: no thread was started.
  for (std::uint8_t n : {1, 2}) {
    EXPECT_FALSE(copy_of(table, agent(n)).collecting_logs);
    EXPECT_TRUE(copy_of(table, agent(n)).changed);
  }
  EXPECT_TRUE(runtime.read.empty());
}

TEST(DeviceLogs, AnEntryIsPickedAgainOnlyFiveSecondsLaterAndOnceReleased) {
  DeviceTable table;
  add(table, agent(1), "dev-1");
  const std::uint64_t t0 = 100'000;
  ASSERT_EQ(1u, devices::pick_log_collections(table, t0, has_device).size());
  // Six seconds is past the interval, so only the held flag can be what refuses the entry here.
  EXPECT_TRUE(devices::pick_log_collections(table, t0 + 6'000, has_device).empty());  // still held
  devices::finish_log_collections(table, {agent(1)});
  struct Case {
    std::uint64_t at;
    std::size_t picked;
  };
  // The five seconds run from the successful pick at t0, not from the release or the refused try
  // at t0 + 6'000: 4'999 ms gives nothing and 5'000 ms gives one. The successful case must stay
  // last, because it marks the entry as held again.
  for (const Case c : {Case{t0 + 3'000, 0}, Case{t0 + 4'999, 0}, Case{t0 + 5'000, 1}}) {
    SCOPED_TRACE(c.at - t0);
    EXPECT_EQ(c.picked, devices::pick_log_collections(table, c.at, has_device).size());
  }
}

TEST(BenchProbe, ComputesTheBenchOnItsOwnThread) {
  // Atomic because the probe's thread raises it while this thread polls it.
  std::atomic<int> computed{0};
  devices::start_bench_probe([&] {
    ++computed;
    return std::make_shared<const devices::Toolchain>();
  });
  EXPECT_TRUE(test_support::wait_until([&] { return computed.load() == 1; }));
}

// Counts shutdowns in progress; each waits until `want` of them run at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  // The highest value `running` reached. As `running` is never lowered, this is also the number of
  // calls that entered.
  int most = 0;
  bool open = false;
  std::vector<std::string> done;

  // Blocks the caller until `want` calls have entered or the gate is opened. With want = 2, the
  // first shutdown can go on early only if the second starts while it waits, which a one-by-one
  // shutdown would not do.
  void enter(int want, const std::string& what) {
    std::unique_lock<std::mutex> lock(mu);
    most = std::max(most, ++running);
    cv.notify_all();
    // The ten seconds are a bound, so a shutdown that is left alone goes on in the end instead of
    // hanging the test run.
    cv.wait_for(lock, 10s, [&] { return open || running >= want; });
    done.push_back(what);
  }
};

TEST(DeviceShutdown, ASimulatorAndAnEmulatorShutDownTogether) {
  Gate gate;
  devices::ShutdownOps ops;
  ops.stop_emulator = [&](std::int32_t pid) { gate.enter(2, "emulator " + std::to_string(pid)); };
  ops.shutdown_simulator = [&](const devices::BenchHandle&, const std::string& id) -> Status {
    gate.enter(2, "simulator " + id);
    return Error("the simulator did not answer");  // not reported
  };
  using Kind = devices::ShutdownOrder::Kind;
  // Each kind uses its own field: the simulator is named by its string id, the emulator by its
  // process id, and the other field stays empty or 0.
  std::vector<devices::ShutdownOrder> orders{{"SIM-1", 0, Kind::IosSimulator, nullptr},
                                             {"", 4242, Kind::AndroidEmulator, nullptr}};
  // The simulator returned an error and still counts, so the result is the number of shutdowns
  // that finished, not of those that succeeded.
  EXPECT_EQ(2u, devices::shut_down_all(orders, ops));
  std::lock_guard<std::mutex> lock(gate.mu);
  EXPECT_EQ(2, gate.most);
  // Which thread leaves the gate first is up to the scheduler, so the names are sorted before they
  // are compared.
  std::sort(gate.done.begin(), gate.done.end());
  EXPECT_EQ((std::vector<std::string>{"emulator 4242", "simulator SIM-1"}), gate.done);
}

TEST(DeviceShutdown, TheStarterStopsWaitingForADeviceThatHangs) {
  // Shared, and copied into the lambda, because the hanging shutdown goes on after shut_down_all
  // has returned and may still use the gate when this test's own pointer is gone.
  auto gate = std::make_shared<Gate>();
  devices::ShutdownOps ops;
  // One caller never makes 99, so this shutdown stays blocked until the test opens the gate.
  ops.stop_emulator = [gate](std::int32_t) { gate->enter(99, "emulator"); };
  const auto began = std::chrono::steady_clock::now();
  // After 200 ms the call returns 0, as the one order has not finished.
  EXPECT_EQ(0u, devices::shut_down_all({{"", 7, devices::ShutdownOrder::Kind::AndroidEmulator, nullptr}}, ops, 200ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
  {
    std::lock_guard<std::mutex> lock(gate->mu);
    // Set under the mutex, so the change cannot fall between the waiter's check of `open` and its
    // going to sleep, where the notification would be lost.
    gate->open = true;
  }
  gate->cv.notify_all();
}

TEST(AndroidEmulator, StopsOnlyAKnownEmulatorOnSigtermOrKillsItAfterThePatience) {
  struct Case {
    const char* script;
    bool deaf;
  };
  // Each says when it is set up, so that no signal comes before its trap.
  const Case cases[] = {{"echo up; while :; do sleep 0.05; done", false},
                        {"trap '' TERM; echo up; while :; do sleep 0.05; done", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    runner::Command command{"/bin/sh", {"-c", c.script}};
    command.new_session = true;  // its own process group, as an emulator has
    runner::SpawnOptions options;
    options.out = runner::Stdio::Pipe;
    Result<runner::Child> child = runner::spawn(command, options);
    ASSERT_TRUE(child) << child.error().text();
    const int out = child->take_stdout();
    char up[3] = {};
    // Blocks until the script has echoed: "up" and its newline make three bytes. For the deaf
    // script this proves that the trap is in place, since the echo comes after it.
    ASSERT_EQ(3, ::read(out, up, sizeof up));
    ::close(out);
    const pid_t pid = child->pid();
    // Unknown to the process table, it gets no signal.
    android::stop_emulator(pid, 300ms);
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(0, ::kill(pid, 0));
    // Hands the child over to the process table, so from here on the test works with the pid it
    // saved above.
    procs::record_started(std::move(*child), procs::start_time(pid).value_or(0));
    ASSERT_TRUE(procs::alive(pid));
    const auto began = std::chrono::steady_clock::now();
    android::stop_emulator(pid, 300ms);
    EXPECT_TRUE(test_support::wait_until([&] { return !procs::alive(pid); }));
    const auto took = std::chrono::steady_clock::now() - began;
    // The deaf script ignores SIGTERM and can end only by SIGKILL, which no process can trap, so
    // it must last the full 300 ms. The other may end at once and has no lower bound.
    if (c.deaf) EXPECT_GE(took, 300ms);
  }
}

}  // namespace
