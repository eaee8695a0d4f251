// core/procs.h: small helpers the daemon's features share for child processes
// and paths: ending a process group with a grace period, resolving a path whose
// tail may not exist yet, reading a child's output into a bounded buffer, the
// computer's name, and turning a child's output bytes into text. None of them
// reports an error; each falls back as its comment says.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/channel.h"

namespace procs {

// Ends the process group `pgid` that the daemon started: SIGHUP to the group at
// once, then, after `grace` on a detached thread, SIGKILL to the group and to the
// process `pgid` if that process is still the one that led the group when this
// was called (a process id reused in the meantime is left alone). Ids below 2
// are ignored, so neither the whole session nor init is ever signalled. Returns
// at once; failed signals are ignored. Stops the process when no thread can be
// started.
void kill_group(int pgid, std::chrono::milliseconds grace = std::chrono::seconds(3));

// Waits until `ended()` says the process `pid` is gone, or until `limit`
// passed; true when it ended. The process's descriptor wakes the wait the
// moment it ends (looked at again at least every 250 ms); where the system
// gives none, or one that says ended while `ended()` does not, `ended()` is
// asked every `every`.
bool wait_ended(int pid, std::chrono::milliseconds limit, const std::function<bool()>& ended,
                std::chrono::milliseconds every);

// The canonical absolute form of `path`, whose last components may not exist
// yet: the longest existing prefix is canonicalised (symbolic links resolved)
// and the rest appended as written. `path` itself when no prefix resolves.
std::filesystem::path resolve_path(const std::filesystem::path& path);

}  // namespace procs

namespace project_tools {

// The output of a project tool run, shared between its reader thread and the
// runner.
struct OutputBuffer {
  std::mutex mu;
  std::string bytes;  // guarded by mu
};

inline constexpr std::size_t kOutputLimit = 4 * 1024 * 1024;

// Body of a reader thread: reads `fd` to its end (or to the first read error),
// keeping at most kOutputLimit bytes in `out` and dropping the rest so that the
// child never blocks on a full pipe; then closes `fd` and sends one message on
// `done`. Takes ownership of `fd`.
void capture_output(int fd, std::shared_ptr<OutputBuffer> out,
                    std::shared_ptr<Channel<std::monostate>> done);

}  // namespace project_tools

namespace host {

// The computer's name as the user knows it, computed once per process from the
// host name and cleaned by clean_computer_name ("Linux" when blank).
std::string computer_name();

// `raw` trimmed, without the " (2)"-style suffix the system adds to tell equal
// names apart (unless nothing else is left); `fallback` when blank.
std::string clean_computer_name(std::string_view raw, std::string_view fallback = "Mac");

}  // namespace host

namespace text {

// `bytes` as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A child's output as text: lossy_utf8, trailing white space removed; none when
// nothing but white space is left. Leading white space is kept.
std::optional<std::string> lossy_trim(std::string_view bytes);

}  // namespace text
