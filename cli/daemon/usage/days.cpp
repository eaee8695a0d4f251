/*
 * Answers a request for usage rows with either an error, when the day does not parse, or the rows
 * from that day on.
 */
#include "cli/daemon/usage/days.h"

#include <algorithm>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/usage/scan.h"
#include "core/i18n.h"
#include "core/proto/server_msg.h"

namespace usage {

namespace {

// How far back a request can reach.
constexpr std::int64_t kOldestDay = 396;

}  // namespace

void days_request(std::string_view day, const vorod::FrameSender& to) {
  const std::optional<std::int64_t> asked = parse_day(day);
  if (!asked) {
    vorod::reply(to, proto::ServerMsg::Error{i18n::tr("Invalid day: it is YYYY-MM-DD.")});
    return;
  }
  // The later of the two days wins, so a request reaching too far back is shortened, not refused.
  const std::int64_t start = std::max(*asked, today() - kOldestDay);
  vorod::reply(to, proto::ServerMsg::UsageDays{days_since(format_day(start))});
}

}  // namespace usage
