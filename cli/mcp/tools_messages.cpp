// The tools that act on one agent named by `session`: message it, queue for
// it, wait for it, read its screen and its log. The agent may run here or at
// a station on another machine; after the lookup every request goes to the
// daemon that has it.
#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/exchange.h"
#include "cli/mcp/tools_frame.h"
#include "cli/wait.h"
#include "core/proto/activity.h"

namespace mcp {
namespace {

using nlohmann::ordered_json;
using proto::ClientMsg;
using proto::ServerMsg;
using proto::SessionInfo;
using proto::Status;

constexpr std::uint64_t kWaitDefault = 600;
constexpr std::uint64_t kScreenLines = 200;
// Longer than any wait can last, and short enough to count in nanoseconds.
constexpr std::uint64_t kLongestWait = std::uint64_t{1} << 32;

// The common start: the session named, the other required argument tested,
// then the lookup.
Result<SessionInfo> target_of(Call& call, const std::optional<Error>& missing = std::nullopt) {
  std::optional<std::string> session = str_arg(call.arguments, "session");
  if (!session) return required("session");
  if (missing) return *missing;
  return resolve_target(call, *session);
}

// The last `max` lines of `text`; a line break at its very end ends the last
// line rather than starting an empty one.
std::string last_lines(std::string_view text, std::uint64_t max) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (max == 0) return "";
  std::size_t start = text.size();
  for (std::uint64_t kept = 0; kept < max; ++kept) {
    std::size_t newline = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    if (newline == std::string_view::npos) return std::string(text);
    start = newline;
  }
  return std::string(text.substr(start + 1));
}

}  // namespace

Result<std::string> send(Call& call) {
  std::optional<std::string> text = plain_string_arg(call.arguments, "text");
  Result<SessionInfo> target = target_of(call, text ? std::nullopt : std::optional(required("text")));
  if (!target) return std::move(target).error();
  const bool enter = flag_arg(call.arguments, "enter", true);
  const ClientMsg request = enter ? ClientMsg(ClientMsg::SendText{{target->id}, *text})
                                  : ClientMsg(ClientMsg::Input{target->id, wire::Bytes(text->begin(), text->end())});
  VORO_TRY_STATUS(cli::confirmed(call.connection, request));
  return "Sent to " + target->display_name() + ".";
}

Result<std::string> queue(Call& call) {
  std::optional<std::string> text = str_arg(call.arguments, "text");
  Result<SessionInfo> target = target_of(call, text ? std::nullopt : std::optional(required("text")));
  if (!target) return std::move(target).error();
  std::vector<std::string> texts = target->queue;
  texts.push_back(*text);
  const std::size_t position = texts.size();
  // Confirmed, so that a refusal reaches the agent instead of "Queued".
  VORO_TRY_STATUS(cli::confirmed(call.connection, ClientMsg::SetQueue{target->id, std::move(texts)}));
  return "Queued for " + target->display_name() + " (position " + std::to_string(position) + ").";
}

Result<std::string> wait(Call& call) {
  Result<SessionInfo> target = target_of(call);
  if (!target) return std::move(target).error();
  const std::uint64_t seconds = std::min(count_arg(call.arguments, "timeout_seconds", kWaitDefault), kLongestWait);
  // A turn under way must end before its state counts: an agent still
  // working is not done because it was idle a moment ago.
  const bool must_change = target->status == Status::Starting || target->status == Status::Working;
  Result<SessionInfo> reached = cli::wait_for_state(call.connection, target->id,
                                                    {Status::Idle, Status::NeedsInput, Status::Exited}, must_change,
                                                    std::chrono::seconds(seconds));
  if (!reached) return std::move(reached).error();
  std::string text = reached->display_name() + " is " + std::string(status_word(reached->status)) + ".";
  if (reached->attention) text += "\nNeeds: " + *reached->attention;
  Result<std::optional<std::string>> last = last_turn_message(call.connection, reached->id);
  if (!last) return std::move(last).error();
  if (*last) text += "\nLast message: " + **last;
  return text;
}

Result<std::string> read_screen(Call& call) {
  Result<SessionInfo> target = target_of(call);
  if (!target) return std::move(target).error();
  const bool scrollback = flag_arg(call.arguments, "scrollback", false);
  Result<ServerMsg::Captured> captured =
      ask<ServerMsg::Captured>(call.connection, ClientMsg::Capture{target->id, scrollback});
  if (!captured) return std::move(captured).error();
  return last_lines(captured->text, count_arg(call.arguments, "max_lines", kScreenLines));
}

Result<std::string> agent_log(Call& call) {
  Result<SessionInfo> target = target_of(call);
  if (!target) return std::move(target).error();
  Result<ServerMsg::History> history = ask<ServerMsg::History>(call.connection, ClientMsg::History{target->id});
  if (!history) return std::move(history).error();
  ordered_json entries = ordered_json::array();
  for (const proto::ActivityEntry& e : history->entries) {
    ordered_json kind;
    VORO_TRY_STATUS(proto::to_json(e.kind, kind));
    entries.push_back(ordered_json{{"at", e.at}, {"kind", std::move(kind)}});
  }
  return pretty(entries);
}

}  // namespace mcp
