/*
 * Carries out debugging commands from two sides, an agent's tool call and the user's app, on a
 * slot per agent in one shared table. The tool path takes the agent's action lock, marks the slot
 * busy, runs the command and clears the mark; the app path takes no action lock, so the user can
 * step in while an agent's command is still waiting. The table lock t.mu covers only reads and
 * edits of slots, not calls to the adapter, so later steps look the slot up again and compare the
 * session's generation.
 */
#include "cli/daemon/debug/handler.h"

#include "cli/daemon/debug/adapter.h"
#include "cli/daemon/debug/slots.h"
#include "cli/daemon/debug/start.h"
#include "cli/daemon/session/session.h"
#include "core/debug/text.h"
#include "core/debug/tool.h"
#include "core/i18n.h"
#include "core/mcp/result.h"
#include "core/utf8.h"
#include "core/vault/index.h"

namespace debug {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

constexpr std::uint64_t kReplyWait = 15;
constexpr const char* kTaken = "the user took over debugging; wait for them to give it back (stack still works)";

// Holds references to the locals and parameters of one handle_debug_tool call, so it must not
// outlive that call or be handed to a detached thread.
struct Call {
  const vorod::StateHandle& daemon;
  const SessionId& agent;
  const std::filesystem::path& cwd;
};

// Records the breakpoint in the slot first, with or without a live session, then tells the running
// adapter. The order matters: the push is given only the file, not the changed list.
Result<std::string> run_break(const Call& c, const command::Break& b) {
  const std::filesystem::path file = resolve_path(c.cwd, b.file);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return Error(b.file + " does not exist");
  {
    SlotTable& t = slots();
    std::lock_guard<std::mutex> lock(t.mu);
    DebugSlot& slot = slot_entry(t, c.agent);
    std::vector<PendingBreakpoint>& list = slot.breakpoints[file];
    std::erase_if(list, [&](const PendingBreakpoint& p) { return p.line == b.line; });
    if (!b.clear) list.push_back({b.line, b.condition});
    // Clearing a line in a file that had no breakpoints has just created an empty list through
    // operator[]; this removes it again. `list` refers into the erased entry and must not be used
    // afterwards.
    if (list.empty()) slot.breakpoints.erase(file);
  }
  std::string text = std::string(b.clear ? "Removed the breakpoint at" : "Breakpoint at") + " " + b.file + ":" +
                     std::to_string(b.line) + (b.condition && !b.clear ? " when " + *b.condition : "") + ".";
  std::variant<LiveHandle, std::string> live = live_session(c.agent);
  if (std::holds_alternative<std::string>(live)) return text + " Applies from the next start.";
  // The running adapter cannot load another language's source.
  if (!loads_source(std::get<LiveHandle>(live).language, file)) return text + " Applies from a start in its language.";
  if (std::optional<std::string> note = push_file_breakpoints(*std::get<LiveHandle>(live).client, c.agent, c.cwd, file)) {
    text += "\n" + *note;
  }
  return text;
}

Result<std::string> run_eval(const Call& c, const command::Eval& e) {
  std::variant<LiveHandle, std::string> live = live_session(c.agent);
  if (auto* why = std::get_if<std::string>(&live)) return Error(*why);
  const LiveHandle& handle = std::get<LiveHandle>(live);
  OJson arguments{{"expression", e.expression}, {"context", "repl"}};
  // Only a paused program has frames to evaluate in. In other phases e.frame is ignored and the
  // expression goes out without a frameId.
  if (handle.phase == DebugPhase::Paused) {
    // The agent's number is a position in the stack, not the adapter's id: with 3 ids, 0 to 2 are
    // accepted and 3 is refused.
    if (e.frame >= handle.frame_ids.size()) {
      return Error("there is no frame #" + std::to_string(e.frame) + "; the stack has " +
                   std::to_string(handle.frame_ids.size()));
    }
    arguments["frameId"] = handle.frame_ids[e.frame];
  }
  DapReply reply = handle.client->call("evaluate", std::move(arguments), kReplyWait);
  if (!reply) return Error(vault::mask_known_secrets(reply.error().text()));
  // A null body, a missing key or a value that is not a string reads as empty text.
  auto field = [&](const char* key) {
    return reply->is_object() && reply->contains(key) && (*reply)[key].is_string() ? (*reply)[key].get<std::string>()
                                                                                    : std::string();
  };
  // Masking comes before clipping: a secret cut at the limit might no longer be recognised, and
  // its beginning would show.
  const std::string value = clip(vault::mask_known_secrets(utf8::sanitize(field("result"))), 2000);
  const std::string type = field("type");
  return e.expression + " = " + value + (type.empty() ? "" : " (" + utf8::sanitize(type) + ")");
}

Result<std::string> run_stack(const Call& c, const command::Stack& s) {
  std::variant<LiveHandle, std::string> live = live_session(c.agent);
  // An ended session is still worth showing: if the slot names an adapter, its last status is
  // returned, and the error is kept for agents with nothing to report.
  if (auto* why = std::get_if<std::string>(&live)) {
    bool started_once = false;
    {
      SlotTable& t = slots();
      std::lock_guard<std::mutex> lock(t.mu);
      auto it = t.slots.find(c.agent);
      started_once = it != t.slots.end() && it->second.names_adapter();
    }
    if (started_once) return status_text(c.agent, 0);
    return Error(*why);
  }
  const LiveHandle& handle = std::get<LiveHandle>(live);
  // The plain top-frame view needs nothing from the adapter. Another frame, or registers, needs a
  // paused program and a fetch of that frame's locals.
  if (s.frame == 0 && !s.registers) return status_text(c.agent, 0);
  if (handle.phase != DebugPhase::Paused) return status_text(c.agent, s.frame);
  if (s.frame >= handle.frame_ids.size()) {
    return Error("there is no frame #" + std::to_string(s.frame) + "; the stack has " +
                 std::to_string(handle.frame_ids.size()));
  }
  return status_text(c.agent, s.frame, frame_locals(*handle.client, handle.frame_ids[s.frame], s.registers));
}

Result<std::string> run_stop(const Call& c) {
  SlotTable& t = slots();
  std::optional<LiveDebug> live;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(c.agent);
    // Three cases are told apart: nothing was ever started, the session is already over (with its
    // exit code if known), and a live one to end.
    if (it == t.slots.end() || (!it->second.live && !it->second.names_adapter())) return Error(kNoSession);
    DebugSlot& slot = it->second;
    if (!slot.live) {
      return Error(slot.state.exit_code ? "The session already ended (the program exited with code " +
                                              std::to_string(*slot.state.exit_code) + ")."
                                        : std::string("The session already ended."));
    }
    // The exchange empties slot.live under the lock, so of two stops arriving together only one
    // gets the session to shut down. A plain move would leave the optional engaged.
    live = std::exchange(slot.live, std::nullopt);
    slot.state.phase = DebugPhase::Ended;
    slot.state.stop.reset();
    slot.state.frames.clear();
    slot.state.locals.clear();
    ++slot.version;
  }
  t.cv.notify_all();
  // Left to the background, after the lock is released, so the answer does not wait for the
  // debugger to go.
  shutdown_in_background(std::move(*live));
  return std::string("Ended: the program and the debugger stopped.");
}

Result<std::string> run_command(const Call& c, const DebugCommand& command) {
  if (auto* start = std::get_if<command::Start>(&command)) {
    return dap_client_session(c.daemon, StartRequest{c.agent, c.cwd, start->program, start->args, start->language,
                                                     start->breakpoints, start->wait});
  }
  if (auto* b = std::get_if<command::Break>(&command)) return run_break(c, *b);
  if (auto* cont = std::get_if<command::Continue>(&command)) return resume_for_agent(c.agent, std::nullopt, cont->wait);
  if (auto* step = std::get_if<command::Step>(&command)) return resume_for_agent(c.agent, step->kind, step->wait);
  if (auto* e = std::get_if<command::Eval>(&command)) return run_eval(c, *e);
  if (auto* s = std::get_if<command::Stack>(&command)) return run_stack(c, *s);
  // Whatever no test above matched ends the session, so a new command needs its own test before
  // this line.
  return run_stop(c);
}

}  // namespace

OJson handle_debug_tool(const vorod::StateHandle& daemon, const caller::Caller& who, const OJson& arguments) {
  if (!who.identified_agent()) return mcp::text_result("voro_debug only works inside a Voro agent.", true);
  const SessionId agent = *who.session;
  vorod::SessionHandle session = vorod::session(*daemon, agent);
  if (!session) return mcp::text_result("The agent no longer exists.", true);
  Result<DebugCommand> command = parse_tool_args(arguments);
  if (!command) return mcp::text_result(command.error().text(), true);
  const bool is_stack = std::holds_alternative<command::Stack>(*command);

  SlotTable& t = slots();
  std::shared_ptr<std::mutex> action;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    t.daemon = daemon;
    // A copy of the shared_ptr, so the mutex outlives the slot if the session is removed while
    // this call waits for it.
    action = slot_entry(t, agent).action_lock;
  }
  // Taken with t.mu released, since the wait can last as long as another command. Every command
  // queues here, stack included.
  std::lock_guard<std::mutex> serial(*action);
  {
    std::lock_guard<std::mutex> lock(t.mu);
    DebugSlot& slot = slot_entry(t, agent);
    // Tested only now because the user may have taken over during the wait for the action lock. It
    // returns before busy is set, so there is nothing to undo.
    if (slot.taken && !is_stack) return mcp::text_result(kTaken, true);
    slot.busy = true;
  }
  publish_state(*daemon, agent);
  const std::filesystem::path cwd = session->info().cwd;
  Result<std::string> answer = run_command(Call{daemon, agent, cwd}, *command);
  bool moved = false;
  {
    // Found, not made: a session removed meanwhile took its slot along.
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    if (it != t.slots.end()) {
      // user_moved is cleared only here, so a move the user made between two commands shows in the
      // next one's answer, unless that answer is an error.
      moved = it->second.user_moved;
      it->second.busy = false;
      it->second.user_moved = false;
    }
  }
  publish_state(*daemon, agent);
  if (!answer) return mcp::text_result(answer.error().text(), true);
  if (moved) return mcp::text_result("The user took over debugging and gave it back; the program now:\n" + *answer, false);
  return mcp::text_result(*answer, false);
}

// Leaves action_lock alone on purpose: an agent's command may hold it while waiting for the
// program to stop, and the user's action must get through meanwhile.
Result<std::string> app_action(vorod::DaemonState& daemon, const SessionId& agent, const DebugAction& action) {
  SlotTable& t = slots();
  bool debugging = false;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.slots.find(agent);
    debugging = it != t.slots.end() && it->second.live.has_value();
  }
  Result<std::string> result = Error("");
  if (action.is<DebugAction::TakeOver>()) {
    if (!debugging) return Error(i18n::tr("This agent is not debugging anything right now."));
    {
      std::lock_guard<std::mutex> lock(t.mu);
      slot_entry(t, agent).taken = true;
    }
    result = i18n::tr("You are in control; the agent's debug commands wait.");
  } else if (action.is<DebugAction::GiveBack>()) {
    {
      std::lock_guard<std::mutex> lock(t.mu);
      auto it = t.slots.find(agent);
      // Needs no live session, so control can be handed back after the program has ended; a
      // missing slot has nothing to release.
      if (it != t.slots.end()) it->second.taken = false;
    }
    result = i18n::tr("Given back to the agent.");
  } else {
    {
      std::lock_guard<std::mutex> lock(t.mu);
      // Stop, step and continue are refused until the user has taken over.
      auto it = t.slots.find(agent);
      if (it == t.slots.end() || !it->second.taken) return Error(i18n::tr("Take over debugging first."));
    }
    std::variant<LiveHandle, std::string> live = live_session(agent);
    if (auto* why = std::get_if<std::string>(&live)) return Error(i18n::tr(*why));
    const LiveHandle& handle = std::get<LiveHandle>(live);
    if (action.is<DebugAction::Stop>()) {
      std::optional<LiveDebug> taken;
      {
        std::lock_guard<std::mutex> lock(t.mu);
        auto it = t.slots.find(agent);
        // `handle` was read earlier without keeping the lock. If that session ended and another
        // started since, the generations differ and the newer one is left running.
        if (it != t.slots.end() && it->second.live && it->second.live->generation == handle.generation) {
          DebugSlot& slot = it->second;
          slot.user_moved = true;
          slot.state.phase = DebugPhase::Ended;
          slot.state.stop.reset();
          slot.state.frames.clear();
          slot.state.locals.clear();
          ++slot.version;
          taken = std::exchange(slot.live, std::nullopt);
        }
      }
      t.cv.notify_all();
      if (taken) shutdown_in_background(std::move(*taken));
      result = i18n::tr("Ended.");
    } else {
      if (handle.phase != DebugPhase::Paused) return Error(i18n::tr("The program is not stopped."));
      // Stays empty for an action that is neither Stop nor Step, which resumes the program without
      // a step.
      std::optional<DebugStep> kind;
      if (const auto* step = action.get_if<DebugAction::Step>()) kind = step->step;
      // Called without t.mu; thread 1 is used when the stop named none.
      Result<bool> moved = resume(agent, *handle.client, kind, handle.thread.value_or(1));
      if (!moved) return Error(i18n::tr(moved.error().text()));
      {
        std::lock_guard<std::mutex> lock(t.mu);
        auto it = t.slots.find(agent);
        // Checked again because the session may have ended or been replaced during resume; the
        // mark belongs only to the session the user moved.
        if (it != t.slots.end() && it->second.live && it->second.live->generation == handle.generation) {
          it->second.user_moved = true;
        }
      }
      result = i18n::tr("Ok.");
    }
  }
  publish_state(daemon, agent);
  return result;
}

}  // namespace debug
