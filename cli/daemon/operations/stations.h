// cli/daemon/operations/stations.h: one piece of an operation's work at one
// of its project's stations: a command (the step's action, check or undo) or
// an agent's task. Nothing runs here: the command's text goes to the daemon
// of the station's machine (this daemon for a station here, the fleet
// machine's forwarded socket otherwise), which judges it by that station's
// rules and runs it; an agent task becomes an ordinary session there.
//
// Each call opens its own connection, keeps it until it has an outcome and
// closes it; it blocks the calling thread (the operation's) and takes no
// daemon lock.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "core/client.h"
#include "core/proto/stations.h"

namespace operation {
struct Operation;
struct Step;
}  // namespace operation

namespace operations {

// Success or failure, each with the text kept as the step's output.
struct Outcome {
  bool ok = false;
  std::string text;
};

// An open connection to a station's daemon, and the station.
struct StationLink {
  client::Connection connection;
  postos::Posto station;
};

// The station named `name` of the operation's project, connected as a
// command-line client (20 s for the handshake) and told the operation's
// label; the failure text otherwise.
std::variant<StationLink, std::string> connect_station(const operation::Operation& op, const std::string& name);

// Runs `command` at the station: success with its output (standard output
// then error output, trimmed, at most 4000 characters) when it exits with 0.
Outcome run_at_station(const operation::Operation& op, const std::string& name, const std::string& command);

// Starts the step's agent at its station and polls its session every `poll`
// until it has done its turn, stopped for the user, ended, vanished, or two
// hours have passed. The session is left as it is.
Outcome run_agent_step(const operation::Operation& op, const operation::Step& step,
                       std::chrono::milliseconds poll = std::chrono::seconds(3));

// The output kept of a command's result: stdout then stderr, trimmed, cut to
// 4000 characters.
std::string output_of(const postos::RunOutput& out);

}  // namespace operations
