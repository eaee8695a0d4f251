// The iOS roads of the app build: an Xcode project or workspace built with
// xcodebuild for the agent's simulator, and a Flutter app built with
// `flutter build ios`; and the opening of the built .app on the simulator.
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/devices/apps.h"
#include "cli/daemon/devices/build.h"
#include "cli/daemon/devices/ios.h"
#include "core/device/build_xcode.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/procs.h"

namespace devices {
namespace {

using device::Preparation;

// The preparation's outcome after a successful build, as a failure text.
std::optional<std::string> ios_boot_failure(Preparation& prep) {
  // Abnormal has a fixed text here and Failed passes on the preparation's own error. Every other
  // outcome counts as a booted device and gives nullopt.
  const Preparation::Joined joined = prep.join();
  if (joined.outcome == Preparation::Outcome::Abnormal) return std::string("the device did not boot");
  if (joined.outcome == Preparation::Outcome::Failed) return joined.error;
  return std::nullopt;
}

// Standard output comes first, made valid UTF-8, then a newline and the error stream, so the
// summary takes in what xcodebuild wrote to either one.
std::string xcode_output_text(const ToolOutput& out) { return text::lossy_utf8(out.out) + "\n" + out.err; }

}  // namespace

// The device is prepared before the compile, but its outcome is judged only after the build
// succeeded, so a compile error is reported ahead of a boot error. Each failing step returns its
// own text as the Error; on success the text comes from ios::open_built_app.
Result<std::string> build_xcode_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                    const XcodeBuild& b, const std::filesystem::path& root) {
  Result<Preparation> prep = device::prepare_for_build(daemon, agent, device::Platform::Ios);
  if (!prep) return Error(prep.error().text());
  const Toolchain& t = *prep->toolchain();
  std::string udid;
  {
    // The table is shared between threads, so the device id is copied out under its lock and the
    // lock is dropped before xcodebuild runs, which can take minutes.
    DeviceTable& table_ = table();
    std::lock_guard<std::mutex> lock(table_.mu);
    if (const DeviceEntry* e = find(table_, agent)) udid = e->device_id;
  }
  // A workspace wins over a project when both are set.
  const std::filesystem::path container = b.workspace ? *b.workspace : b.project.value_or(std::filesystem::path());
  // The flag follows the container's extension: App.xcworkspace gives -workspace, anything else
  // -project. The stem, here App, is what pick_scheme gets besides the listing.
  const std::string flag = container.extension() == ".xcworkspace" ? "-workspace" : "-project";
  const std::string stem = text::lossy_utf8(container.stem().string());
  std::string scheme;
  if (b.scheme) {
    scheme = *b.scheme;
  } else {
    runner::Command list = ios::xcrun(t);
    list.args.insert(list.args.end(), {"xcodebuild", "-list", "-json", flag, container.string()});
    list.cwd = b.folder;
    Result<ToolOutput> listed = toolchain::run(std::move(list), std::nullopt, std::chrono::seconds(120));
    if (!listed) return Error(listed.error().text());
    // With exceptions turned off, output that is not JSON gives a discarded value, which the next
    // line turns into an Error instead of a throw.
    const nlohmann::json listing = nlohmann::json::parse(listed->out, nullptr, false);
    if (listing.is_discarded()) return Error("xcodebuild did not list the schemes: " + command_failure_text(*listed));
    device::xcode::SchemePick pick = device::xcode::pick_scheme(listing, stem);
    // The pick holds either one scheme name or the list of candidates. With a list nothing is
    // built: the names go back joined by commas, as in "App, AppTests", for the caller to choose
    // from.
    if (auto* all = std::get_if<std::vector<std::string>>(&pick)) {
      (void)prep->join();
      std::string names;
      for (const std::string& s : *all) names += (names.empty() ? "" : ", ") + s;
      return Error("This project has several schemes: " + names + ". Say which in scheme.");
    }
    scheme = std::get<std::string>(pick);
  }
  // Build products sit under the agent's own folder, so two agents building the same project do
  // not write into each other's output. The package checkouts below are keyed by the session
  // project instead, so builds of that project can share them.
  const std::filesystem::path derived = dir(agent) / "build";
  const std::filesystem::path packages = paths::voro_home() / "devices" / "spm" / paths::project_key(b.session_project);
  // This is where xcodebuild puts simulator products below the derived data folder: configuration
  // Debug gives Build/Products/Debug-iphonesimulator.
  const std::filesystem::path products = derived / "Build/Products" / (b.configuration + "-iphonesimulator");
  build::BuildRun run = build::start(agent);
  runner::Command command = ios::xcrun(t);
  command.cwd = b.folder;
  command.args.insert(command.args.end(),
                      {"xcodebuild", flag, container.string(), "-scheme", scheme, "-configuration", b.configuration,
                       "-destination", "id=" + udid, "-derivedDataPath", derived.string(),
                       "-clonedSourcePackagesDirPath", packages.string()});
  // xcodebuild runs its actions in the order given, so clean has to come before build.
  if (b.clean) command.args.push_back("clean");
  command.args.push_back("build");
  Result<ToolOutput> built = build::run_logged(run, std::move(command));
  if (!built) return Error(built.error().text());
  // A run that could not be carried out has already returned above; here xcodebuild did run and
  // reported a failed build through its exit code.
  if (built->code != 0) {
    std::string failure = build::failure_text(run, root, *built);
    (void)prep->join();
    return Error(std::move(failure));
  }
  const device::build::BuildSummary summary = device::build::summarize_output(xcode_output_text(*built), root);
  // The run is ended before the preparation is joined, so the ms passed on to the report cannot
  // include time spent on the device.
  const std::uint64_t ms = build::end(run, true, summary);
  std::optional<std::filesystem::path> app = device::xcode::newest_app(products);
  if (!app) return Error("It built, but I did not find the .app in " + paths::tildify(products));
  if (std::optional<std::string> failed = ios_boot_failure(*prep)) return Error(*failed);
  Result<std::string> opened =
      ios::open_built_app(daemon, t, agent, *app, summary.warning_count, b.configuration, ms);
  if (!opened) return Error(opened.error().text());
  return opened;
}

// The same course as build_xcode_app, without schemes or a device id: `--simulator` builds for
// simulators in general, and the agent's own one matters only when the app is opened.
Result<std::string> build_flutter_ios_app(const vorod::StateHandle& daemon, const proto::SessionId& agent,
                                          const std::filesystem::path& folder, const std::filesystem::path& root) {
  Result<Preparation> prep = device::prepare_for_build(daemon, agent, device::Platform::Ios);
  if (!prep) return Error(prep.error().text());
  const Toolchain& t = *prep->toolchain();
  build::BuildRun run = build::start(agent);
  // flutter is looked up in the toolchain's environment, not the daemon's own.
  std::optional<std::filesystem::path> flutter = toolchain_env(t.env, "flutter");
  if (!flutter) return Error(i18n::machine_words("flutter is not on this Mac's PATH"));
  runner::Command command = xcode_command(t, *flutter, {"build", "ios", "--simulator", "--debug"});
  command.cwd = folder;
  Result<ToolOutput> built = build::run_logged(run, std::move(command));
  if (!built) return Error(built.error().text());
  if (built->code != 0) {
    std::string failure = build::failure_text(run, root, *built);
    (void)prep->join();
    return Error(std::move(failure));
  }
  const device::build::BuildSummary summary = device::build::summarize_output(text::lossy_utf8(built->out), root);
  const std::uint64_t ms = build::end(run, true, summary);
  if (std::optional<std::string> failed = ios_boot_failure(*prep)) return Error(*failed);
  // The bundle path is fixed, so the app target has to be named Runner, the name Flutter's iOS
  // template uses. "Debug" matches the --debug flag above.
  Result<std::string> opened = ios::open_built_app(daemon, t, agent, folder / "build/ios/iphonesimulator/Runner.app",
                                                   summary.warning_count, "Debug", ms);
  if (!opened) return Error(opened.error().text());
  return opened;
}

}  // namespace devices

namespace ios {

// Reads the bundle's identity from Info.plist, installs the app, launches it and returns the
// report. Installing has to come first, since the launch names the app by its bundle id.
Result<std::string> open_built_app(const vorod::StateHandle& daemon, const devices::Toolchain& t,
                                   const proto::SessionId& agent, const std::filesystem::path& bundle,
                                   std::uint32_t warnings, const std::string& configuration, std::uint64_t ms) {
  const std::filesystem::path plist = bundle / "Info.plist";
  std::optional<std::string> id = device::plist_value(t, plist, "CFBundleIdentifier");
  if (!id) return Error("the built app has no CFBundleIdentifier");
  // Without the key the bundle's folder name serves: Runner.app gives Runner.
  std::string exec = device::plist_value(t, plist, "CFBundleExecutable")
                         .value_or(text::lossy_utf8(bundle.filename().stem().string()));
  std::optional<std::string> name = device::plist_value(t, plist, "CFBundleDisplayName");
  // The shown name falls back from the display name to the bundle name and then to the executable,
  // so it always has a value.
  if (!name) name = device::plist_value(t, plist, "CFBundleName");
  if (!name) name = exec;
  // The device is looked up only now, because it may have been closed while the build ran.
  std::optional<devices::ActiveDevice> device = devices::active_of(agent, daemon);
  if (!device) return Error("the device is gone");
  if (Status installed = install_app(t, device->device_id, bundle); !installed) return std::move(installed).error();
  std::vector<std::string> args;
  {
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    // Launch arguments are kept from the agent's last app only when that was the same bundle id;
    // another app starts without any. They are copied so that the lock is free again before the
    // launch.
    if (const devices::DeviceEntry* e = devices::find(table, agent); e && e->app && e->app->id == *id) args = e->app->args;
  }
  if (Status launched = device::launch_app(*device, t, device::AppToOpen{*id, *name, exec, args, bundle}); !launched) {
    return std::move(launched).error();
  }
  return build::report_opened(*device, agent, *name, *id, configuration, ms, warnings);
}

}  // namespace ios
