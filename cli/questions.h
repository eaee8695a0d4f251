// cli/questions.h: `voro questions`: the questions agents and the daemon put
// to the user, listed and answered from a terminal outside the agents.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/proto/questions.h"
#include "core/result.h"

namespace cli {

struct Context;

// The listing: "no open questions", or per question "[id] text" and its
// options numbered from 1.
std::string questions_text(const std::vector<ask::Question>& questions);

// The first question whose id equals `id` or ends with it.
const ask::Question* find_question(const std::vector<ask::Question>& questions, const std::string& id);

// Lists ("ls", "list" or none) or answers ("answer ID N") the open questions.
// Refused inside an agent session: an agent does not answer for the user.
Status questions(const std::filesystem::path& program, const std::optional<std::string>& action,
                 const std::optional<std::string>& id, std::optional<std::size_t> option);

}  // namespace cli
