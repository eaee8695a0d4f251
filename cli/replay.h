// cli/replay.h: a session's recording (sessions/<id>/session.cast, the
// asciicast file the daemon writes) used after the fact:
//   - `voro replay SESSION [--speed N]` plays its output in this terminal
//     with the recorded timing, each pause divided by the speed, none longer
//     than 1 s and none at all under 2 ms;
//   - `voro export SESSION [--out PATH]` saves it with the session's
//     activity as one HTML page and prints where.
// Both ask the daemon only to resolve the session (and, for export, for its
// activity); the recording is read straight from the home folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace cli {

// One output event of a recording: when it happened (seconds since the
// start) and what the terminal was sent.
struct CastOutput {
  double t = 0;
  std::string data;
};

// The output event of one recording line: a JSON array whose element 0 is
// a number, element 1 exactly "o" and element 2 a text. Anything else
// (input "i", resize "r", markers, lines that are not JSON) is none.
std::optional<CastOutput> cast_output(std::string_view line);

// The lowest speed a replay runs at; slower asks are raised to it.
inline constexpr double kSlowestSpeed = 0.1;

// The pause before an event at `t` that follows one at `last`, at `speed`:
// (t - last) / speed, between 0 and 1 s; zero when it is 2 ms or less, so a
// burst of output is written in one go.
std::chrono::nanoseconds replay_pause(double t, double last, double speed);

// Where a replay's output goes and how it waits, so that tests can watch
// both without a real clock. `write` gets what was gathered since the last
// call, always before a pause and at the end.
struct ReplaySink {
  std::function<Status(std::string_view)> write;
  std::function<void(std::chrono::nanoseconds)> pause;
};

// Plays the recording open on `fd` (read through an 8 KiB buffer, line by
// line, the header line skipped): the screen cleared first, then each
// output event after its pause, then the dim end marker. `path` names the
// file in errors: a read error, a line that is not UTF-8 ("<path>:<line>:
// not valid UTF-8"), or the sink's write error end the replay; what was
// written stays written and the end marker is not.
Status play_recording(int fd, const std::filesystem::path& path, double speed, const ReplaySink& sink);

// Sleeps `pause` on the monotonic clock, to its end even through signals.
void sleep_monotonic(std::chrono::nanoseconds pause);

// The `replay` handler: the session resolved through the daemon, its
// recording played on standard output. "no recording at <path>" with the
// system's reason when the file cannot be opened.
Status replay(const std::filesystem::path& program, std::string_view session, double speed);

// The `export` handler: the page written to `out` (or the default export
// path of the session) and that path printed. Nothing is written or printed
// when the session has no recording ("this agent has no recording (…)").
Status export_recording(const std::filesystem::path& program, std::string_view session,
                        const std::optional<std::filesystem::path>& out);

}  // namespace cli
