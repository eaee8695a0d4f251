/*
 * Finds the other running copies of this home folder's app by walking /proc, then ends them.
 * end_app_copies passes each numeric entry to copy_of_home, which reads the owner, program link
 * and environment and leaves the decision to is_app_copy. A match is pinned with a pidfd and
 * tested again before it joins the list. From there on, signals and waiting go through the
 * descriptors, not the process numbers.
 */
#include "menubar/app/app_copies.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "core/paths.h"

namespace mac {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::optional<std::string> env_value(std::string_view environ, std::string_view name) {
  while (!environ.empty()) {
    const std::size_t end = environ.find('\0');
    const std::string_view pair = environ.substr(0, end);
    // The name has to be followed directly by "=": for VORO_HOME, the entry VORO_HOME=/a gives /a,
    // while VORO_HOMES=/b is passed over. The first match wins.
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    environ.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// equivalent follows symlinks but needs folders that exist; when it finds no match, the normalised
// texts decide, so /x and /x/ agree even if neither is there.
bool same(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::equivalent(a, b, ec)) return true;
  // Written with or without a trailing "/", a folder is the same.
  return (a / "").lexically_normal() == (b / "").lexically_normal();
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int pidfd_open(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_signal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

// Whether process `pid` is a copy; read through /proc.
bool copy_of_home(int pid, const fs::path& home, const fs::path& default_home) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  // Processes of other users, and those that have ended since the listing, drop out before their
  // link and environment are read.
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid()) return false;
  std::error_code ec;
  const fs::path exe = fs::read_symlink(dir + "/exe", ec);
  if (ec) return false;
  std::optional<std::string> environ = read_file(dir + "/environ");
  return environ && is_app_copy(exe.string(), *environ, home, default_home);
}

}  // namespace

bool is_app_copy(std::string_view exe, std::string_view environ, const fs::path& home, const fs::path& default_home) {
  // Linux appends this to the link's text once the program file is unlinked; left on, the name
  // comparison below would miss that copy.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
  if (fs::path(exe).filename() != "voro-app") return false;
  std::optional<std::string> theirs = env_value(environ, "VORO_HOME");
  return same(theirs ? fs::path(*theirs) : default_home, home);
}

std::size_t end_app_copies(std::chrono::milliseconds grace) {
  const fs::path home = paths::voro_home();
  const fs::path default_home = paths::default_home();
  std::vector<int> held;  // pidfds of the copies
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries that are not purely a number, such as "self", and this process, which must
    // survive to finish the work.
    if (end == entry->d_name || *end != '\0' || pid < 1 || pid == ::getpid()) continue;
    if (!copy_of_home(static_cast<int>(pid), home, default_home)) continue;
    // Checked again once held: the pidfd names the process seen, not
    // whatever takes its number later.
    const int fd = pidfd_open(static_cast<int>(pid));
    if (fd < 0) continue;
    if (copy_of_home(static_cast<int>(pid), home, default_home)) held.push_back(fd);
    else ::close(fd);
  }
  ::closedir(proc);
  for (int fd : held) pidfd_signal(fd, SIGTERM);
  // A pidfd turns readable when its process has ended.
  std::vector<pollfd> waiting;
  for (int fd : held) waiting.push_back({fd, POLLIN, 0});
  const Clock::time_point deadline = Clock::now() + grace;
  while (!waiting.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // An interrupted poll leaves revents at 0, so nothing is erased and the next round waits only
    // for the time left.
    if (::poll(waiting.data(), waiting.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
    std::erase_if(waiting, [](const pollfd& p) { return p.revents != 0; });
  }
  // Only copies that never reported an end are still in the list here.
  for (const pollfd& p : waiting) pidfd_signal(p.fd, SIGKILL);
  for (int fd : held) ::close(fd);
  return held.size();
}

}  // namespace mac
