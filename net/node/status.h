// net/node/status.h: the node's status file, which the daemon reads to show
// its machines' links.
#pragma once

#include <string>

#include "net/records.h"

namespace net {

// Pretty, keys in the record's order, absent values null, no final newline.
std::string status_json(const Status& status);
// status.json, replaced whole; a failure leaves the old file and is not
// logged (the next write comes within seconds).
void write_status(const Status& status);

}  // namespace net
