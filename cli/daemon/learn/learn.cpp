/*
 * Turns session activity and board notes into Observed jobs and passes them to whichever learner
 * is registered. The observe functions fill in a job and end in send_job, which calls the
 * registered function on the poster's own thread. The registration is the only shared state and
 * sits behind one mutex.
 */
#include "cli/daemon/learn/learn.h"

#include <mutex>

#include "core/proto/activity.h"
#include "core/proto/session.h"

namespace vorod::learn {
namespace {

struct Learner {
  std::mutex mu;
  std::function<void(Job)> take;    // guarded by mu; empty while none runs
  std::optional<std::uint64_t> at;  // guarded by mu
};

// Lives as long as the process: threads that outlive main use it.
Learner& learner() {
  static auto* one = new Learner();
  return *one;
}

}  // namespace

void send_job(Job job) {
  std::function<void(Job)> take;
  {
    std::lock_guard<std::mutex> lock(learner().mu);
    // Copied so that the call happens outside the lock: `take` may itself call back into this
    // module without deadlock. A job already on its way can therefore still reach the old function
    // after set_learner has replaced it.
    take = learner().take;
  }
  if (take) take(std::move(job));
}

std::optional<std::uint64_t> started_at() {
  std::lock_guard<std::mutex> lock(learner().mu);
  return learner().at;
}

void set_learner(std::function<void(Job)> take, std::uint64_t at) {
  std::lock_guard<std::mutex> lock(learner().mu);
  // Must come before the move below, which leaves `take` unspecified.
  learner().at = take ? std::optional(at) : std::nullopt;
  learner().take = std::move(take);
}

void observe_activity(const proto::SessionInfo& info, const proto::ActivityKind& kind, std::uint64_t at) {
  if (info.agent.kind == proto::AgentKind::Shell) return;
  Observed job;
  if (const auto* prompt = kind.get_if<proto::ActivityKind::Prompt>()) {
    job.source = Source::Prompt;
    // Only what the user typed is theirs: automations, the Orchestrator
    // and other agents type prompts too.
    job.author_flag = prompt->by && prompt->by->is<proto::Typist::User>() ? kByUser : kByOther;
    job.text = prompt->text;
    // The prompt opens the turn after those counted so far: with info.turns at 3 it is filed under
    // turn 4, while a turn-done message uses the count as it stands.
    job.turn = info.turns + 1;
  } else if (const auto* done = kind.get_if<proto::ActivityKind::TurnDone>()) {
    if (!done->message) return;
    job.source = Source::TurnDone;
    job.text = *done->message;
    job.turn = info.turns;
  } else {
    return;
  }
  job.project = info.project.string();
  job.cwd = info.cwd.string();
  job.session_name = info.display_name();
  job.at = at;
  job.session = info.id;
  job.agent = info.agent.kind;
  send_job(std::move(job));
}

void observe_note(const std::filesystem::path& project, const proto::SessionInfo* poster, std::string text,
                  std::uint64_t at) {
  Observed job;
  job.source = Source::Note;
  job.project = project.string();
  job.text = std::move(text);
  job.at = at;
  if (poster) {
    job.author_flag = kByAgent;
    job.cwd = poster->cwd.string();
    job.session_name = poster->display_name();
    job.turn = poster->turns + 1;
    job.session = poster->id;
    job.agent = poster->agent.kind;
  } else {
    // Without a poster, `session` stays empty and `agent` keeps its default, so readers must look
    // at `session` before they believe `agent`.
    job.cwd = project.string();
  }
  send_job(std::move(job));
}

}  // namespace vorod::learn
