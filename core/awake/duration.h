// core/awake/duration.h: the number part of a keep-awake duration ("90" of
// "90m"). The unit letters belong to the caller. Messages are English.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace awake {

// `digits` (one leading "+" allowed) as a number. Anything else fails with
// "Couldn't read “<input trimmed>”: use 90m, 2h or 2h30."; a number past
// 64 bits with "For more than 24 h, use: voro awake always".
Result<std::uint64_t> duration_number(std::string_view input, std::string_view digits);

}  // namespace awake
