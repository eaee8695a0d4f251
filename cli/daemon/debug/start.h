// cli/daemon/debug/start.h: the "start" of voro_debug (dap_client_session),
// and the waits of the debugger bridge, which tests may shorten.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/debug/tool.h"
#include "core/proto/ids.h"
#include "core/result.h"

namespace debug {

struct Limits {
  std::uint64_t reply_seconds = 15;       // an adapter's reply in the start
  std::int64_t initialized_wait_ms = 15000;  // the "initialized" event
  std::int64_t port_wait_ms = 10000;      // a listening adapter names its port
  std::int64_t connect_wait_ms = 5000;    // the TCP connection to it
};
// The process's limits; tests shorten them before a start.
Limits& limits();

struct StartRequest {
  proto::SessionId agent;
  std::filesystem::path cwd;
  std::string program;  // as the agent gave it
  std::vector<std::string> args;
  std::optional<DebugLanguage> language;
  std::vector<FileLine> breakpoints;
  std::uint32_t wait = 10;  // seconds for the first stop
};

// Starts the program under its adapter; the answer text or the failure text.
Result<std::string> dap_client_session(const vorod::StateHandle& daemon, const StartRequest& request);

}  // namespace debug
