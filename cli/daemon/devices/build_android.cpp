// The Android roads of the app build: a Gradle app project assembled and
// installed with its own Gradle tasks, and a Flutter app built with
// `flutter build apk` and installed with adb; and the opening of the
// installed app on the agent's emulator.

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/apps.h"
#include "cli/daemon/devices/build.h"
#include "core/device/project.h"
#include "core/i18n.h"
#include "core/procs.h"
#include "core/versioned.h"

namespace {

// Replaces the value of a name already in the list and appends only a new one, so setting a
// variable twice does not leave two entries for it. The list is created when the command has none
// yet.
void set_gradle_env(runner::Command& command, const std::string& name, const std::string& value) {
  if (!command.env) command.env.emplace();
  for (auto& [k, v] : *command.env) {
    if (k == name) {
      v = value;
      return;
    }
  }
  command.env->emplace_back(name, value);
}

}  // namespace

namespace devices {
namespace {

using device::Preparation;

// Waits for the boot thread to finish, so the roads call it before they look up the active device.
// None means the device is ready; an abnormal end has no text of its own and gets a fixed one.
std::optional<std::string> android_boot_failure(Preparation& prep) {
  const Preparation::Joined joined = prep.join();
  if (joined.outcome == Preparation::Outcome::Abnormal) return std::string("Android did not boot");
  if (joined.outcome == Preparation::Outcome::Failed) return joined.error;
  return std::nullopt;
}

std::optional<std::string> read_gradle_file(const std::filesystem::path& path) {
  return versioned::read_bytes_or_none(path);
}

// The applicationId of a Flutter app's android folder, else its namespace,
// from app/build.gradle, then app/build.gradle.kts.
std::optional<std::string> flutter_application_id(const std::filesystem::path& android_folder) {
  // The file order outranks the kind of value: a namespace in build.gradle is taken before an
  // applicationId in build.gradle.kts. A file that cannot be read is passed over.
  for (const char* file : {"app/build.gradle", "app/build.gradle.kts"}) {
    std::optional<std::string> text = read_gradle_file(android_folder / file);
    if (!text) continue;
    if (auto id = device::project::gradle_value(*text, "applicationId")) return id;
    if (auto ns = device::project::gradle_value(*text, "namespace")) return ns;
  }
  return std::nullopt;
}

}  // namespace

// Runs Gradle twice so that compiling overlaps with the boot: assembleDebug needs no device, while
// installDebug does and therefore waits for the join. Any return before build::end leaves the run
// to its destructor, which records a failed build.
Result<std::string> build_gradle_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                     const std::filesystem::path& folder, const std::string& application_id,
                                     const std::filesystem::path& root) {
  Result<Preparation> prep = device::prepare_for_build(daemon, agent, device::Platform::Android);
  if (!prep) return Error(prep.error().text());
  // A reference into the toolchain held by prep, so prep has to stay alive until the last use of
  // t.
  const Toolchain& t = *prep->toolchain();
  build::BuildRun run = build::start(agent);
  Result<runner::Command> assemble = android::gradle_command(t, folder);
  if (!assemble) return Error(assemble.error().text());
  assemble->args.push_back(":app:assembleDebug");
  Result<ToolOutput> assembled = build::run_logged(run, std::move(*assemble));
  if (!assembled) return Error(assembled.error().text());
  if (assembled->code != 0) {
    // The failure is recorded before the join, so the build's time does not include the rest of
    // the boot. The boot's own result is dropped, because the compile errors are what the agent
    // has to act on.
    std::string failure = build::failure_text(run, root, *assembled);
    (void)prep->join();
    return Error(std::move(failure));
  }
  if (std::optional<std::string> failed = android_boot_failure(*prep)) return Error(*failed);
  // Looked up only after the boot, and checked because the device may have been released while
  // Gradle ran.
  std::optional<ActiveDevice> device = active_of(agent, daemon);
  if (!device) return Error("the device is gone");
  Result<runner::Command> install = android::gradle_command(t, folder);
  if (!install) return Error(install.error().text());
  install->args.push_back(":app:installDebug");
  // Ties the install to the agent's own emulator; without a serial, installDebug goes to all
  // connected devices.
  set_gradle_env(*install, "ANDROID_SERIAL", device->device_id);
  Result<ToolOutput> installed = build::run_logged(run, std::move(*install));
  if (!installed) return Error(installed.error().text());
  // The boot thread was joined above, so this failure has nothing left to wait for.
  if (installed->code != 0) return Error(build::failure_text(run, root, *installed));
  const device::build::BuildSummary summary = device::build::summarize_output(text::lossy_utf8(installed->out), root);
  // The time runs from build::start, so on this road it also covers any wait for the boot and the
  // install.
  const std::uint64_t ms = build::end(run, true, summary);
  Result<std::string> opened = android::open_built_app(daemon, t, agent, application_id, ms, summary.warning_count);
  if (!opened) return Error(opened.error().text());
  return opened;
}

Result<std::string> build_flutter_android_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                              const std::filesystem::path& folder, const std::filesystem::path& root) {
  // Read before the device is prepared, so a project without an id costs neither a boot nor a
  // recorded build.
  std::optional<std::string> application_id = flutter_application_id(folder / "android");
  if (!application_id) return Error("could not find the applicationId in android/app/build.gradle");
  Result<Preparation> prep = device::prepare_for_build(daemon, agent, device::Platform::Android);
  if (!prep) return Error(prep.error().text());
  const Toolchain& t = *prep->toolchain();
  build::BuildRun run = build::start(agent);
  // The run has already started, so a missing flutter is recorded as a failed build, and the boot
  // thread goes on by itself.
  std::optional<std::filesystem::path> flutter = toolchain_env(t.env, "flutter");
  if (!flutter) return Error(i18n::machine_words("flutter is not on this Mac's PATH"));
  runner::Command command = xcode_command(t, *flutter, {"build", "apk", "--debug"});
  command.cwd = folder;
  Result<ToolOutput> built = build::run_logged(run, std::move(command));
  if (!built) return Error(built.error().text());
  if (built->code != 0) {
    // As on the Gradle road, the failure is timed and recorded first, and only then is the boot
    // awaited.
    std::string failure = build::failure_text(run, root, *built);
    (void)prep->join();
    return Error(std::move(failure));
  }
  const device::build::BuildSummary summary = device::build::summarize_output(text::lossy_utf8(built->out), root);
  // Ended before the join, unlike the Gradle road: the time covers the compile alone, and a later
  // boot or install failure leaves the build recorded as a success while the agent still gets the
  // error.
  const std::uint64_t ms = build::end(run, true, summary);
  if (std::optional<std::string> failed = android_boot_failure(*prep)) return Error(*failed);
  std::optional<ActiveDevice> device = active_of(agent, daemon);
  if (!device) return Error("the device is gone");
  // The path is where flutter puts its debug APK, relative to the project folder that was the
  // command's working directory.
  if (Status installed = android::install(t, device->device_id, folder / "build/app/outputs/flutter-apk/app-debug.apk");
      !installed) {
    return Error(installed.error().text());
  }
  Result<std::string> opened =
      android::open_built_app(daemon, t, agent, *application_id, ms, summary.warning_count);
  if (!opened) return Error(opened.error().text());
  return opened;
}

}  // namespace devices

namespace android {

// For example, "com.example.shop" gives "shop"; an id without a dot is returned whole, and one
// that ends in a dot gives an empty name.
std::string short_name(const std::string& application_id) {
  const std::size_t dot = application_id.rfind('.');
  return dot == std::string::npos ? application_id : application_id.substr(dot + 1);
}

Result<runner::Command> gradle_command(const devices::Toolchain& t, const std::filesystem::path& folder) {
  std::error_code ec;
  runner::Command command;
  // The project's own wrapper is preferred because it fixes the Gradle version the project
  // expects. With the error code, a path that cannot be examined counts as no wrapper instead of
  // throwing.
  if (std::filesystem::is_regular_file(folder / "gradlew", ec)) {
    command = devices::toolchain_command(t, (folder / "gradlew").string());
  } else if (std::optional<std::filesystem::path> gradle = devices::toolchain_env(t.env, "gradle")) {
    command = devices::xcode_command(t, *gradle);
  } else {
    return Error(i18n::machine_words("gradle is not on this Mac's PATH"));
  }
  // Gradle finds the project from its working directory, and the ":app:" tasks that the caller
  // adds are resolved from there.
  command.cwd = folder;
  // With no known SDK the variable is left as it was, so the project's own settings have to name
  // the SDK.
  if (t.android_sdk) set_gradle_env(command, "ANDROID_HOME", t.android_sdk->string());
  return command;
}

Result<std::string> open_built_app(const vorod::StateHandle& daemon, const devices::Toolchain& t,
                                   const proto::SessionId& agent, const std::string& application_id,
                                   std::uint64_t ms, std::uint32_t warnings) {
  // Looked up again instead of being passed in, since the device may have gone between the install
  // and the launch.
  std::optional<devices::ActiveDevice> device = devices::active_of(agent, daemon);
  if (!device) return Error("the device is gone");
  const std::string name = short_name(application_id);
  if (Status launched = device::launch_app(*device, t, device::AppToOpen{application_id, name, name, {}, std::nullopt});
      !launched) {
    return std::move(launched).error();
  }
  // The configuration is fixed because both Android roads build the debug variant.
  return build::report_opened(*device, agent, name, application_id, "Debug", ms, warnings);
}

}  // namespace android
