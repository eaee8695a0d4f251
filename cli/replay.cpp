/*
 * Plays a session's recording in the terminal or exports it as a page. For a replay the daemon
 * resolves the session, then the file is read line by line, each line is turned into an output
 * event or skipped, and the text is gathered until a pause is due. Output and waiting both go
 * through the sink, so the playing loop itself touches neither the terminal nor the clock. Export
 * instead fetches the session's record and hands it to the page writer.
 */
#include "cli/replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <ctime>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/activity_log.h"
#include "cli/daemon/session/export.h"
#include "cli/exchange.h"
#include "cli/output.h"
#include "cli/session_target.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using output::tr;

constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr double kLongestPause = 1.0;
constexpr double kShortestPause = 0.002;

fs::path recording_path(const std::string& session_id) { return paths::session_dir(session_id) / "session.cast"; }

// Reads `fd` line by line: each line without its "\n" (and a "\r" before
// it); the last one also when the file does not end with a line end.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line; none at the end of the file; the system's error.
  Result<std::optional<std::string>> next() {
    for (;;) {
      // The search resumes where the last one stopped, so a long line arriving over many reads is
      // not scanned from its start each time.
      const std::size_t nl = pending_.find('\n', scanned_);
      if (nl != std::string::npos) return take(nl, nl + 1);
      scanned_ = pending_.size();
      // After the end of the file, leftover text is handed out once as the last line; the next
      // call finds nothing pending and reports the end.
      if (ended_) return pending_.empty() ? Result<std::optional<std::string>>(std::nullopt) : take(pending_.size(), pending_.size());
      const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error(std::strerror(errno)).with_code(errno);
      if (n == 0) ended_ = true;
      pending_.append(buffer_.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  std::optional<std::string> take(std::size_t end, std::size_t next) {
    std::string line = pending_.substr(0, end);
    if (line.ends_with('\r')) line.pop_back();
    pending_.erase(0, next);
    // What remains may already hold further line ends, so the search starts over at 0.
    scanned_ = 0;
    return line;
  }

  int fd_;
  std::array<char, 8192> buffer_{};
  std::string pending_;
  std::size_t scanned_ = 0;  // pending_ holds no line end before this
  bool ended_ = false;
};

}  // namespace

std::optional<CastOutput> cast_output(std::string_view line) {
  const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
  if (!event.is_array() || event.size() < 3) return std::nullopt;
  // The size is tested before any indexing, as reading past the end of a const JSON array is
  // undefined. Bad JSON is a discarded value, not an array, and ends up as none as well.
  if (!event[0].is_number() || event[1] != "o" || !event[2].is_string()) return std::nullopt;
  return CastOutput{event[0].get<double>(), event[2].get<std::string>()};
}

std::chrono::nanoseconds replay_pause(double t, double last, double speed) {
  // Written as a negation so that a speed that is not a number is raised to the minimum too.
  if (!(speed >= kSlowestSpeed)) speed = kSlowestSpeed;
  // At speed 4 an event at 5 s after one at 3 s waits 0.5 s; at speed 1 the same gap gives 2 s and
  // is cut to 1 s.
  double delay = (t - last) / speed;
  // Also an event stamped before the one it follows (or a time that is not
  // a number) has no pause.
  if (!(delay > kShortestPause)) return std::chrono::nanoseconds(0);
  if (delay > kLongestPause) delay = kLongestPause;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(delay * 1e9)));
}

void sleep_monotonic(std::chrono::nanoseconds pause) {
  timespec until{};
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  // The nanoseconds are carried into seconds: 0.7 s on the clock plus a pause of 0.5 s makes 1.2
  // s, so one second is added and 0.2 s remain.
  const std::int64_t total = until.tv_nsec + pause.count();
  until.tv_sec += static_cast<time_t>(total / 1'000'000'000);
  until.tv_nsec = static_cast<long>(total % 1'000'000'000);
  // An absolute end: a signal that interrupts the sleep does not shorten it.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

Status play_recording(int fd, const fs::path& path, double speed, const ReplaySink& sink) {
  // The clearing sequence goes out with the first write, so a recording without events still
  // clears the screen before the end marker.
  std::string gathered(kClearScreen);
  LineReader lines(fd);
  double last = 0.0;
  for (std::size_t number = 1;; ++number) {
    Result<std::optional<std::string>> line = lines.next();
    if (!line) return std::move(line).error().context(path.string());
    if (!*line) break;
    // Skipped only after it was read and counted, so that the number in an error matches the line
    // in the file.
    if (number == 1) continue;  // the header: the page needs it, a replay does not
    // Tested before parsing: the JSON reader would reject such a line as well, but cast_output
    // would then pass over it silently.
    if (!utf8::valid(**line)) return Error(path.string() + ":" + std::to_string(number) + ": not valid UTF-8");
    std::optional<CastOutput> event = cast_output(**line);
    if (!event) continue;
    const std::chrono::nanoseconds pause = replay_pause(event->t, last, speed);
    if (pause.count() > 0) {
      // Written before the wait, so that the screen shows the earlier output during the pause.
      if (Status written = sink.write(gathered); !written) return written;
      gathered.clear();
      sink.pause(pause);
    }
    gathered += event->data;
    // Moves on even when no pause was made or it was cut short, so each gap counts by itself:
    // events 1 ms apart play without waiting, however many there are.
    last = event->t;
  }
  gathered += "\x1b[0m\r\n\x1b[2m" + tr("[end of recording]") + "\x1b[0m\n";
  return sink.write(gathered);
}

Status replay(const fs::path& program, std::string_view session, double speed) {
  Result<client::Connection> connection = connect(program);
  if (!connection) return std::move(connection).error();
  Result<proto::SessionInfo> target = resolve_session(*connection, session);
  if (!target) return std::move(target).error();
  const fs::path path = recording_path(target->id.text());
  // Owns the descriptor until the replay returns; play_recording and its line reader only borrow
  // it.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return Error(std::strerror(errno)).with_code(errno).context(tr("no recording at %{path}", {{"path", path.string()}}));
  }
  const ReplaySink terminal{.write = [](std::string_view text) { return output::write(text); },
                            .pause = &sleep_monotonic};
  return play_recording(file.get(), path, speed, terminal);
}

Status export_recording(const fs::path& program, std::string_view session, const std::optional<fs::path>& out) {
  Result<SessionRecord> read = read_session_record(program, session);
  if (!read) return std::move(read).error();
  const record::SessionView view = session_view(read->info);
  const fs::path page = out ? *out : record::default_export_path(view);
  if (Status written = record::export_page(view, session_moments(read->entries), page); !written) return written;
  // Reached only once the page is written, so a printed path names a finished export.
  return output::write(page.string() + "\n");
}

}  // namespace cli
