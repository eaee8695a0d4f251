/*
 * Answers a device tool call from an agent and shapes the reply as tool-result JSON. A call is
 * parsed first; a handoff or a withdrawal then takes its own path, and any other action is
 * dispatched while the agent's operation lock is held, between start_call and end_call. A handoff
 * takes that same lock only for two short stretches, before and after the question, so waiting for
 * the user does not block it. Replies travel as DeviceToolResult until tool_result turns them into
 * JSON, where the warning about the user's touch is added.
 */
#include "cli/daemon/devices/tools/call.h"

#include <chrono>
#include <cmath>
#include <mutex>

#include "cli/daemon/asks/asks.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/road.h"
#include "cli/daemon/devices/table.h"
#include "core/ask/question.h"
#include "core/base64.h"
#include "core/i18n.h"
#include "core/mcp/result.h"
#include "core/proto/ids.h"
#include "core/times.h"

namespace device {
namespace {

using Json = nlohmann::ordered_json;
using Kind = DeviceToolResult::Kind;

constexpr const char* kTouchedWarning =
    "the user touched the device since your last action; read the screen again before continuing";
// Must stay word for word equal to the line observe_after produces, because handoff drops it by
// comparing strings. The same holds for kNoTree.
constexpr const char* kNothingChanged =
    "nothing changed in 1.5 s (the button may be waiting on the network): use snapshot with text, or logs";
constexpr const char* kNoTree =
    "the app does not expose its accessibility tree, so the effect does not show here: check with "
    "voro_device_screenshot";

bool session_known(vorod::DaemonState& daemon, const proto::SessionId& id) {
  std::lock_guard<std::mutex> lock(daemon.sessions_mu);
  return daemon.sessions.count(id) != 0;
}

// Joins the text items of a tool result with newlines and skips items of another shape. A result
// without a content array gives an empty string.
std::string joined_text(const Json& result) {
  std::string out;
  if (!result.is_object() || !result.contains("content") || !result["content"].is_array()) return out;
  bool first = true;
  for (const Json& item : result["content"]) {
    if (!item.is_object() || !item.contains("text") || !item["text"].is_string()) continue;
    if (!first) out += "\n";
    out += item["text"].get<std::string>();
    first = false;
  }
  return out;
}

// The news about the device for the first line, or "".
std::string news_line(const std::optional<std::string>& note, bool parked, bool opening, const proto::SessionId& agent,
                      std::chrono::steady_clock::time_point start) {
  // A note wins over the wake-up message, so at most one piece of news is returned.
  if (note) return *note + "; the app is not on it (install it with voro_device_run)";
  if (!parked || opening) return "";
  std::string name;
  {
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    const devices::DeviceEntry* e = devices::find(table, agent);
    // Without a live device there is nothing that was turned back on, so no news is given.
    if (!e || e->phase != proto::LivePhase::Live) return "";
    name = e->model ? e->model->name : "device";
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Rounds to whole seconds but shows at least 1: 0.3 s rounds to 0 and is told as 1 s, 2.6 s as 3
  // s.
  return "turned " + name + " back on in " + std::to_string(std::max(1L, std::lround(seconds))) +
         " s (it was off to save memory)";
}

// Asks the user to take the device and blocks until the question ends. A screen read before the
// question is compared with one read after it, which is how the reply can tell what the user
// changed.
Json handoff(const vorod::StateHandle& daemon, const proto::SessionId& agent, const tools::Handoff& ask,
             const Json& arguments, vorod::ConnectionId connection) {
  std::string id;
  // An id given by the caller names the question, so a later withdrawal with the same "_id" can
  // find it; otherwise a random one is made.
  if (arguments.is_object() && arguments.contains("_id") && arguments["_id"].is_string()) {
    id = arguments["_id"].get<std::string>();
  } else {
    id = proto::Uuid::random().hex();
  }
  // Taken before the question, so log errors that appear while the user holds the device count as
  // new.
  const std::uint64_t start_ms = times::now_ms();
  std::optional<OnDevice> on;
  std::optional<tree::UiTree> before;
  {
    std::shared_ptr<std::mutex> lock = devices::op_lock_of(agent);
    std::lock_guard<std::mutex> held(*lock);
    Result<devices::InHand> got = devices::with_device(daemon, agent, devices::Want::Either, std::nullopt);
    if (!got) return tool_result({Kind::Error, got.error().text(), {}}, false);
    on = OnDevice{got->device, devices::cached_or_check(*daemon)};
    // An iPhone without the AXe helper has no readable tree. The question is still asked, but the
    // reply then has no list of changes; a failed reading has the same effect.
    if (on->t && (!on->ios() || on->t->axe)) {
      if (Result<tree::UiTree> reading = read_tree(*on)) before = std::move(*reading);
    }
  }
  // Set before the blocking call and ended right after it, whatever the outcome, so the mark
  // covers just the time of the question.
  devices::set_handoff(agent, id, ask.reason);
  devices::set_action(agent, i18n::tr("asked: %{reason}", {{"reason", ask.reason}}));
  const asks::WaitResult waited = asks::ask_device_handoff(*daemon, connection, agent, id, ask.reason);
  devices::end_handoff(agent);
  DeviceToolResult reply{Kind::Text, {}, {}};
  switch (waited.kind) {
    case asks::WaitResult::Kind::Ended: {
      const auto* answered = waited.outcome ? waited.outcome->get_if<ask::Outcome::Answered>() : nullptr;
      if (!answered) {
        reply = {Kind::Error, "", {}};
      } else if (answered->reply.choice == 0U) {
        // Choice 0 means the device came back. The lock is taken again for the comparison, since
        // other calls may have run during the wait, and a failed observation leaves just this
        // first line.
        std::vector<std::string> lines = {"the user gave the device back"};
        if (before && on) {
          std::shared_ptr<std::mutex> lock = devices::op_lock_of(agent);
          std::lock_guard<std::mutex> held(*lock);
          devices::CheckedOutRefs refs(agent);
          if (Result<std::vector<std::string>> seen = observe_after(*on, *before, *refs, start_ms)) {
            // "Nothing changed" hints are meant for an agent's own tap, so they are left out after
            // a handoff.
            for (std::string& line : *seen)
              if (line != kNothingChanged && line != kNoTree) lines.push_back(std::move(line));
          }
        }
        std::string text;
        for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
        reply.text = text;
      } else if (answered->reply.choice) {
        // Reached by a choice other than 0. An answer with no choice at all falls to the next
        // branch, which lets agent_answer word it.
        reply.text = "the user did not take the device now";
      } else {
        reply.text = ask::agent_answer(*waited.question, *waited.outcome, waited.decided_at);
      }
      break;
    }
    case asks::WaitResult::Kind::Gone: reply = {Kind::Error, "The question no longer exists.", {}}; break;
    case asks::WaitResult::Kind::OtherAsker:
      reply = {Kind::Error, "That question belongs to another agent.", {}};
      break;
    case asks::WaitResult::Kind::NotWaiting: reply = {Kind::Error, "", {}}; break;
    case asks::WaitResult::Kind::Invalid: reply = {Kind::Error, waited.error, {}}; break;
  }
  return tool_result(reply, false);
}

}  // namespace

// An error keeps its bare text even when the user touched the device. An image reply carries two
// items, the text first and then the JPEG as base64.
Json tool_result(const DeviceToolResult& result, bool touched) {
  const std::string text =
      touched && result.kind != Kind::Error ? std::string(kTouchedWarning) + "\n" + result.text : result.text;
  if (result.kind != Kind::Image) return mcp::text_result(text, result.kind == Kind::Error);
  Json content = Json::array();
  content.push_back(Json{{"type", "text"}, {"text", text}});
  content.push_back(Json{{"type", "image"}, {"data", base64::encode(result.jpeg)}, {"mimeType", "image/jpeg"}});
  return Json{{"content", std::move(content)}};
}

DeviceToolResult withdraw_handoff(vorod::DaemonState& daemon, const caller::Caller& who, const Json& arguments,
                                  vorod::ConnectionId connection) {
  std::string id;
  if (arguments.is_object() && arguments.contains("_id") && arguments["_id"].is_string()) {
    id = arguments["_id"].get<std::string>();
  }
  // The handoff mark is cleared before the question is withdrawn, with the same id. A missing
  // "_id" passes an empty id to both steps.
  devices::clear_handoff(*who.session, id);
  const Json answer = asks::handle_ask_tool(daemon, connection, who, Json{{"_id", id}, {"_withdraw", true}});
  const bool failed = answer.is_object() && answer.contains("isError") && answer["isError"] == true;
  return {failed ? Kind::Error : Kind::Text, joined_text(answer), {}};
}

Json call_tool(const vorod::StateHandle& daemon, const caller::Caller& who, const std::string& name,
               const Json& arguments, vorod::ConnectionId connection) {
  // Has to come first, because the session is dereferenced on the next line.
  if (!who.identified_agent()) return mcp::text_result("The Voro device only works inside a Voro agent.", true);
  const proto::SessionId agent = *who.session;
  // Handled before parsing and without the operation lock, so a withdrawal does not queue behind a
  // running action.
  if (name == "voro_device_handoff" && arguments.is_object() && arguments.contains("_withdraw") &&
      arguments["_withdraw"].is_boolean() && arguments["_withdraw"].get<bool>()) {
    return tool_result(withdraw_handoff(*daemon, who, arguments, connection), false);
  }
  Result<tools::DeviceToolAction> action = tools::parse_call(name, arguments);
  if (!action) return mcp::text_result(action.error().text(), true);
  // Has to return before the lock below is taken: handoff locks the same mutex itself, and a
  // std::mutex cannot be locked twice by one thread.
  if (const auto* ask = std::get_if<tools::Handoff>(&*action)) return handoff(daemon, agent, *ask, arguments, connection);

  // The entry holds the call lock; nothing under it takes the lock again.
  std::shared_ptr<std::mutex> lock = devices::op_lock_of(agent);
  std::lock_guard<std::mutex> held(*lock);
  // Checked once the lock is held, since the agent may have been retired while this call waited
  // for an earlier one.
  if (devices::is_retired(agent) || !session_known(*daemon, agent)) {
    return mcp::text_result("The agent no longer exists.", true);
  }
  const devices::BusyStart started = devices::start_call(agent);
  const auto start = std::chrono::steady_clock::now();
  DeviceToolResult result = dispatch_device_tool(daemon, agent, *action);
  if (result.kind == Kind::Error) {
    devices::ToolchainHandle toolchain = devices::cached_or_check(*daemon);
    // The action is repeated once, and only when the lost iPhone was replaced. The second result
    // stands, even if it is an error again.
    if (toolchain && devices::replace_lost_iphone(*daemon, agent, toolchain)) {
      result = dispatch_device_tool(daemon, agent, *action);
    }
  }
  // Read after the possible second try, so a note left during either try is picked up.
  const std::optional<std::string> note = devices::take_note(agent);
  const std::string news =
      news_line(note, started.parked, std::holds_alternative<tools::Open>(*action), agent, start);
  if (result.kind != Kind::Error && !news.empty()) result.text = news + "\n" + result.text;
  devices::end_call(agent);
  return tool_result(result, started.touched);
}

}  // namespace device
