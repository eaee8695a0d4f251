// The login session's lock state from logind: python3-dbusmock's logind
// template stands in for logind on a private system bus of the test's own.
#include <signal.h>
#include <stdlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/runner.h"
#include "menubar/platform/logind.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::wait_until;

constexpr const char* kPython = "/usr/bin/python3";

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";

// Ends a child and collects it. A negative pid means that it was never started, as after a skipped
// SetUp, since TearDown runs then as well. A child that outlasts SIGTERM by 5 seconds is killed
// and waited for, so none is left behind.
void stop(runner::Child& child) {
  if (child.pid() < 0) return;
  child.kill(SIGTERM);
  if (!wait_until([&] { return child.try_wait().has_value(); }, std::chrono::seconds(5))) {
    child.kill(SIGKILL);
    (void)child.wait();
  }
}

// dbus-daemon on a socket in the test's folder and the logind stand-in on
// it; DBUS_SYSTEM_BUS_ADDRESS names the bus while the test runs (each
// test runs in a process of its own), for us and what we start.
class MockLogind : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/bin/busctl", kPython}) {
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    }
    // An import is the plain way to learn whether the module is there; a failure to start, a
    // time-out or a non-zero exit all skip the test.
    auto probe = runner::run({kPython, {"-c", "import dbusmock"}, std::nullopt, std::nullopt, std::chrono::seconds(20)});
    if (!probe || probe->code != 0) GTEST_SKIP() << "python3-dbusmock is not installed for /usr/bin/python3";

    socket_ = dir_.path() / "system_bus_socket";
    std::string config = kBusConfig;
    // 8 is the length of "@SOCKET@", so the whole marker is replaced.
    config.replace(config.find("@SOCKET@"), 8, socket_.string());
    dir_.write("bus.conf", config);
    // Without --nofork the daemon would detach, and the child held here would no longer be the bus
    // that stop has to end.
    auto bus = runner::spawn(
        {"/usr/bin/dbus-daemon", {"--config-file=" + (dir_.path() / "bus.conf").string(), "--nofork", "--nopidfile"}},
        {});
    ASSERT_TRUE(bus) << bus.error().text();
    bus_ = std::move(*bus);
    ASSERT_TRUE(wait_until([&] { return fs::exists(socket_); }, test_support::kPatience));
    address_ = "unix:path=" + socket_.string();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

    auto mock = runner::spawn({kPython, {"-m", "dbusmock", "--system", "--template", "logind"}, std::nullopt, std::nullopt}, {});
    ASSERT_TRUE(mock) << mock.error().text();
    mock_ = std::move(*mock);
    ASSERT_TRUE(wait_until([&] { return busctl({"status", "org.freedesktop.login1"}); }, test_support::kPatience))
        << "the logind stand-in did not come up";
    ASSERT_TRUE(busctl({"call", "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                        "AddSession", "ssusb", "c1", "seat0", "1000", "someone", "true"}));
  }

  void TearDown() override {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    stop(mock_);
    stop(bus_);
  }

  // True only if busctl ran and exited with 0. --system makes it take the address from
  // DBUS_SYSTEM_BUS_ADDRESS, so it reaches the private bus.
  bool busctl(std::vector<std::string> args) {
    args.insert(args.begin(), "--system");
    auto r = runner::run({"/usr/bin/busctl", args, std::nullopt, std::nullopt, std::chrono::seconds(20)});
    return r && r->code == 0;
  }
  // Calls a logind method on session c1. For a method with parameters, args begins with their type
  // signature, as in "b", "true".
  bool on_session(const std::string& method, std::vector<std::string> args = {}) {
    std::vector<std::string> call{"call", "org.freedesktop.login1", "/org/freedesktop/login1/session/c1",
                                  "org.freedesktop.login1.Session", method};
    call.insert(call.end(), args.begin(), args.end());
    return busctl(call);
  }

  // Declared first and so destroyed last: the socket's folder outlives both child handles.
  test_support::TempDir dir_{"voro-logind"};
  fs::path socket_;
  std::string address_;
  runner::Child bus_;
  runner::Child mock_;
};

TEST_F(MockLogind, LockMakesTheSessionLockedAndUnlockOrTheHintMakeItActiveAgain) {
  auto session = platform::LogindSession::open("c1");
  ASSERT_TRUE(session);
  EXPECT_EQ((island::SessionState{false, false}), session->state());

  ASSERT_TRUE(on_session("Lock"));
  // The call returning does not mean that the watch has heard of it yet, since news from the bus
  // comes in separately. The state is therefore polled after each step.
  EXPECT_TRUE(wait_until([&] { return session->state().locked; }));
  ASSERT_TRUE(on_session("Unlock"));
  EXPECT_TRUE(wait_until([&] { return !session->state().locked; }));

  // The hint is a second way to the same flag, tried here with no Lock or Unlock call beside it.
  ASSERT_TRUE(on_session("SetLockedHint", {"b", "true"}));
  EXPECT_TRUE(wait_until([&] { return session->state().locked; }));
  ASSERT_TRUE(on_session("SetLockedHint", {"b", "false"}));
  EXPECT_TRUE(wait_until([&] { return !session->state().locked; }));
  // Locking by either way leaves away untouched.
  EXPECT_FALSE(session->state().away);
}

TEST_F(MockLogind, AnUnknownSessionOrNoSessionIdGivesNoWatch) {
  EXPECT_FALSE(platform::LogindSession::open("nope"));  // its properties do not read
  ::unsetenv("XDG_SESSION_ID");
  // A desktop login usually sets this variable for the test as well, so it is removed first to get
  // the case without an id.
  EXPECT_FALSE(platform::LogindSession::open_own());
  ::setenv("XDG_SESSION_ID", "c1", 1);
  // Here the id names the session added in SetUp, so its properties can be read and a watch is
  // returned.
  EXPECT_TRUE(platform::LogindSession::open_own());
  ::unsetenv("XDG_SESSION_ID");
}

}  // namespace
