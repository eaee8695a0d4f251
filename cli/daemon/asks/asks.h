// cli/daemon/asks/asks.h: the questions put to the user, by agents through
// voro_ask and by the daemon's own features. One list, behind one mutex with
// one condition variable, holds the open questions and the ended ones that no
// call has collected yet; questions.json keeps it across restarts.
//
// Lock order: the list's mutex is never held while a session's lock is
// taken, while a broadcast goes out or while a call waits; the file is
// written under it, so the file always matches one state of the list.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/questions.h"

namespace asks {

// Unattended (no call waits on it) for more than this, a question is
// withdrawn; ended and not collected for more than this, it is forgotten.
inline constexpr std::uint64_t kUnattendedLimit = 45001;

struct QuestionEntry {
  ask::Question question;
  std::optional<std::uint64_t> unattended_since;  // none while a call waits, or posted in this run
  std::optional<std::pair<ask::Outcome, std::uint64_t>> outcome;  // and when it was decided
  std::vector<vorod::ConnectionId> waiters;  // one per waiting call, by its connection
};

struct QuestionList {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<QuestionEntry> entries;  // guarded by mu; in posting order
};

// The daemon's list.
QuestionList& question_list();

// Copies of the open questions, in list order.
std::vector<ask::Question> open_questions();
// None when no entry has `id`; else the asker of its question (itself optional).
std::optional<std::optional<proto::SessionId>> asker_of(const std::string& id);

// Shows the session waiting on its first open question ("Needs you" with the
// question's line), or back at its earlier status when it waits on none.
void mark_waiting(vorod::DaemonState& state, const proto::SessionId& session);
// Tells the user's clients, phones and menu-bar app of a new question.
void announce(vorod::DaemonState& state, const ask::Question& q);
void push_question(vorod::DaemonState& state, const ask::Question& q);
void notify_app(vorod::DaemonState& state, const ask::Question& q);
// Whether some connected app shows `session` on screen.
bool on_screen(vorod::DaemonState& state, const proto::SessionId& session);

// Ends the open question `id` with `outcome`; nothing when none is open.
void deliver_answer(vorod::DaemonState& state, const std::string& id, ask::Outcome outcome);
// Whether `reply` fits question `id` (an unknown or ended one: yes, and
// nothing changes); a fitting reply to an open question is delivered.
bool answer_question(vorod::DaemonState& state, const std::string& id, ask::Reply reply);

// The end of connection `connection`: its calls stop waiting.
void release_connection(vorod::ConnectionId connection);

// The once-a-second rules at `now`: expiry, withdrawal of questions whose
// asker is gone or that nobody waited on for too long, and forgetting ended
// questions nobody collected (a late answer goes to the agent as a message).
void sweep(vorod::DaemonState& state, std::uint64_t now);

// questions.json in the home folder.
std::filesystem::path questions_path();
// Writes `entries`; a failure is logged. Call with the list's lock held.
void save_questions(const std::vector<QuestionEntry>& entries);
// Start-up: reads the file into the list and marks the askers waiting.
void load_questions(vorod::DaemonState& state);

// How a posted or joined question ended for its waiting call.
struct WaitResult {
  enum class Kind { Ended, Gone, NotWaiting, OtherAsker, Invalid } kind = Kind::Gone;
  std::optional<ask::Question> question;  // Ended
  std::optional<ask::Outcome> outcome;    // Ended
  std::uint64_t decided_at = 0;           // Ended
  std::string error;                      // Invalid
};

WaitResult wait_for_outcome(const std::string& id, vorod::ConnectionId connection);

// The voro_ask tool: posts or joins the question, waits, answers the agent.
nlohmann::ordered_json handle_ask_tool(vorod::DaemonState& state, vorod::ConnectionId connection,
                                       const caller::Caller& who, const nlohmann::ordered_json& arguments);

// Ends and removes question `id` for `who`: "Question withdrawn.", or the
// error "That question belongs to another agent.".
nlohmann::ordered_json withdraw(vorod::DaemonState& state, const caller::Caller& who, const std::string& id);

// The daemon's own questions; each blocks until the question ends.
WaitResult post_question(vorod::DaemonState& state, vorod::ConnectionId connection,
                         const std::optional<proto::SessionId>& asker, const std::string& id,
                         Result<ask::Question> question);

enum class ImageKind { Icon, Favicon, Sharing, Image };
WaitResult ask_card_choice(vorod::DaemonState& state, vorod::ConnectionId connection,
                           const proto::SessionId& session, const std::string& id, ImageKind kind,
                           const std::vector<std::string>& labels, std::optional<std::string> detail,
                           const std::string& card);
WaitResult ask_device_handoff(vorod::DaemonState& state, vorod::ConnectionId connection,
                              const proto::SessionId& session, const std::string& id, const std::string& reason);

// The image tool's question for `kind` (translated).
std::string choice_question(ImageKind kind);

}  // namespace asks
