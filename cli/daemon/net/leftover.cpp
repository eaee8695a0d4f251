#include "cli/daemon/net/leftover.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "cli/daemon/procs/procfs.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/versioned.h"

namespace net {
namespace {

namespace fs = std::filesystem;

constexpr int kWaitSteps = 30;
constexpr std::chrono::milliseconds kWaitStep{100};

std::optional<int> read_pid(const fs::path& path) {
  Result<std::optional<std::string>> text = versioned::read_file(path);
  if (!text || !*text) return std::nullopt;
  std::string_view trimmed = proto::trim(**text);
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  if (trimmed.empty()) return std::nullopt;
  std::size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(std::string(trimmed), &used, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (used != trimmed.size() || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int>(value);
}

// The real file behind `link`; empty when it cannot be resolved.
fs::path real(const fs::path& link) {
  std::error_code error;
  fs::path target = fs::canonical(link, error);
  return error ? fs::path() : target;
}

// Whether `pid` runs a build that `host up` installed in this home,
// <home>/versions/<build>/voro, also one replaced since, whose /proc link
// then reads "… (deleted)": an update installs the same build again over
// the file the old node runs.
bool is_installed_build(int pid) {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return false;
  std::string text = exe.native();
  if (text.ends_with(" (deleted)")) text.resize(text.size() - 10);
  exe = text;
  const fs::path versions = real(paths::voro_home() / "versions");
  return !versions.empty() && exe.filename() == "voro" && exe.parent_path().parent_path() == versions;
}

// Whether `pid` runs this program (or the one bin/voro names, or a build
// installed here) as "net serve".
bool is_node(int pid) {
  std::optional<std::vector<std::string>> args = procs::cmdline(pid);
  if (!args || args->size() < 3 || (*args)[1] != "net" || (*args)[2] != "serve") return false;
  if (is_installed_build(pid)) return true;
  fs::path exe = real("/proc/" + std::to_string(pid) + "/exe");
  if (exe.empty()) return false;
  return exe == real("/proc/self/exe") || exe == real(paths::stable_bin());
}

bool gone(int pid) {
  std::optional<std::vector<std::string>> fields = procs::stat_fields(pid);
  return !fields || fields->empty() || (*fields)[0] == "Z";
}

}  // namespace

fs::path pid_path() { return paths::voro_home() / "net" / "net.pid"; }

void stop_leftover() {
  std::optional<int> pid = read_pid(pid_path());
  if (!pid || *pid <= 0 || !is_node(*pid)) return;
  if (::kill(*pid, SIGTERM) != 0) return;
  for (int step = 0; step < kWaitSteps && !gone(*pid); ++step) std::this_thread::sleep_for(kWaitStep);
}

}  // namespace net
