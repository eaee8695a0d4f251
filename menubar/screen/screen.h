// menubar/screen/screen.h: the app's side of what the desktop helper
// `voro-ai` sees on the screen. read_context() runs "voro-ai context" under
// a hard limit; context_for(), look() and capture() start detached workers
// that run the helper and report back only as commands on the app's channel
// (each send followed by a wake of the main loop); they never touch the
// app's state. Every helper is started through core/runner (argv lists,
// pipes close-on-exec) and reaped by the thread that started it.
//
// The quick-task panel reads the front app's context with
//   screen::context_for(mac::ai_path(), shot, sink, /*voice=*/false)
// and gets one cmd::Context on the channel: the helper's accepted context
// line as JSON text (read it back with context::AppContext::parse), or none.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/context/context.h"
#include "core/proto/session.h"
#include "core/route/route.h"
#include "menubar/app/cmd.h"

namespace screen {

// Where a worker reports: the main loop's channel and its wake-up (the
// platform's wake(), callable from any thread). A send on a closed channel
// is dropped.
struct Sink {
  std::shared_ptr<mac::CmdChannel> commands;
  std::function<void()> wake;
  void send(mac::Cmd command) const;
};

// The snapshot a look or capture worker owns.
struct Scene {
  std::vector<proto::SessionInfo> sessions;    // the app's list, in its order
  std::vector<std::filesystem::path> recent;   // settings key `recent_projects`
  bool with_context = false;                   // settings key `app_context`
};

// How long read_context() lets the helper run: 1.5 s, 2.5 s with a shot.
std::chrono::milliseconds context_limit(bool shot);

// Runs "voro-ai context" (with "--shot auto" when `shot`), its input on the
// null device and its errors discarded, and answers the first output line
// that reads as a context (the line itself). None when the helper cannot
// start, prints no context, or is still running at the limit: it is then
// killed and reaped. Blocks for at most the limit plus the reaping.
std::optional<std::string> read_context_line(const std::filesystem::path& ai, bool shot);
std::optional<context::AppContext> read_context(const std::filesystem::path& ai, bool shot);

// Starts a thread that reads the context and sends one cmd::Context with
// the line (or none) and `voice`; returns at once.
void context_for(const std::filesystem::path& ai, bool shot, Sink sink, bool voice);

// A screen look: the helper's "record", the setup on its input, which stays
// open and goes to the loop in cmd::Recording; every output object as
// cmd::Look, the last one {"t":"end"} (also when the helper cannot start).
void look(const std::filesystem::path& ai, Scene scene, Sink sink);
// A screen capture: "capture" with the targets on its input, which is then
// closed; every output object as cmd::Capture, the last one {"t":"end"}.
void capture(const std::filesystem::path& ai, Scene scene, Sink sink);

enum class Output { Look, Capture };
// Starts a thread that reads `fd` (which it owns and closes) line by line:
// every line that is a JSON object goes to the loop as the chosen command,
// then {"t":"end"} at the end of the output or on a read error.
void forward(int fd, Sink sink, Output as);

// The folder to work in when the front app gives none: the live session
// with the latest output (the later one on a tie), else the first recent
// folder, else HOME (or "/tmp").
std::filesystem::path latest(const std::vector<proto::SessionInfo>& sessions,
                             const std::vector<std::filesystem::path>& recent);

// What a capture offers: the folder's Orchestrator, up to six live agent
// sessions (the folder's first, latest output first), a new task and a
// draft, as (id, label) pairs.
std::vector<std::pair<std::string, std::string>> targets(const std::filesystem::path& folder,
                                                         const std::vector<proto::SessionInfo>& sessions);

struct CaptureTarget {
  struct NewTask {
    bool operator==(const NewTask&) const = default;
  };
  struct Draft {
    bool operator==(const Draft&) const = default;
  };
  std::variant<route::Destination, NewTask, Draft> to;
  bool operator==(const CaptureTarget&) const = default;
};

// The target the user chose, read from its id ("orq:<folder>",
// "agente:<session id>", "nova", "voro"); none for anything else.
std::optional<CaptureTarget> parse_target(std::string_view id);

// The object lines of the look helper's setup and the capture helper's
// request, each with its line break (exposed for the tests).
std::string setup_request(const Scene& scene, const std::filesystem::path& folder);
std::string targets_request(const Scene& scene, const std::filesystem::path& folder);

}  // namespace screen
