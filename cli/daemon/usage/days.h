// cli/daemon/usage/days.h: the answer to a client's request for the usage
// rows of this machine.
#pragma once

#include <string_view>

#include "cli/daemon/runtime/request.h"

namespace usage {

// Answers with the rows from `day` on (never more than 396 days back), or
// the error of a day that is not "YYYY-MM-DD". A connection gone meanwhile
// drops the answer.
void days_request(std::string_view day, const vorod::FrameSender& to);

}  // namespace usage
