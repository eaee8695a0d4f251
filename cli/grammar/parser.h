// cli/grammar/parser.h: parses process arguments against a command tree.
// The result is either the matches of the whole line or the way the process
// ends instead: help or version text on standard output with status 0, or a
// usage error (or the help of a bare command whose subcommand is required) on
// standard error with status 2.
//
// Conventions of every command: a long option takes its value as the next
// word or after "="; a short one as the next word, joined to the letter or
// after "="; short flags may be clustered (-sy). Options may stand anywhere
// among the positional values until a trailing list has taken its first
// word; "--" ends the options. A word that begins with "-" is never taken as
// the value of an option. Global options are accepted at every level.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/grammar/help.h"
#include "cli/grammar/matches.h"
#include "cli/grammar/table.h"

namespace grammar {

// How a parse ends the process instead of handing back matches.
struct Exit {
  int status = 0;  // 0 for help and version, 2 for usage errors
  std::string text;
  bool to_stderr = false;
};

using Outcome = std::variant<Matches, Exit>;

// Parses `args` (the process arguments without the program name) against the
// tree under `root`, which must outlive the returned matches.
Outcome parse(const Command& root, const std::vector<std::string>& args);

// A usage error about the command at the end of `path`: "error: ", the
// message, the tips, the usage line and the pointer to --help.
Exit usage_error(const CommandPath& path, const std::string& message,
                 const std::vector<std::string>& tips = {});

}  // namespace grammar
