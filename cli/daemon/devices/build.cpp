/*
 * Chooses how an agent's mobile project gets built and holds the steps that the separate build
 * roads share. build_and_open_app detects the project and hands it to one road, or answers with a
 * reason why it cannot be built. A road calls prepare_for_build, which boots the device on a
 * second thread, then build::start, run_logged and end or failure_text, and joins the Preparation
 * before it uses the device. report_opened writes the final text. The build thread and the boot
 * thread share the device table, read here under its lock, and one Joined result, read only after
 * the join.
 */
#include "cli/daemon/devices/build.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/road.h"
#include "cli/daemon/devices/tools/observe.h"
#include "cli/daemon/session/session.h"
#include "core/device/host.h"
#include "core/device/lines.h"
#include "core/device/project.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"

namespace build {

// The source is marked as ended, so its destructor records nothing and only the new owner can end
// the build.
BuildRun::BuildRun(BuildRun&& other) noexcept
    : started(other.started), agent(other.agent), ended(std::exchange(other.ended, true)) {}

// Lets a road return early with a plain error: dropping the run is enough to keep the agent's
// entry from showing a build that is still going.
BuildRun::~BuildRun() {
  if (!ended) (void)end(*this, false, device::build::BuildSummary{});
}

std::filesystem::path log_path(const proto::SessionId& agent) { return devices::dir(agent) / "build.log"; }

BuildRun start(const proto::SessionId& agent) {
  devices::mark_build_started(agent);
  devices::set_action(agent, i18n::tr("building the app"));
  std::error_code ec;
  // Opening with O_CREAT makes the file but not its parent folders, so the folder has to come
  // first.
  std::filesystem::create_directories(devices::dir(agent), ec);
  // Opened only for the effect of O_TRUNC: the log starts empty here and the commands of this
  // build then append to it. A failed open does not stop the build.
  const int fd = ::open(log_path(agent).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
  return BuildRun(agent, std::chrono::steady_clock::now());
}

// The limit applies to each command, so a road that runs two of them may take up to twice 1800
// seconds. The recorded process is cleared whether the command succeeded, failed or never ran, so
// the entry does not go on naming a finished one.
Result<devices::ToolOutput> run_logged(BuildRun& run, runner::Command command) {
  Result<devices::ToolOutput> out = toolchain::run_with_log(std::move(command), kBuildLimit, log_path(run.agent), run.agent);
  devices::clear_build_proc(run.agent);
  return out;
}

std::uint64_t end(BuildRun& run, bool ok, const device::build::BuildSummary& summary) {
  // Set before anything else so that the destructor does not record a second, failed end over this
  // one.
  run.ended = true;
  const auto since = std::chrono::steady_clock::now() - run.started;
  // Part milliseconds are cut off, so 2.3499 s gives 2349. The guard keeps a negative span from
  // turning into a huge unsigned number.
  const std::uint64_t ms =
      since.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  devices::mark_build_ended(run.agent, ok, summary.error_count, summary.warning_count, ms);
  // Only a failure sets the action here; after a success report_opened sets it once the app is
  // open.
  if (!ok) devices::set_action(run.agent, i18n::tr("the build failed"));
  return ms;
}

std::string failure_text(BuildRun& run, const std::filesystem::path& root, const devices::ToolOutput& output) {
  // The newline keeps an unfinished last line of standard output from running into the first line
  // of standard error, since the summary is made from the joined text.
  const std::string text = text::lossy_utf8(output.out) + "\n" + output.err;
  const device::build::BuildSummary summary = device::build::summarize_output(text, root);
  (void)end(run, false, summary);
  return device::build::failure_message(summary, log_path(run.agent));
}

std::string report_opened(const devices::ActiveDevice& device, const proto::SessionId& agent, const std::string& name,
                          const std::string& identifier, const std::string& configuration, std::uint64_t ms,
                          std::uint32_t warnings) {
  std::string model;
  {
    // The name is copied out because the entry pointer may be used only under the lock. The lock
    // is released before the action is set and the screen is read.
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (const devices::DeviceEntry* e = devices::find(t, agent); e && e->model) model = e->model->name;
  }
  devices::set_action(agent, i18n::tr("built and opened %{name}", {{"name", name}}));
  std::string out = device::build::success_line(name, configuration, ms, warnings) + "\nOpened " + identifier + " on " + model;
  // What the app shows once it is up, when the screen can be read.
  if (devices::ToolchainHandle toolchain = devices::cached_toolchain()) {
    // Only the cached toolchain is used, so the report does not wait for a new check; with no
    // cache or no readable screen the text ends after the "Opened" line.
    if (std::optional<std::string> screen = device::screen_after_open(device::OnDevice{device, toolchain})) {
      out += "\n" + *screen;
    }
  }
  return out;
}

}  // namespace build

namespace device {

Preparation::Preparation(devices::ToolchainHandle toolchain, std::thread thread, std::shared_ptr<Joined> result)
    : toolchain_(std::move(toolchain)), thread_(std::move(thread)), result_(std::move(result)) {}

// Destroying a thread that is still joinable would terminate the process. Detaching is possible
// because the thread holds its own copies of all it uses, including a share of the result.
Preparation::~Preparation() {
  if (thread_.joinable()) thread_.detach();
}

// The join comes before the read, so the thread's write to the result is complete and visible here
// without a lock.
Preparation::Joined Preparation::join() {
  if (thread_.joinable()) thread_.join();
  return result_ ? *result_ : Joined{Outcome::Abnormal, ""};
}

namespace {

// The body of the preparation thread: boots the agent's device unless it
// runs already.
void boot_if_needed(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                    const devices::ToolchainHandle& toolchain, Preparation::Joined& result) {
  bool ready = false;
  {
    devices::DeviceTable& t = devices::table();
    std::lock_guard<std::mutex> lock(t.mu);
    if (const devices::DeviceEntry* e = devices::find(t, agent)) {
      // A Live phase with a device id is enough for iOS; Android also needs its emulator process
      // to be alive, or the device is booted again.
      ready = e->phase == proto::LivePhase::Live && !e->device_id.empty() &&
              (e->platform == Platform::Ios || procs::alive(e->emulator_pid));
    }
  }
  // The lock is already released here, because a boot can take long and other threads need the
  // table.
  if (ready) return;
  if (Result<std::uint64_t> booted = devices::boot(daemon, agent, toolchain); !booted) {
    result = {Preparation::Outcome::Failed, booted.error().text()};
  }
}

}  // namespace

Result<Preparation> prepare_for_build(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                      Platform platform) {
  // Done on the calling thread, so a request that fails is returned at once and no thread is
  // started.
  Result<devices::Requested> requested =
      devices::run_request(daemon, agent, platform == Platform::Ios ? devices::Want::Ios : devices::Want::Android,
                           std::nullopt);
  if (!requested) return std::move(requested).error();
  devices::ToolchainHandle toolchain = requested->toolchain;
  // Abnormal until the body says otherwise.
  auto result = std::make_shared<Preparation::Joined>(Preparation::Joined{Preparation::Outcome::Abnormal, ""});
  std::thread thread;
  try {
    // Everything is captured by value, because the thread may outlive both this call and the
    // Preparation.
    thread = std::thread([daemon, agent, toolchain, result] {
      // Starts as Ready, so a body that returns without reporting a failure means success. It is
      // copied to the shared result only at the end, which leaves Abnormal in place after an
      // exception.
      Preparation::Joined outcome;
      try {
        boot_if_needed(daemon, agent, toolchain, outcome);
      } catch (...) {
        // An exception that left the thread's function would terminate the daemon.
        return;  // left Abnormal
      }
      *result = std::move(outcome);
    });
  } catch (const std::system_error&) {
    return Error("could not start preparing the device");
  }
  return Preparation(std::move(toolchain), std::move(thread), std::move(result));
}

std::optional<std::string> plist_value(const devices::Toolchain& toolchain, const std::filesystem::path& path,
                                       const std::string& key) {
  // The "raw" format prints the bare value instead of a property list; trimming then removes the
  // line end that follows it.
  Result<devices::ToolOutput> done = toolchain::run(
      devices::xcode_command(toolchain, host::plutil(), {"-extract", key, "raw", path.string()}), std::nullopt,
      std::chrono::seconds(10));
  if (!done || done->code != 0) return std::nullopt;
  std::string value(trim_ascii(text::lossy_utf8(done->out)));
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace device

namespace devices {
namespace {

constexpr const char* kExpo = "The Expo project does not have the native folders yet: run npx expo prebuild.";

// The folder as the agent reads it: relative to the project root when inside it.
std::string shown_folder(const std::filesystem::path& folder, const std::filesystem::path& root) {
  // Compares whole path components, not characters. With root /w/app, the folder /w/app/ios gives
  // "ios", while /w/app2 stays complete because "app2" differs from "app".
  auto [r, f] = std::mismatch(root.begin(), root.end(), folder.begin(), folder.end());
  if (r == root.end() && !root.empty()) {
    std::filesystem::path rest;
    for (; f != folder.end(); ++f) rest /= *f;
    // The root itself leaves nothing over and is shown as its full path.
    if (!rest.empty()) return text::lossy_utf8(rest.string());
  }
  return text::lossy_utf8(folder.string());
}

}  // namespace

Result<std::string> build_and_open_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                       const BuildAsk& ask) {
  vorod::SessionHandle session = vorod::session(*daemon, agent);
  if (!session) return Error("the agent no longer exists");
  const proto::SessionInfo info = session->info();
  const std::filesystem::path root = paths::project_root(info.cwd);
  const device::project::MobileProject found = device::project::detect(root);
  using device::project::AndroidProject;
  using device::project::IosProject;
  std::optional<IosProject> ios_part;
  std::optional<AndroidProject> android_part;
  // A platform that was asked for is binding: the other one is not tried in its place. Without a
  // choice, iOS wins when the project has both. After this chain exactly one of the two parts is
  // set.
  if (ask.platform == device::Platform::Ios) {
    if (!found.ios) return Error("This project has no iPhone app.");
    ios_part = found.ios;
  } else if (ask.platform == device::Platform::Android) {
    if (!found.android) return Error("This project has no Android app.");
    android_part = found.android;
  } else if (found.ios) {
    ios_part = found.ios;
  } else if (found.android) {
    android_part = found.android;
  } else {
    return Error(
        "I did not find a mobile app in this project: an .xcodeproj or .xcworkspace, Flutter, React Native or Gradle "
        "with com.android.application.");
  }
  if (ios_part) {
    // Each case returns, so an iOS part does not reach the Android switch below.
    switch (ios_part->kind) {
      case IosProject::Kind::Xcode:
        return build_xcode_app(daemon, agent,
                               XcodeBuild{ios_part->folder, ios_part->workspace, ios_part->project, ask.scheme,
                                          ask.configuration, ask.clean, info.project},
                               root);
      case IosProject::Kind::Flutter:
        return build_flutter_ios_app(daemon, agent, ios_part->folder, root);
      case IosProject::Kind::SwiftPackage:
        return Error("Swift package without an app: open the .xcodeproj that uses the package.");
      case IosProject::Kind::PodsMissing:
        return Error("The iOS pods are not installed: run pod install in " + shown_folder(ios_part->folder, root) + ".");
      case IosProject::Kind::Expo:
        return Error(kExpo);
    }
  }
  // The part is set here, since the iOS branch has returned and a project with neither part was
  // refused above.
  switch (android_part->kind) {
    case AndroidProject::Kind::Gradle:
      // The id is needed after the build to launch the app, so its absence is reported before any
      // device or compile work begins.
      if (!android_part->application_id) return Error("could not find the applicationId in app/build.gradle");
      return build_gradle_app(daemon, agent, android_part->folder, *android_part->application_id, root);
    case AndroidProject::Kind::Flutter:
      return build_flutter_android_app(daemon, agent, android_part->folder, root);
    // Leaves the switch for the shared Expo answer below.
    case AndroidProject::Kind::Expo:
      break;
  }
  return Error(kExpo);
}

}  // namespace devices
