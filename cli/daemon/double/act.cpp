// The user's answer to a duplicate-work notice: merge, end or duel.
#include "cli/daemon/conflicts/forecast.h"
#include "cli/daemon/double/double.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/events.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/session/session_run.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/proto/ids.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace vorod::duplicates {
namespace {

using i18n::tr;

// A day in milliseconds, 24 * 60 * 60 * 1000. act_on_signal adds it to the current time to get the
// moment until which a notice stays hidden.
constexpr std::uint64_t kLaterMs = 86'400'000;
// Bounds the file list in the merge message. With 25 changed files the first 20 are named and the
// rest are left out without a mark.
constexpr std::size_t kFilesShown = 20;

bool gone(proto::Status s) { return s == proto::Status::Exited || s == proto::Status::Lost; }

// An empty list gives an empty string, so a heading never stands without items under it. Items are
// separated by one line break and the block ends with another: the title "Requests" with the items
// a and b gives a blank line, "Requests:", "- a" and "- b".
std::string section(std::string_view title, const std::vector<std::string>& items) {
  if (items.empty()) return "";
  std::string out = "\n" + std::string(title) + ":\n";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += '\n';
    out += "- " + proto::preview(items[i], 600);
  }
  return out + "\n";
}

// The summaries and changed files of the second agent are read before it is stopped, because
// candidate_summaries leaves out sessions that have ended. The second agent is stopped only once
// the first has the message, directly or in its queue, so every early return leaves both agents
// running.
Status merge(DaemonState& state, const SessionHandle& first, const SessionHandle& second,
             const DuplicateNotice& notice) {
  const std::vector<CandidateSummary> summaries = candidate_summaries(state, times::now_ms());
  const CandidateSummary* to = nullptr;
  const CandidateSummary* from = nullptr;
  for (const CandidateSummary& s : summaries) {
    if (s.id == notice.first) to = &s;
    if (s.id == notice.second) from = &s;
  }
  // A live session can be missing here too: candidate_summaries also drops agents without a usable
  // prompt, open plan or queue, and those whose last prompt is too old. Nothing has been sent or
  // stopped at this point.
  if (to == nullptr || from == nullptr) return Error(tr("one of the agents is no longer active"));
  std::vector<std::string> files;
  // If the second agent has no entry among the project's branch changes, the list stays empty and
  // the message simply has no file section.
  for (auto& [id, changed] : conflicts::branch_changes(state, from->project)) {
    if (id == from->id) files = std::move(changed);
  }
  std::optional<std::filesystem::path> elsewhere;
  if (!paths::same_path(to->cwd, from->cwd)) elsewhere = from->cwd;
  const std::string message = merge_message(*from, files, elsewhere);
  bool queued = false;
  {
    // One hold of the session's lock covers both the attempt to send and the fallback to the
    // queue, so the session cannot change state between them. The save is asked for after the lock
    // is released, and only when the queue was changed.
    Session::Guard core = first->lock();
    if (!core->send_input(message)) {
      core->info.queue.push_back(message);
      broadcast_session(state, core->info);
      queued = true;
    }
  }
  if (queued) save_soon(state);
  begin_stop(second);
  log("duplicate work: " + notice.second.short_id() + " merged into " + notice.first.short_id());
  return {};
}

// Both sessions are checked before either is changed, so a refusal leaves no agent alone in a
// half-made group. The shared group id also keeps the detector from comparing the pair again,
// since evaluate skips two agents of the same group.
Status duel(DaemonState& state, const SessionHandle& first, const SessionHandle& second,
            const DuplicateNotice& notice) {
  for (const SessionHandle& s : {first, second}) {
    const proto::SessionInfo info = s->info();
    if (info.group) {
      return Error(tr("“%{name}” is already in an agent group; it cannot be put in a duel",
                      {{"name", info.display_name()}}));
    }
  }
  std::string id = proto::Uuid::random().hex();
  const proto::Group group{id, proto::GroupKind::Compare};
  // The sessions are locked one after the other and never together, so no lock order between them
  // has to be kept.
  for (const SessionHandle& s : {first, second}) {
    {
      Session::Guard core = s->lock();
      core->info.group = group;
      broadcast_session(state, core->info);
    }
    save_soon(state);
  }
  log("duplicate work: " + notice.first.short_id() + " and " + notice.second.short_id() + " in a duel");
  events::wake_pipelines();
  return {};
}

}  // namespace

// Only act_on_duplicate uses this mapping. act_on_signal reads Later and Dismiss as ways of hiding
// the card, so the same value means different things on the two routes.
DuplicateAct act_of(intel::SignalAct act) {
  switch (act) {
    case intel::SignalAct::Do:
      return DuplicateAct::Merge;
    case intel::SignalAct::Later:
      return DuplicateAct::End;
    case intel::SignalAct::Dismiss:
      break;
  }
  return DuplicateAct::Duel;
}

// Sections appear in a fixed order and each one with no content is left out. An agent with nothing
// but a queue gives the opening, the queue and the closing sentence.
std::string merge_message(const CandidateSummary& second, const std::vector<std::string>& files,
                          const std::optional<std::filesystem::path>& other_folder) {
  std::string out = "The agent \"" + second.name +
                    "\" was solving the same problem as you and was ended, so the work is not done twice. What it "
                    "had:\n";
  out += section("Requests", second.prompts);
  out += section("Open plan", second.plan);
  out += section("In its queue", second.queue);
  if (second.last) out += "\nIts last answer: " + proto::preview(*second.last, 800) + "\n";
  if (!files.empty()) {
    out += "\nFiles it changed: ";
    for (std::size_t i = 0; i < files.size() && i < kFilesShown; ++i) out += (i ? ", " : "") + files[i];
    out += "\n";
  }
  if (other_folder) out += "\nIts work stayed in " + other_folder->string() + ".\n";
  return out + "\nUse what helps and carry on from here.";
}

// Taking the notice out first makes the answer single-use: of two clients answering the same key,
// one gets the notice and the other the error.
Status act_on_duplicate(DaemonState& state, std::string_view key, intel::SignalAct act) {
  std::optional<DuplicateNotice> notice = take_notice(key);
  if (!notice) return Error(tr("that duplicate-work notice is no longer open"));
  // From here on the notice is gone, whatever happens next.
  signals::set_until(key, 0);
  noticed::broadcast(state);
  SessionHandle first = session(state, notice->first);
  SessionHandle second = session(state, notice->second);
  // Either agent may have ended between the raising of the notice and the answer. The handles are
  // tested for null first, since the status is read through them.
  if (!first || !second || gone(first->info().status) || gone(second->info().status)) {
    return Error(tr("one of the agents is no longer active"));
  }
  switch (act_of(act)) {
    case DuplicateAct::Merge:
      return merge(state, first, second, *notice);
    case DuplicateAct::End:
      begin_stop(second);
      log("duplicate work: " + notice->second.short_id() + " ended");
      return {};
    case DuplicateAct::Duel:
      break;
  }
  return duel(state, first, second, *notice);
}

// The result says whether the key belongs to this feature, not whether the action worked. For
// Later and Dismiss, take_notice clears only the shared list. The mark set by set_until is what
// makes the detector's next pass drop its own copy, which would otherwise be published again with
// the next change.
bool act_on_signal(DaemonState& state, std::string_view key, intel::SignalAct act) {
  if (key.size() < 7 || !key.starts_with("double:")) return false;
  if (act == intel::SignalAct::Do) {
    if (Status done = act_on_duplicate(state, key, act); !done) log("duplicate work: " + done.error().text());
    return true;
  }
  (void)take_notice(key);
  signals::set_until(key, act == intel::SignalAct::Later ? times::now_ms() + kLaterMs : 0);
  noticed::broadcast(state);
  return true;
}

}  // namespace vorod::duplicates
