// cli/tests/daemon/companion/hosted.h: the daemon of the test's home on a
// thread of the test process, so the test can publish the network node's
// pid as the daemon would (a relay child of phone_client stands for the
// node). The daemon cannot stop without ending its process, so it lives
// until the test program ends, which then leaves at once with its result
// (each CTest case is a process of its own; a home per process).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "cli/daemon/companion/link.h"
#include "cli/daemon/daemon.h"
#include "cli/daemon/runtime/state.h"
#include "core/paths.h"
#include "net/files.h"
#include "net/peers.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/phone_client.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace companion_test {

inline const std::string kPixel(64, 'a');
inline const std::string kTablet(64, 'b');  // paired, but not in full
inline const std::string kStranger(64, 'c');

// Ends the program with its result once GoogleTest is done, before the
// exit handlers would tear down what the daemon's threads still use.
class LeaveAtTheEnd : public ::testing::EmptyTestEventListener {
 public:
  explicit LeaveAtTheEnd(std::filesystem::path home) : home_(std::move(home)) {}
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(unit.Passed() ? 0 : 1);
  }

 private:
  std::filesystem::path home_;
};

class HostedDaemon {
 public:
  // The one daemon of this process, started on first use in a fresh home
  // that pairs kPixel (in full) and kTablet (not in full), signed in to a
  // fake cloud that gives a push key. Tests run together share it.
  static HostedDaemon& get() {
    HostedDaemon*& one = the_one();
    if (one == nullptr) {
      one = new HostedDaemon();
      one->start();
    }
    return *one;
  }

  test_support::TempHome& home() { return *home_; }
  test_support::FakeCloud& cloud() { return *cloud_; }
  std::filesystem::path socket() const { return net::companion_path(); }

  // The node's pid as the network supervisor would publish it.
  void publish_node(pid_t pid) { companion::served_state()->node_pid.store(pid); }

  // A phone through a relay whose pid is published as the node's.
  Result<test_support::PhoneClient> phone() {
    return test_support::PhoneClient::connect(socket(), [this](pid_t relay) { publish_node(relay); });
  }

 private:
  HostedDaemon() : home_(new test_support::TempHome()) {}
  static HostedDaemon*& the_one() {
    static HostedDaemon* one = nullptr;
    return one;
  }

  void start() {
    if (!net::add_peer(kPixel, "Pixel", net::PeerKind::phone, true) ||
        !net::add_peer(kTablet, "Tablet", net::PeerKind::phone, false)) {
      throw std::runtime_error("could not pair the test phones");
    }
    cloud_ = new test_support::FakeCloud();
    cloud_->sign_in_home();
    // As a daemon started for a test: the login shell is not asked, and
    // its log (standard error) goes to the home's log file.
    ::setenv("VORO_IT_PATH_ONLY", "1", 1);
    const int log = ::open(paths::log_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) throw std::runtime_error("could not open the daemon log");
    ::close(log);
    ::testing::UnitTest::GetInstance()->listeners().Append(new LeaveAtTheEnd(home_->path()));
    std::thread([] { (void)vorod::run(VORO_BINARY); }).detach();
    const bool up = test_support::wait_until(
        [this] { return companion::served_state() != nullptr && std::filesystem::exists(socket()); },
        test_support::kPatience);
    if (!up) throw std::runtime_error("the hosted daemon did not open its phone socket");
  }

  test_support::TempHome* home_;  // kept to the end of the process
  test_support::FakeCloud* cloud_ = nullptr;  // likewise
};

// Waits for the whole line `line` in the daemon log after its first `from` bytes.
inline bool logged(std::size_t from, const std::string& line) {
  return test_support::wait_until(
      [&] { return test_support::daemon_log_since(from).find(line + "\n") != std::string::npos; },
      test_support::kPatience);
}

// A phone through its relay, for tests that stop at a failure to connect.
inline test_support::PhoneClient phone() {
  Result<test_support::PhoneClient> p = HostedDaemon::get().phone();
  if (!p) throw std::runtime_error(p.error().text());
  return std::move(*p);
}

}  // namespace companion_test
