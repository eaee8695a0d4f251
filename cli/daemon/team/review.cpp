/*
 * Runs a review of one agent's work by another and carries the result back. start creates the
 * reviewer as a session in the author's folder and marks it with `review_of`; start_asked does so
 * for a session whose `review_by` is set. deliver takes the reviewer's answer, clears the mark,
 * and either reports an approval or pastes the remarks into the author's session. The two marks
 * are one-shot: each is cleared under its session's lock before it is acted on.
 */
#include "cli/daemon/router/router.h"
#include "cli/daemon/team/review.h"

#include <thread>
#include <utility>

#include "cli/daemon/consult/ask.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_create.h"
#include "cli/daemon/session/session_notice.h"
#include "core/chat/texts.h"
#include "core/i18n.h"
#include "core/language.h"
#include "core/proto/text.h"
#include "core/utf8.h"

namespace review {
namespace {

using i18n::tr;

constexpr std::size_t kTaskLimit = 300;
// In characters, not bytes, so accented text is not counted as longer than it is.
constexpr std::size_t kApprovalBelow = 160;
constexpr std::size_t kApprovalFrom = 2;  // the last character position the word may start at

// The small offset lets Markdown marks or a quote precede the word: in "**approved" it starts at 2
// and passes, in "not approved" it starts at 4 and fails.
bool starts_near(std::string_view answer, std::string_view word) {
  auto found = proto::find_folded(answer, word);
  return found && found->first <= kApprovalFrom;
}

}  // namespace

// Falls back from the prompt to the name to a fixed text. Only an absent prompt falls back; one
// that is present but empty is used as it is.
std::string task_of(const std::optional<std::string>& prompt, const std::optional<std::string>& name) {
  const std::string_view source = prompt ? std::string_view(*prompt) : name ? std::string_view(*name) : "(no description)";
  return proto::first_line(source, kTaskLimit);
}

// The approval sentence asked for here is what is_approval looks for in the answer; change the two
// together, or clean reviews get pasted as remarks.
std::string reviewer_prompt(std::string_view author_label, std::string_view task,
                            std::optional<std::string_view> reason) {
  std::string prompt = "You are the code reviewer. Another agent (" + std::string(author_label) +
                       ") has just worked in this folder on the task: \"" + std::string(task) +
                       "\".\n\nReview its changes (git diff HEAD and the new untracked files) without changing any "
                       "file. Answer with a short, objective list of real problems and improvements, each item with "
                       "file:line and what to change. If everything is fine, answer only: Approved, no remarks. "
                       "Write in " +
                       std::string(i18n::language_name()) + ".";
  if (reason) {
    std::string_view why = proto::trim(*reason);
    // A reason of blanks only adds nothing, so the prompt has no heading without a text.
    if (!why.empty()) prompt += "\n\nWhy the review was asked: " + std::string(why);
  }
  return prompt;
}

bool is_approval(std::string_view answer) {
  // A long answer that opens with the word probably carries remarks as well, so from 160
  // characters on it goes to the author as a review.
  if (utf8::count(answer) >= kApprovalBelow) return false;
  return starts_near(answer, "aprovado") || starts_near(answer, "approved");
}

std::string pasted_review(std::string_view reviewer_label, std::string_view answer) {
  const std::string message = "Review by " + std::string(reviewer_label) + " of your changes:\n\n" +
                              std::string(proto::trim(answer)) + "\n\nEvaluate each point and apply what makes sense.";
  // The text is going to be pasted into a terminal, so escape sequences are stripped and the
  // result is then cleaned as keystrokes. This covers the whole message, label included.
  return consult::clean_keystrokes(chat::strip_ansi(message));
}

Result<proto::SessionId> start(const vorod::StateHandle& state, const proto::SessionId& author, proto::AgentKind by,
                               std::optional<std::string_view> reason, std::optional<proto::SessionId> id) {
  vorod::SessionHandle found = vorod::session(*state, author);
  if (!found) return Error(tr("The reviewed agent no longer exists"));
  // A copy, so the request below is built without holding the author's lock.
  const proto::SessionInfo info = found->info();
  if (by != proto::AgentKind::Claude && by != proto::AgentKind::Codex) {
    return Error(tr("Only Claude Code and Codex can send the review back for now"));
  }
  proto::CreateRequest request;
  request.agent.kind = by;
  // The same folder as the author's, because the prompt has the reviewer look at uncommitted
  // changes with git diff HEAD.
  request.cwd = info.cwd;
  request.prompt = reviewer_prompt(proto::label(info.agent.kind), task_of(info.prompt, info.name), reason);
  request.name = tr("Review · %{name}", {{"name", info.display_name()}});
  request.cols = info.cols;
  request.rows = info.rows;
  request.parent = author;
  Result<vorod::SessionHandle> created = vorod::create_session(state, std::move(request), proto::Typist::Voro{}, id);
  if (!created) return std::move(created).error();
  {
    // The session exists before it is marked, so the mark needs the reviewer's own lock. Without
    // `review_of`, deliver returns at once and the answer reaches nobody.
    vorod::Session::Guard core = (*created)->lock();
    core->info.review_of = author;
    vorod::broadcast_session(*state, core->info);
  }
  vorod::save_soon(*state);
  return (*created)->id();
}

void start_asked(const vorod::StateHandle& state, const proto::SessionId& id) {
  vorod::SessionHandle s = vorod::session(*state, id);
  if (!s) return;
  std::optional<proto::AgentKind> by;
  {
    vorod::Session::Guard core = s->lock();
    by = std::exchange(core->info.review_by, std::nullopt);
    // The exchange above has already emptied the field, so a second call finds nothing and one
    // request starts one review.
    if (!by) return;
    vorod::broadcast_session(*state, core->info);
  }
  vorod::save_soon(*state);
  // The thread outlives this call, so it captures the state handle and the id by value. No client
  // waits for the outcome, so a failure goes to the log.
  std::thread([state, id, kind = *by] {
    Result<proto::SessionId> started = start(state, id, kind, std::nullopt);
    if (!started) vorod::log("automatic review of " + id.short_id() + " failed: " + started.error().text());
  }).detach();
}

void deliver(vorod::DaemonState& state, vorod::Session& session, std::string_view answer) {
  proto::SessionId author_id;
  std::string label;
  std::string reviewer_name;
  std::optional<proto::Provenance> origin;
  {
    vorod::Session::Guard core = session.lock();
    if (!core->info.review_of) return;
    author_id = *core->info.review_of;
    // Cleared before anything is delivered, so later turns of the reviewer are not sent as further
    // reviews. This holds even if the author turns out to be gone.
    core->info.review_of.reset();
    vorod::broadcast_session(state, core->info);
    label = std::string(proto::label(core->info.agent.kind));
    reviewer_name = core->info.display_name();
    origin = core->info.origin;
  }
  vorod::save_soon(state);

  vorod::SessionHandle author = vorod::session(state, author_id);
  if (!author) return;
  const bool approved = is_approval(answer);
  // The verdict counts for the router's record of the author's agent CLI.
  router::record_result(state, author_id, 1, approved);
  // The reviewer's guard ended with the block above, so the two session locks are never held
  // together here; what is needed from the reviewer was copied out.
  vorod::Session::Guard core = author->lock();
  events::publish_with_origin(core->info, automation::Trigger::ReviewDone, approved, origin);
  if (approved) {
    vorod::push_activity(*core, state,
                         proto::ActivityKind::Note{tr("%{label} reviewed and approved, no remarks", {{"label", label}})});
    // The notice goes out by id with the author's lock released; `core` must not be used after
    // this.
    core.unlock();
    vorod::notify_session(state, author_id,
                          vorod::SessionNotice{proto::NoticeKind::Done, reviewer_name, tr("Approved, no remarks")});
    return;
  }
  const std::string message = pasted_review(label, answer);
  core->note_typed(message, vorod::kTypedByVoro);
  // When the paste is refused, neither the pending event nor the activity note below is made, so
  // the author's log does not claim a review it never received.
  if (!core->paste(message)) {
    vorod::log("review of " + reviewer_name + " not delivered: the reviewed agent is not running");
    return;
  }
  // The rule or pipeline that asked for the review hears of the author's
  // next finished turn, the one that applies it.
  if (origin) events::dispatch_pending(author_id, *origin, message, core->info.turns, true);
  vorod::push_activity(*core, state,
                       proto::ActivityKind::Note{tr("Received the review from %{label}", {{"label", label}})});
}

}  // namespace review
