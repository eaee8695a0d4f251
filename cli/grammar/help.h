// cli/grammar/help.h: the texts the grammar shows about a command: its help,
// its usage line, its version line and the way an argument is named in
// messages. Everything is rendered from the table; nothing is written twice.
#pragma once

#include <string>
#include <vector>

#include "cli/grammar/table.h"

namespace grammar {

// The chain from the root to one command: {root, artifact, publish}.
using CommandPath = std::vector<const Command*>;

// The arguments a command accepts, in help order: its own, the globals of
// the commands above it, then help and version.
std::vector<const Arg*> effective_args(const CommandPath& path);
// The global argument `id` of the root, or null.
const Arg* find_global(const CommandPath& path, std::string_view id);

// The engine's own -h/--help and -V/--version arguments.
const Arg& help_arg();
const Arg& version_arg();

// "voro artifact publish".
std::string bin_name(const CommandPath& path);
// "voro artifact publish [OPTIONS] <FILE>".
std::string usage(const CommandPath& path);
// The whole help text, ending in a line break.
std::string help(const CommandPath& path);
// "voro 1.0.0 (…)" for the root, "voro-ls 1.0.0 (…)" below it, with a line break.
std::string version_line(const CommandPath& path);
// How messages name an argument: "--base <BASE>", "--json", "<SESSION>", "[RUN]".
std::string display(const Arg& arg);

}  // namespace grammar
