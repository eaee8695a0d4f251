/*
 * Runs the two installs of the bench and keeps the shared bench state in step with them. Each
 * first claims its slot in that state under the bench lock, works without the lock, then records
 * the outcome, logs it and calls bench_info for a fresh check. The helper is fetched with curl,
 * compared with the expected length and digest, and unpacked with tar. The iOS platform comes from
 * an xcodebuild child whose two output streams are read by two threads into one channel, from
 * which progress is announced.
 */
#include "cli/daemon/devices/install.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "core/device/host.h"
#include "core/device/places.h"
#include "core/digest.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"

namespace download {

// Bytes are gathered until a line ends and only then converted, so a character split between two
// reads stays whole. Progress output redraws its line with "\r", which is why that ends a line
// too; "\r\n" therefore sends an extra empty line.
void read_lines(int fd, Channel<std::string>& lines) {
  std::string pending;
  char buf[8192];
  bool open = true;
  while (open) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && open; ++i) {
      if (buf[i] == '\r' || buf[i] == '\n') {
        open = lines.send(text::lossy_utf8(pending));
        pending.clear();
      } else {
        pending += buf[i];
      }
    }
  }
  // Text after the last line end is still sent, unless the receiver has closed the channel.
  if (open && !pending.empty()) lines.send(text::lossy_utf8(pending));
  ::close(fd);
}

}  // namespace download

namespace devices {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Step 1 of the helper: marks it Installing; false when one already runs.
bool mark_installing(vorod::DaemonState& daemon) {
  std::optional<device::BenchInfo> shown;
  {
    std::lock_guard<std::mutex> lock(bench().mu);
    // Test and set happen under one lock, so of two requests at once only one goes on. A Failed
    // override does not block, which lets the user try again.
    if (bench().helper_override && bench().helper_override->is<device::Helper::Installing>()) return false;
    bench().helper_override = device::Helper::Installing{};
    if (bench().cached) {
      // The change is made on a copy, and the announcement waits until the lock is released; the
      // cached info itself stays as the last check left it.
      shown = bench().cached->info;
      shown->helper = device::Helper::Installing{};
    }
  }
  if (shown) announce(daemon, *shown);
  return true;
}

Result<std::string> read_file(const fs::path& path) {
  Result<std::optional<std::string>> read = versioned::read_bytes(path);
  if (!read) return std::move(read).error();
  // A missing file comes back as a successful read without a value, so it is turned into an error
  // here.
  if (!*read) return Error(std::strerror(ENOENT)).context("could not read " + path.string());
  return std::move(**read);
}

Status install_helper(const ToolchainHandle& t) {
  const device::host::Release release = device::host::axe_release();
  const fs::path helper = readiness::helper_dir(paths::voro_home());
  const fs::path parent = helper.parent_path();
  if (parent.empty()) return Error("helper folder");
  VORO_TRY_STATUS(paths::create_folders(parent));
  const fs::path archive = parent / release.archive_name;
  // Without a trusted address nothing is fetched, and the empty download
  // fails the check below like any other.
  Result<std::string> bytes = std::string();
  if (!release.url.empty()) {
    // simctl_run serves as a general runner that makes a nonzero exit an Error. With -f curl exits
    // that way on an HTTP error instead of saving the error page as the archive.
    Result<ToolOutput> got = ios::simctl_run(toolchain_command(*t, device::host::curl().string(),
                                                               {"-fL", "--retry", "2", "-o", archive.string(), release.url}),
                                             seconds(300));
    if (!got) return std::move(got).error();
    bytes = read_file(archive);
  }
  const std::string digest = bytes ? digest::sha256_hex(*bytes) : std::string();
  // Nothing is unpacked before length and digest both match. An empty expected digest is refused
  // as well, and the rejected archive is deleted.
  if (!bytes || bytes->size() != release.length || release.sha256.empty() || digest != release.sha256) {
    std::error_code ec;
    fs::remove(archive, ec);
    return Error("the downloaded file does not match (sha256 " + digest + ")");
  }
  VORO_TRY_STATUS(paths::create_folders(helper));
  Result<ToolOutput> unpacked = ios::simctl_run(
      toolchain_command(*t, device::host::tar().string(), {"-xzf", archive.string(), "-C", helper.string()}),
      seconds(60));
  if (!unpacked) return std::move(unpacked).error();
  std::error_code ec;
  fs::remove(archive, ec);
  // The executable may lie in a subfolder of the archive, so it is searched for. A link at
  // helper/axe then gives it a fixed path, unless it already sits there.
  std::optional<fs::path> axe = device::find_axe(helper, 3);
  if (!axe) return Error("the AXe package has no axe executable");
  if (*axe != helper / "axe") {
    fs::create_symlink(*axe, helper / "axe", ec);
    if (ec) return Error(ec.message()).context("could not link " + (helper / "axe").string());
  }
  return {};
}

void helper_install(const vorod::StateHandle& daemon) {
  // From here until the override is cleared or set to Failed, further requests return at once, so
  // every outcome below has to replace Installing.
  if (!mark_installing(*daemon)) return;
  Status done = install_helper(cached_or_check(*daemon));
  {
    std::lock_guard<std::mutex> lock(bench().mu);
    if (done) {
      // The override is dropped before bench_info runs, so that the new check, not the Installing
      // mark, decides what is shown.
      bench().helper_override.reset();
    } else {
      bench().helper_override = device::Helper::Failed{done.error().text()};
    }
  }
  vorod::log(done ? std::string("bench: AXe helper installed") : "bench: the helper did not install: " + done.error().text());
  bench_info(*daemon);
}

// Decodes a wait status: an exit with 1 reads "exit code 1", a kill by signal 9 reads "signal 9"
// followed by the system's name for it.
std::string status_text(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                  ::strsignal(WTERMSIG(status)) + ")";
  return "status " + std::to_string(status);
}

Status download_runtime(vorod::DaemonState& daemon, const Toolchain& t) {
  runner::Command command = ios::xcrun(t);
  command.args = {"xcodebuild", "-downloadPlatform", "iOS"};
  int err_pipe[2];
  // Close-on-exec keeps the pipe out of other children the daemon starts; one holding the write
  // end would keep the error reader from ever seeing the end.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return errno_error("pipe", errno);
  runner::SpawnOptions options;
  options.out = runner::Stdio::Pipe;
  options.err_fd = err_pipe[1];
  Result<runner::Child> child = runner::spawn(command, options);
  ::close(err_pipe[1]);
  if (!child) {
    ::close(err_pipe[0]);
    return std::move(child).error().context("could not run " + text::lossy_utf8(command.program));
  }
  Channel<std::string> lines;
  // The two readers share the channel, so it may close only when both are done. fetch_sub returns
  // the value before the subtraction, so the one that sees 1 is the last, and its close ends the
  // loop below.
  std::atomic<int> readers{2};
  auto reader = [&lines, &readers](int fd) {
    download::read_lines(fd, lines);
    if (readers.fetch_sub(1) == 1) lines.close();
  };
  // Both streams are drained at once, since a full pipe would block xcodebuild. The threads hold
  // references to locals and must be joined before this function returns.
  std::thread out_reader(reader, child->take_stdout());
  std::thread err_reader(reader, err_pipe[0]);
  std::uint8_t announced = 0;
  auto announced_at = std::chrono::steady_clock::now();
  while (std::optional<std::string> line = lines.recv()) {
    std::optional<std::uint8_t> percent = readiness::download_percent(*line);
    if (!percent || *percent == announced) continue;
    const auto now = std::chrono::steady_clock::now();
    // At most one announcement a second. A dropped percentage is not remembered: if 11 comes 0.4 s
    // after 10 was announced it is skipped, but a later line with 11 can still be announced.
    if (now - announced_at < seconds(1)) continue;
    set_ios_download(daemon, true, *percent);
    announced = *percent;
    announced_at = now;
  }
  out_reader.join();
  err_reader.join();
  const int status = child->wait();
  if (status == -1) return errno_error("waitpid", errno);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return Error("xcodebuild -downloadPlatform exited with " + status_text(status));
}

void runtime_install(const vorod::StateHandle& daemon) {
  ToolchainHandle t = cached_or_check(*daemon);
  // With less than 12 GB free the request ends here, without a log line or a change of state.
  if (t->info.free_gb < 12) return;
  {
    std::lock_guard<std::mutex> lock(bench().mu);
    // A value in ios_download means a download is running, even at 0 percent, so it doubles as the
    // guard against a second one. It is cleared below on success and on failure alike.
    if (bench().ios_download) return;
    bench().ios_download = 0;
  }
  set_ios_download(*daemon, true, 0);
  Status done = download_runtime(*daemon, *t);
  if (!done) vorod::log("bench: the simulator iOS did not download: " + done.error().text());
  set_ios_download(*daemon, false, 0);
  bench_info(*daemon);
}

}  // namespace

void set_ios_download(vorod::DaemonState& daemon, bool active, std::uint8_t percent) {
  std::optional<device::BenchInfo> shown;
  {
    std::lock_guard<std::mutex> lock(bench().mu);
    bench().ios_download = active ? std::optional<std::uint8_t>(percent) : std::nullopt;
    if (bench().cached) {
      shown = bench().cached->info;
      // Only the NoRuntime state has a place for the progress; with any other state the copy is
      // announced unchanged.
      if (auto* none = shown->ios.get_if<device::IosReadiness::NoRuntime>()) none->downloading = bench().ios_download;
    }
  }
  if (shown) announce(daemon, *shown);
}

void bench_install(const vorod::StateHandle& daemon, device::BenchInstall install) {
  if (install == device::BenchInstall::Helper) {
    helper_install(daemon);
  } else {
    runtime_install(daemon);
  }
}

}  // namespace devices
