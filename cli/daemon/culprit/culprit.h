// cli/daemon/culprit/culprit.h: the culprit finder. An error a project shows
// (a page's console, a dev service's output) is traced through its stack to
// the agent that last changed the file at its top; the user is asked, with a
// card of the noticed feed, whether to send that agent a ready bug report.
//
// One lock guards the whole state; it is never held with a session's lock,
// nor across the feed's broadcast or a change of the signals store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/conflicts.h"
#include "core/proto/ids.h"

namespace services {
struct Service;
}

namespace vorod::culprit {

struct ErrorFrame {
  std::string path;  // absolute, on this machine
  std::string file;  // as shown to people
  std::optional<std::string> function;
  std::uint32_t line = 0;  // 1-based; 0 unknown
  bool operator==(const ErrorFrame&) const = default;
};

struct PageOrigin {
  bool mark = false;
  proto::SessionId session;  // whose browser showed the page
  std::string url;
  bool operator==(const PageOrigin&) const = default;
};
struct ServiceOrigin {
  std::string name;
  std::string command;
  bool operator==(const ServiceOrigin&) const = default;
};
using ErrorOrigin = std::variant<PageOrigin, ServiceOrigin>;

struct CulpritEvent {
  std::string text;
  std::vector<ErrorFrame> frames;  // innermost first
  ErrorOrigin origin;
  std::uint64_t time = 0;  // Unix ms
};

struct LiveSession {
  std::string name;
  std::filesystem::path project;
  std::optional<std::filesystem::path> worktree;
  proto::SessionId id;
};

struct PendingCulprit {
  intel::Suggestion card;
  std::string signature;
  std::string file_path;  // of the deciding frame
  std::string line_text;
  std::vector<ErrorFrame> frames;  // the deciding frame first
  ErrorOrigin origin;
  proto::SessionId culprit;
};

// New output lines of one dev service since the previous cycle.
struct ServiceBatch {
  std::filesystem::path folder;
  std::string name;
  std::string command;
  std::vector<std::string> lines;  // oldest first
};

// A source file an output line names ("src/App.tsx:12:5").
struct Reference {
  std::string path;  // as written, leading "./" removed
  std::uint32_t line = 0;
  bool operator==(const Reference&) const = default;
};

inline constexpr std::size_t kTouchedLimit = 4000;
inline constexpr std::size_t kQueueRoom = 64;
inline constexpr std::size_t kOpenPerProject = 3;
inline constexpr std::uint64_t kAskSpacingMs = 20'000;
inline constexpr std::uint64_t kSuppressMs = 30'000;
inline constexpr std::uint64_t kPendingLifeMs = 1'800'000;
inline constexpr std::uint64_t kDoMuteMs = 1'800'000;
inline constexpr std::uint64_t kLaterMuteMs = 86'400'000;
inline constexpr std::uint64_t kCycleMs = 2000;

// Decides one error; true when the pending questions changed.
bool find_culprit(DaemonState& state, CulpritEvent event);
// The same over a list of the live sessions read for a batch of errors.
bool find_culprit(DaemonState& state, CulpritEvent event, const std::vector<LiveSession>* sessions_now);

// The files a session's turn changed, relative to `folder`.
void record_touched(const proto::SessionId& session, const std::filesystem::path& folder,
                    const std::vector<std::string>& files);
// The same at the turn's time `now` (Unix ms).
void record_touched(const proto::SessionId& session, const std::filesystem::path& folder,
                    const std::vector<std::string>& files, std::uint64_t now);
void forget_session(const proto::SessionId& session);

// The cards of the open questions, in order.
std::vector<intel::Suggestion> cards();
// The live sessions but the ended, the lost and plain shells.
std::vector<LiveSession> live_sessions(DaemonState& state);

std::uint64_t fingerprint(std::string_view signature, const std::vector<ErrorFrame>& frames);
// Folds a repeat of an open question into it; true when one took it.
bool merge_repeat(std::vector<PendingCulprit>& pending, const CulpritEvent& event, std::string_view signature);
// The error's kind for the question: "TypeError" of "Uncaught TypeError: x",
// "NullPointerException" of "java.lang.NullPointerException: boom", else
// the translated "Error".
std::string error_kind(std::string_view line);
// "src/App.tsx:12 (<App>)".
std::string frame_label(const ErrorFrame& frame);
// The bug report typed into the agent (English: agents read it).
std::string agent_message(const PendingCulprit& q);

// The source files one output line names, in order, without repeats.
std::vector<Reference> references(std::string_view line);
// The output the given dev services printed since the previous call, one
// batch per service with new lines; `seen` (owned by the caller) counts the
// lines already looked at. A service seen for the first time gives nothing.
std::vector<ServiceBatch> new_service_lines(std::map<proto::SessionId, std::uint64_t>& seen,
                                            const std::vector<std::shared_ptr<::services::Service>>& running);
// The errors of a batch whose lines name files of the service's folder or
// project, one event per error block, in order.
std::vector<CulpritEvent> service_events(const ServiceBatch& batch, std::uint64_t now);
// The same for all the batches of one cycle, in order; the files they name
// are looked at once for the whole cycle.
std::vector<CulpritEvent> service_events(const std::vector<ServiceBatch>& batches, std::uint64_t now);

// Queues a page error for the thread without waiting; dropped when 64 wait
// or the thread never started. False when dropped.
bool report(CulpritEvent event);
// One cycle of the thread's work after the queue's events: prunes at `now`
// and broadcasts the feed when anything changed.
void end_cycle(DaemonState& state, std::uint64_t now, bool changed);
// Makes the queue once; false when it was made before.
bool open_queue();
// Makes the queue and starts the thread "culprit" once.
void start(const StateHandle& state);
// Takes an event off the queue (for the thread, and for tests that stand in
// for it); none when nothing waits.
std::optional<CulpritEvent> take_queued();

// The user's answer to a "culprit:" card; false for any other key.
bool act(DaemonState& state, std::string_view key, intel::SignalAct act);

}  // namespace vorod::culprit
