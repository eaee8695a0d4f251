// core/ask/answer.h: the agent tool voro_ask_agent as agents see it, and the
// reading of a model's reply to a question about another agent's work: the
// model says "SEM_RESPOSTA" when the record does not answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ask {

// The definition of voro_ask_agent: name, description, input schema with the
// required texts `session` and `question`.
nlohmann::ordered_json ask_agent_definition();

// The reply trimmed, back-quotes stripped from both ends, trimmed again;
// none when that is empty, starts with "SEM_RESPOSTA", or is shorter than 60
// characters and holds it.
std::optional<std::string> parse_agent_answer(std::string_view reply);

}  // namespace ask
