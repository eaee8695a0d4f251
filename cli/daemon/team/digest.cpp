/*
 * Condenses sessions into copies that can be used without a lock. The pure functions walk plain
 * vectors and rely on their oldest-first order. day_digests combines two of them: under the
 * session's lock it judges activity and working time from memory, then, with the lock released, it
 * reads the entries from the log.
 */
#include "cli/daemon/team/digest.h"

#include <nlohmann/json.hpp>

#include "cli/daemon/session/activity.h"
#include "cli/daemon/session/session.h"
#include "core/proto/codec.h"
#include "core/times.h"

namespace team {
namespace {

using proto::ActivityKind;

// Points into the entry, so the result is valid only as long as `e`; null also for a turn that
// ended without a message.
const std::optional<std::string>* answer_of(const proto::ActivityEntry& e) {
  const auto* done = e.kind.get_if<ActivityKind::TurnDone>();
  return done && done->message ? &done->message : nullptr;
}

}  // namespace

std::vector<SessionSnapshot> snapshot_sessions(const std::vector<vorod::SessionHandle>& sessions) {
  std::vector<SessionSnapshot> out;
  out.reserve(sessions.size());
  for (const vorod::SessionHandle& s : sessions) {
    SessionSnapshot snap;
    {
      vorod::Session::Guard core = s->lock();
      snap.info = core->info;
      const std::size_t n = core->activity.size();
      // With 100 kept entries the copy starts at index 60; with 40 or fewer it starts at 0, where
      // the unsigned subtraction would wrap.
      snap.entries.assign(core->activity.begin() + static_cast<std::ptrdiff_t>(n > kSnapshotEntries ? n - kSnapshotEntries : 0),
                          core->activity.end());
    }
    out.push_back(std::move(snap));
  }
  return out;
}

ActivitySummary activity_until(const std::vector<proto::ActivityEntry>& entries, std::uint64_t until) {
  ActivitySummary out;
  for (const proto::ActivityEntry& e : entries) {
    if (e.at > until) break;
    if (const auto* prompt = e.kind.get_if<ActivityKind::Prompt>()) out.prompts.push_back(prompt->text);
    if (e.kind.is<ActivityKind::TurnDone>()) ++out.turns;
    if (const auto* answer = answer_of(e)) out.last_answer = **answer;
  }
  return out;
}

std::uint64_t worked_since(const std::vector<std::pair<std::uint64_t, proto::Status>>& history, std::uint64_t since,
                           std::uint64_t now) {
  std::uint64_t total = 0;
  // Clips each Working span to `since` and `now`; the newest one is still open and runs to `now`.
  // Working at 100, Idle at 400, Working at 600, with since 200 and now 700, gives 200 + 100 =
  // 300.
  for (std::size_t i = 0; i < history.size(); ++i) {
    if (history[i].second != proto::Status::Working) continue;
    const std::uint64_t from = std::max(history[i].first, since);
    const std::uint64_t to = i + 1 < history.size() ? std::min(history[i + 1].first, now) : now;
    // A span that ended before `since` has to < from, and the subtraction would wrap.
    if (to > from) total += to - from;
  }
  return total;
}

bool active_since(const std::vector<proto::ActivityEntry>& entries, std::uint64_t since) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->kind.is<ActivityKind::Started>() || it->kind.is<ActivityKind::Exited>()) continue;
    return it->at >= since;
  }
  return false;
}

std::vector<DayDigest> day_digests(vorod::DaemonState& state, std::uint64_t since) {
  const std::uint64_t now = times::now_ms();
  std::vector<DayDigest> out;
  for (const vorod::SessionHandle& s : vorod::sessions(state)) {
    DayDigest digest;
    bool active = false;
    {
      vorod::Session::Guard core = s->lock();
      if (core->info.agent.kind == proto::AgentKind::Shell) continue;
      active = active_since({core->activity.begin(), core->activity.end()}, since);
      digest.worked_ms = worked_since({core->status_history.begin(), core->status_history.end()}, since, now);
      digest.info = core->info;
    }
    // Either sign is enough: a session that stayed in Working may have no new entry.
    if (!active && digest.worked_ms == 0) continue;
    for (const nlohmann::ordered_json& line : activity::read_file(digest.info.id.text(), since)) {
      // A line that does not parse is skipped and the rest of the log still counts.
      if (Result<proto::ActivityEntry> entry = proto::from_json<proto::ActivityEntry>(line)) {
        digest.entries.push_back(std::move(*entry));
      }
    }
    out.push_back(std::move(digest));
  }
  return out;
}

}  // namespace team
