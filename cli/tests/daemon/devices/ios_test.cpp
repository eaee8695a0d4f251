// The simctl and AXe primitives against fakedev: the command lines they pass
// and how they read the answers.
#include "cli/daemon/devices/ios.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/fakedev_root.h"

namespace {

using Args = std::vector<std::string>;

// Fills the toolchain by hand from the fake Mac instead of running a check, so a test can change a
// single field, as the one without AXe does.
class IosPrimitives : public ::testing::Test {
 protected:
  IosPrimitives() : mac_(VORO_FAKEDEV) {
    t_.env = mac_.env();
    t_.developer_dir = mac_.developer_dir();
    t_.axe = mac_.axe();
  }
  // The arguments of the last fakedev start.
  Args last() const {
    // The guard is needed because `back()` on an empty log is undefined; a test that started
    // nothing compares against an empty list instead.
    auto log = mac_.argv_log();
    return log.empty() ? Args{} : log.back();
  }

  test_support::FakeMac mac_;
  devices::Toolchain t_;
  const std::string booted_ = "5D1E0A77-1111-4222-8333-944455566677";
  const std::string off_ = "5D1E0A77-1111-4222-8333-944455566678";
};

TEST_F(IosPrimitives, BootAndShutDownWhateverTheState) {
  Status again = ios::boot_simulator(t_, booted_);
  EXPECT_TRUE(again) << again.error().text();
  // `bootstatus -b` boots the simulator if it is off and waits until it is up, so one command
  // serves both states and an already booted simulator is no error.
  EXPECT_EQ((Args{"xcrun", "simctl", "bootstatus", booted_, "-b"}), last());
  EXPECT_TRUE(ios::shutdown_simulator(t_, off_));
  EXPECT_TRUE(ios::shutdown_simulator(t_, booted_));
  EXPECT_TRUE(ios::shutdown_simulator(t_, booted_));  // already off
  Status unknown = ios::boot_simulator(t_, "NOPE");
  ASSERT_FALSE(unknown);
  // The tool's own message follows the fixed prefix, so the user sees which device was refused.
  EXPECT_EQ("the simulator did not boot: Invalid device: NOPE", unknown.error().text());
}

TEST_F(IosPrimitives, CreateReadsTheUdidPastAWarning) {
  // The hex run in this warning has 31 digits, one short of a UDID without dashes, so the reader
  // has to pass over it and take the later line.
  mac_.set("create_warning", R"("warning: 0123456789abcdef0123456789abcde is not a UDID")");
  Result<std::string> made = ios::create_simulator(t_, "voro 1", "com.apple.CoreSimulator.SimDeviceType.iPhone-16",
                                                   "com.apple.CoreSimulator.SimRuntime.iOS-18-2");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ("A0B1C2D3-0000-4000-8000-000000000001", *made);
  Result<std::string> cloned = ios::clone_simulator(t_, *made, "voro 2");
  ASSERT_TRUE(cloned);
  EXPECT_EQ("A0B1C2D3-0000-4000-8000-000000000002", *cloned);
  // The first candidate has the right length of 32 but ends in `g`, which is no hex digit. The
  // second counts although it has no dashes and has spaces and a carriage return around it.
  EXPECT_EQ("0123456789abcdef0123456789abcdef", ios::parse_udid("x\n 0123456789abcdef0123456789abcdeg\n"
                                                                 "  0123456789abcdef0123456789abcdef \r\n")
                                                    .value_or(""));
  Result<std::string> none = ios::parse_udid("  nothing here \n");
  ASSERT_FALSE(none);
  EXPECT_EQ("simctl did not give the UDID: nothing here", none.error().text());
}

TEST_F(IosPrimitives, LaunchReadsThePid) {
  // The inner quotes belong to the value: settings of the fake are written as JSON, here a string.
  mac_.set("launch_output", R"("com.example.app: 4242")");
  Result<std::int32_t> pid = ios::launch_app(t_, booted_, "com.example.app", "/d/app.out", "/d/app.err", {"-flag"});
  ASSERT_TRUE(pid) << pid.error().text();
  EXPECT_EQ(4242, *pid);
  // The order matters to simctl: its own options stand before the UDID, and what follows the
  // bundle id goes to the app.
  EXPECT_EQ((Args{"xcrun", "simctl", "launch", "--terminate-running-process", "--stdout=/d/app.out",
                  "--stderr=/d/app.err", booted_, "com.example.app", "-flag"}),
            last());
  Result<std::int32_t> bad = ios::parse_launch_pid("com.example.app: abc\n");
  ASSERT_FALSE(bad);
  EXPECT_EQ("simctl did not give the app pid: com.example.app: abc", bad.error().text());
  // The pid is read from the end of the text, so an extra colon before it does no harm, and the
  // sign is kept.
  EXPECT_EQ(-7, ios::parse_launch_pid("a: b: -7").value_or(0));
}

TEST_F(IosPrimitives, AxeCommandLines) {
  ASSERT_TRUE(ios::tap(t_, booted_, 100, 250.06f));
  // Coordinates carry at most one decimal, and a whole number has none: 250.06 becomes `250.1`,
  // 100 stays `100`.
  EXPECT_EQ((Args{"axe", "tap", "-x", "100", "-y", "250.1", "--udid", booted_}), last());
  // The duration goes in as milliseconds and out as seconds, 5000 to `5.00`. Exact halves round
  // up: 20.25 gives `20.3`, where a plain `%.1f` would usually give `20.2`. 7.04 loses its zero
  // decimal and becomes `7`.
  ASSERT_TRUE(ios::swipe(t_, booted_, 5000, 10, 20.25f, 7.04f, 120.25f));
  EXPECT_EQ((Args{"axe", "drag", "--start-x", "10", "--start-y", "20.3", "--end-x", "7", "--end-y", "120.3",
                  "--duration", "5.00", "--steps", "120", "--udid", booted_}),
            last());
  // A duration of 0 is raised to 0.05 s with 10 steps. Indexes 11 and 13 are the values after
  // `--duration` and `--steps` in the command line above.
  ASSERT_TRUE(ios::swipe(t_, booted_, 0, 0, 0, 1, 1));
  Args zero = last();
  EXPECT_EQ("0.05", zero[11]);
  EXPECT_EQ("10", zero[13]);
  ASSERT_TRUE(ios::press_key(t_, booted_, {}, 4));
  // With no modifiers the option stays and its value is an empty argument; it is not left out.
  EXPECT_EQ((Args{"axe", "key-combo", "--modifiers", "", "--key", "4", "--udid", booted_}), last());
  Result<nlohmann::json> tree = ios::ui_tree(t_, booted_, std::make_pair(1.5f, 2.0f));
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->is_array());
  EXPECT_EQ((Args{"axe", "describe-ui", "--point", "1.5,2", "--udid", booted_}), last());
  mac_.set("axe_fails", "true");
  Status failed = ios::key(t_, booted_, 40);
  ASSERT_FALSE(failed);
  EXPECT_EQ("AXe failed: axe: the simulator is not reachable", failed.error().text());
}

TEST_F(IosPrimitives, WithoutAxeNothingStarts) {
  t_.axe.reset();
  const std::size_t before = mac_.starts();
  // Runs every call before looking at a result, so that the count of starts below covers them all.
  const std::vector<Status> all = {
      ios::tap(t_, booted_, 1, 2),          ios::touch(t_, booted_, 1, 2, true), ios::swipe(t_, booted_, 300, 1, 2, 3, 4),
      ios::gesture(t_, booted_, "scroll-up", 402, 874), ios::key(t_, booted_, 4), ios::press_key(t_, booted_, {227}, 4),
      ios::press_button(t_, booted_, "home"), ios::type_string(t_, booted_, "hi"),
  };
  for (const Status& s : all) {
    ASSERT_FALSE(s);
    EXPECT_EQ(ios::kAxeMissing, s.error().text());
  }
  Result<nlohmann::json> tree = ios::ui_tree(t_, booted_, std::nullopt);
  ASSERT_FALSE(tree);
  EXPECT_EQ(ios::kAxeMissing, tree.error().text());
  // The missing helper has to be noticed before a process is started, not learned from a failed
  // start.
  EXPECT_EQ(before, mac_.starts());
}

TEST_F(IosPrimitives, ListAndRefusal) {
  Result<readiness::SimList> list = ios::list_simulators(t_);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(2u, list->devices.size());
  mac_.set("license", "true");
  Result<readiness::SimList> refused = ios::list_simulators(t_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("The simulated iPhone cannot be used yet: the user still has to "
                                                 "accept the Xcode license"));
}

}  // namespace

// The stream helper's error throttle: which failures, given as seconds from
// the first, reach the log. Each failure restarts the quiet time.
TEST(IosStreamThrottle, WritesAFailureOnlyAfterThirtyQuietSeconds) {
  struct Case {
    std::vector<std::uint64_t> at_s;
    std::vector<bool> written;
  };
  // Gaps count from the last failure, written or not. In the first case 40 s have passed since the
  // written one, but only 20 s since the last, so nothing is written. In the last case the gaps
  // are 30, 15 and 35 s: exactly 30 is enough, 15 is not, 35 is.
  const std::vector<Case> cases = {
      {{0, 20, 40, 60}, {true, false, false, false}},
      {{0, 10}, {true, false}},
      {{0, 31}, {true, true}},
      {{0, 30, 45, 80}, {true, true, false, true}},
  };
  for (const Case& c : cases) {
    // Zero stands for no failure yet; against a present-day time in milliseconds the gap is huge,
    // so the first failure is written.
    std::atomic<std::uint64_t> last{0};
    std::vector<bool> written;
    for (std::uint64_t s : c.at_s) written.push_back(ios::note_failure(last, 1'700'000'000'000 + s * 1000));
    EXPECT_EQ(written, c.written) << "failures from " << c.at_s.front() << " to " << c.at_s.back() << " s";
  }
}

// A wall clock set back behind the last failure writes nothing.
TEST(IosStreamThrottle, AClockSetBackWritesNothing) {
  std::atomic<std::uint64_t> last{0};
  EXPECT_TRUE(ios::note_failure(last, 1'700'000'100'000));
  // The second time is 100 s before the first. Both are unsigned, so a bare subtraction would wrap
  // to a huge gap and the failure would be written.
  EXPECT_FALSE(ios::note_failure(last, 1'700'000'000'000));
}
