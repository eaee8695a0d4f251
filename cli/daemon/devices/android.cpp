/*
 * Drives Android emulators by running the SDK's command-line tools as child processes and reading
 * their text output. Device operations build an argument list and hand it to adb(), which adds the
 * serial, applies the time limit and turns a non-zero exit into an error; callers then drop the
 * output or parse it. An emulator's life runs in order: free_port picks a console port,
 * start_emulator spawns and records the process, boot_emulator waits until it answers as the
 * wanted AVD, and stop_emulator ends its process group. is_own_emulator takes up a process from an
 * earlier record by its pid and start time.
 */
#include "cli/daemon/devices/android.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "cli/daemon/devices/emulators.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/log.h"
#include "core/device/android_text.h"
#include "core/device/lines.h"
#include "core/i18n.h"
#include "core/pixels/pixels.h"
#include "core/procs.h"

namespace android {

const char* const kNoSdk = "this Mac has no Android SDK";

namespace {

using devices::Toolchain;
using devices::ToolOutput;
using std::chrono::seconds;

// Keeps the error of a tool run and drops its output, for commands where success is the whole
// answer.
Status done(Result<ToolOutput> r) {
  if (!r) return std::move(r).error();
  return {};
}

std::string out_text(const ToolOutput& o) { return text::lossy_utf8(o.out); }

// Tries a loopback port by binding and listening on it. The socket is closed before returning, so
// a true answer describes the moment of the test and reserves nothing.
bool bindable(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Lets the bind succeed while old connections on the port linger in TIME_WAIT, so the port of an
  // emulator closed a moment ago still counts as free.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

Result<ToolOutput> adb(const Toolchain& t, const std::string& serial, std::vector<std::string> args,
                       seconds limit) {
  if (!t.android_sdk) return Error(i18n::machine_words(kNoSdk));
  // The serial is a global adb option and has to come before the subcommand; after "shell" it
  // would become part of the device's command line. With emulator-5554, {shell, pidof} becomes
  // {-s, emulator-5554, shell, pidof}.
  args.insert(args.begin(), {"-s", serial});
  Result<ToolOutput> out = toolchain::run(devices::xcode_command(t, *t.android_sdk / "platform-tools/adb",
                                                                 std::move(args)),
                                          std::nullopt, limit);
  if (!out) return out;
  // A tool that ran and exited non-zero is still a successful run for toolchain::run, so the exit
  // code needs its own test.
  if (out->code != 0) return Error("adb failed: " + devices::command_failure_text(*out));
  return out;
}

Status tap(const Toolchain& t, const std::string& serial, float x, float y, float scale) {
  return done(adb(t, serial, {"shell", "input", "tap", pixels(x, scale), pixels(y, scale)}));
}

// Durations under 50 ms are raised to 50: 0 is sent as 50, while 300 stays 300.
Status swipe(const Toolchain& t, const std::string& serial, float x1, float y1, float x2, float y2,
             std::uint32_t ms, float scale) {
  return done(adb(t, serial,
                  {"shell", "input", "swipe", pixels(x1, scale), pixels(y1, scale), pixels(x2, scale),
                   pixels(y2, scale), std::to_string(std::max<std::uint32_t>(ms, 50))}));
}

Status type_text(const Toolchain& t, const std::string& serial, const std::string& text) {
  if (text.empty()) return {};
  // The whole text is split before anything is sent, so text that cannot be typed is refused with
  // nothing typed. An adb failure later on leaves the earlier pieces in the field.
  std::optional<std::vector<std::string>> pieces = input_chunks(text);
  if (!pieces) return Error("Android only types text without accents for now");
  for (const std::string& piece : *pieces) {
    // adb shell joins its arguments into one line for the device's shell, so free text must be
    // quoted or its spaces and symbols would be interpreted there.
    if (Status typed = done(adb(t, serial, {"shell", "input", "text", quote(piece)})); !typed) return typed;
  }
  return {};
}

Status key_event(const Toolchain& t, const std::string& serial, const std::string& key) {
  // The name goes into the device's shell line unquoted, so this test has to come before the adb
  // call.
  if (!valid_key_name(key)) return Error("not an Android key name: " + key);
  return done(adb(t, serial, {"shell", "input", "keyevent", key}));
}

Result<std::string> screencap(const Toolchain& t, const std::string& serial) {
  // exec-out passes the command's raw bytes through; a terminal in between could rewrite line
  // endings and spoil the PNG.
  Result<ToolOutput> out_r = adb(t, serial, {"exec-out", "screencap", "-p"});
  if (!out_r) return std::move(out_r).error();
  ToolOutput out = std::move(*out_r);
  // Checks the first four bytes of the PNG signature, because screencap can exit with 0 and still
  // print something other than a picture.
  if (out.out.size() <= 3 || out.out.compare(0, 4, "\x89PNG") != 0) return Error("Android did not return the screen");
  return std::move(out.out);
}

// Sends a single monkey event limited to the LAUNCHER category, which opens the package's launcher
// activity without the caller knowing that activity's name.
Status launch(const Toolchain& t, const std::string& serial, const std::string& package) {
  return done(adb(t, serial, {"shell", "monkey", "-p", quote(package), "-c", "android.intent.category.LAUNCHER", "1"}));
}

std::optional<std::int32_t> pid_of(const Toolchain& t, const std::string& serial, const std::string& package) {
  Result<ToolOutput> out = adb(t, serial, {"shell", "pidof", "-s", quote(package)});
  // pidof exits non-zero when no process matches, so an app that is not running arrives here as an
  // adb error.
  if (!out) return std::nullopt;
  const std::string text(device::trim_ascii(out->out));
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The number must use up the whole text and fit 32 bits: "1234" is accepted, while "12 34" stops
  // at the space and gives none.
  if (end != text.c_str() + text.size() || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

// The result is dropped on purpose of the signature: a caller that launches next learns of an
// unreachable device from that call.
void force_stop(const Toolchain& t, const std::string& serial, const std::string& package) {
  (void)adb(t, serial, {"shell", "am", "force-stop", quote(package)});
}

Status clear_data(const Toolchain& t, const std::string& serial, const std::string& package) {
  return done(adb(t, serial, {"shell", "pm", "clear", quote(package)}));
}

Status install(const Toolchain& t, const std::string& serial, const std::filesystem::path& apk) {
  // -r replaces an installed copy and keeps its data. Copying and installing a large package can
  // outlast the usual 30 s, hence the limit of 180 s.
  return done(adb(t, serial, {"install", "-r", text::lossy_utf8(apk.string())}, seconds(180)));
}

Status open_url(const Toolchain& t, const std::string& serial, const std::string& url) {
  return done(adb(t, serial, {"shell", "am", "start", "-a", "android.intent.action.VIEW", "-d", quote(url)}));
}

Status set_permission(const Toolchain& t, const std::string& serial, const std::string& package,
                      const std::string& permission, bool grant) {
  // Like the key name, the permission is placed in the shell line without quotes and is therefore
  // checked first; the package is quoted instead.
  if (!valid_permission_name(permission)) return Error("not an Android permission name: " + permission);
  return done(adb(t, serial, {"shell", "pm", grant ? "grant" : "revoke", quote(package), permission}));
}

Status geo_fix(const Toolchain& t, const std::string& serial, double latitude, double longitude) {
  // The emulator console takes longitude before latitude, the reverse of this function's
  // parameters.
  return done(adb(t, serial, {"emu", "geo", "fix", double_text(longitude), double_text(latitude)}));
}

std::string logcat(const Toolchain& t, const std::string& serial, std::optional<std::int32_t> pid, bool all_levels) {
  // -d prints what is in the buffer and exits; without it logcat would keep following the log
  // until the time limit.
  std::vector<std::string> args = {"logcat", "-v", "year", "-d"};
  if (pid) args.push_back("--pid=" + std::to_string(*pid));
  // Sets the lowest priority shown for every tag: info and above, or warning and above. Together
  // with -t this gives at most the 200 latest entries.
  args.push_back(all_levels ? "*:I" : "*:W");
  args.insert(args.end(), {"-t", "200"});
  Result<ToolOutput> out = adb(t, serial, std::move(args));
  return out ? out_text(*out) : std::string();
}

std::string crash_log(const Toolchain& t, const std::string& serial) {
  Result<ToolOutput> out = adb(t, serial, {"logcat", "-v", "year", "-d", "-b", "crash", "-t", "50"});
  return out ? out_text(*out) : std::string();
}

Status set_font_scale(const Toolchain& t, const std::string& serial, float scale) {
  return done(adb(t, serial, {"shell", "settings", "put", "system", "font_scale", float_text(scale)}));
}

Status set_dark_mode(const Toolchain& t, const std::string& serial, bool dark) {
  return done(adb(t, serial, {"shell", "cmd", "uimode", "night", dark ? "yes" : "no"}));
}

Result<std::string> avd_name(const Toolchain& t, const std::string& serial) {
  Result<ToolOutput> out_r = adb(t, serial, {"emu", "avd", "name"});
  if (!out_r) return std::move(out_r).error();
  ToolOutput out = std::move(*out_r);
  const std::string text = out_text(out);
  const std::vector<std::string_view> lines = device::lines_of(text);
  // The console prints the name first and its own OK after it, so the first line is the answer.
  // Empty output gives an empty name, not an error.
  return std::string(lines.empty() ? std::string_view() : device::trim_ascii(lines.front()));
}

// Takes the first candidate that passes three tests: not held by another agent, not listed by adb,
// and bindable together with the port after it. When adb is absent or fails, the list of serials
// stays empty and the other two tests decide.
Result<std::uint16_t> free_port(const Toolchain& t, const std::vector<std::uint16_t>& in_use) {
  std::vector<std::string> serials;
  if (t.android_sdk) {
    Result<ToolOutput> listed = toolchain::run(
        devices::xcode_command(t, *t.android_sdk / "platform-tools/adb", {"devices"}), std::nullopt, seconds(30));
    if (listed && listed->code == 0) serials = emulator_serials(out_text(*listed));
  }
  for (std::uint16_t p : console_port_candidates()) {
    // An agent may hold a port before its emulator has bound it, which neither adb nor a bind test
    // would show.
    if (std::find(in_use.begin(), in_use.end(), p) != in_use.end()) continue;
    if (std::find(serials.begin(), serials.end(), "emulator-" + std::to_string(p)) != serials.end()) continue;
    // An emulator uses a pair of ports, the console on p and adb on p + 1: for 5554, port 5555
    // must be free too.
    if (!bindable(p) || !bindable(static_cast<std::uint16_t>(p + 1))) continue;
    return p;
  }
  return Error("there is no free port for another emulator; close one of the open emulators");
}

Result<std::int32_t> start_emulator(const Toolchain& t, const std::string& avd, std::uint16_t port,
                                    const std::filesystem::path& log) {
  if (!t.android_sdk) return Error(i18n::machine_words(kNoSdk));
  // c_str() ends at the first NUL, so such a path would open a different, shorter file name.
  if (log.string().find('\0') != std::string::npos) return Error("file name contained an unexpected NUL byte");
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno_error("could not open " + log.string(), errno);
  // -read-only lets several emulators run from the same AVD at once, and -no-snapshot-save keeps
  // this run's state from being saved on exit.
  runner::Command command = devices::xcode_command(
      t, *t.android_sdk / "emulator/emulator",
      {"-avd", avd, "-read-only", "-no-window", "-no-audio", "-no-boot-anim", "-no-snapshot-save", "-port",
       std::to_string(port)});
  // With a session of its own the child leads a process group whose id is its pid, which is what
  // lets stop_emulator signal the whole group through -pid.
  command.new_session = true;
  runner::SpawnOptions options;
  options.out_fd = fd;
  options.err_fd = fd;
  Result<runner::Child> child = runner::spawn(command, options);
  ::close(fd);
  if (!child) return std::move(child).error();
  const std::int32_t pid = child->pid();
  // The start time is kept beside the pid because the system reuses pids; 0 stands in when it
  // cannot be read. The pid was copied out above, before the child is moved away.
  procs::record_started(std::move(*child), procs::start_time(pid).value_or(0));
  return pid;
}

// Asks every 500 ms whether the boot has completed, and gives up early once the process is gone.
// The deadline is compared between probes.
Status boot_emulator(const Toolchain& t, const std::string& serial, const std::string& avd, std::int32_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(120);
  const char* closed = "the emulator closed before booting (the log is in emulator.log)";
  if (!procs::alive(pid)) return Error(closed);
  for (;;) {
    Result<ToolOutput> prop = adb(t, serial, {"shell", "getprop", "sys.boot_completed"});
    // A failed getprop counts as not booted yet, since adb cannot reach the emulator early in its
    // boot.
    if (prop && boot_completed(out_text(*prop))) {
      Result<std::string> name = avd_name(t, serial);
      // Another emulator could be answering on this serial, so the process must still live and the
      // AVD name must match before the boot counts as ours.
      if (procs::alive(pid) && name && *name == avd) return {};
      return Error("the emulator at " + serial + " is not the one Voro started");
    }
    if (std::chrono::steady_clock::now() > deadline) return Error("Android did not finish booting in 120 s");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!procs::alive(pid)) return Error(closed);
  }
}

Result<ScreenSize> screen_size(const Toolchain& t, const std::string& serial) {
  Result<ToolOutput> size_r = adb(t, serial, {"shell", "wm", "size"});
  if (!size_r) return std::move(size_r).error();
  ToolOutput size = std::move(*size_r);
  Result<ToolOutput> density_r = adb(t, serial, {"shell", "wm", "density"});
  if (!density_r) return std::move(density_r).error();
  ToolOutput density = std::move(*density_r);
  std::optional<std::pair<float, float>> wh = wm_size(out_text(size));
  if (!wh) return Error("Android did not say the screen size");
  // 160 dpi is Android's baseline density, where one dp is one pixel. A density of 420 gives 420 /
  // 160 = 2.625.
  return ScreenSize{wh->first, wh->second, wm_density(out_text(density)) / 160.0F};
}

// Signals go to the negative pid, meaning the process group, so helper processes of the emulator
// end with it. The first alive test keeps an unknown pid from being used as a group id.
void stop_emulator(std::int32_t pid, std::chrono::milliseconds patience) {
  if (!procs::alive(pid)) return;
  ::kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (procs::alive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Asked again because the loop also ends when the emulator has exited, and then nothing is left
  // to kill.
  if (procs::alive(pid)) ::kill(-pid, SIGKILL);
}

bool is_own_emulator(const devices::SavedDev& saved, const Toolchain& t) {
  if (saved.platform != "android") return false;
  const auto pid = static_cast<std::int32_t>(saved.emulator_pid);
  // The process is matched by pid and start time together before adb is asked, so a saved pid now
  // used by something else is turned down.
  if (!procs::adopt(pid, saved.emulator_started)) return false;
  const std::string serial = "emulator-" + std::to_string(saved.port);
  Result<std::string> name = avd_name(t, serial);
  // One call was made above, so this adds at most two more, each after a one-second pause.
  for (int attempt = 1; !name && attempt < 3; ++attempt) {
    std::this_thread::sleep_for(seconds(1));
    name = avd_name(t, serial);
  }
  // The process has already been matched, so a silent adb does not disown it; a false answer is
  // kept for an emulator that replies with another AVD's name.
  if (!name) {
    vorod::log("bench: adb did not respond for " + serial + " (" + name.error().text() + "); emulator " +
               std::to_string(pid) + " is still Voro's");
    return true;
  }
  return *name == saved.avd;
}

Result<Jpeg> png_to_jpeg(const std::string& png, int quality) {
  Result<pixels::Image> image = pixels::decode_png(png);
  if (!image) return Error("Android did not return the screen: " + image.error().text());
  // JPEG stores width and height in 16 bits, as Jpeg does, so a larger picture would have its size
  // cut by the casts below.
  if (image->width > 65535 || image->height > 65535) return Error("Android did not return the screen");
  Result<std::string> bytes = pixels::encode_jpeg(*image, quality);
  if (!bytes) return std::move(bytes).error();
  return Jpeg{std::move(*bytes), std::uint16_t(image->width), std::uint16_t(image->height)};
}

}  // namespace android
