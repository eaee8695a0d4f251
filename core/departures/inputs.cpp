// The board's copy of the daemon state, kept from the daemon's messages.
#include <algorithm>

#include "core/departures/board.h"
#include "core/live/live.h"
#include "core/proto/server_msg.h"

namespace departures {
namespace {

// Starting counts here but not in the `was_flying` test below, so a session that goes from
// starting to working begins a new trip.
bool is_active(const proto::SessionInfo& s) {
  return s.status == proto::Status::Starting || s.status == proto::Status::Working ||
         s.status == proto::Status::NeedsInput;
}

// The live line of a tool call; none when it says nothing.
std::optional<std::string> described(const proto::ActivityKind::Tool& tool) {
  std::string line = live::describe_tool(tool.tool, tool.detail);
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

// Folds one message into the board's copy. The time of last activity is touched before and after:
// the first call catches a session that this message ends, the second one that it starts.
void BoardInputs::apply(const proto::ServerMsg& message, std::uint64_t now) {
  using proto::ServerMsg;
  auto touch = [&] {
    if (std::any_of(sessions.begin(), sessions.end(), [](const proto::SessionInfo& s) { return is_active(s); })) {
      last_active = now;
    }
  };
  touch();
  if (const auto* m = message.get_if<ServerMsg::Sessions>()) {
    sessions = m->sessions;
    for (const proto::SessionInfo& s : sessions) {
      // A full list only fills gaps, so a start time already taken from a prompt isn't
      // overwritten.
      if (is_active(s) && !working_since.contains(s.id)) working_since[s.id] = s.status_since;
    }
  } else if (const auto* m = message.get_if<ServerMsg::Changed>()) {
    const proto::SessionInfo& fresh = m->session;
    auto copy = std::find_if(sessions.begin(), sessions.end(), [&](const proto::SessionInfo& s) { return s.id == fresh.id; });
    // Must be read before the copy is overwritten below. A session that returns from needing input
    // to working continues its trip, so its start time and live line stay.
    const bool was_flying = copy != sessions.end() &&
                            (copy->status == proto::Status::Working || copy->status == proto::Status::NeedsInput);
    if (fresh.status == proto::Status::Working && !was_flying) {
      working_since[fresh.id] = fresh.status_since;
      doing.erase(fresh.id);
    }
    if (copy != sessions.end()) *copy = fresh;
    else sessions.push_back(fresh);
  } else if (const auto* m = message.get_if<ServerMsg::Removed>()) {
    std::erase_if(sessions, [&](const proto::SessionInfo& s) { return s.id == m->id; });
    doing.erase(m->id);
    working_since.erase(m->id);
    merged_at.erase(m->id);
  } else if (const auto* m = message.get_if<ServerMsg::Activity>()) {
    if (m->entry.kind.is<proto::ActivityKind::Prompt>()) {
      // A prompt starts a new trip at the entry's own time and drops the line of the previous one.
      working_since[m->id] = m->entry.at;
      doing.erase(m->id);
    } else if (const auto* tool = m->entry.kind.get_if<proto::ActivityKind::Tool>()) {
      // A tool call without a line still replaces the earlier one, so the row doesn't show a
      // finished call.
      doing[m->id] = described(*tool);
    }
  } else if (const auto* m = message.get_if<ServerMsg::History>()) {
    std::optional<std::string> line;
    // Walks from the newest entry back to the latest prompt and takes the first tool call that has
    // a line; silent calls are passed over.
    for (auto it = m->entries.rbegin(); it != m->entries.rend(); ++it) {
      if (it->kind.is<proto::ActivityKind::Prompt>()) break;
      if (const auto* tool = it->kind.get_if<proto::ActivityKind::Tool>()) {
        line = described(*tool);
        if (line) break;
      }
    }
    if (line) doing[m->id] = std::move(line);
    else doing.erase(m->id);
    // A second walk is needed because the first may stop at a tool call before it meets the
    // prompt. Without a prompt in the history the known start time stays.
    for (auto it = m->entries.rbegin(); it != m->entries.rend(); ++it) {
      if (it->kind.is<proto::ActivityKind::Prompt>()) {
        working_since[m->id] = it->at;
        break;
      }
    }
  } else if (const auto* m = message.get_if<ServerMsg::Limits>()) {
    limits = m->limits;
  } else if (const auto* m = message.get_if<ServerMsg::WorkMerged>()) {
    // The merge time is when the message is applied, since `now` is used for each id.
    for (const proto::SessionId& id : m->ids) merged_at[id] = now;
  } else if (const auto* m = message.get_if<ServerMsg::Orchestrator>()) {
    orchestrators[m->project] = m->state;
  }
  touch();
}

}  // namespace departures
