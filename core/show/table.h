// core/show/table.h: helpers of the card builder for tables and comparisons:
// which table columns hold numbers too wide to read at a glance, and the
// options of a comparison read one by one. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/proto/show.h"
#include "core/result.h"

namespace show {

// One flag per column from `start` to `end` (excluded): true when some row
// holds there a number with a fraction or exponent, or an integer of 10000
// or more in absolute value. A row shorter than `end` counts as holding
// nothing in the columns it lacks.
std::vector<bool> wide_number_columns(const std::vector<std::vector<nlohmann::ordered_json>>& rows, std::size_t start,
                                      std::size_t end);

// One flag per column from `start` to `end` (excluded): true when the column
// has a non-empty cell and every non-empty cell there reads as a number
// (parse_number). Rows without a cell there and empty cells are passed over;
// a column no row fills is not numeric.
std::vector<bool> numeric_columns(const std::vector<std::vector<std::string>>& rows, std::size_t start,
                                  std::size_t end);

// Reads one option of a comparison, or refuses it with a sentence for the agent.
using ChoiceReader = std::function<Result<Choice>(const nlohmann::ordered_json&)>;
// The options in their order; the first refusal ends the reading with its
// message.
Result<std::vector<Choice>> collect_choices(const std::vector<nlohmann::ordered_json>& options,
                                            const ChoiceReader& read);

}  // namespace show
