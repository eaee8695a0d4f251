/*
 * Keeps a plugin folder installed while its sources are edited, and prints the plugin's log.
 * plugin_dev makes one strict pass of build, review and install, where an error ends the command,
 * and then polls with two values carried from turn to turn: the log offset and the stamp of the
 * sources. Each turn prints what the log gained and compares the stamp; a difference repeats the
 * pass, but now an error is only shown and the watching goes on. plugin_logs uses the same
 * printing and offset without the stamp.
 */
#include "cli/plugin_dev.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/exchange.h"
#include "cli/plugin.h"
#include "cli/plugin_build.h"
#include "core/unique_fd.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using i18n::tr;

// Shared by the dev loop and `plugin logs --follow`.
constexpr std::chrono::milliseconds kPoll{500};

// Strictly later, so equal times give false. Nanoseconds count only within the same second: {10,
// 5} is later than {9, 900}.
bool later(const std::timespec& a, const std::timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Two absent stamps are the same, and one absent differs from any time. The test is for equality,
// not for a later time, so a newest time that moves back, as when the newest file is deleted, is a
// change too.
bool same_stamp(const std::optional<std::timespec>& a, const std::optional<std::timespec>& b) {
  if (!a || !b) return !a && !b;
  return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

// The size of the file now; 0 when it cannot be read.
std::uint64_t size_now(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A reload's failure: its text alone, on standard error.
void say_failure(const Error& error) { std::cerr << error.text() << "\n" << std::flush; }

// Waits the poll's time, also when a signal cuts the sleep short.
void wait_poll() { std::this_thread::sleep_for(kPoll); }

}  // namespace

fs::path plugin_log_path(std::string_view id) { return paths::voro_home() / "plugins" / fs::path(std::string(id)) / "log"; }

std::optional<std::timespec> plugin_sources_stamp(const fs::path& folder) {
  // The list is a stack of paths still to look at, which walks the folders without recursion. The
  // order does not matter, since only the latest time is kept.
  std::vector<fs::path> work{folder / "src", folder / "wit", folder / "Cargo.toml", folder / "voro-plugin.toml"};
  std::optional<std::timespec> newest;
  while (!work.empty()) {
    const fs::path path = std::move(work.back());
    work.pop_back();
    struct stat st {};
    // What cannot be read is skipped: a project without wit/, or a file that an editor removed
    // between the listing and this call.
    if (::stat(path.c_str(), &st) != 0) continue;
    // A folder adds its entries but not its own time, so an empty src/ leaves no mark on the
    // stamp.
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) work.push_back(it->path());
      continue;
    }
    if (!newest || later(st.st_mtim, *newest)) newest = st.st_mtim;
  }
  return newest;
}

std::uint64_t print_log_since(const fs::path& log, std::uint64_t offset) {
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  // The offset is handed back unchanged, so the next poll tries again from the same place.
  if (fd < 0) return offset;
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return 0;
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // With offset 900 and a log now 200 bytes long, reading starts at 0; with both at 900 there is
  // nothing new and the next line returns.
  const std::uint64_t start = offset <= size ? offset : 0;
  if (start >= size) return size;
  if (::lseek(file.get(), static_cast<off_t>(start), SEEK_SET) < 0) return size;
  // Only what was there when the size was taken: a line being written now
  // comes whole at the next poll.
  std::string bytes(size - start, '\0');
  std::size_t got = 0;
  // One read may bring fewer bytes than asked or be cut short by a signal, so it repeats until the
  // buffer is full. It ends early on an error or when the file has shrunk, and the resize then
  // drops the unfilled zeros.
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  std::string out;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find('\n', at);
    // For "a\nbc" the first turn takes "a" and goes on at 2; the second finds no newline, takes
    // "bc" and goes on at 4, the end.
    const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The lines gathered before this one are still printed below.
    if (!utf8::valid(line)) break;
    out += "│ ";
    out += line;
    out += '\n';
    at = next;
  }
  std::cout << out << std::flush;
  return size;
}

Status plugin_dev(const fs::path& program, const std::optional<fs::path>& dir) {
  Result<fs::path> folder = plugin_dir(dir);
  if (!folder) return std::move(folder).error();
  // Taken before the build, as each reload takes it: a save made while the
  // first version builds or is installed, or right after the watching line
  // shows, is a change the first poll sees.
  std::optional<std::timespec> stamp = plugin_sources_stamp(*folder);
  VORO_TRY_STATUS(plugin_build(*folder));
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<plugin::Review> review = plugin_review(*connection, *folder, true, "dev");
  if (!review) return std::move(review).error();
  Result<bool> installed = plugin_install(*connection, *review, true);
  if (!installed) return std::move(installed).error();
  // A declined install is an answer, not an error, so the command ends with success.
  if (!*installed) return {};
  const fs::path log = plugin_log_path(review->id);
  // Lines already in the log are not shown: if it holds 4000 bytes now, the first poll prints from
  // byte 4000. A log that is not there yet gives 0 and is later shown whole.
  std::uint64_t offset = size_now(log);
  std::cout << tr("%{name} %{version} installed as dev. Watching src/, wit/, Cargo.toml and the manifest; ⌃C to quit.",
                  {{"name", review->name}, {"version", review->version}})
            << "\n"
            << std::flush;
  for (;;) {
    wait_poll();
    offset = print_log_since(log, offset);
    std::optional<std::timespec> now = plugin_sources_stamp(*folder);
    if (same_stamp(now, stamp)) continue;
    // Stored before the build, so that a failed build is not repeated at every poll but waits for
    // the next change. A save made during the build gives yet another stamp and is picked up by
    // the next poll.
    stamp = now;
    if (Status built = plugin_build(*folder); !built) {
      say_failure(built.error());
      continue;
    }
    Result<plugin::Review> again = plugin_review(*connection, *folder, true, "dev");
    if (!again) {
      say_failure(again.error());
      continue;
    }
    bool required = false;
    for (const market::Input& input : again->inputs) required = required || input.required;
    // The question is left out only when all three hold: `from` is set, no permission is listed
    // and no input is required. A single listed permission is enough to ask again.
    const bool ask = !(again->from && again->permissions.empty() && !required);
    Result<bool> reloaded = plugin_install(*connection, *again, ask);
    if (!reloaded) {
      say_failure(reloaded.error());
      continue;
    }
    // A declined reload prints nothing, and the loop keeps watching.
    if (*reloaded) std::cout << tr("Reloaded (%{version}).", {{"version", again->version}}) << "\n" << std::flush;
  }
}

Status plugin_logs(std::string_view id, bool follow) {
  const fs::path log = plugin_log_path(id);
  struct stat st {};
  // Checked here because print_log_since is silent about a log it cannot open: a mistyped id with
  // --follow would otherwise wait forever without a word.
  if (::stat(log.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error(tr("no log for «%{id}» (is it installed?)", {{"id", std::string(id)}}));
  }
  std::uint64_t offset = print_log_since(log, 0);
  if (!follow) return {};
  for (;;) {
    wait_poll();
    offset = print_log_since(log, offset);
  }
}

}  // namespace cli
