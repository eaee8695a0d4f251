#include "cli/cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cli/daemon/daemon.h"
#include "cli/grammar/tree.h"
#include "cli/hook.h"
#include "cli/pty_hold.h"
#include "cli/host.h"
#include "cli/uninstall.h"
#include "core/build_info.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace cli {
namespace {

// --- handlers ----------------------------------------------------------------
//
// A handler takes its own parsed record: `Status run(const Context&, const
// cmd::Ls&)`. Each built feature adds one row to kHandlers, such as
//   {"ls", &typed<cmd::Ls, &session_list::run>},
// and a parsed command without a row answers "not available yet".

using Handler = Status (*)(const Context&, const cmd::Commands&);

template <class C, Status (*Run)(const Context&, const C&)>
Status typed(const Context& context, const cmd::Commands& command) {
  return Run(context, std::get<C>(command));
}

struct Route {
  std::string_view name;
  Handler handler;
};

// The holder owns its process from here on and ends it with the program's end.
Status run_pty_hold(const Context&, const cmd::PtyHold&) { std::exit(pty_hold::main(0, nullptr)); }

// The daemon keeps the stable link bin/voro pointing at the program that runs.
Status run_daemon(const Context&, const cmd::Daemon&) {
  return vorod::run(paths::process_path(::getpid()).value_or("voro"));
}

const std::vector<Route> kHandlers = {
    {"uninstall", &typed<cmd::Uninstall, &uninstall::run>},
    {"host", &typed<cmd::Host, &host::run>},
    {"hook", &typed<cmd::Hook, &hook::run>},
    {"pty-hold", &typed<cmd::PtyHold, &run_pty_hold>},
    {"daemon", &typed<cmd::Daemon, &run_daemon>},
};

Status dispatch(const Context& context, const cmd::Commands& command) {
  for (const Route& route : kHandlers) {
    if (route.name == command.name()) return route.handler(context, command);
  }
  return Error(
      i18n::translate_in(i18n::cli_table, "%{command}: not available yet", {{"command", command.name()}}));
}

// --- parsing -----------------------------------------------------------------

std::optional<std::string> machine_of(const grammar::Matches& root) {
  for (const grammar::Matches* level = &root; level != nullptr; level = level->subcommand()) {
    const grammar::ArgMatch* match = level->get("machine");
    if (match == nullptr || match->values.empty()) continue;
    return std::get<std::string>(match->values.front());
  }
  return std::nullopt;
}

void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

const grammar::Command& root_command() {
  static const grammar::Command root = cmd::cli_command_tree(grammar::Command{
      .name = "voro",
      .about = "Voro command line: the session daemon, hooks and scripting commands",
      .version = build_info::long_version(),
      .args = {grammar::Arg::option("machine").short_name_is('m').global_arg().help_text(
          "Talk to the Voro on another fleet machine (the id or name from `voro machines`)")},
  });
  return root;
}

std::variant<Cli, grammar::Exit> parse(const std::vector<std::string>& args) {
  const grammar::Command& root = root_command();
  grammar::Outcome outcome = grammar::parse(root, args);
  if (auto* exit = std::get_if<grammar::Exit>(&outcome)) return std::move(*exit);
  const grammar::Matches& matches = std::get<grammar::Matches>(outcome);
  Cli cli;
  cli.machine = machine_of(matches);
  if (matches.subcommand() != nullptr && cmd::Commands::is_subcommand(matches.subcommand_name())) {
    Result<cmd::Commands> command = cmd::Commands::from_matches(matches);
    if (!command) return grammar::usage_error({&root}, command.error().message());
    cli.command = std::move(*command);
  }
  return cli;
}

void usage_exit(const grammar::Exit& exit) {
  write_all(exit.to_stderr ? stderr : stdout, exit.text);
  std::exit(exit.status);
}

Status run_cli_command(const std::vector<std::string>& args) {
  auto parsed = parse(args);
  if (auto* exit = std::get_if<grammar::Exit>(&parsed)) usage_exit(*exit);
  const Cli& cli = std::get<Cli>(parsed);
  return dispatch(Context{cli.machine}, cli.command.value_or(cmd::Commands(cmd::Ls{})));
}

}  // namespace cli
