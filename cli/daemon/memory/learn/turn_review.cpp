/*
 * Checks the lines a finished turn added against the project's decisions and preferences.
 * take_review_job hands a turn to review_turn, which runs local_check when the reviewer is off and
 * model_review when it is on. If the project check is still to report, the parsed diff is parked
 * and check_done picks it up later. model_review joins snippet hits with the model's findings and
 * types them into the session. With the reviewer on, each path that ends a review calls
 * resolve_hold, while a parked turn leaves that to check_done.
 */
#include "cli/daemon/memory/learn/turn_review.h"

#include <algorithm>
#include <set>

#include "cli/daemon/ai/quick.h"
#include "cli/daemon/memory/cards.h"
#include "cli/daemon/memory/learn/review_hold.h"
#include "cli/daemon/memory/learn/review_queries.h"
#include "cli/daemon/memory/learn/store_ops.h"
#include "cli/daemon/memory/secrets.h"
#include "cli/daemon/memory/store.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/i18n.h"
#include "core/language.h"
#include "core/memory/answers.h"
#include "core/memory/avoid.h"
#include "core/memory/review_text.h"
#include "core/paths.h"
#include "core/proto/text.h"
#include "core/times.h"
#include "core/vault/store.h"

namespace vorod::learn {
namespace {

using memory::ChangedFile;
using memory::Issue;
using memory::Memory;
using proto::SessionId;

bool reviewer_on() { return settings::flag("memory", true) && settings::flag("memory_reviewer", false); }

// The item is left out on purpose of the comparison: two rules broken on one line make one issue.
bool same_place(const Issue& a, const Issue& b) { return a.file == b.file && a.line == b.line; }

bool covers_any(const Memory& item, const std::vector<ChangedFile>& files) {
  return std::any_of(files.begin(), files.end(), [&](const ChangedFile& f) { return covers(item, f.path); });
}

// The JSON shape described here has to match what parse_review_answer reads. The limit of 3 binds
// only the model's answer; model_review applies kMaxIssues to the joined list.
std::string system_text() {
  std::string out =
      "You review the lines a coding agent has just added, against the project owner's rules. Return only JSON: ";
  out += R"({"ok":true})";
  out += " when nothing goes against the rules, or ";
  out += R"({"issues":[{"id":"m_…","file":"…","line":n,"fix":"…"}]})";
  out += ", at most 3, only where an added line clearly goes against a rule. fix: what to change, in ";
  out += i18n::language_name();
  out += ", up to 120 characters. Do not point out what the rules do not ask for.";
  return out;
}

// The changed files' added lines, counted over the files some plain item covers.
std::size_t plain_lines(const std::vector<const Memory*>& plain, const std::vector<ChangedFile>& files) {
  std::size_t n = 0;
  for (const ChangedFile& f : files) {
    // A file counts once however many items cover it, and not at all when none does.
    if (std::none_of(plain.begin(), plain.end(), [&](const Memory* m) { return covers(*m, f.path); })) continue;
    for (const memory::Hunk& h : f.hunks) n += h.added.size();
  }
  return n;
}

// Gives an empty list both when nothing was found and when no review took place. The tests that
// can rule out a call come before the count, so a skipped review costs no budget.
std::vector<Issue> model_issues(DaemonState& state, const proto::SessionInfo& info,
                                const std::vector<const Memory*>& plain, const std::vector<ChangedFile>& files) {
  // Files that gained 3 and 1 covered lines make 4, under the minimum of 5, so the model is not
  // asked.
  if (plain.empty() || files.empty() || plain_lines(plain, files) < kReviewMinLines) return {};
  const std::uint64_t day = today(times::now_ms());
  if (!review_budget_left(info.project, day)) return {};
  // No cloud account yet: only the user's own OpenRouter key can serve.
  if (!vault::has_provider_key("openrouter")) return {};
  // Counted before the call, so an answer that fails or cannot be parsed uses up budget too.
  count_review(info.project, day);
  // The same copies go into the prompt and into the parser, so the answer is read against the
  // rules the model was shown.
  std::vector<Memory> rules;
  for (const Memory* m : plain) rules.push_back(*m);
  // redact runs over the finished prompt, so it sees the rules' text as well as the diff before
  // either goes to the model.
  const std::string user = memory::redact(
      state, info.project, memory::review_prompt(rules, files, [&](std::string_view path) {
        return std::any_of(plain.begin(), plain.end(), [&](const Memory* m) { return covers(*m, std::string(path)); });
      }));
  Result<std::string> answer = ai::quick_complete(ai::Feature::Memory, system_text(), user, kReviewTokens, kReviewLimit);
  if (!answer) {
    log("memory: reviewer without a model (" + answer.error().text() + ")");
    return {};
  }
  std::optional<std::vector<Issue>> issues = memory::parse_review_answer(*answer, rules, files);
  if (!issues) {
    log("memory: the reviewer answered out of format");
    return {};
  }
  return std::move(*issues);
}

memory::Card contradiction_card(const proto::SessionInfo& info, const Memory& item, const Issue& issue,
                                std::uint64_t at) {
  memory::Card card;
  // The key joins project, item and session, so the same decision in another session gets a card
  // of its own.
  card.key = "memory:" + paths::project_key(info.project) + ":contradiz:" + item.id + ":" + info.id.short_id();
  card.project = info.project;
  card.kind = memory::CardKind::Contradicts;
  card.memory = item.id;
  card.title = i18n::translate("This turn may go against a decision of yours");
  card.detail = item.text + " · " + times::weekday_and_date(item.origin.at, at);
  card.quote = "+ " + issue.quote + "    " + issue.file + ":" + std::to_string(issue.line);
  card.owner = info.id;
  card.at = at;
  return card;
}

// Reviewer off: the decisions' avoid snippets only, told to the user.
void local_check(DaemonState& state, const proto::SessionInfo& info, const std::vector<ChangedFile>& files) {
  // checked holds pointers into this copy, so it must live until the function ends.
  const std::vector<Memory> items = memory::items_copy(info.project);
  const std::string prompt = prompt_of(info.id);
  const std::vector<const Memory*> checked =
      not_asked_for(reviewable_items(items, times::now_ms(), false), prompt);
  const std::vector<Issue> issues = local_issues(checked, files);
  if (issues.empty()) return;
  const std::uint64_t at = times::now_ms();
  log("memory: the turn of " + info.id.short_id() + " may go against " + std::to_string(issues.size()) +
      " decision(s)");
  // The lock ends with this block, before the cards are added. If the session is gone, the
  // activity is skipped but the cards are still made.
  if (SessionHandle s = session(state, info.id)) {
    Session::Guard core = s->lock();
    push_activity(*core, state, proto::ActivityKind::Reviewed{issues, false});
  }
  const std::uint64_t day = times::last_local(0, at);
  std::set<std::string> done;
  for (const Issue& issue : issues) {
    auto item = std::find_if(items.begin(), items.end(), [&](const Memory& m) { return m.id == issue.memory; });
    // Several issues of one decision give one card, built from the first. The insert comes before
    // first_card_today, so that is asked once per item.
    if (item == items.end() || !done.insert(item->id).second) continue;
    if (!first_card_today(item->id, info.id, day)) continue;
    memory::add_card(state, contradiction_card(info, *item, issue, at));
  }
}

}  // namespace

std::vector<Issue> local_issues(const std::vector<const Memory*>& items, const std::vector<ChangedFile>& files) {
  std::vector<Issue> out;
  for (const Memory* item : items) {
    if (item->avoid.empty()) continue;
    // Only files the item covers are searched, so a snippet found elsewhere in the diff raises no
    // issue.
    std::vector<ChangedFile> covered;
    for (const ChangedFile& f : files) {
      if (covers(*item, f.path)) covered.push_back(f);
    }
    if (covered.empty()) continue;
    for (const memory::AvoidHit& hit : memory::avoid_hits(covered, item->avoid)) {
      Issue issue{item->kind, item->id, hit.file, hit.line, hit.quote, std::nullopt};
      // Earlier items win a line that several match, so the order of items decides which rule is
      // named.
      if (std::none_of(out.begin(), out.end(), [&](const Issue& i) { return same_place(i, issue); }))
        out.push_back(std::move(issue));
    }
  }
  return out;
}

std::vector<const Memory*> not_asked_for(const std::vector<const Memory*>& items, std::string_view prompt) {
  std::vector<const Memory*> out;
  for (const Memory* item : items) {
    // One entry mentioned in the prompt drops the whole item, its other avoid entries included.
    const bool asked = std::any_of(item->avoid.begin(), item->avoid.end(),
                                   [&](const std::string& entry) { return memory::mentions(prompt, entry); });
    if (!asked) out.push_back(item);
  }
  return out;
}

void review_turn(DaemonState& state, const SessionId& id, std::uint32_t turn, const std::optional<std::string>& diff,
                 bool check_pending) {
  // Without a diff there is nothing to review, but the held notice must still be released.
  if (!diff) return resolve_hold(state, id, turn, false);
  SessionHandle s = session(state, id);
  if (!s) return resolve_hold(state, id, turn, false);
  const proto::SessionInfo info = s->info();
  std::vector<ChangedFile> files = memory::parse_diff(*diff);
  if (!reviewer_on()) return local_check(state, info, files);
  // A session that was already sent a review message is not reviewed again while it is marked,
  // which keeps the agent's answer to one review from drawing the next.
  if (was_sent(id)) return resolve_hold(state, id, turn, false);
  if (check_pending) {
    std::optional<bool> reported = park_review(id, ParkedReview{files, turn});
    // No value means the review is now parked and check_done will finish it, so the hold must
    // stay. A value is the result of a check that has already reported.
    if (!reported) return;
    // The check of this turn was quicker than its diff.
    if (*reported) return model_review(state, info, turn, files);
    return resolve_hold(state, id, turn, false);
  }
  model_review(state, info, turn, files);
}

void check_done(DaemonState& state, const SessionId& id, bool passed) {
  std::optional<ParkedReview> parked = take_parked(id);
  if (!parked) return;
  SessionHandle s = session(state, id);
  // A failed check or a closed session ends the parked review without asking the model, and only
  // the hold is released.
  if (s && passed) return model_review(state, s->info(), parked->turn, parked->files);
  resolve_hold(state, id, parked->turn, false);
}

void model_review(DaemonState& state, const proto::SessionInfo& info, std::uint32_t turn,
                  const std::vector<ChangedFile>& files) {
  // Works on a copy because the model call may take up to 20 seconds and must not run under the
  // cache lock. rules and plain point into it.
  const std::vector<Memory> items = memory::items_copy(info.project);
  const std::string prompt = prompt_of(info.id);
  std::vector<const Memory*> rules;
  for (const Memory* m : not_asked_for(reviewable_items(items, times::now_ms(), true), prompt)) {
    if (covers_any(*m, files)) rules.push_back(m);
  }
  // Local hits come first: they win a line the model also names, and they outlast the cut below.
  // With 4 local and 3 model issues, the 4 and the model's first remain.
  std::vector<Issue> issues = local_issues(rules, files);
  std::vector<const Memory*> plain;
  // Items with avoid entries were already checked by snippet, so the model gets only the others.
  std::copy_if(rules.begin(), rules.end(), std::back_inserter(plain), [](const Memory* m) { return m->avoid.empty(); });
  for (Issue& issue : model_issues(state, info, plain, files)) {
    if (std::none_of(issues.begin(), issues.end(), [&](const Issue& i) { return same_place(i, issue); }))
      issues.push_back(std::move(issue));
  }
  if (issues.size() > kMaxIssues) issues.resize(kMaxIssues);
  if (issues.empty()) return resolve_hold(state, info.id, turn, false);
  // What the model wrote reaches the terminal only as plain text.
  for (Issue& issue : issues) {
    if (issue.fix) issue.fix = proto::typeable(*issue.fix);
  }
  const std::string message = proto::typeable(memory::review_message(issues, items));
  bool sent = false;
  // Looked up again, since the session may have ended during the model call; sent then stays
  // false.
  if (SessionHandle s = session(state, info.id)) {
    Session::Guard core = s->lock();
    sent = core->send_input(message);
    // Recorded even when the input was not accepted, with sent telling which.
    push_activity(*core, state, proto::ActivityKind::Reviewed{issues, sent});
  }
  log("memory: reviewer saw " + std::to_string(issues.size()) + " fix(es) in " + info.id.short_id() +
      (sent ? ", sent" : ""));
  // Marked only after a real send, so a failed one does not keep later turns from being reviewed.
  if (sent) mark_sent(info.id);
  resolve_hold(state, info.id, turn, sent);
}

bool take_review_job(DaemonState& state, const Job& job) {
  if (const auto* review = std::get_if<ReviewTurn>(&job)) {
    // With memory off only the held notice is let go.
    if (settings::flag("memory", true)) {
      review_turn(state, review->session, review->turn, review->diff, review->check_pending);
    } else {
      // No diff makes review_turn take its first exit, which releases the hold.
      review_turn(state, review->session, review->turn, std::nullopt, false);
    }
    return true;
  }
  if (const auto* done = std::get_if<CheckDone>(&job)) {
    // With memory off the job is still taken, so it does not go on to the rest of the learner.
    if (settings::flag("memory", true)) check_done(state, done->session, done->passed);
    return true;
  }
  if (const auto* seen = std::get_if<Observed>(&job)) {
    // Only a prompt the user typed in a known session is noted. not_asked_for later tests the
    // noted prompt, so text from elsewhere must not lift a rule.
    if (seen->source == Source::Prompt && seen->author_flag == kByUser && seen->session &&
        settings::flag("memory", true))
      note_prompt(*seen->session, seen->text);
  }
  return false;
}

}  // namespace vorod::learn
