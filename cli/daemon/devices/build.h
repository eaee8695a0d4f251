// cli/daemon/devices/build.h: building the project's app and opening it on
// the agent's own device, from end to end in one blocking call.
//
// build_and_open_app finds the agent's project and its mobile app, picks the
// road (Xcode or Flutter for iOS, Gradle or Flutter for Android), prepares
// the device on a thread of its own while the app compiles, runs the build
// under the device's build.log, and answers one text for the agent: the app
// opened, or what went wrong (up to 20 compiler errors with file and line,
// and the log's path). Every text it answers is fixed English.
//
// A build is recorded in the agent's device entry from build::start to
// build::end; a BuildRun dropped without an end ends the build as failed.
// The table lock is taken only for short reads and writes, never across a
// command.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/toolchain.h"
#include "cli/daemon/runtime/state.h"
#include "core/device/build_output.h"

namespace build {

// The longest one build command may run.
inline constexpr std::chrono::seconds kBuildLimit{1800};

// One running build, owned by the road that started it.
class BuildRun {
 public:
  BuildRun(proto::SessionId agent, std::chrono::steady_clock::time_point started)
      : started(started), agent(std::move(agent)) {}
  BuildRun(BuildRun&& other) noexcept;
  BuildRun& operator=(BuildRun&&) = delete;
  BuildRun(const BuildRun&) = delete;
  // Not ended: ended now as failed, with an empty summary.
  ~BuildRun();

  std::chrono::steady_clock::time_point started;
  proto::SessionId agent;
  bool ended = false;
};

// devices/<agent>/build.log.
std::filesystem::path log_path(const proto::SessionId& agent);

// Records the start in the agent's entry, sets the action "building the
// app", and empties build.log.
BuildRun start(const proto::SessionId& agent);

// Runs `command` for at most kBuildLimit, both streams appended to
// build.log, its process group recorded for the device's release.
Result<devices::ToolOutput> run_logged(BuildRun& run, runner::Command command);

// Ends the build: records {ok, errors, warnings, ms} and, when not ok, the
// action "the build failed". The build's milliseconds.
std::uint64_t end(BuildRun& run, bool ok, const device::build::BuildSummary& summary);

// After a failed command: the build ended as failed with the summary of its
// output, and the message for the agent (errors and the log's path).
std::string failure_text(BuildRun& run, const std::filesystem::path& root, const devices::ToolOutput& output);

// The success report once the app is open: the heading, "Opened ID on
// MODEL", and the device action "built and opened NAME".
std::string report_opened(const devices::ActiveDevice& device, const proto::SessionId& agent, const std::string& name,
                          const std::string& identifier, const std::string& configuration, std::uint64_t ms,
                          std::uint32_t warnings);

}  // namespace build

namespace device {

// The device made ready beside the build: the toolchain facts and the
// thread that boots the device when it is not running yet.
class Preparation {
 public:
  enum class Outcome { Ready, Failed, Abnormal };
  struct Joined {
    Outcome outcome = Outcome::Ready;
    std::string error;  // Failed: the boot's error text
  };

  Preparation(devices::ToolchainHandle toolchain, std::thread thread, std::shared_ptr<Joined> result);
  Preparation(Preparation&&) noexcept = default;
  Preparation& operator=(Preparation&&) = delete;
  // Never joined: the thread goes on booting alone.
  ~Preparation();

  const devices::ToolchainHandle& toolchain() const { return toolchain_; }
  // Waits for the thread; once.
  Joined join();

 private:
  devices::ToolchainHandle toolchain_;
  std::thread thread_;
  std::shared_ptr<Joined> result_;  // written by the thread before it ends
};

// Makes sure the agent has a device of `platform` and starts its boot on a
// thread when it is not running.
Result<Preparation> prepare_for_build(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                      Platform platform);

// The property `key` of the property list at `path`, trimmed; none on any
// failure or an empty value.
std::optional<std::string> plist_value(const devices::Toolchain& toolchain, const std::filesystem::path& path,
                                       const std::string& key);

}  // namespace device

namespace devices {

// What the agent asked for.
struct BuildAsk {
  std::optional<device::Platform> platform;
  std::optional<std::string> scheme;  // Xcode only
  std::string configuration = "Debug";  // Xcode only
  bool clean = false;                   // Xcode only
};

// The app built and opened: the success text; otherwise the failure text as
// the error.
Result<std::string> build_and_open_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                       const BuildAsk& ask);

// The roads, each from the device's preparation to the opened app.
struct XcodeBuild {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> workspace;
  std::optional<std::filesystem::path> project;
  std::optional<std::string> scheme;
  std::string configuration = "Debug";
  bool clean = false;
  std::filesystem::path session_project;  // its Swift packages are kept per project
};
Result<std::string> build_xcode_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                    const XcodeBuild& build, const std::filesystem::path& root);
Result<std::string> build_flutter_ios_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                          const std::filesystem::path& folder, const std::filesystem::path& root);
Result<std::string> build_gradle_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                     const std::filesystem::path& folder, const std::string& application_id,
                                     const std::filesystem::path& root);
Result<std::string> build_flutter_android_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                              const std::filesystem::path& folder, const std::filesystem::path& root);

}  // namespace devices

namespace ios {
// Installs the built bundle on the agent's simulator and opens it.
Result<std::string> open_built_app(const vorod::StateHandle& daemon, const devices::Toolchain& toolchain,
                                   const proto::SessionId& agent, const std::filesystem::path& bundle,
                                   std::uint32_t warnings, const std::string& configuration, std::uint64_t ms);
}  // namespace ios

namespace android {
// Gradle for `folder`: its gradlew when it is a regular file, else gradle
// on the toolchain's PATH; ANDROID_HOME when the SDK is known.
Result<runner::Command> gradle_command(const devices::Toolchain& toolchain, const std::filesystem::path& folder);
// Opens the installed app on the agent's emulator.
Result<std::string> open_built_app(const vorod::StateHandle& daemon, const devices::Toolchain& toolchain,
                                   const proto::SessionId& agent, const std::string& application_id,
                                   std::uint64_t ms, std::uint32_t warnings);
// The text after the applicationId's last ".".
std::string short_name(const std::string& application_id);
}  // namespace android
