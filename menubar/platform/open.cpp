// Choosing the platform of a run, the platform that shows nothing, and the
// one way programs are started.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "core/runner.h"
#include "menubar/platform/gtk.h"
#include "menubar/platform/headless.h"
#include "menubar/platform/platform.h"

namespace platform {
namespace {

// Without a fixture and without a desktop: the app still follows the daemon,
// revives it while agents live and quits when none do, with nothing shown.
class Unseen : public Platform {
 public:
  Time now() override { return Clock::now(); }
  std::uint64_t wall_ms() override {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
  }
  void wait(Time deadline, const Events&) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return woken_; });
    woken_ = false;
  }
  void wake() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      woken_ = true;
    }
    cv_.notify_all();
  }
  void set_menu(const Menu&) override {}
  void set_status(const StatusItem&) override {}
  bool has_button() const override { return false; }
  bool launch(const Launch& launch) override { return launch.found && start_program(launch); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

Result<std::unique_ptr<Platform>> open_platform() {
  if (const char* fixture = std::getenv("VORO_MENUBAR_PLATFORM"); fixture && *fixture) return open_headless(fixture);
  if (std::unique_ptr<Platform> tray = open_gtk()) return tray;
  return std::unique_ptr<Platform>(std::make_unique<Unseen>());
}

bool start_program(const Launch& launch) {
  if (launch.argv.empty()) return false;
  runner::Command command;
  command.program = launch.argv.front();
  command.args.assign(launch.argv.begin() + 1, launch.argv.end());
  command.new_session = launch.new_session;
  runner::SpawnOptions options;
  if (!launch.new_session) {
    // The app's own streams, as a launcher started from it would have.
    options.out_fd = STDOUT_FILENO;
    options.err_fd = STDERR_FILENO;
  }
  Result<runner::Child> child = runner::spawn(command, options);
  // The child object reaps the program on a thread of its own when it goes.
  return child.ok();
}

}  // namespace platform
