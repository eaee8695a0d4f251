// Building the project's app and opening it on the agent's iPhone,
// in-process against a fakedev Mac whose xcodebuild prints scripted
// compiler lines and writes Shop.app.
#include "cli/daemon/devices/build.h"

#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/manager.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"
#include "tests/support/fakedev_root.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing log fails the find that
// follows instead of throwing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// home_ is declared ahead of mac_ and state_, so the temporary home is set up before them and torn
// down after them, whatever the initializer list shows. Tests script the fake tools with mac_.set,
// call build(), then look at three places: the answer, the device table through entry(), and the
// commands the fake Mac logged.
class AppBuild : public ::testing::Test {
 protected:
  AppBuild()
      : mac_(VORO_FAKEDEV), state_(std::make_shared<vorod::DaemonState>()), out_(std::make_shared<vorod::FrameQueue>()),
        sender_(out_) {
    // The device table is reached through a free function rather than through state_, so it
    // outlives a fixture. It is emptied here and again in the destructor, so that no test sees
    // another's devices.
    clear();
    // Inside the fake Mac's folder, so that a gradlew or flutter linked there finds its state.
    project_ = mac_.root() / "work/shop";
    fs::create_directories(project_ / ".git");
    // The fake Mac's environment has to be in place before bench_info looks at the bench. A test
    // that changes PATH later calls bench_info again for the same reason.
    state_->login_env = mac_.env();
    (void)devices::bench_info(*state_);
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = "builder";
    info.cwd = project_;
    info.project = project_;
    agent_ = info.id;
    // build() hands over only the agent's id, so the project folder is found through this session.
    // Without it in the state there would be nothing to build.
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info, "", std::vector<proto::ActivityEntry>{}));
  }
  ~AppBuild() override { clear(); }
  static void clear() {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.entries.clear();
    t.goldens.clear();
  }

  // One SDKROOT line is enough for the folder to count as an iOS app without an Android one. The
  // schemes are not in it; they come from the fake xcodebuild's listing.
  void xcode_project() {
    fs::create_directories(project_ / "Shop.xcodeproj");
    std::ofstream(project_ / "Shop.xcodeproj/project.pbxproj") << "SDKROOT = iphoneos;\n";
  }

  Result<std::string> build(devices::BuildAsk ask = {}) { return devices::build_and_open_app(state_, agent_, ask); }

  // Copies the fields while the lock is held, because the pointer from find leads into the shared
  // table. Only build, action and device_id are filled in; a test that needs another field must
  // add it here. An agent without a device gives nullopt.
  std::optional<devices::DeviceEntry> entry() const {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    const devices::DeviceEntry* e = devices::find(t, agent_);
    if (!e) return std::nullopt;
    devices::DeviceEntry copy;
    copy.build = e->build;
    copy.action = e->action;
    copy.device_id = e->device_id;
    return copy;
  }

  // Finds tools started through xcrun, whose name is therefore argv[1]; a tool started directly,
  // such as flutter, is not found this way. The first-launch probe is left out, so the counts
  // cover listings and builds only. The size check comes first because argv[2] is read.
  std::vector<std::vector<std::string>> runs_of(const std::string& first) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& argv : mac_.argv_log()) {
      if (argv.size() >= 3 && argv[1] == first && argv[2] != "-checkFirstLaunchStatus") out.push_back(argv);
    }
    return out;
  }

  // The device buttons' answer to `action`, as its text.
  std::string press(device::DeviceAction action) {
    // The reply comes back through out_, the queue behind sender_, and the next frame in it is
    // taken as the answer. After 30 seconds without one the text is "no answer", so a stuck task
    // fails the comparison instead of hanging the test.
    devices::device_manager_task({sender_, 7, agent_, std::move(action), state_});
    std::optional<vorod::SharedFrame> frame = out_->recv_for(std::chrono::seconds(30));
    if (!frame) return "no answer";
    // The frame's first four bytes are not part of the encoded message and are skipped before
    // decoding.
    Result<proto::ServerMsg> msg =
        wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>((*frame)->data() + 4, (*frame)->size() - 4));
    // A frame that does not decode and a message of another kind both end as a null pointer here,
    // and so give the same text.
    const auto* result = msg ? msg->get_if<proto::ServerMsg::DeviceResult>() : nullptr;
    if (!result) return "not a DeviceResult";
    if (!result->result.ok()) return "error: " + result->result.error();
    const auto* text = result->result.value().get_if<proto::BrowserOutput::Text>();
    return text ? text->text : "a picture";
  }

  test_support::TempHome home_;
  test_support::FakeMac mac_;
  vorod::StateHandle state_;
  std::shared_ptr<vorod::FrameQueue> out_;
  vorod::FrameSender sender_;
  fs::path project_;
  proto::SessionId agent_;
};

TEST_F(AppBuild, AFailingXcodeBuildAnswersItsErrorsWithFileAndLineAndTheLogsPath) {
  xcode_project();
  // The project path is spliced into the JSON so that the compiler line carries an absolute path,
  // while the answer has to show it relative to the project. build_lines and build_errors feed the
  // two output streams, with one error in each.
  mac_.set("build_lines", R"({"xcodebuild": [")" + project_.string() +
                              R"(/Sources/App.swift:12:5: error: cannot find x in scope", "** BUILD FAILED **"]})");
  mac_.set("build_errors", R"({"xcodebuild": [")" + project_.string() +
                               R"(/Sources/Cart.swift:3:1: error: expected '}'", "warning: unused"]})");
  mac_.set("build_code", R"({"xcodebuild": 65})");
  Result<std::string> answer = build();
  ASSERT_FALSE(answer);
  const fs::path log = devices::dir(agent_) / "build.log";
  // The column is dropped: App.swift:12:5 becomes App.swift:12. The BUILD FAILED line and the
  // warning without a file are not counted, which leaves 2 errors.
  EXPECT_EQ("Build failed: 2 errors\nSources/App.swift:12: cannot find x in scope\nSources/Cart.swift:3: expected '}'\n"
            "log: " + paths::tildify(log),
            answer.error().text());
  std::optional<devices::DeviceEntry> e = entry();
  ASSERT_TRUE(e && e->build && e->build->ended);
  EXPECT_FALSE(e->build->ended->ok);
  EXPECT_EQ(2u, e->build->ended->errors);
  ASSERT_TRUE(e->action);
  EXPECT_EQ("the build failed", e->action->text);
  // Both streams went to the log, which the build-log button reads.
  EXPECT_NE(std::string::npos, slurp(log).find("** BUILD FAILED **"));
  EXPECT_NE(std::string::npos, slurp(log).find("Cart.swift:3:1"));
  // The button gives the same two error lines, without the heading and the log path.
  EXPECT_EQ("Sources/App.swift:12: cannot find x in scope\nSources/Cart.swift:3: expected '}'",
            press(device::DeviceAction{device::DeviceAction::Logs{true, false}}));
}

TEST_F(AppBuild, ASuccessfulXcodeBuildOpensTheAppOnTheAgentsIphoneAndRecordsIt) {
  xcode_project();
  Result<std::string> answer = build();
  ASSERT_TRUE(answer) << answer.error().text();
  // Then what the opened app shows, when the screen can be read.
  EXPECT_TRUE(std::regex_match(*answer, std::regex("Built Shop \\(Debug\\) in [0-9]+ s\nOpened com\\.example\\.shop on iPhone 16 "
                                                   "Pro(\niPhone 16 Pro \u00b7 Shop \\(com\\.example\\.shop\\) \u00b7 [\\s\\S]*)?")))
      << *answer;
  std::optional<devices::DeviceEntry> e = entry();
  ASSERT_TRUE(e && e->build && e->build->ended);
  EXPECT_TRUE(e->build->ended->ok);
  ASSERT_TRUE(e->action);
  EXPECT_EQ("built and opened Shop", e->action->text);
  // xcodebuild built the one scheme for this simulator, in the device folder.
  const std::vector<std::vector<std::string>> builds = runs_of("xcodebuild");
  // This has to stop the test on a mismatch, since builds[1] is read next.
  ASSERT_EQ(2u, builds.size());  // the listing, then the build
  const std::vector<std::string>& b = builds[1];
  const fs::path derived = devices::dir(agent_) / "build";
  // The whole command is compared, so an added, missing or moved argument fails. Build products go
  // to the agent's own folder, while the package clones are keyed by the project and so shared by
  // agents working on the same one.
  const std::vector<std::string> want = {"xcrun", "xcodebuild", "-project", (project_ / "Shop.xcodeproj").string(),
                                         "-scheme", "Shop", "-configuration", "Debug", "-destination",
                                         "id=" + e->device_id, "-derivedDataPath", derived.string(),
                                         "-clonedSourcePackagesDirPath",
                                         (paths::voro_home() / "devices/spm" / paths::project_key(project_)).string(),
                                         "build"};
  EXPECT_EQ(want, b);
  bool launched = false;
  for (const auto& argv : mac_.argv_log()) {
    if (argv.size() >= 5 && argv[1] == "simctl" && argv[2] == "launch") {
      // This assigns rather than accumulates, so the last launch in the log decides. The app's
      // output has to go to app.out in the agent's folder, and the bundle id comes last.
      launched = argv[4] == "--stdout=" + (devices::dir(agent_) / "app.out").string() && argv.back() == "com.example.shop";
    }
  }
  EXPECT_TRUE(launched);
  EXPECT_NE(std::string::npos, slurp(paths::voro_home() / "devices.json").find("com.example.shop"));
  // A clean log answers the last lines.
  EXPECT_EQ("", press(device::DeviceAction{device::DeviceAction::Logs{true, true}}));
}

TEST_F(AppBuild, TwoSchemesWithoutAChoiceAreAskedAboutAndNothingIsBuilt) {
  xcode_project();
  mac_.set("schemes", R"(["Store", "StoreKit", "ShopTests"])");
  // The listed name matches none of the three schemes, so it does not help to choose one.
  mac_.set("list_name", R"("Other")");
  Result<std::string> answer = build();
  ASSERT_FALSE(answer);
  EXPECT_EQ("This project has several schemes: Store, StoreKit, ShopTests. Say which in scheme.", answer.error().text());
  // The single run is the listing; no build followed it.
  EXPECT_EQ(1u, runs_of("xcodebuild").size());
  // Named, it is built as it stands.
  devices::BuildAsk ask;
  ask.scheme = "StoreKit";
  ask.configuration = "Release";
  mac_.set("build_lines", R"({"xcodebuild": ["a.swift:1:1: warning: unused"]})");
  answer = build(ask);
  ASSERT_TRUE(answer) << answer.error().text();
  // The scheme was StoreKit, yet the answer says Shop: the name is that of the app that was built,
  // not of the scheme.
  EXPECT_TRUE(answer->starts_with("Built Shop (Release) in ")) << *answer;
  // Warnings are added after the time when there are some; the build without warnings in the test
  // above ends its first line right after the seconds.
  EXPECT_NE(std::string::npos, answer->find(" s · 1 warning\n")) << *answer;
}

TEST_F(AppBuild, ProjectsThatCannotBeBuiltAreAnsweredBeforeAnyDeviceIsTouched) {
  std::ofstream(project_ / "package.json") << R"({"dependencies": {"expo": "^52.0.0"}})";
  // Counted after the fixture's own bench_info call, so that a later difference can only come from
  // the builds asked for here.
  const std::size_t before = mac_.starts();
  for (std::optional<device::Platform> p :
       {std::optional<device::Platform>(), std::optional(device::Platform::Ios), std::optional(device::Platform::Android)}) {
    devices::BuildAsk ask;
    ask.platform = p;
    Result<std::string> answer = build(ask);
    ASSERT_FALSE(answer);
    EXPECT_EQ("The Expo project does not have the native folders yet: run npx expo prebuild.", answer.error().text());
  }
  // With package.json left in place the folder would still be an Expo project, and the Android
  // question below would not be reached.
  fs::remove(project_ / "package.json");
  xcode_project();
  devices::BuildAsk android;
  android.platform = device::Platform::Android;
  Result<std::string> answer = build(android);
  ASSERT_FALSE(answer);
  EXPECT_EQ("This project has no Android app.", answer.error().text());
  // No process was started for any of the four asks, and the missing entry shows that no device
  // was set aside for the agent either.
  EXPECT_EQ(before, mac_.starts());
  EXPECT_FALSE(entry());
}

TEST_F(AppBuild, AFlutterAppIsBuiltForTheSimulatorOrItsDartErrorsAnswered) {
  std::ofstream(project_ / "pubspec.yaml") << "name: shop\nflutter:\n  uses-material-design: true\n";
  const fs::path flutter = mac_.add_tool("opt/homebrew/bin/flutter");
  // The constructor has already looked at the bench with the old PATH, so bench_info is called
  // once more after the folder with flutter is put in front.
  state_->login_env["PATH"] = flutter.parent_path().string() + ":" + state_->login_env["PATH"];
  (void)devices::bench_info(*state_);
  devices::BuildAsk ios;
  ios.platform = device::Platform::Ios;

  // This error has a line but no column and is still recognised. The closing "Failed to build"
  // line is not counted, so the answer says 1 error.
  mac_.set("build_lines", R"({"flutter": [")" + project_.string() +
                              R"(/lib/main.dart:7: error: expected a semicolon", "Failed to build iOS app"]})");
  mac_.set("build_code", R"({"flutter": 1})");
  Result<std::string> failed = build(ios);
  ASSERT_FALSE(failed);
  EXPECT_EQ("Build failed: 1 error\nlib/main.dart:7: expected a semicolon\nlog: " +
                paths::tildify(devices::dir(agent_) / "build.log"),
            failed.error().text());

  // Empty objects take away the scripted output and exit code, so the same project now builds.
  mac_.set("build_lines", R"({})");
  mac_.set("build_code", R"({})");
  Result<std::string> answer = build(ios);
  ASSERT_TRUE(answer) << answer.error().text();
  // The app is called Runner after Runner.app, not shop after pubspec.yaml. The pattern is tied to
  // the start only, so the device name and the screen's text may follow.
  EXPECT_TRUE(std::regex_search(*answer, std::regex("^Built Runner \\(Debug\\) in [0-9]+ s\nOpened com\\.example\\.shop on ")))
      << *answer;
  // flutter built for the simulator in the project's folder.
  bool built = false;
  for (const auto& argv : mac_.argv_log()) {
    // flutter is started directly, so its name is argv[0] and the whole command can be compared.
    built |= argv == std::vector<std::string>{"flutter", "build", "ios", "--simulator", "--debug"};
  }
  EXPECT_TRUE(built);
  EXPECT_TRUE(fs::exists(project_ / "build/ios/iphonesimulator/Runner.app/Info.plist"));
}

}  // namespace
