// cli/agenda.h: routines and the task queue from the command line: the time
// rule that `voro new --at/--daily/--every` builds from its options, the
// routine and queue modes of `voro new`, and `voro agenda`, which lists,
// shows, runs, pauses, resumes and removes routines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/grammar/commands.h"
#include "core/client.h"
#include "core/proto/create_request.h"
#include "core/proto/queue.h"
#include "core/result.h"

namespace cli {

// The rule of the routine options (none without --at, --daily or --every),
// checked against `now`; the error names what was typed wrong.
Result<std::optional<proto::When>> routine_rule(const cmd::NewArgs& args, std::uint64_t now);

// What `voro new` hands to the routine and queue modes.
struct Order {
  proto::AgentSpec agent;
  std::filesystem::path folder;
  std::string task;
  std::optional<proto::AgentKind> reviewer;
};

// Saves a routine and prints "Routine <id> created: …".
Status add_routine(client::Connection& connection, const cmd::NewArgs& args, const Order& order, proto::When when);
// Queues a task and prints "Added to the task queue (<n> waiting)…".
Status queue_task(client::Connection& connection, const cmd::NewArgs& args, const Order& order);

// `voro agenda [<id> | run|pause|resume|rm <id>]`.
Status agenda(const std::filesystem::path& program, const std::vector<std::string>& words);

}  // namespace cli
