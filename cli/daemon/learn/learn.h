// cli/daemon/learn/learn.h: the way into the memory learner, the thread that
// turns what agents did into project memory. Features post jobs and never
// wait: a job that no running learner takes is dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/memory_queue.h"
#include "core/proto/session_parts.h"

namespace proto {
struct ActivityKind;
struct SessionInfo;
}  // namespace proto

namespace vorod::learn {

// A check command that failed and then passed in a variant, as the chat
// showed it.
struct CommandFact {
  std::string failed;  // the command line that failed
  std::string passed;  // the command line that then passed
  std::string error;   // the failing run's error excerpt; may be empty
  proto::SessionId session;
};

// The user forgot a project's whole memory: its pending work goes too.
struct Forget {
  std::filesystem::path project;
};

// What a statement came from; `author_flag` reads by it (for a prompt, who
// typed it).
enum class Source : std::uint8_t { Prompt, TurnDone, Note };

// A prompt typed into a session, an agent's turn-done message, or a note
// posted on the board.
struct Observed {
  std::string project;  // the project folder
  std::string cwd;      // the session's working folder
  std::string session_name;
  Source source = Source::Prompt;
  std::uint8_t author_flag = 0;
  std::string text;
  std::uint64_t at = 0;  // ms since the Unix epoch
  std::uint32_t turn = 0;
  std::optional<proto::SessionId> session;
  proto::AgentKind agent = proto::AgentKind::Claude;
};

// A turn ended at restore point `point` having changed `files`.
struct TurnEnded {
  std::string point;
  std::vector<std::string> files;
  proto::SessionId session;
};

// Lines an agent wrote beside what the user made of them.
struct Corrections {
  std::vector<memory::Pair> pairs;
  proto::SessionId session;
};

// A finished turn to check against the project's decisions; `diff` holds
// the turn's added lines, none when only a held notice is to be released.
struct ReviewTurn {
  std::optional<std::string> diff;
  proto::SessionId session;
  std::uint32_t turn = 0;
  bool check_pending = false;
};

// The project check ended for a session whose review waits on it.
struct CheckDone {
  bool passed = false;
  proto::SessionId session;
};

// A session's turn was undone at `at` (ms since the Unix epoch).
struct TurnUndone {
  proto::SessionId session;
  std::uint64_t at = 0;
};

using Job = std::variant<CommandFact, Forget, Observed, TurnEnded, Corrections, ReviewTurn, CheckDone,
                         TurnUndone>;

// Hands `job` to the learner; dropped when no learner runs.
void send_job(Job job);

// When the learner started (ms since the Unix epoch); none before it runs.
std::optional<std::uint64_t> started_at();

// The learner's side: from now on jobs go to `take`, which counts as a
// learner started at `at`; an empty `take` stops it. Tests stand in for the
// learner with it.
void set_learner(std::function<void(Job)> take, std::uint64_t at);

// Who typed a prompt, as an Observed job of a prompt says it.
inline constexpr std::uint8_t kByUser = 2;
inline constexpr std::uint8_t kByOther = 0;
// For a note: posted by an agent.
inline constexpr std::uint8_t kByAgent = 1;

// Posts the Observed job of a new activity entry of `info`'s session: its
// prompts and its turn-done messages, none for a plain terminal.
void observe_activity(const proto::SessionInfo& info, const proto::ActivityKind& kind, std::uint64_t at);

// Posts the Observed job of a note on `project`'s board, by the agent
// `poster` or, without one, by the user.
void observe_note(const std::filesystem::path& project, const proto::SessionInfo* poster, std::string text,
                  std::uint64_t at);

}  // namespace vorod::learn
