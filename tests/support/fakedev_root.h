// tests/support/fakedev_root.h: a Mac's developer tools stood up in a
// temporary folder for the device tests: fakedev linked as xcrun,
// xcode-select, plutil, open and axe under the folder's usr/bin and
// opt/homebrew/bin, an Xcode.app, two iPhone device type bundles with their
// property lists and a DeviceKit chrome, an Android SDK whose emulator lists
// one AVD, and that AVD's config.ini. The folder is the device root
// (VORO_DEVICE_ROOT) while the object lives; fakedev's state is its
// fakedev.json, which starts as a Mac where everything is ready.
//
// Given fake_android, the SDK's emulator is that stand-in and its adb is the
// machine's real one, with an adb server port of its own (the environment's
// ANDROID_ADB_SERVER_PORT) and the folder's home; the server is ended with
// the object, as is every stand-in emulator still running.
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
  explicit FakeMac(const std::filesystem::path& fakedev, const std::filesystem::path& fake_android = {});
  ~FakeMac();
  FakeMac(const FakeMac&) = delete;
  FakeMac& operator=(const FakeMac&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path developer_dir() const;
  std::filesystem::path sdk() const;
  std::filesystem::path home() const;
  std::filesystem::path axe() const;  // opt/homebrew/bin/axe under the root
  // The toolchain environment a daemon would have captured here: PATH (the
  // system's folders only), DEVELOPER_DIR, ANDROID_HOME, HOME, and with the
  // Android stand-in ANDROID_ADB_SERVER_PORT.
  std::map<std::string, std::string> env() const;

  // Sets one top-level key of fakedev's state to a JSON value given as text.
  void set(std::string_view key, std::string_view json_value);
  void remove_axe();
  // fakedev linked at `relative` under the root (a flutter, a gradlew); its path.
  std::filesystem::path add_tool(const std::filesystem::path& relative);
  // Every start of a fakedev tool so far, each its name then its arguments.
  std::vector<std::vector<std::string>> argv_log() const;
  std::size_t starts() const { return argv_log().size(); }
  // The adb server port; 0 without the Android stand-in.
  int adb_port() const { return adb_port_; }
  // Runs the real adb with `args` in the toolchain environment; its output.
  std::string adb(const std::vector<std::string>& args) const;
  // The stand-in emulators running from this folder, by process id.
  std::vector<int> emulators() const;

 private:
  void link(const std::filesystem::path& relative);

  TempDir dir_;
  std::filesystem::path fakedev_;
  ScopedEnv root_env_;
  std::filesystem::path fake_android_;
  int adb_port_ = 0;
};

}  // namespace test_support
