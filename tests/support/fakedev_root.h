// tests/support/fakedev_root.h: a Mac's developer tools stood up in a
// temporary folder for the device tests: fakedev linked as xcrun,
// xcode-select, plutil, open and axe under the folder's usr/bin and
// opt/homebrew/bin, an Xcode.app, two iPhone device type bundles with their
// property lists and a DeviceKit chrome, an Android SDK whose emulator lists
// one AVD, and that AVD's config.ini. The folder is the device root
// (VORO_DEVICE_ROOT) while the object lives; fakedev's state is its
// fakedev.json, which starts as a Mac where everything is ready.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_home.h"

namespace test_support {

class FakeMac {
 public:
  // `fakedev` is the built fakedev program.
  explicit FakeMac(const std::filesystem::path& fakedev);

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path developer_dir() const;
  std::filesystem::path sdk() const;
  std::filesystem::path home() const;
  std::filesystem::path axe() const;  // opt/homebrew/bin/axe under the root
  // The toolchain environment a daemon would have captured here: PATH (the
  // system's folders only), DEVELOPER_DIR, ANDROID_HOME, HOME.
  std::map<std::string, std::string> env() const;

  // Sets one top-level key of fakedev's state to a JSON value given as text.
  void set(std::string_view key, std::string_view json_value);
  void remove_axe();
  // Every start of a fakedev tool so far, each its name then its arguments.
  std::vector<std::vector<std::string>> argv_log() const;
  std::size_t starts() const { return argv_log().size(); }

 private:
  void link(const std::filesystem::path& relative);

  TempDir dir_;
  std::filesystem::path fakedev_;
  ScopedEnv root_env_;
};

}  // namespace test_support
