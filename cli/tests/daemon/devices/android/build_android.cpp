// The Gradle road of the app build, in-process: the project's gradlew (the
// stand-in) assembles, then installs on the agent's emulator through the real
// adb, and the app is opened there.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/build.h"
#include "cli/daemon/session/session.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Runs devices::build_and_open_app for one session whose project is a Gradle or Flutter tree
// written by the test, then judges it by the answer text, the logged command lines and the device
// table. The fixture sets up the environment and registers the session; the tests add the project
// files and tools. No test requests or boots a device first, so the build call has to bring the
// emulator up itself. The device table is shared by the whole process, so it is emptied before and
// after each test.
class GradleBuild : public ::testing::Test {
 protected:
  GradleBuild() : mac_(VORO_FAKEDEV, VORO_FAKE_ANDROID), state_(std::make_shared<vorod::DaemonState>()) {
    clear();
    project_ = mac_.root() / "work/shop";
    fs::create_directories(project_ / ".git");
    state_->login_env = mac_.env();
    (void)devices::bench_info(*state_);
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "droid";
    info.cwd = project_;
    info.project = project_;
    // The same id names the session, the device table entry and the build's folder, so the tests
    // look everything up through it.
    agent_ = info.id;
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info, "", std::vector<proto::ActivityEntry>{}));
  }
  ~GradleBuild() override {
    std::int32_t pid = 0;
    {
      // The pid is copied out under the lock and the emulator stopped after it is released. This
      // must come before clear(), which drops the entry holding the pid.
      devices::DeviceTable& t = devices::table();
      std::lock_guard<std::mutex> lock(t.mu);
      if (const devices::DeviceEntry* e = devices::find(t, agent_)) pid = e->emulator_pid;
    }
    if (pid > 0) android::stop_emulator(pid);
    clear();
  }
  static void clear() {
    devices::DeviceTable& t = devices::table();
    // Takes the table's mutex itself, so a caller must not already hold it: std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(t.mu);
    t.entries.clear();
  }

  // Declared before mac_, so the temporary home exists when mac_ is built and is destroyed after
  // it.
  test_support::TempHome home_;
  test_support::FakeMac mac_;
  vorod::StateHandle state_;
  fs::path project_;
  proto::SessionId agent_;
};

TEST_F(GradleBuild, AssemblesThenInstallsOnTheAgentsEmulatorAndOpensTheApp) {
  fs::create_directories(project_ / "app");
  std::ofstream(project_ / "settings.gradle") << "include ':app'\n";
  std::ofstream(project_ / "app/build.gradle")
      << "plugins { id 'com.android.application' }\nandroid {\n  defaultConfig {\n    applicationId \"com.example.shop\"\n  }\n}\n";
  mac_.add_tool("work/shop/gradlew");
  // Output lines by Gradle task: assembling prints one Kotlin warning, installing prints nothing
  // extra.
  mac_.set("build_lines", R"({":app:assembleDebug": ["w: a.kt:1:1 unused"], ":app:installDebug": []})");
  devices::BuildAsk ask;
  ask.platform = device::Platform::Android;
  Result<std::string> answer = devices::build_and_open_app(state_, agent_, ask);
  ASSERT_TRUE(answer) << answer.error().text();
  std::vector<std::vector<std::string>> gradle;
  std::string serial;
  for (const auto& argv : mac_.argv_log()) {
    if (argv[0] == "gradlew") gradle.push_back(argv);
    // The install is pointed at a device through env, whose first argument is the ANDROID_SERIAL
    // assignment compared below; if env is logged more than once, the last entry counts.
    if (argv[0] == "env") serial = argv[1];
  }
  const std::vector<std::vector<std::string>> want = {{"gradlew", ":app:assembleDebug"}, {"gradlew", ":app:installDebug"}};
  // Comparing the whole list checks the order too, and fails on any further gradlew run.
  EXPECT_EQ(want, gradle);
  // The agent's emulator: emulator-5554 on a machine where no other one runs.
  std::string device;
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (const devices::DeviceEntry* e = devices::find(t, agent_)) device = e->device_id;
  }
  // Also catches a missing table entry, since device then stays empty.
  EXPECT_TRUE(device.starts_with("emulator-")) << device;
  EXPECT_EQ("ANDROID_SERIAL=" + device, serial);
  // The assemble run's warning is not counted; the app is open on the device.
  EXPECT_TRUE(answer->starts_with("Built shop (Debug) in ")) << *answer;
  EXPECT_EQ(std::string::npos, answer->find("warning")) << *answer;
  EXPECT_NE(std::string::npos, answer->find("\nOpened com.example.shop on ")) << *answer;
  bool installed = false, opened = false;
  for (const auto& argv : mac_.argv_log()) {
    // The size check guards argv[1], which holds the shell command sent to the device.
    if (argv[0] != "adb-device" || argv.size() < 2) continue;
    (void)installed;
    if (argv[1].find("monkey -p 'com.example.shop'") != std::string::npos) opened = true;
  }
  // The real adb installed the APK the assemble run wrote.
  std::ifstream log(devices::dir(agent_) / "build.log");
  // Reads the whole build log into one string, as the install's closing line can stand anywhere in
  // it.
  EXPECT_NE(std::string::npos, std::string(std::istreambuf_iterator<char>(log), {}).find("Installed on 1 device."));
  EXPECT_TRUE(opened);
}

TEST_F(GradleBuild, AFlutterAppIsBuiltAsAnApkAndInstalledWithAdb) {
  std::ofstream(project_ / "pubspec.yaml") << "name: shop\nflutter:\n  uses-material-design: true\n";
  fs::create_directories(project_ / "android/app");
  // The application id sits in the android/app module here, and the same id must turn up in the
  // launch command and in the answer.
  std::ofstream(project_ / "android/app/build.gradle")
      << "android {\n  defaultConfig {\n    applicationId \"com.example.shop\"\n  }\n}\n";
  const fs::path flutter = mac_.add_tool("opt/homebrew/bin/flutter");
  // The constructor's bench_info call ran with the old PATH, so it is repeated once flutter's
  // folder is in front.
  state_->login_env["PATH"] = flutter.parent_path().string() + ":" + state_->login_env["PATH"];
  (void)devices::bench_info(*state_);
  devices::BuildAsk ask;
  ask.platform = device::Platform::Android;
  Result<std::string> answer = devices::build_and_open_app(state_, agent_, ask);
  ASSERT_TRUE(answer) << answer.error().text();
  bool built = false, opened = false;
  for (const auto& argv : mac_.argv_log()) {
    // The flags gather over the whole log, so one matching entry is enough and order is not
    // checked. The flutter command must match word for word, while the launch is only searched for
    // its monkey call.
    built |= argv == std::vector<std::string>{"flutter", "build", "apk", "--debug"};
    opened |= argv[0] == "adb-device" && argv.size() >= 2 && argv[1].find("monkey -p 'com.example.shop'") != std::string::npos;
  }
  EXPECT_TRUE(built);
  EXPECT_TRUE(opened);
  EXPECT_NE(std::string::npos, answer->find("\nOpened com.example.shop on ")) << *answer;
}

}  // namespace
