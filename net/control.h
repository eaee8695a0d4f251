// net/control.h: the daemon's side of the network node: one request and its
// answer on net/control.sock, and the node's status file.
#pragma once

#include <chrono>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"
#include "net/records.h"

namespace net {

// Sends `request`, closes the sending half and reads the answer to its end,
// each read limited by `limit` (a zero limit is refused before sending).
// Fails with "the Voro network is not running" when nothing listens, and
// with the text of an answer whose "error" is a string; any other answer is
// the value.
Result<nlohmann::ordered_json> control(const Control& request, std::chrono::nanoseconds limit);

// status.json; none when it is missing or does not read.
std::optional<Status> read_status();

}  // namespace net
