// cli/daemon/services/log_view.h: a dev server's output as one text for the
// service tool: a line describing the server, then the chosen lines of its
// in-memory log with their local time, newest last.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "cli/daemon/services/registry.h"
#include "core/proto/services.h"
#include "core/result.h"

namespace services {

// "web · npm run dev · crashed · port 41000 (code 1)".
std::string service_line(const proto::ServiceInfo& info);

struct LogQuery {
  ServiceRef service;
  std::optional<std::uint64_t> since;  // Unix ms
  std::optional<std::string> filter;   // letter case ignored
  bool errors = false;
  std::uint32_t limit = 0;  // 0: 80; at most 2000
};

// The view of `lines` under the heading `info`.
std::string log_text(const proto::ServiceInfo& info, const std::deque<proto::LogLine>& lines, const LogQuery& query);
// The view of the service the query names.
Result<std::string> log_view(const LogQuery& query);

}  // namespace services
