/*
 * Turns one session's chat items and clock ticks into the start, updates and end of an episode, a
 * stretch in which one action keeps failing with one error. observe hands finished tool calls to
 * tool_result, which notes a background start, drops the action's attempts on success, or passes
 * the output to fail, where equal failures add up in attempts_. An item that gets past the idle
 * test ends in tick, which opens an episode for the first ripe attempt or closes one gone quiet.
 * One episode is open at a time, and end_episode has to run before reset, which clears it without
 * an action.
 */
#include "core/spin/tracker.h"

#include <algorithm>
#include <cstdio>

#include "core/central/unicode.h"
#include "core/chat/texts.h"
#include "core/proto/text.h"
#include "core/spin/failure.h"
#include "core/spin/spin.h"

namespace spin {
namespace {

constexpr std::size_t kMostAttempts = 64;
constexpr std::size_t kErrorWidth = 200;
// An end this soon after the announcement, or after the user let the spin
// go, was a false alarm. Fixed on purpose: the false-alarm step scales the
// config, and these must not move with it.
constexpr std::uint64_t kSoonAfterAnnounce = 300001;
// Compared with <, so a heal 600000 ms after the let-go is still soon and one at 600001 is not.
constexpr std::uint64_t kSoonAfterLetGo = 600001;

// Item times can run backwards, so the difference stops at 0 instead of wrapping round: since(5,
// 9) is 0.
std::uint64_t since(std::uint64_t later, std::uint64_t earlier) { return later > earlier ? later - earlier : 0; }

// A command that goes on running under a session handle has not finished,
// so it has neither failed nor worked yet.
bool started_in_background(std::string_view output) {
  if (central::uc::trim(output).starts_with("Command running in background")) return true;
  return output.find("\"session_id\"") != std::string_view::npos &&
         output.find("\"exit_code\"") == std::string_view::npos;
}

// A call the user refused, or a hook blocked, is no failure of the agent.
bool refused(std::string_view output) {
  const std::string lower = central::uc::lower(output);
  for (std::string_view phrase : {"doesn't want to proceed", "user rejected", "blocked by hook", "hook error"}) {
    if (lower.find(phrase) != std::string::npos) return true;
  }
  // This ending is looked for in the original text, not the lower-case copy, so its case matters.
  return central::uc::trim(output).ends_with("(interrompido)");
}

}  // namespace

std::string episode_key(std::string_view session, std::string_view what, std::string_view signature) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&](std::string_view bytes) {
    for (const char c : bytes) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 0x100000001b3ULL;
    }
  };
  feed(what);
  // Keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise feed the same
  // bytes.
  feed("\n");
  feed(signature);
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  std::string key = "spin:";
  key += session;
  key += ':';
  key += hex;
  return key;
}

SpinTracker::SpinTracker(std::string session, SpinConfig config) : config(config), session_(std::move(session)) {}

SpinActions SpinTracker::observe(const chat::ChatItem& item, std::uint64_t now, bool replay) {
  // An item without a time, or with one in the future, counts as happening now: at 1200 with now
  // 1000 gives 1000.
  const std::uint64_t t = item.at != 0 && item.at <= now ? item.at : now;
  const std::uint64_t s = replay ? t : now;
  SpinActions out;
  if (item.kind.is<chat::ChatKind::User>()) {
    // The End has to be taken before reset clears the key it carries. A user message also wakes an
    // idle tracker; an interruption does not.
    out = end_episode(intel::SpinEnd::TurnEnded, now);
    reset();
    idle = false;
  } else if (const auto* notice = item.kind.get_if<chat::ChatKind::Notice>();
             notice && chat::is_interrupted_text(notice->text)) {
    out = end_episode(intel::SpinEnd::Stopped, now);
    reset();
  }
  if (idle) {
    if (replay) out.clear();
    return out;
  }
  if (const auto* tool = item.kind.get_if<chat::ChatKind::Tool>()) {
    const chat::ToolCall& call = tool->call;
    if (!call.result) {
      // A finished call that comes again without its result must not look like a running retry,
      // which would hold back both announcing and healing.
      if (!seen_calls_.contains(call.id)) {
        if (std::optional<Action> action = action_of(call)) pending_[call.id] = {std::move(action->key), t};
      }
    } else {
      tool_result(call, t, s, out);
    }
    latest_ = std::max(latest_, t);
  }
  // Any kind of item counts here, not just tools. The failure that set episode_last_ has the same
  // time, so it does not count as moving on.
  if (phase != Phase::None && episode_last_ < t) moved_ = true;
  SpinActions ticked = tick(now, replay);
  out.insert(out.end(), std::make_move_iterator(ticked.begin()), std::make_move_iterator(ticked.end()));
  // Replay drops the actions only; the attempts and the episode state keep what the item changed.
  if (replay) out.clear();
  return out;
}

void SpinTracker::tool_result(const chat::ToolCall& call, std::uint64_t t, std::uint64_t s, SpinActions& out) {
  pending_.erase(call.id);
  // A result delivered twice counts once, or a single failure could reach `repeats` by itself.
  if (!seen_calls_.insert(call.id).second) return;
  const chat::ToolResult& result = *call.result;
  // Counted before the action is looked up, so an edit without a key counts too.
  if (call.view.is<chat::ToolView::Edit>() && result.ok) ++edits_;
  std::optional<Action> action = action_of(call);
  if (!action) return;
  const std::string& what = action->key;
  if (started_in_background(result.output)) {
    // The attempts stay as they are; the start only tells retried_since that a retry is under way.
    std::uint64_t& started = background_[what];
    started = std::max(started, t);
    return;
  }
  if (refused(result.output)) return;
  background_.erase(what);
  if (!result.ok) {
    fail(what, action->command, result.output, t, s, out);
    return;
  }
  // One success clears the action's attempts whatever their error was.
  std::erase_if(attempts_, [&](const Attempt& a) { return a.what == what; });
  if (phase != Phase::None && episode_what_ == what) {
    SpinActions ended = end_episode(intel::SpinEnd::Healed, s);
    out.insert(out.end(), ended.begin(), ended.end());
  }
}

void SpinTracker::fail(const std::string& what, const std::optional<std::string>& command, std::string_view output,
                       std::uint64_t t, std::uint64_t s, SpinActions& out) {
  std::optional<Fingerprint> print = failure_fingerprint(output);
  if (!print) return;
  std::string error = proto::truncate(print->summary, kErrorWidth);
  const std::string& signature = print->signature;
  // Leaves at most one attempt per action: a new error starts the count again from 1.
  std::erase_if(attempts_, [&](const Attempt& a) { return a.what == what && a.signature != signature; });
  if (phase != Phase::None && episode_what_ == what && episode_signature_ != signature) {
    // The error it was stuck on is gone: that is the way out.
    SpinActions ended = end_episode(intel::SpinEnd::Healed, s);
    out.insert(out.end(), ended.begin(), ended.end());
  }
  auto found = std::find_if(attempts_.begin(), attempts_.end(),
                            [&](const Attempt& a) { return a.what == what && a.signature == signature; });
  if (found != attempts_.end() && since(t, found->last) <= config.merge_window) {
    Attempt& a = *found;
    ++a.count;
    // Has to be read before last_edit moves on. With last_edit 2 and edits_ 4 the agent edited
    // between the two failures, so this is a Fixes attempt.
    a.fixes = a.last_edit < edits_;
    a.last_edit = edits_;
    a.last = t;
    a.seen = s;
    if (command) a.command = command;
    a.error = std::move(error);
    // Equality sets flagged_at once, so later failures do not restart the settle time.
    if (a.count == config.repeats) {
      a.flagged = true;
      a.flagged_at = t;
    }
  } else {
    // With `repeats` below 2 the first failure is already flagged, because the test for equality
    // above is not reached for it.
    Attempt fresh{config.repeats < 2, t, what, signature, std::move(error), command, t, t, s, 1, edits_, edits_, false};
    if (found != attempts_.end()) {
      *found = std::move(fresh);
    } else {
      if (attempts_.size() >= kMostAttempts) attempts_.erase(attempts_.begin());
      attempts_.push_back(std::move(fresh));
    }
  }
  if (phase != Phase::None && episode_what_ == what && episode_signature_ == signature) {
    // Runs after the attempt was updated, so the Update carries the new count. The quiet time
    // starts again from this failure.
    episode_last_ = t;
    moved_ = false;
    if (std::optional<intel::Spin> spin = spin_of(episode_key_, what, signature)) out.push_back(Update{*spin});
  }
}

// True when the action was started at or after `since` and its outcome is still open, either as a
// pending call or in the background.
bool SpinTracker::retried_since(const std::string& what, std::uint64_t since) const {
  for (const auto& [id, call] : pending_) {
    if (call.first == what && call.second >= since) return true;
  }
  auto started = background_.find(what);
  return started != background_.end() && started->second >= since;
}

bool SpinTracker::ripe(const Attempt& a, std::uint64_t now) const {
  // The count is tested again because `config` may have changed since the attempt was flagged.
  if (!a.flagged || a.count < config.repeats) return false;
  std::uint64_t wait = config.fixes_wait;
  if (!a.fixes) {
    // Code changed after the latest failure: the next run may well pass.
    if (a.last_edit < edits_) return false;
    wait = config.retry_wait;
  }
  // With the defaults, a Retry attempt failing at 0, 100000 and 200000 is flagged at 200000. It
  // needs 300000 for its age and 380000 to settle, so it is ripe from 380000.
  if (now < a.first + wait || now < a.flagged_at + config.settle) return false;
  if (since(now, a.last) >= config.quiet) return false;
  if (since(now, a.seen) > config.moved_on && a.seen < latest_) return false;
  if (retried_since(a.what, a.last)) return false;
  // The key is hashed only when some episode was stopped.
  return stopped.empty() || !stopped.contains(episode_key(session_, a.what, a.signature));
}

SpinActions SpinTracker::tick(std::uint64_t now, bool replay) {
  if (idle) return {};
  SpinActions out;
  if (phase == Phase::None) {
    if (replay) return out;
    for (const Attempt& a : attempts_) {
      if (!ripe(a, now)) continue;
      // open comes first because spin_of is given the episode_key_ it sets.
      open(a, episode_key(session_, a.what, a.signature), now);
      if (std::optional<intel::Spin> spin = spin_of(episode_key_, a.what, a.signature)) out.push_back(Announce{*spin});
      break;
    }
  } else if (moved_ && since(now, episode_last_) >= config.quiet && !retried_since(episode_what_, episode_last_)) {
    // Silence alone does not heal; a newer item must have come. If the last failure was at 200000,
    // the announcement at 380000 and another item at 450000, this ends at 800000 with outcome 2,
    // 420000 ms after the announcement.
    out = end_episode(intel::SpinEnd::Healed, now);
  }
  return out;
}

SpinActions SpinTracker::end_episode(intel::SpinEnd end, std::uint64_t now) {
  if (phase == Phase::None) return {};
  std::uint8_t outcome = 1;
  if (end == intel::SpinEnd::Healed) {
    const bool soon = (phase == Phase::LetGo && since(now, let_go_at) < kSoonAfterLetGo) ||
                      (phase == Phase::Open && since(now, announced_at_) < kSoonAfterAnnounce);
    outcome = soon ? 0 : 2;
  }
  // Copies the key into the action before it is cleared below.
  SpinActions out{End{end, outcome, episode_key_}};
  phase = Phase::None;
  episode_key_.clear();
  episode_what_.clear();
  episode_signature_.clear();
  return out;
}

void SpinTracker::reset() {
  phase = Phase::None;
  episode_key_.clear();
  episode_what_.clear();
  episode_signature_.clear();
  attempts_.clear();
  seen_calls_.clear();
  pending_.clear();
  background_.clear();
  stopped.clear();
  edits_ = 0;
  latest_ = 0;
}

bool SpinTracker::adopt(std::string_view key, std::uint64_t now) {
  // An episode already under this key keeps its phase and its announcement time.
  if (phase != Phase::None && episode_key_ == key) return true;
  for (const Attempt& a : attempts_) {
    std::string own = episode_key(session_, a.what, a.signature);
    if (own != key) continue;
    // Replaces an episode under another key without an End, and the false-alarm time counts from
    // `now`.
    open(a, std::move(own), now);
    return true;
  }
  return false;
}

SpinActions SpinTracker::stop(std::uint64_t now) {
  if (phase == Phase::None) return {};
  // Must come before end_episode, which empties episode_key_.
  stopped.insert(episode_key_);
  return end_episode(intel::SpinEnd::Stopped, now);
}

std::optional<intel::Spin> SpinTracker::spin_of(const std::string& key, std::string_view what,
                                                std::string_view signature) const {
  for (const Attempt& a : attempts_) {
    if (a.what != what || a.signature != signature) continue;
    // The last value is the number of edits between the first and the latest failure: edit counts
    // 2 and 5 give 3.
    return intel::Spin{key,     a.fixes ? intel::SpinRule::Fixes : intel::SpinRule::Retry,
                       a.first, a.what,
                       a.command, a.signature,
                       a.error, a.count,
                       a.last_edit - a.first_edit};
  }
  return std::nullopt;
}

void SpinTracker::open(const Attempt& a, std::string key, std::uint64_t now) {
  phase = Phase::Open;
  episode_key_ = std::move(key);
  episode_what_ = a.what;
  episode_signature_ = a.signature;
  announced_at_ = now;
  // Quiet is measured from the attempt's latest failure, not from the opening.
  episode_last_ = a.last;
  moved_ = false;
}

}  // namespace spin
