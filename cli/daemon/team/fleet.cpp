/*
 * Answers a question about the running agents by turning their sessions into one text and giving
 * it to a model. fleet copies the sessions, fleet_record sorts and prints them with their boards,
 * and recorded decisions are added for questions that ask why. The same body then goes to the
 * quick model and, if that is unavailable or fails, to a single Claude Code run. The record's
 * folder order matters, since its first folder becomes that run's working directory.
 */
#include "cli/daemon/team/fleet.h"

#include <algorithm>
#include <chrono>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/memory/review.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/ai/oneshot.h"
#include "core/i18n.h"
#include "core/language.h"
#include "core/lists/lenient.h"
#include "core/memory/decisions.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/versioned.h"

namespace ask {
namespace {

using i18n::tr;
using proto::ActivityKind;

// Tested after a whole session has been appended, so it is a point to stop at and not a hard cap:
// the text can pass it by the length of one session, and the boards come on top.
constexpr std::size_t kRecordFull = 90'001;
constexpr std::size_t kBoardPosts = 20;
constexpr std::size_t kDecisionLines = 5;
constexpr std::uint32_t kModelTokens = 1500;
constexpr std::chrono::seconds kModelLimit{30};
constexpr std::chrono::seconds kClaudeLimit{180};

constexpr char kInstructions[] =
    "You answer the user's questions about the coding agents running in Voro, from the record below (what each one "
    "received, did and answered, the plans and the boards).";

// Built on each call, because the answer has to follow the language in use at that moment.
std::string language_line() {
  return "Answer in " + std::string(i18n::language_name()) +
         ", direct and short, naming the agent; if the record does not have the answer, say so.";
}

std::string_view status_word(proto::Status s) {
  switch (s) {
    case proto::Status::Starting: return "starting";
    case proto::Status::Working: return "working now";
    case proto::Status::NeedsInput: return "waiting for the user";
    case proto::Status::Idle: return "idle, waiting for the user";
    case proto::Status::Exited: return "ended";
    case proto::Status::Lost: return "interrupted (can be resumed)";
  }
  // Reached only by a value outside the enum; the switch has no default, so that a compiler can
  // warn when a new status has no word.
  return "";
}

std::string_view step_word(proto::StepState s) {
  switch (s) {
    case proto::StepState::Todo: return "to do";
    case proto::StepState::Doing: return "doing";
    case proto::StepState::Done: return "done";
    case proto::StepState::Blocked: return "blocked";
  }
  return "";
}

// The entry as one line of the record; none for kinds the record leaves out.
std::optional<std::string> entry_text(const proto::ActivityEntry& e) {
  if (const auto* p = e.kind.get_if<ActivityKind::Prompt>()) return "request: " + proto::clip_text(p->text, 600);
  if (const auto* t = e.kind.get_if<ActivityKind::Tool>()) return t->tool + ": " + proto::clip_text(t->detail, 160);
  if (const auto* d = e.kind.get_if<ActivityKind::TurnDone>()) {
    if (d->message) return "answer: " + proto::clip_text(*d->message, 900);
    return std::nullopt;
  }
  if (const auto* x = e.kind.get_if<ActivityKind::Error>()) return "error: " + proto::clip_text(x->message, 300);
  if (const auto* n = e.kind.get_if<ActivityKind::Note>()) return "note: " + proto::clip_text(n->text, 300);
  if (const auto* c = e.kind.get_if<ActivityKind::Changes>()) {
    // A change entry flagged as a restore stays out of the record.
    if (c->restore) return std::nullopt;
    return "changed " + std::to_string(c->files) + " file(s), +" + std::to_string(c->added) + " −" +
           std::to_string(c->removed);
  }
  if (const auto* o = e.kind.get_if<ActivityKind::Overlap>()) {
    std::string files;
    for (const std::string& f : o->files) files += (files.empty() ? "" : ", ") + f;
    return "touched the same files as another agent: " + files;
  }
  return std::nullopt;
}

// Appends one "##" section: a heading with the session's identity and status, then the plan steps,
// then the entries oldest first. Entries for which entry_text gives nothing leave no line.
void append_session(std::string& out, const team::SessionSnapshot& s) {
  const proto::SessionInfo& info = s.info;
  std::string branch;
  if (info.git && info.git->branch) branch = ", branch " + *info.git->branch;
  out += "\n## " + info.display_name() + " (" + std::string(proto::label(info.agent.kind)) + ", project " +
         info.project_name() + ", folder " + info.cwd.string() + ", " + std::string(status_word(info.status)) + branch +
         ")\n";
  for (const proto::PlanStep& step : info.plan) {
    out += "- plan: [" + std::string(step_word(step.state)) + "] " + step.title + "\n";
  }
  for (const proto::ActivityEntry& e : s.entries) {
    if (std::optional<std::string> line = entry_text(e)) out += "[" + times::clock(e.at) + "] " + *line + "\n";
  }
}

// The later of the two times, so a session that has long kept one status but still prints output
// counts as recent.
std::uint64_t recency(const proto::SessionInfo& info) { return std::max(info.status_since, info.last_output_at); }

}  // namespace

std::vector<proto::BoardPost> board_posts(const std::filesystem::path& project) {
  // Two layers can be empty here: the read may fail, or it may succeed without a text. Both give
  // no posts, so a bad board never keeps a question from being answered.
  Result<std::optional<std::string>> text = versioned::read_file(paths::board_dir(project));
  if (!text || !*text) return {};
  return lenient::board_lines(**text);
}

FleetRecord fleet_record(std::vector<team::SessionSnapshot> records,
                         const std::function<std::vector<proto::BoardPost>(const std::filesystem::path&)>& board_of) {
  // Newest first, so that the stop at kRecordFull drops the sessions idle longest. Being stable,
  // the sort keeps the caller's order for equal times.
  std::stable_sort(records.begin(), records.end(), [](const team::SessionSnapshot& a, const team::SessionSnapshot& b) {
    return recency(a.info) > recency(b.info);
  });
  FleetRecord out;
  for (const team::SessionSnapshot& s : records) {
    append_session(out.text, s);
    // A linear search instead of a set keeps the folders in order of first appearance, so the
    // front one belongs to the most recent session.
    if (std::find(out.folders.begin(), out.folders.end(), s.info.project) == out.folders.end()) {
      out.folders.push_back(s.info.project);
    }
    // Comes after the folder is noted, so each session in the text also has its project's board
    // considered. Since the test follows the append, the first session is in the record however
    // long it is.
    if (out.text.size() >= kRecordFull) break;
  }
  for (const std::filesystem::path& folder : out.folders) {
    std::vector<proto::BoardPost> posts = board_of(folder);
    if (posts.empty()) continue;
    out.text += "\n## Board of " + folder.string() + "\n";
    // Posts are oldest first, so the newest 20 are at the end: with 25 posts the loop starts at
    // index 5.
    const std::size_t from = posts.size() > kBoardPosts ? posts.size() - kBoardPosts : 0;
    for (std::size_t i = from; i < posts.size(); ++i) {
      out.text += "[" + times::clock(posts[i].at) + "] " + posts[i].author + ": " +
                  proto::clip_text(posts[i].text, 400) + "\n";
    }
  }
  return out;
}

Result<std::string> fleet(vorod::DaemonState& state, std::string_view question) {
  const FleetRecord record = fleet_record(team::snapshot_sessions(vorod::sessions(state)), &board_posts);
  std::string decisions;
  // Decisions are looked up only for a question that asks why, and only for the folders that made
  // it into the record. The heading is written only when there are lines to go under it.
  if (memory::why_question(question)) {
    const std::vector<std::string> lines = memory::recall_for_review(state, record.folders, question, kDecisionLines);
    if (!lines.empty()) decisions = "\n## Recorded decisions\n";
    for (const std::string& line : lines) decisions += line + "\n";
  }
  const std::string body = "Record (today, " + times::full_date(times::now_ms()) + "):\n" + record.text + decisions +
                           "\n\nQuestion: " + std::string(question);

  // Kept so that, if Claude Code is not installed either, the user reads why the first attempt
  // failed and not just that a program is absent.
  std::optional<Error> model_failed;
  if (ai::quick_model_available()) {
    std::string system = kInstructions;
    system += ' ';
    system += language_line();
    Result<std::string> answer = ai::quick_complete(ai::Feature::Ask, system, body, kModelTokens, kModelLimit);
    // Any failure of the quick model, its 30 second limit included, falls through to Claude Code,
    // so a question can take both limits one after the other: 30 + 180 seconds.
    if (answer) return answer;
    vorod::log("ask the fleet: the quick model failed: " + answer.error().text());
    model_failed = std::move(answer).error();
  }
  std::optional<std::filesystem::path> claude = oneshot::find_claude(state);
  if (!claude) {
    if (model_failed) {
      return Error(tr("%{e}. Claude Code, which would answer instead, is not installed", {{"e", model_failed->text()}}));
    }
    return Error(tr("Claude Code is not installed; it answers the questions"));
  }
  // The run needs a folder even when no session is live; the home directory stands in then.
  const std::filesystem::path folder = record.folders.empty() ? paths::home_dir() : record.folders.front();
  std::string prompt = kInstructions;
  // Only this path mentions reading files, since Claude Code runs in a folder; the quick model
  // gets the instructions without it.
  prompt += " You may read the files of the folders mentioned to confirm something, but change nothing. ";
  prompt += language_line();
  prompt += "\n\n";
  prompt += body;
  Result<std::string> answer = oneshot::run_claude(state, *claude, {}, "low", prompt, folder, kClaudeLimit);
  if (!answer) return answer;
  std::string trimmed(proto::trim(*answer));
  // A run that succeeds but prints only blanks is an error, so the user does not get an empty
  // answer.
  if (trimmed.empty()) return Error(tr("Claude did not answer"));
  return trimmed;
}

}  // namespace ask
