// cli/daemon/browser/tools/step_target.h: the element of a recorded flow
// step on the agent's page now, as an "@eN" the element actions take. The
// page is captured again every 250 ms until the element shows up or the time
// is spent; an element that is only similar is taken when it is the only
// one and 1.5 s have passed; among several similar ones it does not guess.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/state.h"
#include "core/flow/action.h"
#include "core/flow/match.h"
#include "core/result.h"

namespace flows {

struct TargetCandidate {
  std::string role;
  std::string name;  // white space made single blanks
  std::int64_t backend_node_id = 0;
};

struct FoundTarget {
  std::string ref;                     // "@e12"
  std::optional<flow::Target> similar; // what was taken instead of the step's own
};

// The candidates of a capture, in node order.
std::vector<TargetCandidate> target_candidates(const std::vector<nlohmann::ordered_json>& capture);

// The reference of candidate `index`, numbered in the tab's table.
std::string candidate_ref(const std::vector<TargetCandidate>& candidates, std::size_t index,
                          const browser::AgentPage& page);

// Holds the agent's action lock for the whole search. Fails with "the user
// has the browser", the session's or the page's error, the capture's, or
// when the time is spent: "there are {} elements similar to {} and none
// identical; the flow does not guess" or "could not find {} at {}".
Result<FoundTarget> find_step_target(vorod::DaemonState& state, const proto::SessionId& id, const flow::Target& step,
                                     std::chrono::milliseconds limit);

}  // namespace flows
