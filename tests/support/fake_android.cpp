// fake_android: a stand-in for the Android SDK's `emulator` in tests, never
// shipped. Linked as the fixture SDK's emulator/emulator beside Debian's real
// adb as platform-tools/adb. `-list-avds` lists the fixture's AVDs; started
// with `-avd NAME … -port P` it is one headless emulator on 127.0.0.1: the
// console (`avd name`, `geo fix`, `auth`, `quit`) on P, and the adb device
// protocol (CNXN, OPEN, OKAY, WRTE, CLSE; no authentication, no shell v2) on
// P+1, announced to the adb server of ANDROID_ADB_SERVER_PORT (5037 unset)
// with host:emulator:P+1 until the server has connected.
//
// It reads the state file fakedev uses (the first fakedev.json from its own
// folder upwards) and appends its starts and every device command to the
// fakedev.log beside it: ["emulator", args…] and ["adb-device", service].
// State key "android" (all optional): "boot_polls" (sys.boot_completed says
// 1 from that poll on; 1), "exit_at_once", "deaf" (ignores SIGTERM), "width",
// "height" (1080 × 2400), "density" (420).
// Screen steps: "screens" (uiautomator XML texts; `uiautomator dump` answers
// the current one, every `input` command moves one step on, staying at the
// last) and "crash_at" (from that step on the app's process is gone and the
// crash buffer holds one FATAL EXCEPTION); "shot_width", "shot_height" (108 ×
// 240) size the `screencap -p` picture.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// main sets this before anything else, because log_line() takes the log's folder from it.
fs::path g_state;
std::string g_avd;
int g_port = 0;
// The state's "android" object. main fills it before the first thread starts and it is only read
// from then on, so the serving threads use it without a lock.
json g_knobs = json::object();
// The counters and flags below are shared by the connection threads and announce(), hence atomic.
// They belong to the process, not to a connection, so a reconnecting adb server finds the same
// boot progress and screen step.
std::atomic<int> g_boot_polls{0};
std::atomic<bool> g_connected{false};
std::atomic<bool> g_launched{false};
std::atomic<int> g_step{0};

// Climbs from the program's own folder: for /t/sdk/emulator/emulator it tries /t/sdk/emulator,
// /t/sdk, /t and then the root. With no match it falls back to the working directory.
fs::path find_state(const char* argv0) {
  std::error_code ec;
  fs::path dir = fs::absolute(fs::path(argv0), ec).parent_path();
  for (; !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "fakedev.json", ec)) return dir / "fakedev.json";
    // The root is its own parent, so without this check the climb would never end.
    if (dir == dir.parent_path()) break;
  }
  return "fakedev.json";
}

// Parsing runs with exceptions off: a missing, empty or broken file gives a discarded value, which
// is no object, and so comes back as an empty state with every default in force.
json read_state() {
  std::ifstream in(g_state);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json data = json::parse(text, nullptr, false);
  return data.is_object() ? data : json::object();
}

// The line goes out in one write on a descriptor opened with O_APPEND, so lines from several
// threads, or from another process logging to the same file, land at the end and do not overwrite
// each other.
void log_line(const std::vector<std::string>& words) {
  const std::string line = json(words).dump() + "\n";
  const int fd = ::open((g_state.parent_path() / "fakedev.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// A key that is absent or holds something other than a number gives the fallback, so a state file
// names just the values it changes.
int knob(const char* key, int fallback) {
  return g_knobs.contains(key) && g_knobs[key].is_number() ? g_knobs[key].get<int>() : fallback;
}
bool flag(const char* key) { return g_knobs.contains(key) && g_knobs[key].is_boolean() && g_knobs[key].get<bool>(); }

// `send` may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a peer that has gone into a false return, not a SIGPIPE.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Fills the whole buffer or fails: a connection that ends halfway through counts as a failure. A
// size of 0 succeeds without touching the socket.
bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gives a listening socket on the loopback address, or -1 when the port cannot be had.
// SO_REUSEADDR lets a restarted emulator take a port whose old connections are still in TIME_WAIT.
int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A small picture of the screen, made once.
std::string screen_png() {
  // "shot_width" and "shot_height" (108 × 240) size the picture.
  const int w = knob("shot_width", 108), h = knob("shot_height", 240);
  // Three bytes for each pixel, row by row: 108 × 240 makes 77,760 bytes. The cast comes first so
  // that the product is computed as size_t, not int.
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      // Red splits the picture into a dark upper and a bright lower half, and green grows by 2
      // with each column, so a crop or a flip shows in the pixels.
      p[0] = static_cast<std::uint8_t>(y < h / 2 ? 30 : 220);
      p[1] = static_cast<std::uint8_t>(x * 2);
      p[2] = 140;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGB;
  // The macro gives an upper bound for the buffer. The write call then stores the real length in
  // `size`, and the string is cut to it.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr)) return "";
  out.resize(size);
  return out;
}

// Set by make_token() before the console thread starts and not changed afterwards.
std::string g_token;

// The token the console asks for, in the home's token file (made when missing).
void make_token() {
  // A token already in the file is kept, so a client that has read it still gets in. Only an empty
  // or missing file gets a new one, made from the process id.
  const char* home = std::getenv("HOME");
  const fs::path file = fs::path(home && *home ? home : "/tmp") / ".emulator_console_auth_token";
  std::ifstream in(file);
  std::getline(in, g_token);
  if (!g_token.empty()) return;
  g_token = "fake" + std::to_string(::getpid());
  std::ofstream(file) << g_token;
}

// The console: one command per line, each answered and closed by "OK",
// after an authentication with the home's token.
void serve_console(int client) {
  const std::string greeting =
      "Android Console: Authentication required\r\nAndroid Console: type 'auth <auth_token>' to authenticate\r\n"
      "Android Console: you can find your <auth_token> in \r\n'" +
      std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.emulator_console_auth_token'\r\nOK\r\n";
  write_all(client, greeting.data(), greeting.size());
  bool authed = false;
  // Holds bytes received but not yet used. One read may bring half a line or several lines, so the
  // loop takes complete lines from here first and reads again only when no newline is left.
  std::string buffer;
  char chunk[512];
  for (;;) {
    const std::size_t nl = buffer.find('\n');
    if (nl == std::string::npos) {
      const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::string line = buffer.substr(0, nl);
    buffer.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Lines that start with "auth" stay out of the log, which keeps the token out of it.
    if (line.rfind("auth", 0) != 0) log_line({"console", line});
    std::string answer;
    // Ends this connection without an answer; the emulator process itself goes on.
    if (line == "quit") break;
    if (line.rfind("auth ", 0) == 0) {
      // Drops the five characters of "auth " and compares the rest. The result replaces the
      // earlier one, so a failed attempt also ends a session that was authenticated.
      authed = line.substr(5) == g_token;
      answer = authed ? "Android Console: type 'help' for a list of commands\r\nOK\r\n" : "KO: authentication failed\r\n";
    } else if (!authed) {
      answer = "KO: unknown command, try 'help'\r\n";
    } else if (line == "avd name") {
      answer = g_avd + "\r\nOK\r\n";
    } else if (line.rfind("geo fix ", 0) == 0) {
      answer = "OK\r\n";
    } else {
      answer = "KO: unknown command, try 'help'\r\n";
    }
    write_all(client, answer.data(), answer.size());
  }
  ::close(client);
}

// --- the adb device protocol -----------------------------------------------

constexpr std::uint32_t kCnxn = 0x4e584e43, kOpen = 0x4e45504f, kOkay = 0x59414b4f, kClse = 0x45534c43,
                        kWrte = 0x45545257, kAuth = 0x48545541;

// One adb packet as the serving code needs it; the length from the header survives as data.size().
struct Message {
  std::uint32_t command = 0, arg0 = 0, arg1 = 0;
  std::string data;
};

bool send_message(int fd, std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, const std::string& data) {
  // The adb checksum is the plain sum of the payload bytes: "ab" gives 97 + 98 = 195. Reading them
  // as unsigned matters, since a signed char would subtract for bytes from 128 up.
  std::uint32_t check = 0;
  for (unsigned char c : data) check += c;
  // Six 32-bit words, the last being the command with all its bits flipped, as the protocol asks.
  // They go out in the host's byte order, which fits the protocol on a little-endian machine.
  const std::uint32_t header[6] = {command, arg0, arg1, static_cast<std::uint32_t>(data.size()), check,
                                   command ^ 0xffffffffU};
  return write_all(fd, header, sizeof header) && write_all(fd, data.data(), data.size());
}

bool read_message(int fd, Message& m) {
  std::uint32_t header[6];
  if (!read_all(fd, header, sizeof header)) return false;
  m.command = header[0];
  m.arg0 = header[1];
  m.arg1 = header[2];
  m.data.assign(header[3], '\0');
  return header[3] == 0 || read_all(fd, m.data.data(), header[3]);
}

// The command's words as the device shell reads them (quotes and
// backslashes taken away), joined by single spaces.
std::string words_of(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == '\'') {
      in_word = true;
      for (++i; i < command.size() && command[i] != '\''; ++i) word += command[i];
    } else if (c == '"') {
      in_word = true;
      for (++i; i < command.size() && command[i] != '"'; ++i) word += command[i];
    } else if (c == '\\' && i + 1 < command.size()) {
      in_word = true;
      word += command[++i];
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      in_word = true;
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// What the device answers a shell or exec command.
std::string answer_command(const std::string& command) {
  if (command == "getprop sys.boot_completed") {
    // Counts every poll over the life of the process: with "boot_polls" at 3 the first two get an
    // empty line and the third gets "1".
    const int polls = ++g_boot_polls;
    return polls >= knob("boot_polls", 1) ? "1\n" : "\n";
  }
  if (command == "wm size") {
    return "Physical size: " + std::to_string(knob("width", 1080)) + "x" + std::to_string(knob("height", 2400)) + "\n";
  }
  if (command == "wm density") return "Physical density: " + std::to_string(knob("density", 420)) + "\n";
  if (command == "screencap -p") return screen_png();
  if (command.rfind("uiautomator dump", 0) == 0) {
    if (!g_knobs.contains("screens") || !g_knobs["screens"].is_array() || g_knobs["screens"].empty()) {
      return "ERROR: could not get idle state.\n";
    }
    const json& screens = g_knobs["screens"];
    // Holds the step at the last screen: with three screens, step 5 shows index 2.
    const std::size_t at = std::min<std::size_t>(std::size_t(g_step.load()), screens.size() - 1);
    return screens[at].get<std::string>() + "UI hierchary dumped to: /dev/tty\n";
  }
  // The `contains` test is needed because the fallback of 0 alone would make every step a crashed
  // one. The value is taken before an `input` command moves the step, so a crash shows from the
  // next command on.
  const bool crashed = g_knobs.contains("crash_at") && g_step.load() >= knob("crash_at", 0);
  if (command.rfind("input ", 0) == 0) {
    ++g_step;
    return "";
  }
  // Must come before the general logcat branch further down, which would answer a request for the
  // crash buffer with the ordinary lines.
  if (command.find("logcat") != std::string::npos && command.find("-b crash") != std::string::npos) {
    if (!crashed) return "";
    return "2026-12-20 00:00:03.000  4321  4321 E AndroidRuntime: FATAL EXCEPTION: main\n"
           "2026-12-20 00:00:03.000  4321  4321 E AndroidRuntime: Process: com.example.shop, PID: 4321\n"
           "2026-12-20 00:00:03.001  4321  4321 E AndroidRuntime: java.lang.IllegalStateException: cart is empty\n"
           "2026-12-20 00:00:03.001  4321  4321 E AndroidRuntime: \tat com.example.shop.Cart.pay(Cart.kt:42)\n";
  }
  // Overrides the launched flag, which stays set after a crash and would make the later pidof
  // branch report the process as running.
  if (command.rfind("pidof", 0) == 0 && crashed) return "";
  if (command.rfind("input ", 0) == 0 || command.rfind("settings ", 0) == 0 || command.rfind("am force-stop", 0) == 0) {
    return "";
  }
  if (command.rfind("cmd uimode night ", 0) == 0) return "Night mode: " + command.substr(17) + "\n";
  if (command.rfind("pm clear", 0) == 0) return "Success\n";
  if (command.rfind("pm grant", 0) == 0 || command.rfind("pm revoke", 0) == 0) return "";
  if (command.rfind("am start", 0) == 0) return "Starting: Intent { act=android.intent.action.VIEW }\n";
  if (command.rfind("monkey ", 0) == 0) {
    // From here on pidof answers 4321, the process id that the log lines carry too.
    g_launched = true;
    return "  bash arg: -p\nEvents injected: 1\n## Network stats: elapsed time=12ms\n";
  }
  if (command.rfind("pidof", 0) == 0) return g_launched ? "4321\n" : "";
  if (command.find("logcat") != std::string::npos) {
    return "2026-12-20 00:00:01.000  4321  4321 I App     : started\n"
           "2026-12-20 00:00:02.000  4321  4321 W App     : slow frame\n";
  }
  return "";
}

// One adb stream, stored under the id this side gave it; `remote` is the id the peer chose.
struct Stream {
  std::uint32_t remote = 0;
  std::deque<std::string> out;  // chunks still to write
  bool closing = false;         // CLSE once `out` is written
  // True from a WRTE until the peer's OKAY, since adb allows one unacknowledged write for each
  // stream.
  bool waiting_okay = false;
  // A streamed install: the bytes still to come, then its answer.
  std::size_t install_left = 0;
  bool installing = false;
};

// Serves one adb connection on its own thread. The streams are local to the call, so they need no
// lock, and they go when reading fails and the loop ends.
void serve_transport(int fd) {
  Message m;
  std::map<std::uint32_t, Stream> streams;
  std::uint32_t next_id = 1;
  std::size_t max_data = 256 * 1024;
  // Takes one stream one step on: a single chunk, or CLSE once everything is written and
  // acknowledged. Each OKAY calls it again for the next step. It may erase the stream, so a caller
  // must not use its reference afterwards.
  auto pump = [&](std::uint32_t local) {
    auto it = streams.find(local);
    if (it == streams.end()) return;
    Stream& s = it->second;
    if (s.waiting_okay) return;
    if (!s.out.empty()) {
      std::string chunk = std::move(s.out.front());
      s.out.pop_front();
      send_message(fd, kWrte, local, s.remote, chunk);
      s.waiting_okay = true;
      return;
    }
    if (s.closing) {
      send_message(fd, kClse, local, s.remote, "");
      streams.erase(it);
    }
  };
  // Cuts an answer into pieces the peer accepts: 600,000 bytes at a limit of 262,144 become two
  // full chunks and one of 75,712. An empty answer queues nothing, so the stream goes straight to
  // CLSE.
  auto queue = [&](Stream& s, const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += max_data) s.out.push_back(bytes.substr(at, max_data));
  };
  while (read_message(fd, m)) {
    if (m.command == kCnxn) {
      // Lowers the limit to what the peer announces but never raises it: 4,096 is taken over,
      // while 1 MiB leaves it at 256 KiB.
      if (m.arg1 > 0) max_data = std::min<std::size_t>(max_data, m.arg1);
      // Lets announce() stop.
      g_connected = true;
      send_message(fd, kCnxn, 0x01000001, static_cast<std::uint32_t>(max_data),
                   "device::ro.product.name=sdk_gphone64_x86_64;ro.product.model=sdk_gphone64_x86_64;"
                   "ro.product.device=emu64x;features=cmd");
      continue;
    }
    if (m.command == kAuth) continue;  // never asked for
    if (m.command == kOpen) {
      std::string service = m.data;
      while (!service.empty() && service.back() == '\0') service.pop_back();
      log_line({"adb-device", service});
      const std::uint32_t local = next_id++;
      Stream s;
      s.remote = m.arg0;
      // The OKAY tells the peer the local id, so it has to go out before pump() sends the first
      // WRTE.
      send_message(fd, kOkay, local, s.remote, "");
      std::string command;
      if (service.rfind("shell:", 0) == 0) command = service.substr(6);
      if (service.rfind("exec:", 0) == 0) command = service.substr(5);
      if (words_of(command).rfind("cmd package install", 0) == 0) {
        const std::string words = words_of(command);
        const std::size_t at = words.find(" -S ");
        // Reads the size after " -S ", four characters long: "cmd package install -S 5000" gives
        // 5000. With no size there is nothing to wait for, and the install succeeds at once.
        s.install_left = at == std::string::npos ? 0 : std::stoul(words.substr(at + 4));
        s.installing = true;
        if (s.install_left == 0) {
          queue(s, "Success\n");
          s.installing = false;
          s.closing = true;
        }
      } else {
        queue(s, answer_command(words_of(command)));
        s.closing = true;
      }
      // Stored before pump() runs, because pump() finds the stream by its id.
      streams[local] = std::move(s);
      pump(local);
      continue;
    }
    // In the peer's messages arg1 is the id given out here. A late message for a stream that is
    // already closed finds nothing and is dropped.
    auto it = streams.find(m.arg1);
    if (it == streams.end()) continue;
    Stream& s = it->second;
    if (m.command == kOkay) {
      s.waiting_okay = false;
      pump(m.arg1);
    } else if (m.command == kWrte) {
      send_message(fd, kOkay, m.arg1, s.remote, "");
      if (s.installing) {
        // The minimum keeps the unsigned count from wrapping when more arrives than was announced:
        // 100 left and 4,096 received gives 0.
        s.install_left -= std::min(s.install_left, m.data.size());
        if (s.install_left == 0) {
          s.installing = false;
          queue(s, "Success\n");
          s.closing = true;
          pump(m.arg1);
        }
      }
    } else if (m.command == kClse) {
      streams.erase(it);
    }
  }
  ::close(fd);
}

// Gives each connection a detached thread, so a slow client does not block the next one. It does
// not return, which is why main can end in it.
void accept_loop(int listener, void (*serve)(int)) {
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::thread(serve, client).detach();
  }
}

// Tells the adb server where this emulator is, until it has connected.
void announce() {
  const char* given = std::getenv("ANDROID_ADB_SERVER_PORT");
  const int server = given && *given ? std::atoi(given) : 5037;
  char request[64];
  const std::string body = "host:emulator:" + std::to_string(g_port + 1);
  // An adb request starts with its length in four hex digits: for console port 5554 the body
  // "host:emulator:5555" has 18 characters, so "0012" goes in front.
  std::snprintf(request, sizeof request, "%04zx%s", body.size(), body.c_str());
  while (!g_connected) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(server));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) write_all(fd, request, std::strlen(request));
    ::close(fd);
    // Waits about 200 ms between attempts, in steps of 20 ms so that a connection ends the wait
    // early. Repeating covers a server that starts after the emulator.
    for (int i = 0; i < 10 && !g_connected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  g_state = find_state(argv[0]);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> logged{"emulator"};
  logged.insert(logged.end(), args.begin(), args.end());
  // Logged ahead of every check, so starts that list AVDs or fail are recorded too.
  log_line(logged);
  const json state = read_state();
  if (!args.empty() && args[0] == "-list-avds") {
    std::cout << "INFO    | Storing crashdata in: /tmp/android/emu-crash.db\n";
    for (const json& name : state.value("avds", json::array())) std::cout << name.get<std::string>() << "\n";
    return 0;
  }
  if (state.contains("android") && state["android"].is_object()) g_knobs = state["android"];
  // Stops one short of the end so that args[i + 1] exists; a final "-port" without a value is
  // ignored.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-avd") g_avd = args[i + 1];
    if (args[i] == "-port") g_port = std::atoi(args[i + 1].c_str());
  }
  if (g_avd.empty() || g_port <= 0) {
    std::cerr << "emulator: ERROR: no AVD or port given\n";
    return 1;
  }
  if (flag("exit_at_once")) {
    std::cout << "emulator: ERROR: x86_64 emulation currently requires hardware acceleration!" << std::endl;
    return 1;
  }
  // With SIGTERM ignored the process outlives a polite stop, which lets a test see what its caller
  // does next.
  if (flag("deaf")) ::signal(SIGTERM, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  // The token file has to exist before the console port opens, since a client may look for it as
  // soon as it is greeted.
  make_token();
  // Both ports are bound before any thread starts, so the adb server is told of the device port
  // only when it already listens.
  const int console = listen_on(g_port);
  const int device = listen_on(g_port + 1);
  if (console < 0 || device < 0) {
    std::cerr << "emulator: ERROR: the ports " << g_port << " and " << g_port + 1 << " are taken\n";
    return 1;
  }
  std::cout << "INFO    | Android emulator " << g_avd << " on console port " << g_port << std::endl;
  std::thread(accept_loop, console, serve_console).detach();
  std::thread(announce).detach();
  // Serves adb connections on the main thread, which keeps the process, and with it the detached
  // threads, alive.
  accept_loop(device, serve_transport);
}
