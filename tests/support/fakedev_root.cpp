/*
 * Builds, in a temporary folder, the tree of a Mac with Xcode, simulators, AXe and an Android SDK,
 * whose tools are links to one fake program. The constructor lays out links, bundles and pictures
 * and writes the state file that steers the tools; tests then change it with set() and read back
 * the tools' command lines with argv_log(). Given an emulator program of its own, the SDK instead
 * gets the machine's real adb on a private server port. That port runs through env(), adb() and
 * emulators(), and lets the destructor end just the processes this folder started.
 */
#include "tests/support/fakedev_root.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

namespace test_support {
namespace {

// A port nothing listens on now.
int free_tcp_port() {
  // The address keeps port 0 from its zeroed start, so bind lets the kernel choose a free port and
  // getsockname reads the choice back.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A program's standard output, run without a shell.
std::string run_output(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  // Both ends close on exec; the copy that dup2 puts on descriptor 1 does not, so the program
  // keeps the pipe only as its standard output.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    // Input is empty and error text is dropped, so the result holds standard output alone.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 2);
    // The pointers lead into argv's own strings, which outlive the exec; execvp needs the null at
    // the end of the list.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  // Reading ends once every copy of the write end is closed, which is why the parent closed its
  // own first. It comes before waitpid, since a program with more output than the pipe holds would
  // otherwise block and never exit.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // The exit status is collected to reap the child but not reported: a program that can't be
  // started gives "", the same as one that prints nothing.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Nothing is escaped here or in key() and str(), so texts passed in must already be valid XML.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n" +
         body + "</dict>\n</plist>\n";
}

std::string key(const std::string& k, const std::string& value_xml) { return "<key>" + k + "</key>" + value_xml + "\n"; }
std::string str(const std::string& v) { return "<string>" + v + "</string>"; }
std::string num(int v) { return "<integer>" + std::to_string(v) + "</integer>"; }

// Carries a page size and no page tree or cross-reference table, so it suits a reader that looks
// for MediaBox in the text, not a renderer.
std::string pdf(int w, int h) {
  return "%PDF-1.4\n1 0 obj << /Type /Page /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
         "] >> endobj\n%%EOF\n";
}

// Relative to the root. write_type() puts the bundles here and initial_state() names them by the
// same path, so both follow a change.
const char* kTypes = "Library/Developer/CoreSimulator/Profiles/DeviceTypes";

// One iPhone device type bundle: Info.plist, profile.plist, capabilities.plist.
void write_type(const TempDir& dir, const std::string& name, const std::string& id, int sensor, bool chrome) {
  // The folder takes the type's name, which must match the "bundlePath" in initial_state().
  const std::string base = std::string(kTypes) + "/" + name + ".simdevicetype/Contents/";
  dir.write(base + "Info.plist", plist(key("CFBundleIdentifier", str(id)) + key("CFBundleName", str(name))));
  // 1206 × 2622 pixels at scale 3 make 402 × 874 points, the size of fakedev's screenshots and
  // stream pictures.
  std::string profile = key("mainScreenScale", num(3)) + key("mainScreenWidth", num(1206)) +
                        key("mainScreenHeight", num(2622)) +
                        key("sensorBarImage", str("sensor_bar_class_" + std::to_string(sensor))) +
                        key("createByDefaultForRuntimeVersions",
                            "<dict>" + key("versionMin", str("18.0")) + key("versionMax", str("18.99")) + "</dict>");
  // The last part, "phone11", matches the phone11.devicechrome folder the constructor writes. A
  // type without this key covers a device with no frame.
  if (chrome) profile += key("chromeIdentifier", str("com.apple.dt.devicekit.chrome.phone11"));
  dir.write(base + "Resources/profile.plist", plist(profile));
  dir.write(base + "Resources/capabilities.plist", plist(key("capabilities", "<dict></dict>")));
}

json initial_state(const fs::path& root) {
  const std::string types = (root / kTypes).string();
  json pro = {{"identifier", "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro"},
              {"name", "iPhone 16 Pro"},
              {"bundlePath", types + "/iPhone 16 Pro.simdevicetype"},
              {"productFamily", "iPhone"}};
  json plain = {{"identifier", "com.apple.CoreSimulator.SimDeviceType.iPhone-16"},
                {"name", "iPhone 16"},
                {"bundlePath", types + "/iPhone 16.simdevicetype"},
                {"productFamily", "iPhone"}};
  // Listed as a device type only: the runtime does not support it and no bundle is written for it.
  json watch = {{"identifier", "com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Series-10-46mm"},
                {"name", "Apple Watch Series 10 (46mm)"},
                {"bundlePath", types + "/Apple Watch Series 10 (46mm).simdevicetype"},
                {"productFamily", "Apple Watch"}};
  json runtime = {{"identifier", "com.apple.CoreSimulator.SimRuntime.iOS-18-2"},
                  {"name", "iOS 18.2"},
                  {"version", "18.2"},
                  {"platform", "iOS"},
                  {"isAvailable", true},
                  {"supportedDeviceTypes", json::array({{{"identifier", pro["identifier"]}},
                                                        {{"identifier", plain["identifier"]}}})}};
  json booted = {{"udid", "5D1E0A77-1111-4222-8333-944455566677"},
                 {"name", "iPhone 16 Pro"},
                 {"state", "Booted"},
                 {"deviceTypeIdentifier", pro["identifier"]},
                 {"isAvailable", true}};
  json off = {{"udid", "5D1E0A77-1111-4222-8333-944455566678"},
              {"name", "iPhone 16"},
              {"state", "Shutdown"},
              {"deviceTypeIdentifier", plain["identifier"]},
              {"isAvailable", true}};
  json state;
  state["developer_dir"] = (root / "Applications/Xcode.app/Contents/Developer").string();
  state["devicetypes"] = json::array({pro, plain, watch});
  state["runtimes"] = json::array({runtime});
  // Devices are grouped under their runtime's identifier, the key from which fakedev's clone
  // learns the runtime of the new device.
  state["devices"] = {{runtime["identifier"].get<std::string>(), json::array({booted, off})}};
  state["avds"] = json::array({"Pixel_8"});
  state["axe_version"] = "v1.8.0";
  return state;
}

}  // namespace

// root_env_ reads dir_, so dir_ must be declared before it in the class: members are initialised
// in declaration order.
FakeMac::FakeMac(const fs::path& fakedev, const fs::path& fake_android)
    : dir_("voro-fakemac"), fakedev_(fakedev), root_env_("VORO_DEVICE_ROOT", dir_.path().string()) {
  // fakedev chooses its behaviour by the file name it was started under, so one program serves as
  // all of these.
  for (const char* tool : {"usr/bin/xcrun", "usr/bin/xcode-select", "usr/bin/plutil", "usr/bin/open",
                           "opt/homebrew/bin/axe"}) {
    link(tool);
  }
  if (fake_android.empty()) {
    link("sdk/platform-tools/adb");
    link("sdk/emulator/emulator");
  } else {
    fs::create_directories(root() / "sdk/platform-tools");
    fs::create_directories(root() / "sdk/emulator");
    fs::create_symlink("/usr/lib/android-sdk/platform-tools/adb", root() / "sdk/platform-tools/adb");
    fs::create_symlink(fake_android, root() / "sdk/emulator/emulator");
    // Resolved because emulators() compares it with /proc's exe links, which name the real file
    // and not the link it was started through.
    fake_android_ = fs::canonical(fake_android);
    adb_port_ = free_tcp_port();
    // The user's profile names the adb server, as the login shell tells the daemon.
    dir_.write("home/.profile", "export ANDROID_ADB_SERVER_PORT=" + std::to_string(adb_port_) + "\n");
  }
  dir_.write("Applications/Xcode.app/Contents/Info.plist",
             plist(key("CFBundleShortVersionString", str("16.2")) + key("CFBundleIdentifier", str("com.apple.dt.Xcode"))));
  fs::create_directories(developer_dir() / "usr/bin");
  write_type(dir_, "iPhone 16 Pro", "com.apple.CoreSimulator.SimDeviceType.iPhone-16-Pro", 5, true);
  write_type(dir_, "iPhone 16", "com.apple.CoreSimulator.SimDeviceType.iPhone-16", 3, false);
  const std::string chrome = "Library/Developer/DeviceKit/Chrome/phone11.devicechrome/Contents/Resources/";
  // The inputs cover a left, right and bottom anchor, a fractional offset, and one picture shared
  // by three buttons.
  dir_.write(chrome + "chrome.json", R"({"images": {"sizing": {"leftWidth": 18}},
  "paths": {"simpleOutsideBorder": {"cornerRadiusX": 80}},
  "inputs": [
    {"name": "action", "anchor": "left", "image": "BTN-Action", "offsets": {"normal": {"x": 0, "y": 200}}},
    {"name": "power", "anchor": "right", "image": "BTN-Power", "offsets": {"normal": {"x": 1, "y": 280.5}}},
    {"name": "camera", "anchor": "right", "image": "BTN-Power", "offsets": {"normal": {"x": 1, "y": 400}}},
    {"name": "volume-up", "anchor": "bottom", "image": "BTN-Power", "offsets": {"normal": {"x": 1, "y": 400}}}
  ]})");
  dir_.write(chrome + "BTN-Action.pdf", pdf(6, 40));
  dir_.write(chrome + "BTN-Power.pdf", pdf(6, 100));
  // Some keys have spaces around "=" and some don't, so a reader has to accept both. The folder's
  // name matches "avds" in the state.
  dir_.write("home/.android/avd/Pixel_8.avd/config.ini",
             "avd.ini.displayname=Pixel 8\nhw.lcd.density = 420\nhw.lcd.width=1080\nhw.lcd.height=2424\n"
             "image.sysdir.1=system-images/android-35/google_apis/arm64-v8a/\n");
  // Where the SDK lies for a daemon that knows only HOME.
  fs::create_directories(home() / "Library/Android");
  fs::create_symlink(sdk(), home() / "Library/Android/sdk");
  // Put at the root because a fake tool searches upwards from its link's folder: from usr/bin
  // through usr to here. Its log lands beside it.
  dir_.write("fakedev.json", initial_state(root()).dump(2));
}

FakeMac::~FakeMac() {
  // This runs before the members are destroyed, so the SDK's adb link and the folder it needs are
  // still there.
  for (int pid : emulators()) ::kill(pid, SIGKILL);
  if (adb_port_) (void)adb({"kill-server"});
}

std::string FakeMac::adb(const std::vector<std::string>& args) const {
  // `env -i` drops the test's own environment, so adb sees only env() and talks to the server on
  // this folder's port.
  std::vector<std::string> argv = {"env", "-i"};
  for (const auto& [k, v] : env()) argv.push_back(k + "=" + v);
  argv.push_back((sdk() / "platform-tools/adb").string());
  argv.insert(argv.end(), args.begin(), args.end());
  return run_output(argv);
}

std::vector<int> FakeMac::emulators() const {
  std::vector<int> out;
  if (fake_android_.empty()) return out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    // Process folders have all-digit names: "1234" goes on, "self" is passed over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A link that can't be read, as when the process has just ended, gives an empty path and is
    // skipped as well.
    if (fs::read_symlink(e.path() / "exe", ec) != fake_android_) continue;
    // Started from this folder's SDK: its state file is this folder's.
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Entries in environ end with a zero byte; matching it too keeps port 5037 from also finding
    // 50371.
    if (environ.find("ANDROID_ADB_SERVER_PORT=" + std::to_string(adb_port_) + std::string(1, '\0')) == std::string::npos) {
      continue;
    }
    out.push_back(std::stoi(name));
  }
  return out;
}

void FakeMac::link(const fs::path& relative) {
  fs::create_directories((root() / relative).parent_path());
  // A relative fakedev_ would be resolved from the link's own folder, so it has to be absolute. An
  // existing link makes this throw.
  fs::create_symlink(fakedev_, root() / relative);
}

fs::path FakeMac::developer_dir() const { return root() / "Applications/Xcode.app/Contents/Developer"; }
fs::path FakeMac::sdk() const { return root() / "sdk"; }
fs::path FakeMac::home() const { return root() / "home"; }
fs::path FakeMac::axe() const { return root() / "opt/homebrew/bin/axe"; }

std::map<std::string, std::string> FakeMac::env() const {
  std::map<std::string, std::string> out = {{"PATH", "/usr/bin:/bin"},
                                            {"DEVELOPER_DIR", developer_dir().string()},
                                            {"ANDROID_HOME", sdk().string()},
                                            {"HOME", home().string()}};
  if (adb_port_) out["ANDROID_ADB_SERVER_PORT"] = std::to_string(adb_port_);
  return out;
}

// The value is JSON text: `true` for a flag, but a string needs its own quotes, as in
// "\"v1.7.0\"". It replaces the key's whole value, and malformed text throws before anything is
// written. No lock is taken here, so call it while no fake tool is running.
void FakeMac::set(std::string_view k, std::string_view json_value) {
  json state = json::parse(dir_.read("fakedev.json"));
  state[std::string(k)] = json::parse(json_value);
  dir_.write("fakedev.json", state.dump(2));
}

// Under a name fakedev has no branch for, the tool just logs its start and exits with 0.
fs::path FakeMac::add_tool(const fs::path& relative) {
  link(relative);
  return root() / relative;
}

void FakeMac::remove_axe() {
  // With an error code, removing a link that is already gone does not throw. Only the link goes,
  // not the program behind it.
  std::error_code ec;
  fs::remove(axe(), ec);
}

std::vector<std::vector<std::string>> FakeMac::argv_log() const {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(dir_.read("fakedev.log"));
  std::string line;
  while (std::getline(lines, line)) {
    // One entry per line, the tool's name first: ["xcrun", "simctl", "list"]. A gradlew run with
    // ANDROID_SERIAL set adds an entry starting with "env".
    if (!line.empty()) out.push_back(json::parse(line).get<std::vector<std::string>>());
  }
  return out;
}

}  // namespace test_support
