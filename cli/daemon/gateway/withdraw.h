// cli/daemon/gateway/withdraw.h: an agent takes back a question it put to
// the user (the "_withdraw" calls of the question tools). Only the asker,
// the user, or a fleet machine acting as the user may withdraw a question of
// a session; anyone may withdraw one that belongs to no session. An unknown
// id is withdrawn already.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/caller.h"

namespace asks {

// One open question as a withdrawal sees it.
struct OpenQuestion {
  std::string id;
  std::optional<proto::SessionId> session;  // the asking agent's
  std::size_t waiting = 0;                  // tool calls still waiting for its outcome
  bool withdrawn = false;
};

struct QuestionList {
  std::mutex mu;
  std::vector<OpenQuestion> items;  // guarded by mu
};

// The daemon's open questions; empty until the questions subsystem fills it.
QuestionList& open_questions();

// "Question withdrawn.", or the error result "That question belongs to
// another agent." when the caller may not withdraw it.
nlohmann::ordered_json withdraw(const caller::Caller& who, const std::string& id,
                                QuestionList& list = open_questions());

}  // namespace asks
