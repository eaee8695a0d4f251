// tests/support/x_desktop.h: a private X desktop for one test: Xvfb at
// 1280 × 800 × 24 on a display it picks itself, a session bus of its own
// (which starts the accessibility bus when an app asks for it), and a
// temporary runtime and settings folder. Programs the test starts get its
// environment; everything is stopped by its pid when the object goes, also
// when the test fails.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace test_support {

class XDesktop {
 public:
  XDesktop();
  ~XDesktop();
  XDesktop(const XDesktop&) = delete;
  XDesktop& operator=(const XDesktop&) = delete;

  // Empty when the desktop is up; else why it is not.
  const std::string& failure() const { return failure_; }
  const std::string& display() const { return display_; }
  const std::string& bus() const { return bus_; }
  // DISPLAY, DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, LANG
  // and the quiet settings store, for the programs of the test.
  std::map<std::string, std::string> env() const;
  // Our environment with env() laid over it.
  runner::Env full_env() const;

  // Starts `program` on the desktop with its standard output piped; it is
  // stopped with the desktop unless the test reaped it first.
  Result<runner::Child*> start(const std::string& program, const std::vector<std::string>& args);

 private:
  TempDir dir_{"voro-x"};
  std::string failure_;
  std::string display_;
  std::string bus_;
  std::optional<runner::Child> xvfb_;
  std::optional<runner::Child> dbus_;
  std::vector<std::unique_ptr<runner::Child>> apps_;
};

}  // namespace test_support
