/*
 * Drives iOS simulators through two command-line tools: simctl, reached through xcrun, and the AXe
 * helper for touch, keys and the screen's element tree. The calls build an argument list and hand
 * it to a few small runners, which set a time limit and turn a nonzero exit into an Error. Where a
 * failure can mean that the goal is already reached, or where input has to be passed, the raw
 * result is read instead. The parsers pick ids out of the tools' text output, and a separate note
 * logs the helper's error stream sparingly.
 */
#include "cli/daemon/devices/ios.h"

#include "core/device/lines.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/daemon/runtime/log.h"
#include "core/device/host.h"
#include "core/procs.h"

namespace ios {
namespace {

using devices::Toolchain;
using devices::ToolOutput;
using std::chrono::seconds;

// simctl with `args` through simctl_run; the output dropped.
Status simctl_do(const Toolchain& t, std::vector<std::string> args, seconds limit) {
  // simctl_run has already made a nonzero exit an Error, so only the output is lost here.
  Result<ToolOutput> done = simctl_run(simctl(t, std::move(args)), limit);
  if (!done) return std::move(done).error();
  return {};
}

// simctl with `args` run directly, its code judged by the caller.
Result<ToolOutput> simctl_raw(const Toolchain& t, std::vector<std::string> args, seconds limit,
                              const std::optional<std::string>& input = std::nullopt) {
  // An Error from here means the run itself failed; a nonzero exit arrives as a normal result,
  // with its code and error text.
  return toolchain::run(simctl(t, std::move(args)), input, limit);
}

Status axe_do(const Toolchain& t, std::vector<std::string> args, const std::string& udid,
              const std::optional<std::string>& input = std::nullopt) {
  Result<ToolOutput> done = axe_run(t, std::move(args), udid, input);
  if (!done) return std::move(done).error();
  return {};
}

// The shortest decimal that reads back as the same float, without exponent
// and without a trailing ".0".
std::string shortest(float v) {
  // 64 characters hold any float in fixed notation, whose largest value has 39 digits.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string out(buf, ec == std::errc() ? end : buf);
  // A small negative rounded to zero prints as "-0", which is sent as plain 0.
  if (out == "-0") out = "0";
  return out;
}

std::string shortest(double v) {
  // Fixed notation needs more than 300 characters for the largest and smallest doubles, hence the
  // bigger buffer.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, ec == std::errc() ? end : buf);
}

}  // namespace

const char* const kAxeMissing =
    "The iPhone can be seen, but tapping and reading the screen needs the AXe helper, which the user installs in the "
    "panel (one click). Meanwhile, use voro_device_screenshot.";

runner::Command xcrun(const Toolchain& toolchain) {
  // The toolchain's own environment is searched first; the host's fixed path is the fallback.
  const std::filesystem::path program = devices::toolchain_env(toolchain.env, "xcrun").value_or(device::host::xcrun());
  return devices::xcode_command(toolchain, program);
}

runner::Command simctl(const Toolchain& toolchain, std::vector<std::string> args) {
  runner::Command c = xcrun(toolchain);
  c.args.push_back("simctl");
  c.args.insert(c.args.end(), args.begin(), args.end());
  return c;
}

runner::Command axe_command(const Toolchain& toolchain, const std::filesystem::path& axe,
                            std::vector<std::string> args) {
  return devices::toolchain_command(toolchain, axe.string(), std::move(args));
}

Result<ToolOutput> simctl_run(runner::Command command, seconds limit) {
  Result<ToolOutput> done = toolchain::run(std::move(command), std::nullopt, limit);
  if (!done) return done;
  // A result that gets past this line has exit code 0, so callers can parse its output without
  // looking at the code.
  if (done->code != 0) return Error(devices::command_failure_text(*done));
  return done;
}

Result<ToolOutput> axe_run(const Toolchain& toolchain, std::vector<std::string> args, const std::string& udid,
                           const std::optional<std::string>& input) {
  // Without the helper no process is started, and the caller gets a text that says what still
  // works.
  if (!toolchain.axe) return Error(kAxeMissing);
  // The device option goes last, after the subcommand and its options, so callers pass only what
  // is particular to their action.
  args.push_back("--udid");
  args.push_back(udid);
  Result<ToolOutput> done = toolchain::run(axe_command(toolchain, *toolchain.axe, std::move(args)), input, seconds(30));
  if (!done) return done;
  if (done->code != 0) return Error("AXe failed: " + devices::command_failure_text(*done));
  return done;
}

std::string point_text(float v) {
  // Coordinates are rounded to tenths: 12.34 becomes "12.3" and 100.0 becomes "100". The rounding
  // is done in double and the result narrowed to float, so that the shortest text shows no stray
  // digits.
  const float rounded = static_cast<float>(std::round(static_cast<double>(v) * 10.0) / 10.0);
  return shortest(rounded);
}

Status boot_simulator(const Toolchain& t, const std::string& udid) {
  Result<ToolOutput> boot = simctl_raw(t, {"boot", udid}, seconds(600));
  if (!boot) return std::move(boot).error();
  // simctl exits with an error when the device is already booted. That state is what was asked
  // for, so the error text is searched for it before giving up.
  if (boot->code != 0 && boot->err.find("current state: Booted") == std::string::npos) {
    return Error("the simulator did not boot: " + devices::command_failure_text(*boot));
  }
  // boot can return while the system is still starting; bootstatus waits until it is up.
  return simctl_do(t, {"bootstatus", udid, "-b"}, seconds(600));
}

Status shutdown_simulator(const Toolchain& t, const std::string& udid) {
  Result<ToolOutput> done = simctl_raw(t, {"shutdown", udid}, seconds(60));
  if (!done) return std::move(done).error();
  // As with booting, a device that is already shut down counts as success.
  if (done->code == 0 || done->err.find("current state: Shutdown") != std::string::npos) return {};
  return Error(devices::command_failure_text(*done));
}

Status delete_simulator(const Toolchain& t, const std::string& udid) {
  return simctl_do(t, {"delete", udid}, seconds(60));
}

Result<std::string> parse_udid(std::string_view out) {
  const std::string text = text::lossy_utf8(out);
  for (std::string_view line : device::lines_of(text)) {
    const std::string_view t = device::trim_ascii(line);
    // A UDID is 36 characters with its dashes and 32 without, so the first line of at least 32
    // that holds nothing but hex digits and dashes is taken. Warnings printed around it are passed
    // over.
    const bool hex = t.size() >= 32 && t.find_first_not_of("-0123456789abcdefABCDEF") == std::string_view::npos;
    if (hex) return std::string(t);
  }
  return Error("simctl did not give the UDID: " + std::string(device::trim_ascii(text)));
}

Result<std::string> create_simulator(const Toolchain& t, const std::string& name, const std::string& device_type,
                                     const std::string& runtime) {
  Result<ToolOutput> done = simctl_run(simctl(t, {"create", name, device_type, runtime}), seconds(60));
  if (!done) return std::move(done).error();
  return parse_udid(done->out);
}

Result<std::string> clone_simulator(const Toolchain& t, const std::string& udid, const std::string& name) {
  Result<ToolOutput> done = simctl_run(simctl(t, {"clone", udid, name}), seconds(120));
  if (!done) return std::move(done).error();
  return parse_udid(done->out);
}

Result<readiness::SimList> list_simulators(const Toolchain& t) {
  Result<ToolOutput> done = simctl_raw(t, {"list", "-j", "devices", "runtimes", "devicetypes"}, seconds(30));
  if (!done) return std::move(done).error();
  // The exit code goes to read_sim_list with both streams, which is why the raw runner is used. It
  // answers with either the list or a readiness state, and the latter becomes the error text.
  auto read = readiness::read_sim_list(t.developer_dir, done->code,
                                       text::lossy_utf8(done->out), done->err);
  if (auto* list = std::get_if<readiness::SimList>(&read)) return std::move(*list);
  return Error(readiness::agent_text(std::get<device::IosReadiness>(read)).value_or("the simulator did not respond"));
}

Status install_app(const Toolchain& t, const std::string& udid, const std::filesystem::path& app) {
  return simctl_do(t, {"install", udid, app.string()}, seconds(180));
}

Status uninstall_app(const Toolchain& t, const std::string& udid, const std::string& bundle) {
  return simctl_do(t, {"uninstall", udid, bundle}, seconds(60));
}

Result<std::int32_t> parse_launch_pid(std::string_view out) {
  const std::string text = text::lossy_utf8(out);
  for (std::string_view line : device::lines_of(text)) {
    // The pid follows the last ": " of a line, as in "com.example.app: 4321", which gives 4321.
    // Searching from the end keeps an earlier colon in the line from misleading it.
    const std::size_t at = line.rfind(": ");
    if (at == std::string_view::npos) continue;
    std::string_view number = device::trim_ascii(line.substr(at + 2));
    // from_chars does not accept a leading plus sign.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    std::int32_t pid = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), pid);
    // The whole rest of the line has to be a number that fits; "4321 ok" or an overflowing value
    // is passed over and the next line tried.
    if (!number.empty() && ec == std::errc() && end == number.data() + number.size()) return pid;
  }
  return Error("simctl did not give the app pid: " + std::string(device::trim_ascii(text)));
}

Result<std::int32_t> launch_app(const Toolchain& t, const std::string& udid, const std::string& bundle,
                                const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                                const std::vector<std::string>& args) {
  // Options have to stand before the device and bundle id, because what follows the bundle id is
  // handed to the app as its own arguments. A copy already running is ended first, so the pid
  // returned belongs to a fresh process that writes to the given files.
  std::vector<std::string> all = {"launch", "--terminate-running-process",
                                  "--stdout=" + text::lossy_utf8(out_file.string()),
                                  "--stderr=" + text::lossy_utf8(err_file.string()), udid, bundle};
  all.insert(all.end(), args.begin(), args.end());
  Result<ToolOutput> done = simctl_run(simctl(t, std::move(all)), seconds(90));
  if (!done) return std::move(done).error();
  return parse_launch_pid(done->out);
}

// The result is dropped, so callers cannot tell whether the app was running at all.
void terminate_app(const Toolchain& t, const std::string& udid, const std::string& bundle) {
  (void)simctl_raw(t, {"terminate", udid, bundle}, seconds(30));
}

Result<std::string> app_container(const Toolchain& t, const std::string& udid, const std::string& bundle) {
  Result<ToolOutput> done = simctl_run(simctl(t, {"get_app_container", udid, bundle, "app"}), seconds(30));
  if (!done) return std::move(done).error();
  // simctl ends the path with a line break, which would otherwise become part of it.
  return std::string(device::trim_ascii(text::lossy_utf8(done->out)));
}

Result<std::string> app_log(const Toolchain& t, const std::string& udid, const std::string& process,
                            std::uint32_t secs) {
  std::string name;
  for (char c : process) {
    // The name goes between quotes in the log predicate below, and a quote inside it would end the
    // string early, so quotes are left out.
    if (c != '"') name += c;
  }
  // At least one second is asked for: 0 gives "1s", 30 gives "30s".
  const std::string last = std::to_string(secs == 0 ? 1 : secs) + "s";
  Result<ToolOutput> done = simctl_run(simctl(t, {"spawn", udid, "log", "show", "--last", last, "--style", "compact",
                                                  "--predicate", "process == \"" + name + "\""}),
                                       seconds(60));
  if (!done) return std::move(done).error();
  return text::lossy_utf8(done->out);
}

Status screenshot(const Toolchain& t, const std::string& udid, const std::filesystem::path& path) {
  // The image is JPEG whatever extension the path has.
  return simctl_do(t, {"io", udid, "screenshot", "--type=jpeg", path.string()}, seconds(30));
}

Status set_content_size(const Toolchain& t, const std::string& udid, const std::string& size) {
  return simctl_do(t, {"ui", udid, "content_size", size}, seconds(30));
}

Status set_appearance(const Toolchain& t, const std::string& udid, bool dark) {
  return simctl_do(t, {"ui", udid, "appearance", dark ? "dark" : "light"}, seconds(30));
}

// Sets a fixed, full status bar and the appearance, so that screenshots do not differ by clock or
// signal. Both results are dropped: a failure here does not stop the caller.
void override_status_bar(const Toolchain& t, const std::string& udid, bool dark) {
  (void)simctl_raw(t,
                   {"status_bar", udid, "override", "--time", "9:41", "--dataNetwork", "wifi", "--wifiMode", "active",
                    "--wifiBars", "3", "--cellularMode", "active", "--cellularBars", "4", "--batteryState", "charged",
                    "--batteryLevel", "100"},
                   seconds(30));
  (void)set_appearance(t, udid, dark);
}

Status set_location(const Toolchain& t, const std::string& udid, double latitude, double longitude) {
  // Latitude comes first, joined by a comma without a space: 48.5 and -122 give "48.5,-122". Fixed
  // notation matters, since tiny values would otherwise print with an exponent.
  return simctl_do(t, {"location", udid, "set", shortest(latitude) + "," + shortest(longitude)}, seconds(30));
}

void clear_location(const Toolchain& t, const std::string& udid) {
  (void)simctl_raw(t, {"location", udid, "clear"}, seconds(30));
}

Status set_privacy(const Toolchain& t, const std::string& udid, const std::string& action, const std::string& service,
                   const std::string& bundle) {
  return simctl_do(t, {"privacy", udid, action, service, bundle}, seconds(30));
}

Status set_pasteboard(const Toolchain& t, const std::string& udid, const std::string& text) {
  // The text travels through standard input, so its length and characters do not matter to the
  // command line. simctl_run takes no input, so the exit code is checked here.
  Result<ToolOutput> done = simctl_raw(t, {"pbcopy", udid}, seconds(30), text);
  if (!done) return std::move(done).error();
  if (done->code != 0) return Error(devices::command_failure_text(*done));
  return {};
}

Status open_url(const Toolchain& t, const std::string& udid, const std::string& url) {
  return simctl_do(t, {"openurl", udid, url}, seconds(30));
}

Status push_notification(const Toolchain& t, const std::string& udid, const std::string& bundle,
                         const std::filesystem::path& payload) {
  return simctl_do(t, {"push", udid, bundle, payload.string()}, seconds(30));
}

Status tap(const Toolchain& t, const std::string& udid, float x, float y) {
  return axe_do(t, {"tap", "-x", point_text(x), "-y", point_text(y)}, udid);
}

Status touch(const Toolchain& t, const std::string& udid, float x, float y, bool down) {
  // Sends one half of a touch, so a caller that presses with down has to call again with down
  // false to lift the finger.
  return axe_do(t, {"touch", "-x", point_text(x), "-y", point_text(y), down ? "--down" : "--up"}, udid);
}

Status swipe(const Toolchain& t, const std::string& udid, std::uint32_t ms, float sx, float sy, float ex, float ey) {
  char duration[32];
  // The duration is at least 50 ms and is written in seconds: 300 gives "0.30" and 20 gives
  // "0.05".
  std::snprintf(duration, sizeof duration, "%.2f", static_cast<double>(static_cast<float>(std::max(ms, 50u)) / 1000.0f));
  // One step for every 10 ms, kept between 10 and 120: 300 ms gives 30 steps, 20 ms gives 10 and
  // 2000 ms gives 120.
  const std::uint32_t steps = std::min(std::max(ms / 10, 10u), 120u);
  return axe_do(t,
                {"drag", "--start-x", point_text(sx), "--start-y", point_text(sy), "--end-x", point_text(ex),
                 "--end-y", point_text(ey), "--duration", duration, "--steps", std::to_string(steps)},
                udid);
}

Status gesture(const Toolchain& t, const std::string& udid, const std::string& preset, float width, float height) {
  return axe_do(t, {"gesture", preset, "--screen-width", point_text(width), "--screen-height", point_text(height)},
                udid);
}

Status key(const Toolchain& t, const std::string& udid, std::uint8_t code) {
  return axe_do(t, {"key", std::to_string(code)}, udid);
}

Status press_key(const Toolchain& t, const std::string& udid, const std::vector<std::uint8_t>& modifiers,
                 std::uint8_t code) {
  std::string joined;
  // Codes are joined by commas without spaces, so 224 and 225 give "224,225".
  for (std::uint8_t m : modifiers) joined += (joined.empty() ? "" : ",") + std::to_string(m);
  return axe_do(t, {"key-combo", "--modifiers", joined, "--key", std::to_string(code)}, udid);
}

Status press_button(const Toolchain& t, const std::string& udid, const std::string& name) {
  return axe_do(t, {"button", name}, udid);
}

Status type_string(const Toolchain& t, const std::string& udid, const std::string& text) {
  // As with the pasteboard, the text goes through standard input, so a text that starts with a
  // dash is not taken for an option.
  return axe_do(t, {"type", "--stdin"}, udid, text);
}

Result<nlohmann::json> ui_tree(const Toolchain& t, const std::string& udid,
                               std::optional<std::pair<float, float>> point) {
  std::vector<std::string> args = {"describe-ui"};
  // With a point the tool is asked about that place only, as "x,y" in tenths; without one it
  // describes the whole screen.
  if (point) {
    args.push_back("--point");
    args.push_back(point_text(point->first) + "," + point_text(point->second));
  }
  Result<ToolOutput> done = axe_run(t, std::move(args), udid);
  if (!done) return std::move(done).error();
  try {
    // parse throws on malformed output; the catch turns that into an Error, so no JSON exception
    // leaves this function.
    return nlohmann::json::parse(done->out);
  } catch (const nlohmann::json::exception& e) {
    return Error(std::string("AXe returned an unreadable tree: ") + e.what());
  }
}

// Tells whether a failure at now_ms should be logged: only when at least 30 s have passed since
// the one before. The exchange stores the new time and fetches the old in one step, so of threads
// failing together each compares with a different predecessor.
bool note_failure(std::atomic<std::uint64_t>& last_failure, std::uint64_t now_ms) {
  // Every failure restarts the quiet time, written or not: a helper failing
  // every 20 s is written once, not every other time.
  const std::uint64_t before = last_failure.exchange(now_ms);
  // The first test covers a wall clock set back, where the unsigned difference would wrap to a
  // huge number and pass as a long silence.
  return now_ms >= before && now_ms - before >= 30'000;
}

void axe_stderr_note(int fd) {
  // The time of the last failure, in wall-clock ms, for the whole daemon.
  static std::atomic<std::uint64_t> last_failure{0};
  const std::string err = text::lossy_utf8(devices::drain_pipe(fd));
  std::string_view line;
  for (std::string_view l : device::lines_of(err)) {
    // Stops at the first line that is not blank; if there is none, line ends up empty and nothing
    // is logged.
    if (!(line = device::trim_ascii(l)).empty()) break;
  }
  if (line.empty()) return;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const std::uint64_t now = static_cast<std::uint64_t>(std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count()));
  // last_failure starts at 0, far before any current wall-clock time, so the first failure after a
  // start is logged.
  if (note_failure(last_failure, now)) vorod::log("bench: AXe: " + std::string(line));
}

}  // namespace ios
