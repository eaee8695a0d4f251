// cli/cli.h: the `voro` command line from the process arguments to the
// handler of the chosen subcommand. The whole line is parsed before anything
// runs: help and version end the process with status 0 and usage errors with
// status 2, before any connection to the daemon.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/commands.h"
#include "cli/grammar/parser.h"
#include "cli/grammar/table.h"
#include "core/result.h"

namespace cli {

// The parsed command line.
struct Cli {
  std::optional<std::string> machine;    // --machine, at any level
  std::optional<cmd::Commands> command;  // absent when no subcommand was named
  bool operator==(const Cli&) const = default;
};

// The root command `voro` with its global --machine option and the whole
// subcommand tree; built once per process, read only afterwards.
const grammar::Command& root_command();

// Parses the process arguments (without the program name) into a Cli, or
// into the text and status with which the process ends instead.
std::variant<Cli, grammar::Exit> parse(const std::vector<std::string>& args);

// Writes an ended parse's text to its stream and ends the process with its
// status (0 for help and version, 2 for usage errors).
[[noreturn]] void usage_exit(const grammar::Exit& exit);

// What every handler receives besides its own parsed command.
struct Context {
  std::optional<std::string> machine;
  // The running executable with links resolved ("voro" when it cannot be
  // read): what a handler starts a daemon from.
  std::filesystem::path program;
};

// The running executable with every link resolved, or "voro".
std::filesystem::path program_path();

// The whole command line: parses `args` (the process arguments without the
// program name), ending the process through usage_exit when the parse ends
// it; sends the command to another fleet machine when --machine names one
// (failing when the fleet has no such machine); then runs the chosen
// subcommand's handler (no subcommand lists the sessions, as `voro ls` does)
// and returns what the handler returned.
Status run_cli_command(const std::vector<std::string>& args);

}  // namespace cli
