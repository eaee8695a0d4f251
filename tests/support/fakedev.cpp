// fakedev: a stand-in for the Mac's developer tools in tests, never shipped.
// One program, linked under the names the device runtime runs: xcrun
// (simctl and xcodebuild), xcode-select, plutil, open, axe, and the Android
// SDK's emulator and adb. It answers the command lines the daemon uses in the
// forms the daemon reads, from a JSON state file: $FAKEDEV_STATE, else the
// first "fakedev.json" found from the folder it was started from upwards.
// The state is read and written under a file lock; every start appends its
// name and arguments as one JSON line to "fakedev.log" beside the state.
//
// State keys (all optional): "developer_dir" (xcode-select -p's answer),
// "license", "first_launch", "list_error" (simctl list fails with that text),
// "runtimes", "devicetypes", "devices" (simctl list's own parts), "avds",
// "axe_version", "axe_fails", "create_warning", "launch_output",
// "download_steps" (percentages, "download_pace_ms" apart), "download_fails",
// "download_runtime" (the runtime a finished download adds), "sleep_ms" (every
// start first sleeps that long; an object gives it per tool name),
// "stream_fails" (axe stream-video fails at once), "stream_same" (its
// pictures are all alike), "stream_pace_ms" (between its pictures, 100),
// "stream_count" (a file that gains one byte per picture written).
// "shots" counts the screenshots taken; each is a picture of its own, a
// real JPEG of 1206 × 2622 pixels (an iPhone's 402 × 874 points at 3×).
// Screen steps: "ax_screens" (AXe describe-ui answers, JSON values) answer
// describe-ui by "ax_step", which every other AXe command moves one on,
// staying at the last; an AXe command for a simulator that "devices" does
// not hold fails as AXe does. "ips_at" (a step) writes "ips" (text) as the
// app's crash report under $HOME/Library/Logs/DiagnosticReports when the
// screens reach that step; `simctl get_app_container` answers an installed
// "app_name" (Shop) for any bundle id.
//
// App builds. Linked also as a project's gradlew and as flutter, it builds
// the way those do, in the folder it runs in. `xcrun xcodebuild -list -json`
// lists "schemes" (["Shop"]) under "list_name" ("Shop"), or prints
// "list_output" as it is; `xcrun xcodebuild … build` writes
// Debug-iphonesimulator/Shop.app (or the configuration's) under its
// -derivedDataPath with an Info.plist of "bundle_id" (com.example.shop) and
// "app_name" (Shop); `flutter build ios` writes build/ios/iphonesimulator/
// Runner.app, `flutter build apk` build/app/outputs/flutter-apk/app-debug.apk;
// gradlew :app:assembleDebug writes app/build/outputs/apk/debug/app-debug.apk
// and :app:installDebug installs it with the SDK's adb on ANDROID_SERIAL,
// which it logs as ["env", "ANDROID_SERIAL=…"]. Each build step (by the keys
// "xcodebuild", "flutter", ":app:assembleDebug", ":app:installDebug") prints
// "build_lines"[step] to standard output and "build_errors"[step] to standard
// error, and exits with "build_code"[step] (0), writing nothing when that is
// not 0.
#include <fcntl.h>
#include <turbojpeg.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

fs::path state_path(const char* argv0) {
  if (const char* given = std::getenv("FAKEDEV_STATE"); given && *given) return given;
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(argv0), ec).parent_path();
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "fakedev.json", ec)) return dir / "fakedev.json";
    if (dir == dir.parent_path()) break;
  }
  return "fakedev.json";
}

// The state file held under an exclusive lock for the life of the object (a
// shared one for a run that only reads it).
class State {
 public:
  explicit State(fs::path path, bool reading = false) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, reading ? LOCK_SH : LOCK_EX);
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data = json::parse(text, nullptr, false);
    if (!data.is_object()) data = json::object();
  }
  ~State() {
    if (fd_ >= 0) ::close(fd_);
  }
  void save() {
    const fs::path tmp = path_.string() + ".tmp";
    std::ofstream(tmp) << data.dump(2);
    fs::rename(tmp, path_);
  }
  void log(const std::vector<std::string>& argv) {
    std::ofstream(path_.parent_path() / "fakedev.log", std::ios::app) << json(argv).dump() << "\n";
  }
  bool flag(const char* key) const { return data.contains(key) && data[key].is_boolean() && data[key].get<bool>(); }
  std::string text(const char* key, const std::string& fallback = "") const {
    return data.contains(key) && data[key].is_string() ? data[key].get<std::string>() : fallback;
  }

  json data;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
};

json plist_value(const pugi::xml_node& node) {
  const std::string kind = node.name();
  if (kind == "dict") {
    json out = json::object();
    for (pugi::xml_node key = node.child("key"); key; key = key.next_sibling("key")) {
      pugi::xml_node value = key.next_sibling();
      out[key.text().as_string()] = plist_value(value);
    }
    return out;
  }
  if (kind == "array") {
    json out = json::array();
    for (pugi::xml_node item : node.children()) {
      if (item.type() == pugi::node_element) out.push_back(plist_value(item));
    }
    return out;
  }
  if (kind == "integer") return node.text().as_llong();
  if (kind == "real") return node.text().as_double();
  if (kind == "true") return true;
  if (kind == "false") return false;
  return node.text().as_string();
}

int plutil(const std::vector<std::string>& args) {
  // -convert json -o - PATH | -extract KEY raw PATH
  if (args.empty()) return 1;
  pugi::xml_document doc;
  if (!doc.load_file(args.back().c_str())) {
    std::cerr << args.back() << ": Property List error: Unexpected character\n";
    return 1;
  }
  pugi::xml_node root = doc.child("plist").first_child();
  while (root && root.type() != pugi::node_element) root = root.next_sibling();
  const json value = plist_value(root);
  if (args[0] == "-convert") {
    std::cout << value.dump();
    return 0;
  }
  if (args[0] == "-extract" && args.size() >= 3 && value.contains(args[1])) {
    const json& v = value[args[1]];
    std::cout << (v.is_string() ? v.get<std::string>() : v.dump()) << "\n";
    return 0;
  }
  std::cerr << "No value at that key path\n";
  return 1;
}

// A small baseline JPEG header of `w` × `h` pixels carrying `mark` in a
// comment, so that pictures with other marks differ; enough for a size reader.
std::string fixture_jpeg(unsigned w, unsigned h, const std::string& mark) {
  std::string j = "\xFF\xD8";
  const std::size_t comment = mark.size() + 2;
  j += "\xFF\xFE";
  j += static_cast<char>(comment >> 8);
  j += static_cast<char>(comment & 0xFF);
  j += mark;
  const unsigned char sof[] = {0xFF, 0xC0, 0x00, 0x0B, 0x08, static_cast<unsigned char>(h >> 8),
                               static_cast<unsigned char>(h & 0xFF), static_cast<unsigned char>(w >> 8),
                               static_cast<unsigned char>(w & 0xFF), 0x01, 0x01, 0x11, 0x00};
  j.append(reinterpret_cast<const char*>(sof), sizeof sof);
  j += "\xFF\xD9";
  return j;
}

// A decodable picture of `w` × `h` pixels whose colour follows `n`.
std::string screen_jpeg(int w, int h, int n) {
  std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(n * 40);
      p[1] = static_cast<unsigned char>(y * 255 / h);
      p[2] = static_cast<unsigned char>(x * 255 / w);
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string jpeg;
  if (tj && tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 80, TJFLAG_FASTDCT) == 0) {
    jpeg.assign(reinterpret_cast<const char*>(out), size);
  }
  tjFree(out);
  if (tj) tjDestroy(tj);
  return jpeg;
}

void write_bundle(const fs::path& app, const std::string& id, const std::string& name);
fs::path state_dir(const State& s);

json* find_device(State& s, const std::string& udid) {
  if (!s.data.contains("devices")) return nullptr;
  for (auto& [runtime, list] : s.data["devices"].items()) {
    for (json& d : list) {
      if (d.value("udid", "") == udid) return &d;
    }
  }
  return nullptr;
}

std::string new_udid(State& s) {
  const int n = s.data.value("next_udid", 1);
  s.data["next_udid"] = n + 1;
  char buf[40];
  std::snprintf(buf, sizeof buf, "A0B1C2D3-0000-4000-8000-%012d", n);
  return buf;
}

int simctl(State& s, const std::vector<std::string>& a) {
  const std::string cmd = a.empty() ? "" : a[0];
  if (cmd == "list") {
    if (s.flag("license")) {
      std::cerr << "You have not agreed to the Xcode license agreements. Please run 'sudo xcodebuild -license' from "
                   "within a Terminal window to review and agree to the Xcode and Apple SDKs license.\n";
      return 69;
    }
    if (std::string broken = s.text("list_error"); !broken.empty()) {
      std::cerr << "\n   " << broken << "\n";
      return 1;
    }
    json out = json::object();
    out["devicetypes"] = s.data.value("devicetypes", json::array());
    out["runtimes"] = s.data.value("runtimes", json::array());
    out["devices"] = s.data.value("devices", json::object());
    std::cout << out.dump(2) << "\n";
    return 0;
  }
  if ((cmd == "boot" || cmd == "shutdown" || cmd == "bootstatus") && a.size() >= 2) {
    json* d = find_device(s, a[1]);
    if (!d) {
      std::cerr << "Invalid device: " << a[1] << "\n";
      return 148;
    }
    const std::string now = d->value("state", "Shutdown");
    if (cmd == "bootstatus") return now == "Booted" ? 0 : 1;
    const std::string want = cmd == "boot" ? "Booted" : "Shutdown";
    if (now == want) {
      std::cerr << "An error was encountered processing the command (domain=com.apple.CoreSimulator.SimError, "
                   "code=405):\nUnable to "
                << cmd << " device in current state: " << want << "\n";
      return 149;
    }
    (*d)["state"] = want;
    s.save();
    return 0;
  }
  if ((cmd == "create" && a.size() >= 4) || (cmd == "clone" && a.size() >= 3)) {
    std::string runtime = cmd == "create" ? a[3] : "";
    std::string type = cmd == "create" ? a[2] : "";
    if (cmd == "clone") {
      json* from = find_device(s, a[1]);
      if (!from) {
        std::cerr << "Invalid device: " << a[1] << "\n";
        return 148;
      }
      type = from->value("deviceTypeIdentifier", "");
      for (auto& [rt, list] : s.data["devices"].items()) {
        for (json& d : list) {
          if (&d == from) runtime = rt;
        }
      }
    }
    const std::string udid = new_udid(s);
    s.data["devices"][runtime].push_back(
        {{"udid", udid}, {"name", a[cmd == "create" ? 1 : 2]}, {"state", "Shutdown"}, {"deviceTypeIdentifier", type},
         {"isAvailable", true}});
    s.save();
    if (std::string warning = s.text("create_warning"); !warning.empty()) std::cout << warning << "\n";
    std::cout << udid << "\n";
    return 0;
  }
  if (cmd == "io" && a.size() >= 4 && a[2] == "screenshot") {
    const int n = s.data.value("shots", 0) + 1;
    s.data["shots"] = n;
    s.save();
    std::ofstream(a.back(), std::ios::binary) << screen_jpeg(1206, 2622, n);
    std::cerr << "Wrote screenshot to: " << a.back() << "\n";
    return 0;
  }
  if (cmd == "get_app_container" && a.size() >= 3) {
    // An installed app of "app_name" (Shop) for any bundle id.
    const std::string name = s.text("app_name", "Shop");
    const fs::path app = state_dir(s) / "containers" / (a[2] + ".app");
    write_bundle(app, a[2], name);
    std::cout << app.string() << "\n";
    return 0;
  }
  if (cmd == "launch") {
    std::cout << s.text("launch_output", (a.empty() ? "" : a.back()) + ": 4242") << "\n";
    return 0;
  }
  return 0;
}

// The value after `flag` in `a`, or "".
std::string after(const std::vector<std::string>& a, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    if (a[i] == flag) return a[i + 1];
  }
  return "";
}

bool has(const std::vector<std::string>& a, const std::string& word) {
  for (const std::string& w : a) {
    if (w == word) return true;
  }
  return false;
}

// Prints the step's scripted lines; its exit code.
int build_step(State& s, const std::string& step) {
  const json lines = s.data.value("build_lines", json::object());
  for (const json& l : lines.value(step, json::array())) std::cout << l.get<std::string>() << "\n";
  const json errors = s.data.value("build_errors", json::object());
  for (const json& l : errors.value(step, json::array())) std::cerr << l.get<std::string>() << "\n";
  std::cout.flush();
  return s.data.value("build_code", json::object()).value(step, 0);
}

fs::path state_dir(const State& s) { return s.path().parent_path(); }

void write_bundle(const fs::path& app, const std::string& id, const std::string& name) {
  fs::create_directories(app);
  std::ofstream(app / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                    << "<key>CFBundleIdentifier</key><string>" << id << "</string>"
                                    << "<key>CFBundleName</key><string>" << name << "</string>"
                                    << "<key>CFBundleExecutable</key><string>" << name << "</string>"
                                    << "</dict></plist>\n";
  std::ofstream(app / name) << "app\n";
}

void write_apk(const fs::path& apk) {
  fs::create_directories(apk.parent_path());
  std::ofstream(apk, std::ios::binary) << "PK\x03\x04 a stand-in APK\n";
}

int xcodebuild(State& s, const std::vector<std::string>& a) {
  if (has(a, "-list")) {
    if (s.data.contains("list_output")) {
      std::cout << s.text("list_output");
      return 0;
    }
    json listed = {{"schemes", s.data.value("schemes", json::array({"Shop"}))}, {"name", s.text("list_name", "Shop")}};
    json out = json::object();
    out[has(a, "-workspace") ? "workspace" : "project"] = listed;
    std::cout << out.dump(2) << "\n";
    return 0;
  }
  const int code = build_step(s, "xcodebuild");
  if (code != 0) return code;
  std::string config = after(a, "-configuration");
  if (config.empty()) config = "Debug";
  const std::string name = s.text("app_name", "Shop");
  write_bundle(fs::path(after(a, "-derivedDataPath")) / "Build/Products" / (config + "-iphonesimulator") / (name + ".app"),
               s.text("bundle_id", "com.example.shop"), name);
  return 0;
}

int flutter(State& s, const std::vector<std::string>& a) {
  const int code = build_step(s, "flutter");
  if (code != 0) return code;
  if (has(a, "ios")) {
    write_bundle("build/ios/iphonesimulator/Runner.app", s.text("bundle_id", "com.example.shop"), "Runner");
  } else if (has(a, "apk")) {
    write_apk("build/app/outputs/flutter-apk/app-debug.apk");
  }
  return 0;
}

int gradlew(State& s, const std::vector<std::string>& a) {
  const std::string task = a.empty() ? "" : a.back();
  const char* serial = std::getenv("ANDROID_SERIAL");
  if (serial) s.log({"env", std::string("ANDROID_SERIAL=") + serial});
  const int code = build_step(s, task);
  if (code != 0) return code;
  const fs::path apk = fs::absolute("app/build/outputs/apk/debug/app-debug.apk");
  if (task == ":app:assembleDebug") write_apk(apk);
  if (task == ":app:installDebug") {
    const char* sdk = std::getenv("ANDROID_HOME");
    if (!sdk || !serial) {
      std::cerr << "FAILURE: Build failed with an exception.\n* What went wrong:\nNo connected devices!\n";
      return 1;
    }
    const std::string adb = (fs::path(sdk) / "platform-tools/adb").string();
    const std::string line = "'" + adb + "' -s '" + serial + "' install -r '" + apk.string() + "' >&2";
    if (std::system(line.c_str()) != 0) return 1;
    std::cout << "Installed on 1 device.\n";
  }
  return 0;
}

int xcrun(State& s, const std::vector<std::string>& a) {
  if (a.empty()) return 1;
  if (a[0] == "simctl") return simctl(s, std::vector<std::string>(a.begin() + 1, a.end()));
  if (a[0] == "xcodebuild" && (has(a, "-list") || has(a, "build"))) {
    return xcodebuild(s, std::vector<std::string>(a.begin() + 1, a.end()));
  }
  if (a[0] == "xcodebuild" && a.size() >= 2 && a[1] == "-checkFirstLaunchStatus") return s.flag("first_launch") ? 69 : 0;
  std::cerr << "xcrun: error: unable to find utility \"" << a[0] << "\"\n";
  return 72;
}

int emulator(State& s, const std::vector<std::string>& a) {
  if (!a.empty() && a[0] == "-list-avds") {
    std::cout << "INFO    | Storing crashdata in: /tmp/android/emu-crash.db\n";
    for (const json& name : s.data.value("avds", json::array())) std::cout << name.get<std::string>() << "\n";
  }
  return 0;
}

int axe(State& s, const std::vector<std::string>& a) {
  if (s.flag("axe_fails")) {
    std::cerr << "axe: the simulator is not reachable\n";
    return 1;
  }
  if (!a.empty() && a[0] == "--version") {
    std::cout << "AXe " << s.text("axe_version", "v1.8.0") << "\n";
    return 0;
  }
  const std::string udid = after(a, "--udid");
  if (!udid.empty() && s.data.contains("devices") && !find_device(s, udid)) {
    std::cerr << "Error: No simulator found with UDID " << udid << "\n";
    return 1;
  }
  const json screens = s.data.value("ax_screens", json::array());
  const int step = s.data.value("ax_step", 0);
  if (!a.empty() && a[0] == "describe-ui") {
    if (screens.empty()) {
      std::cout << "[]\n";
    } else {
      std::cout << screens[std::min<std::size_t>(std::size_t(step), screens.size() - 1)].dump() << "\n";
    }
    return 0;
  }
  if (!a.empty() && a[0] != "--version" && a[0] != "stream-video" && !screens.empty()) {
    s.data["ax_step"] = step + 1;
    s.save();
    // The app crashes at step "ips_at": its report lands where macOS keeps them.
    if (s.data.contains("ips_at") && s.data["ips_at"] == step + 1) {
      const char* home = std::getenv("HOME");
      const fs::path folder = fs::path(home ? home : "/tmp") / "Library" / "Logs" / "DiagnosticReports";
      fs::create_directories(folder);
      std::ofstream(folder / (s.text("app_name", "Shop") + "-2026-12-20-101500.ips")) << s.text("ips");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string name = fs::path(argv[0]).filename().string();
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = 0;
  bool downloading = false;
  std::optional<std::pair<bool, int>> stream;  // alike pictures, pace in ms
  std::string stream_count;
  {
    // Screen readings only read the state: they may run side by side.
    State s(state_path(argv[0]), name == "axe" && !args.empty() && args[0] == "describe-ui");
    std::vector<std::string> logged{name};
    logged.insert(logged.end(), args.begin(), args.end());
    s.log(logged);
    const json sleep = s.data.value("sleep_ms", json());
    int sleep_ms = sleep.is_number() ? sleep.get<int>() : 0;
    if (sleep.is_object()) sleep_ms = sleep.value(name, 0);
    if (sleep_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    downloading = name == "xcrun" && args.size() >= 2 && args[0] == "xcodebuild" && args[1] == "-downloadPlatform";
    if (name == "axe" && !args.empty() && args[0] == "stream-video") {
      if (s.flag("stream_fails")) {
        std::cerr << "axe: the video stream could not start\n";
        return 1;
      }
      stream = {s.flag("stream_same"), s.data.value("stream_pace_ms", 100)};
      stream_count = s.text("stream_count");
    }
    if (!downloading) {
      if (name == "xcrun") {
        code = xcrun(s, args);
      } else if (name == "xcode-select") {
        const std::string dir = s.text("developer_dir");
        if (dir.empty()) {
          std::cerr << "xcode-select: error: unable to get active developer directory\n";
          code = 2;
        } else {
          std::cout << dir << "\n";
        }
      } else if (name == "plutil") {
        code = plutil(args);
      } else if (name == "emulator") {
        code = emulator(s, args);
      } else if (name == "axe") {
        code = axe(s, args);
      } else if (name == "flutter") {
        code = flutter(s, args);
      } else if (name == "gradlew" || name == "gradle") {
        code = gradlew(s, args);
      }
    }
  }
  if (stream) {
    // Length-prefixed pictures, without the state's lock, until a signal
    // ends the program or the reader goes.
    for (unsigned n = 1;; ++n) {
      const std::string picture = fixture_jpeg(402, 874, stream->first ? "frame" : "frame " + std::to_string(n));
      const unsigned char head[4] = {static_cast<unsigned char>(picture.size() >> 24),
                                     static_cast<unsigned char>(picture.size() >> 16),
                                     static_cast<unsigned char>(picture.size() >> 8),
                                     static_cast<unsigned char>(picture.size())};
      std::cout.write(reinterpret_cast<const char*>(head), 4);
      std::cout.write(picture.data(), static_cast<std::streamsize>(picture.size()));
      std::cout.flush();
      if (!std::cout) return 0;
      if (!stream_count.empty()) std::ofstream(stream_count, std::ios::app) << '.';
      std::this_thread::sleep_for(std::chrono::milliseconds(stream->second));
    }
  }
  if (downloading) {
    // The download takes its time without holding the state's lock, then
    // installs its runtime under it.
    json snapshot;
    {
      State s(state_path(argv[0]));
      snapshot = s.data;
    }
    const json steps = snapshot.value("download_steps", json::array());
    const int pace = snapshot.value("download_pace_ms", 1100);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(pace));
      std::cout << "Downloading iOS 18.2 Simulator (22C150): " << steps[i].dump() << "% (3.1 GB of 8.0 GB)\r"
                << std::flush;
    }
    std::cout << "\n" << std::flush;
    if (snapshot.value("download_fails", false)) {
      std::cerr << "Download failed.\n";
      return 70;
    }
    State s(state_path(argv[0]));
    if (s.data.contains("download_runtime")) {
      s.data["runtimes"].push_back(s.data["download_runtime"]);
      s.save();
    }
  }
  return code;
}
