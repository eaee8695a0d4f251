/*
 * Adds to an Orchestrator's chat and inbox, cutting each list from the front once it passes its
 * limit.
 */
#include "core/orchestrator/records.h"

#include <string>

#include "core/proto/text.h"

namespace orchestrator {

void push_message(proto::OrchestratorState& state, proto::Speaker from, std::string_view text, std::uint64_t at) {
  state.messages.push_back(proto::ChatMessage{at, from, std::string(proto::trim(text))});
  if (state.messages.size() > kMaxMessages) {
    // Keeps the last 500: at 501 messages one goes, and a much longer list is cut in one step.
    state.messages.erase(state.messages.begin(), state.messages.end() - kMaxMessages);
  }
}

bool push_event(proto::OrchestratorState& state, std::string_view text, std::uint64_t at) {
  const std::string_view clean = proto::trim(text);
  // Checked before adding, so a repeat pushes no other event out.
  for (const proto::OrchestratorEvent& e : state.inbox) {
    if (e.text == clean) return false;
  }
  state.inbox.push_back(proto::OrchestratorEvent{at, std::string(clean)});
  if (state.inbox.size() > kMaxEvents) state.inbox.erase(state.inbox.begin(), state.inbox.end() - kMaxEvents);
  return true;
}

}  // namespace orchestrator
