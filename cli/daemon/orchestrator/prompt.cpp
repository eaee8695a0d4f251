#include "cli/daemon/orchestrator/prompt.h"

#include <algorithm>

#include "core/proto/text.h"

namespace orchestrator {
namespace {

constexpr std::size_t kUserMessages = 5;
constexpr std::size_t kLineChars = 300;

std::string one_line(const std::string& text) { return proto::preview(text, kLineChars); }

const char* step_word(proto::StepState state) {
  switch (state) {
    case proto::StepState::Todo: return "todo";
    case proto::StepState::Doing: return "doing";
    case proto::StepState::Done: return "done";
    case proto::StepState::Blocked: return "blocked";
  }
  return "todo";
}

}  // namespace

std::string system_prompt(std::uint32_t session_limit) {
  return "You are the Orchestrator of this project: you coordinate the coding agents that work in it for the user. "
         "You run in short turns; each turn shows you the project, the chat with the user, your plan and the events "
         "that woke you.\n\n"
         "You act only through the voro_* tools: answer the user with voro_reply (the only way your words reach "
         "them), publish your plan with voro_plan_set, start an agent on a task with voro_spawn_agent, and look at "
         "or message the agents with the other voro_* tools. Do not change files yourself.\n\n"
         "At most " +
         std::to_string(session_limit) +
         " of your sessions may work at once. When that many work, do not start another: keep the task in the plan "
         "and end the turn; you will be woken when one of them finishes.\n\n"
         "Keep turns short: act, reply when there is something to say, and end the turn.";
}

std::string turn_prompt(const std::filesystem::path& project, const proto::OrchestratorState& state,
                        const std::vector<proto::OrchestratorEvent>& events, std::uint64_t previous_turn_at,
                        const std::vector<OrchestratorSessionView>& sessions, std::uint32_t session_limit,
                        std::uint64_t /*now*/) {
  std::string out = "Project: " + project.string() + "\n";
  out += "Session limit: " + std::to_string(session_limit) + "\n\n";

  out += "Events since your last turn:\n";
  if (events.empty()) out += "- none\n";
  for (const proto::OrchestratorEvent& e : events) out += "- " + e.text + "\n";

  std::vector<const proto::ChatMessage*> newest;
  for (auto it = state.messages.rbegin(); it != state.messages.rend() && newest.size() < kUserMessages; ++it) {
    if (it->from == proto::Speaker::User && it->at >= previous_turn_at) newest.push_back(&*it);
  }
  std::reverse(newest.begin(), newest.end());
  out += "\nThe user's newest messages:\n";
  if (newest.empty()) out += "- none\n";
  for (const proto::ChatMessage* m : newest) out += "- " + m->text + "\n";

  out += "\nYour plan:\n";
  if (state.plan.empty()) out += "- none\n";
  for (const proto::PlanStep& step : state.plan) {
    out += "- [" + std::string(step_word(step.state)) + "] " + step.title;
    if (step.agent) out += " (session " + step.agent->short_id() + ")";
    out += "\n";
  }

  out += "\nSessions:\n";
  if (sessions.empty()) out += "- none\n";
  for (const OrchestratorSessionView& s : sessions) {
    out += "- " + s.info.id.short_id() + " \"" + s.info.display_name() + "\" " + std::string(proto::label(s.info.agent.kind)) +
           ", " + std::string(proto::enum_name(s.info.status));
    if (s.info.orchestrated) out += ", yours";
    if (s.last_answer) out += "; last answer: " + one_line(*s.last_answer);
    out += "\n";
  }
  return out;
}

}  // namespace orchestrator
