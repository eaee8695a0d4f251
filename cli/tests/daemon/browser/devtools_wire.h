// cli/tests/daemon/browser/devtools_wire.h: a bare DevTools client for the
// browser holder's socket (JSON texts, each ended by a NUL byte), and the
// process and socket look-ups the browser tests check the holder with.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder_socket.h"
#include "core/browser_binary.h"
#include "tests/support/wait.h"

namespace browser_test {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The browser program the tests run, or none (the test then skips).
inline std::optional<std::filesystem::path> chromium() { return browser::find_browser_binary(); }

inline constexpr const char* kNoChromium = "no Chromium on this machine (scripts/setup installs it)";

inline UniqueFd dial(const std::filesystem::path& socket) {
  Result<UniqueFd> conn = holder::connect_unix(socket);
  return conn ? std::move(*conn) : UniqueFd();
}

inline bool send_message(int fd, const std::string& json) {
  std::string framed = json + '\0';
  return holder::write_all(fd, framed.data(), framed.size());
}

// Reads messages until the reply with `id` (events and other replies are
// dropped); none on the end of the connection or after `limit`.
inline std::optional<Json> await_reply(int fd, std::uint64_t id,
                                       std::chrono::milliseconds limit = test_support::kPatience) {
  const auto deadline = Clock::now() + limit;
  std::string pending;
  for (;;) {
    for (std::size_t end; (end = pending.find('\0')) != std::string::npos; pending.erase(0, end + 1)) {
      Json message = Json::parse(pending.substr(0, end), nullptr, false);
      if (message.is_object() && message.value("id", std::uint64_t{0}) == id) return message;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n <= 0) return std::nullopt;
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

// Sends Browser.getVersion with `id`; its reply.
inline std::optional<Json> get_version(int fd, std::uint64_t id) {
  if (!send_message(fd, R"({"id":)" + std::to_string(id) + R"(,"method":"Browser.getVersion"})")) return std::nullopt;
  return await_reply(fd, id);
}

// The whole of a /proc file, "" when it cannot be read (its process may
// end while it is read: the stream's reading would then throw).
inline std::string read_proc(const std::filesystem::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

// Whether `pid` runs (a zombie does not count).
inline bool alive(pid_t pid) {
  const std::string stat = read_proc("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Whether `pid` is gone altogether (reaped, not a zombie).
inline bool gone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Every process of the session `sid` (the holder starts one of its own, and
// the browser and all its helpers live in it).
inline std::vector<pid_t> session_processes(pid_t sid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc(it->path() / "stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    rest >> state >> ppid >> pgrp >> session;
    if (session == sid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

// The live processes other than this one whose environment holds `entry`
// ("NAME=value"): with the test's own VORO_HOME, every process it started.
inline std::vector<pid_t> processes_with_env(const std::string& entry) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator dir("/proc", ec), end; !ec && dir != end; dir.increment(ec)) {
    const std::string name = dir->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || !alive(pid)) continue;
    const std::string env = read_proc(dir->path() / "environ");
    if (('\0' + env).find('\0' + entry + '\0') != std::string::npos) out.push_back(pid);
  }
  return out;
}

// The inodes of the sockets `pid` holds open.
inline std::set<std::string> socket_inodes(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0) out.insert(target.substr(8, target.size() - 9));
  }
  return out;
}

// The inodes of every listening TCP socket (IPv4 and IPv6) of the machine.
inline std::set<std::string> tcp_listen_inodes() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state == "0A") out.insert(inode);
    }
  }
  return out;
}

// What a client of another user met at the socket, as its exit code.
enum class OtherUser { kNoEntry = 10, kConnectFailed = 11, kClosed = 20, kServed = 21, kSilent = 22, kSetupFailed = 30 };

// Runs a client as `uid` in a forked child: connects to `socket`, asks
// Browser.getVersion and tells what happened. Between fork and _exit only
// async-signal-safe calls.
inline OtherUser connect_as(uid_t uid, const std::filesystem::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = socket.string();
  if (path.size() >= sizeof(addr.sun_path)) return OtherUser::kSetupFailed;
  path.copy(addr.sun_path, path.size());
  static const char kAsk[] = "{\"id\":1,\"method\":\"Browser.getVersion\"}";
  pid_t child = ::fork();
  if (child < 0) return OtherUser::kSetupFailed;
  if (child == 0) {
    gid_t gid = uid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      ::_exit(static_cast<int>(OtherUser::kSetupFailed));
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::_exit(static_cast<int>(errno == EACCES ? OtherUser::kNoEntry : OtherUser::kConnectFailed));
    }
    // The holder may have closed already: that must fail the send, not end
    // the child with SIGPIPE; the read below then tells.
    (void)!::send(fd, kAsk, sizeof(kAsk), MSG_NOSIGNAL);  // the NUL ends the message
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) ::_exit(static_cast<int>(OtherUser::kSilent));
    char c;
    ::_exit(static_cast<int>(::read(fd, &c, 1) > 0 ? OtherUser::kServed : OtherUser::kClosed));
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? static_cast<OtherUser>(WEXITSTATUS(status)) : OtherUser::kSetupFailed;
}

}  // namespace browser_test
