// core/memory/decisions.h: the decision an answer to an agent's question
// makes. Choosing between real options ("Use Postgres" over "Use SQLite")
// decides something about the project; yes, no, go on or stop does not.
// Pure and safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace memory {

// "{question} → {chosen label}", both trimmed, cut to 200 characters; none
// when `chosen` is out of range, its label is blank, there are fewer than
// two options, or every label is a plain control word ("ok", "sim", "stop",
// "pode seguir", ...).
std::optional<std::string> decision_from_answer(std::string_view question, const std::vector<std::string>& labels,
                                                std::size_t chosen);

}  // namespace memory

namespace memory {

// Whether a question asks why: its normalized text begins with "why",
// "porque" or "por que" as whole words.
bool why_question(std::string_view question);

}  // namespace memory
