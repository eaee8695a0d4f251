/*
 * Finds out which device tools the machine has, and keeps the answer as a shared snapshot.
 * check_device_toolchain fills a Toolchain in a set order: developer folder, iOS, the AXe helper,
 * then Android. bench_info runs that check one caller at a time, swaps the result into BenchState
 * and announces it when the info differs. Two mutexes take part: guard covers a whole check, while
 * mu covers short reads and writes of the state and is taken inside guard, never held across a
 * tool run.
 */
#include "cli/daemon/devices/bench.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <limits>

#include "cli/daemon/devices/install.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/plist.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/device/host.h"
#include "core/device/models.h"
#include "core/device/places.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/server_msg.h"

namespace devices {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using device::AndroidReadiness;
using device::app_bundle_of;
using device::avd_config;
using device::Helper;
using device::IosReadiness;
using device::is_executable_file;

// A clock set before 1970 gives 0, since the negative count would wrap to a huge unsigned value.
std::uint64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string trim_copy(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<std::string> env_value(const EnvMap& env, const char* name) {
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

// Space open to ordinary users, in decimal gigabytes rounded down: 25,000,000 blocks of 4,096
// bytes are 102,400,000,000 bytes, so 102. A failed statvfs also gives 0.
std::uint32_t free_gb_of(const fs::path& folder) {
  struct statvfs st{};
  if (::statvfs(folder.c_str(), &st) != 0) return 0;
  const unsigned long long blocks = st.f_bavail, size = st.f_frsize;
  unsigned long long bytes = std::numeric_limits<unsigned long long>::max();
  // Multiplies when the product fits; otherwise bytes keeps the maximum set above instead of
  // wrapping round.
  if (size == 0 || blocks <= bytes / size) bytes = blocks * size;
  return static_cast<std::uint32_t>(std::min<unsigned long long>(bytes / 1'000'000'000ULL,
                                                                 std::numeric_limits<std::uint32_t>::max()));
}

// The iOS part of the check, from the developer folder on (steps 7 to 10).
void check_ios(Toolchain& t, const std::optional<std::uint8_t>& download) {
  t.info.xcode_app = app_bundle_of(*t.developer_dir);
  Result<ToolOutput> version = toolchain::run(
      xcode_command(t, device::host::plutil(),
                    {"-extract", "CFBundleShortVersionString", "raw", (*t.info.xcode_app / "Contents/Info.plist").string()}),
      std::nullopt, seconds(5));
  if (version && version->code == 0) t.xcode_version = trim_copy(text::lossy_utf8(version->out));
  Result<ToolOutput> list =
      toolchain::run(ios::simctl(t, {"list", "-j", "devices", "runtimes", "devicetypes"}), std::nullopt, seconds(30));
  std::optional<readiness::SimRuntime> runtime;
  if (!list) {
    t.info.ios = IosReadiness::Broken{list.error().text()};
  } else {
    // The reader gives either a finished verdict, which is stored as it is, or a parsed list that
    // needs the further tests below.
    auto read = readiness::read_sim_list(t.developer_dir, list->code, text::lossy_utf8(list->out), list->err);
    if (auto* ready = std::get_if<IosReadiness>(&read)) {
      t.info.ios = *ready;
    } else {
      t.simulators = std::move(std::get<readiness::SimList>(read));
      runtime = readiness::latest_ios_runtime(*t.simulators);
      runner::Command first = ios::xcrun(t);
      first.args = {"xcodebuild", "-checkFirstLaunchStatus"};
      Result<ToolOutput> launched = toolchain::run(std::move(first), std::nullopt, seconds(20));
      // An xcodebuild that could not be run at all is not taken as a pending first launch; the
      // runtime then decides. A pending first launch comes before a missing runtime.
      if (launched && launched->code != 0) {
        t.info.ios = IosReadiness::FirstLaunch{"sudo " + readiness::xcodebuild_text(t.developer_dir) +
                                               " -runFirstLaunch"};
      } else if (runtime) {
        t.info.ios = IosReadiness::Ready{t.xcode_version};
      } else {
        t.info.ios = IosReadiness::NoRuntime{download};
      }
    }
  }
  std::vector<DeviceTypeSource> sources;
  // With a runtime, the models come from simctl's own list; without one, the profiles on disk
  // still give the models to show.
  if (t.simulators && runtime) {
    const auto& supported = runtime->supported_device_types;
    for (const readiness::SimDeviceType& type : t.simulators->device_types) {
      if (type.product_family != "iPhone" && type.product_family != "iPad") continue;
      // An empty list of supported types means the runtime did not name them, so it filters
      // nothing out.
      if (!supported.empty() && std::find(supported.begin(), supported.end(), type.identifier) == supported.end()) {
        continue;
      }
      sources.push_back({type.identifier, type.name, type.bundle_path});
    }
  } else {
    sources = profile_device_types(t);
  }
  std::vector<readiness::ModelCandidate> candidates;
  for (const DeviceTypeSource& source : sources) {
    if (auto c = device_type_model(t, runtime ? runtime->name : std::string(), source)) candidates.push_back(*c);
  }
  // Assigns the whole list, so check_android, which appends its models, has to run after this.
  t.info.models = readiness::ios_models(std::move(candidates),
                                        runtime ? std::optional<std::string>(runtime->version) : std::nullopt);
}

// The AXe helper (steps 11 and 12).
void check_helper(Toolchain& t, const std::optional<Helper>& override_) {
  std::optional<fs::path> found;
  const std::optional<std::string> configured = env_value(t.env, "VORO_AXE");
  // The first executable candidate wins, and the search through the environment further down is
  // used when none is found.
  for (const fs::path& p : readiness::axe_candidates(configured, paths::voro_home(), device::host::axe_places())) {
    if (is_executable_file(p)) {
      found = p;
      break;
    }
  }
  if (!found) found = toolchain_env(t.env, "axe");
  // During an install the helper is not run, as its file may be half written; whatever was found
  // is still recorded.
  if (override_ && override_->is<Helper::Installing>()) {
    t.info.helper = Helper::Installing{};
    t.axe = found;
    return;
  }
  if (found) {
    // Being executable is not enough: the helper has to exit with 0 and print a version that can
    // be read before it counts as ready.
    Result<ToolOutput> v = toolchain::run(ios::axe_command(t, *found, {"--version"}), std::nullopt, seconds(10));
    if (v && v->code == 0) {
      if (std::optional<std::string> version = readiness::version_in(text::lossy_utf8(v->out))) {
        t.info.helper = Helper::Ready{*version};
        t.axe = found;
        return;
      }
    }
  }
  t.axe.reset();
  if (override_ && (override_->is<Helper::Failed>() || override_->is<Helper::Ready>())) {
    t.info.helper = *override_;
  } else {
    t.info.helper = Helper::Missing{};
  }
}

// The Android SDK and its virtual devices (steps 13 and 14).
void check_android(Toolchain& t) {
  // HOME is taken from the checked environment first, so the default SDK folder belongs to the
  // same user setup as the variables below.
  const fs::path home = env_value(t.env, "HOME").value_or(paths::home_dir().string());
  std::vector<fs::path> candidates;
  for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
    if (std::optional<std::string> v = env_value(t.env, name)) candidates.emplace_back(*v);
  }
  candidates.push_back(home / "Library/Android/sdk");
  for (const fs::path& sdk : candidates) {
    // Both tools are required, so a folder with adb but no emulator is passed over and the next
    // candidate is tried.
    if (is_executable_file(sdk / "platform-tools/adb") && is_executable_file(sdk / "emulator/emulator")) {
      t.android_sdk = sdk;
      break;
    }
  }
  if (!t.android_sdk) {
    t.info.android = AndroidReadiness::NoSdk{};
    return;
  }
  Result<ToolOutput> listed =
      toolchain::run(xcode_command(t, *t.android_sdk / "emulator/emulator", {"-list-avds"}), std::nullopt, seconds(15));
  const std::vector<std::string> names =
      listed ? readiness::avd_names(text::lossy_utf8(listed->out)) : std::vector<std::string>();
  // A failed listing also ends here, because it leaves the names empty.
  if (names.empty()) {
    t.info.android = AndroidReadiness::NoAvd{};
    return;
  }
  t.info.android = AndroidReadiness::Ready{names};
  for (const std::string& name : names) t.info.models.push_back(readiness::android_model(name, avd_config(t.env, name)));
}

}  // namespace

// Allocated once and never destroyed, so a detached thread still running at exit finds the state
// and its mutexes intact.
BenchState& bench() {
  static auto* state = new BenchState();
  return *state;
}

ToolchainHandle cached_toolchain() {
  std::lock_guard<std::mutex> lock(bench().mu);
  return bench().cached;
}

// Tries the DEVELOPER_DIR value, then the output of xcode-select, then the usual places, and takes
// the first that is a folder.
std::optional<fs::path> select_developer_dir(const std::optional<std::string>& developer_dir_value,
                                             const std::optional<std::string>& xcode_select_output) {
  if (developer_dir_value) {
    const std::string dir = trim_copy(*developer_dir_value);
    if (!dir.empty() && is_folder(dir)) return fs::path(dir);
  }
  if (xcode_select_output) {
    const std::string& p = *xcode_select_output;
    // The path must lie inside an app bundle. /Library/Developer/CommandLineTools exists on many
    // machines but has no simulators, and the suffix test turns it away.
    if (p.size() >= 23 && p.ends_with(".app/Contents/Developer") && is_folder(p)) return fs::path(p);
  }
  for (const fs::path& dir : device::host::xcode_developer_dirs()) {
    if (is_folder(dir)) return dir;
  }
  return std::nullopt;
}

// Copies the install state under mu and releases it before the first tool starts; the checks can
// take many seconds, and readers of the cache must not wait for them.
Toolchain check_device_toolchain(const EnvMap& env) {
  std::optional<Helper> override_;
  std::optional<std::uint8_t> download;
  {
    std::lock_guard<std::mutex> lock(bench().mu);
    override_ = bench().helper_override;
    download = bench().ios_download;
  }
  // Made plainly: the daemon's own environment, standard input null.
  runner::Command select{device::host::xcode_select().string(), {"-p"}};
  Result<ToolOutput> selected = toolchain::run(std::move(select), std::nullopt, seconds(5));
  std::optional<std::string> selected_path;
  if (selected && selected->code == 0) selected_path = trim_copy(text::lossy_utf8(selected->out));

  Toolchain t;
  t.developer_dir = select_developer_dir(env_value(env, "DEVELOPER_DIR"), selected_path);
  t.env = env;
  t.checked_at = wall_ms();
  t.info.free_gb = free_gb_of(paths::home_dir());
  if (!t.developer_dir) {
    t.info.ios = IosReadiness::NoXcode{};
  } else {
    check_ios(t, download);
  }
  check_helper(t, override_);
  check_android(t);
  return t;
}

void announce(vorod::DaemonState& daemon, const device::BenchInfo& info) {
  vorod::broadcast_to_kind0(daemon, proto::ServerMsg::Bench{info});
}

ToolchainHandle bench_info(vorod::DaemonState& daemon) {
  // Taken before waiting for guard, so the time spent in the queue counts towards the comparison
  // below.
  const std::uint64_t asked_at = wall_ms();
  BenchState& b = bench();
  std::lock_guard<std::mutex> guard(b.guard);
  {
    std::lock_guard<std::mutex> lock(b.mu);
    // Shares a check made while this caller waited. Asked at 1000, a result stamped 1200 is fresh
    // enough, but one stamped 900 may predate what the caller wants seen, so the check runs again.
    if (b.cached && b.cached->checked_at >= asked_at) return b.cached;
  }
  const auto started = std::chrono::steady_clock::now();
  auto fresh = std::make_shared<const Toolchain>(check_device_toolchain(daemon.login_env));
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(b.mu);
    // Compares the info that clients see, not the whole Toolchain, whose checked_at differs from
    // check to check.
    changed = !b.cached || !(b.cached->info == fresh->info);
    // The old snapshot is replaced, not edited, so holders of an earlier handle keep reading
    // consistent data without a lock.
    b.cached = fresh;
  }
  if (changed) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    vorod::log("bench: iOS " + proto::debug_text(fresh->info.ios) + ", Android " +
               proto::debug_text(fresh->info.android) + ", helper " + proto::debug_text(fresh->info.helper) + " (" +
               std::to_string(ms) + " ms)");
    announce(daemon, fresh->info);
  }
  return fresh;
}

ToolchainHandle cached_or_check(vorod::DaemonState& daemon) {
  if (ToolchainHandle cached = cached_toolchain()) return cached;
  return bench_info(daemon);
}

// Answers from the cache and does not start a check, so before the first check it is false.
bool helper_known() {
  ToolchainHandle cached = cached_toolchain();
  return cached && cached->axe.has_value();
}

// Null tells the caller to run a check. Without refresh that means nothing is cached yet; with it,
// that the last refresh request is at least 2 s old, or that nothing is cached.
ToolchainHandle cache_for(bool refresh) {
  ToolchainHandle cached = cached_toolchain();
  if (!refresh) return cached;
  const std::uint64_t now = wall_ms();
  // Swapping in one step means that of two requests arriving together, the second sees the first
  // one's time. Requests at 10,000 and 11,500 are 1,500 ms apart, so the second gets the cached
  // result.
  const std::uint64_t before = bench().last_refresh_ms.exchange(now);
  // A clock that was set back gives 0 instead of a wrapped difference, and so counts as a recent
  // refresh.
  const std::uint64_t since = now >= before ? now - before : 0;
  return since < 2000 ? cached : nullptr;
}

void answer(const vorod::FrameSender& reply, const Toolchain& toolchain) {
  vorod::reply(reply, proto::ServerMsg::Bench{toolchain.info});
}

void bench_request(const vorod::FrameSender& reply, const vorod::StateHandle& daemon, bool refresh,
                   std::optional<device::BenchInstall> install) {
  if (install) {
    // The request is copied because the thread outlives this call, and the daemon handle is
    // captured by value for the same reason. No direct reply is sent on this path.
    const device::BenchInstall what = *install;
    (void)vorod::start_detached("bench-install", [daemon, what] { bench_install(daemon, what); });
    return;
  }
  ToolchainHandle t = cache_for(refresh);
  // The handle returned by bench_info is a temporary that lives until the end of this statement,
  // long enough for answer to read through the reference.
  answer(reply, t ? *t : *bench_info(*daemon));
}

}  // namespace devices
