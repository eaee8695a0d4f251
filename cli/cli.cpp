/*
 * Turns the process arguments into one parsed command and runs the handler registered for it. The
 * arguments are first read against a small command tree holding at most one subcommand, and
 * against the whole tree only when that reading cannot be kept. The result carries an optional
 * machine and an optional command record; the record's name selects a row of the handler table,
 * and a typed adapter unpacks the record for its handler. Most handlers here only spread the
 * record's fields over a function declared elsewhere. Parsing comes before the language choice,
 * the rerouting to another machine and the handler, so a usage error has no other effect.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "cli/activity_log.h"
#include "cli/agenda.h"
#include "cli/dap_node/adapter.h"
#include "cli/attach.h"
#include "cli/automations.h"
#include "cli/awake.h"
#include "cli/cleanup.h"
#include "cli/clis.h"
#include "cli/cloud_account.h"
#include "cli/limits.h"
#include "cli/daemon/daemon.h"
#include "cli/daemon_status.h"
#include "cli/daemon_stop.h"
#include "cli/digest.h"
#include "cli/finish.h"
#include "cli/grammar/tree.h"
#include "cli/handoff.h"
#include "cli/hook.h"
#include "cli/http_fetch.h"
#include "cli/host.h"
#include "cli/net.h"
#include "cli/local_ai.h"
#include "cli/machine_route.h"
#include "cli/fleet.h"
#include "cli/machines.h"
#include "cli/stations.h"
#include "cli/mcp/bridge.h"
#include "cli/mcp/child.h"
#include "cli/mcp/server.h"
#include "cli/operations.h"
#include "cli/artifact_cmd.h"
#include "cli/pty_hold.h"
#include "cli/questions.h"
#include "cli/replay.h"
#include "cli/review.h"
#include "cli/search.h"
#include "cli/secret_migrate.h"
#include "cli/secrets.h"
#include "cli/sounds.h"
#include "cli/session_commands.h"
#include "cli/session_list.h"
#include "cli/session_queue.h"
#include "cli/show_images.h"
#include "cli/start_agent.h"
#include "cli/orchestrate.h"
#include "cli/phone.h"
#include "cli/pipeline.h"
#include "cli/plugin.h"
#include "cli/plugin_build.h"
#include "cli/plugin_dev.h"
#include "cli/undo.h"
#include "cli/uninstall.h"
#include "cli/wait.h"
#include "cli/words.h"
#include "core/build_info.h"
#include "core/i18n.h"
#include "core/paths.h"

namespace cli {
namespace {

// --- handlers ----------------------------------------------------------------
//
// One row per built subcommand: its name and the call of its handler with
// the fields of its parsed record. A parsed command without a row answers
// "not available yet".

using Handler = Status (*)(const Context&, const cmd::Commands&);

// Adapts a handler that takes its own record type to the common Handler signature. Run is a
// template argument, not a stored value, so each pair of record and handler becomes a plain
// function whose address fits in the table.
template <class C, Status (*Run)(const Context&, const C&)>
Status typed(const Context& context, const cmd::Commands& command) {
  // std::get throws std::bad_variant_access when the command holds another record than C. Nothing
  // ties the name in a table row to C at compile time, so both must be kept in step by hand.
  return Run(context, std::get<C>(command));
}

// The name is a view and owns no text, so it must point at storage that lives as long as the
// table, as string literals do.
struct Route {
  std::string_view name;
  Handler handler;
};

// The holder owns its process from here on and ends it with the program's end.
Status run_pty_hold(const Context&, const cmd::PtyHold&) { std::exit(pty_hold::main(0, nullptr)); }

// The daemon keeps the stable link bin/voro pointing at the program that runs.
Status run_daemon(const Context& c, const cmd::Daemon&) { return vorod::run(c.program); }

Status run_dap_node(const Context&, const cmd::DapNode&) { return dap_node::run(); }
Status run_sounds(const Context&, const cmd::Sounds& a) { return cli::write_sounds(a.dir); }

Status run_ls(const Context& c, const cmd::Ls& a) { return cli::list_sessions(c.program, a.json); }
Status run_new(const Context& c, const cmd::New& a) { return cli::start_agent(c.program, a.args); }
Status run_attach(const Context& c, const cmd::Attach& a) { return attach::run(c.program, a.session); }
// The record carries the refusal and the callee takes the opposite: without deny the last argument
// is true, with it false.
Status run_answer(const Context& c, const cmd::Answer& a) { return cli::answer(c.program, a.session, !a.deny); }
// The text arrives as separate words and is joined into one string before sending. no_enter is
// negated, so the last argument is true by default.
Status run_send(const Context& c, const cmd::Send& a) { return cli::send(c.program, a.session, words::join(a.text), !a.no_enter); }
Status run_wait(const Context& c, const cmd::Wait& a) { return cli::wait(c.program, a.args); }
Status run_capture(const Context& c, const cmd::Capture& a) { return cli::capture(c.program, a.session, a.scrollback); }
Status run_log(const Context& c, const cmd::Log& a) { return cli::log(c.program, a.session, a.md); }
Status run_replay(const Context& c, const cmd::Replay& a) { return cli::replay(c.program, a.session, a.speed); }
Status run_export(const Context& c, const cmd::Export& a) { return cli::export_recording(c.program, a.session, a.out); }
Status run_kill(const Context& c, const cmd::Kill& a) { return cli::kill(c.program, a.session); }
Status run_restart(const Context& c, const cmd::Restart& a) { return cli::restart(c.program, a.session); }
Status run_rm(const Context& c, const cmd::Rm& a) { return cli::remove(c.program, a.session, a.worktree); }
Status run_rename(const Context& c, const cmd::Rename& a) { return cli::rename(c.program, a.session, words::join(a.name)); }
// Two types share a name here: the unqualified Status is the result of a handler, cmd::Status the
// parsed record of the `status` subcommand.
Status run_status(const Context&, const cmd::Status&) { return cli::status(); }
Status run_agenda(const Context& c, const cmd::Agenda& a) { return cli::agenda(c.program, a.args); }
Status run_undo(const Context& c, const cmd::Undo& a) { return cli::undo(c.program, a.session); }
Status run_ask(const Context& c, const cmd::Ask& a) { return cli::ask_fleet(c.program, words::join(a.question)); }
// The record type is called Orchestrator, while the table row and the handler say orchestrate; the
// row must use the name the command reports, not that of the type.
Status run_orchestrate(const Context& c, const cmd::Orchestrator& a) {
  return cli::orchestrate(c.program, a.cwd, words::join(a.request));
}
Status run_handoff(const Context& c, const cmd::Handoff& a) { return cli::handoff(c.program, a.session, a.to, a.note); }
Status run_review(const Context& c, const cmd::Review& a) { return cli::review(c.program, a.session, a.by); }
Status run_limits(const Context& c, const cmd::Limits& a) { return cli::limits(c.program, a.json, a.now); }
Status run_awake(const Context& c, const cmd::Awake& a) { return cli::awake(c.program, a.args, a.json); }
Status run_login(const Context& c, const cmd::Login&) { return cli::login(c.program); }
Status run_logout(const Context& c, const cmd::Logout&) { return cli::logout(c.program); }
Status run_account(const Context& c, const cmd::Account&) { return cli::account(c.program); }
// The nested command is passed on whole, so the choice between the artifact subcommands is made in
// cli::artifact and not here, unlike for `pipeline` and `plugin`.
Status run_artifact(const Context& c, const cmd::Artifact& a) { return cli::artifact(c.program, a.command); }
Status run_cleanup(const Context& c, const cmd::Cleanup& a) { return cli::cleanup(c.program, a.clean, a.yes, a.force); }
Status run_pick(const Context& c, const cmd::Pick& a) { return cli::pick(c.program, a.winner, a.losers); }
Status run_merge(const Context& c, const cmd::Merge& a) { return cli::merge(c.program, a.sessions); }
Status run_ship(const Context& c, const cmd::Ship& a) { return cli::ship(c.program, a.session, a.draft); }
Status run_stop(const Context&, const cmd::Stop& a) { return cli::stop_daemon(a.force); }
Status run_mcp(const Context& c, const cmd::Mcp&) { return mcp::run_mcp_server(c.program); }
Status run_mcp_call(const Context& c, const cmd::McpCall&) { return mcp::dispatch_tool_call(c.program); }
Status run_mcp_list(const Context& c, const cmd::McpList&) { return mcp::list_gateway_tools(c.program); }
Status run_mcp_bridge(const Context&, const cmd::McpBridge&) { return mcp::run_mcp_bridge(); }
Status run_http_fetch(const Context&, const cmd::HttpFetch&) { return cli::http_fetch(); }
Status run_secrets(const Context& c, const cmd::Secrets& a) { return cli::secrets(c.program, a.action, a.name, a.project); }
Status run_questions(const Context& c, const cmd::Questions& a) {
  return cli::questions(c.program, a.action, a.id, a.option);
}
Status run_operations(const Context& c, const cmd::Operations& a) { return cli::operations(c.program, a.action, a.id); }
Status run_secret(const Context&, const cmd::Secret& a) {
  // Print is the one alternative with its own branch; whatever else the variant holds goes on to
  // the report below.
  if (auto* print = std::get_if<cmd::secret::Print>(&a.command)) return cli::print_secret(print->name);
  // With or without --dry-run: only the report exists.
  Result<keychain_migration::MigrationReport> result = secret_migrate::dry_run();
  // The error is moved out of the result, which is not used again after this return.
  if (!result) return std::move(result).error();
  std::cout << secret_migrate::report(*result) << "\n" << std::flush;
  return {};
}

Status run_local_ai(const Context&, const cmd::LocalAi&) { return cli::forecast_eval(); }
Status run_show(const Context&, const cmd::Show& a) { return cli::show_images(a.files, a.width); }
Status run_automations(const Context& c, const cmd::Automations&) { return cli::automations(c.program); }
Status run_clis(const Context& c, const cmd::Clis&) { return cli::clis(c.program); }
Status run_queue(const Context& c, const cmd::Queue& a) { return cli::queue(c.program, a.session, a.args); }
Status run_emit(const Context& c, const cmd::Emit& a) { return cli::emit(c.program, a.event, a.project); }

// Tests the alternatives of the nested command one after the other. The last return takes Cancel
// without a test, so a new alternative needs its own branch above it, or std::get throws for it.
Status run_pipeline(const Context& c, const cmd::Pipeline& a) {
  // A bare `pipeline` lists without naming a project. This check must stay first, since the lines
  // below dereference the optional command.
  if (!a.command) return cli::pipeline_ls(c.program, std::nullopt);
  if (auto* check = std::get_if<cmd::pipeline::Check>(&*a.command)) return cli::pipeline_check(check->file);
  if (auto* ls = std::get_if<cmd::pipeline::Ls>(&*a.command)) return cli::pipeline_ls(c.program, ls->project);
  if (auto* run = std::get_if<cmd::pipeline::Run>(&*a.command)) {
    std::string task;
    // Rebuilds the task from its words with single spaces: "fix", "the", "bug" gives "fix the
    // bug". The separator is left out while the task is still empty, so there is no leading space,
    // and no words give an empty task.
    for (const std::string& word : run->task) task += (task.empty() ? "" : " ") + word;
    return cli::pipeline_run(c.program, run->slug, task, run->from, run->queue, run->project);
  }
  if (auto* status = std::get_if<cmd::pipeline::Status>(&*a.command)) return cli::pipeline_status(c.program, status->run);
  // Reached only when none of the four tests above matched.
  return cli::pipeline_cancel(c.program, std::get<cmd::pipeline::Cancel>(*a.command).run);
}

// Every `plugin` command has its handler.
Status run_plugin(const Context& c, const cmd::Plugin& a) {
  if (auto* made = std::get_if<cmd::plugin::New>(&a.command)) return cli::plugin_new(made->name);
  // Test hands over its whole record, where the other branches pick single fields, so options
  // added to it reach plugin_test without a change here.
  if (auto* test = std::get_if<cmd::plugin::Test>(&a.command)) return cli::plugin_test(c.program, *test);
  if (auto* add = std::get_if<cmd::plugin::Add>(&a.command)) return cli::plugin_add(c.program, add->dir);
  if (auto* gone = std::get_if<cmd::plugin::Remove>(&a.command)) return cli::plugin_remove(c.program, gone->id, gone->yes);
  if (auto* dev = std::get_if<cmd::plugin::Dev>(&a.command)) return cli::plugin_dev(c.program, dev->dir);
  if (auto* logs = std::get_if<cmd::plugin::Logs>(&a.command)) return cli::plugin_logs(logs->id, logs->follow);
  // Answers for an alternative that has no branch above, so a newly added `plugin` command reports
  // an error instead of doing nothing.
  return Error(i18n::translate_in(i18n::cli_table, "%{command}: not available yet", {{"command", "plugin"}}));
}

// Each row ties the name a command reports to its record type and handler. dispatch takes the
// first row with a matching name, so the order of rows is free as long as names are unique.
// Functions that already take the context and their own record, such as cli::net, are entered
// directly; the others go through a run_ wrapper. A command left out still compiles and answers
// "not available yet". The vector is filled during static initialisation, so no other file's
// static initialiser may depend on it.
const std::vector<Route> kHandlers = {
    {"ls", &typed<cmd::Ls, &run_ls>},
    {"automations", &typed<cmd::Automations, &run_automations>},
    {"clis", &typed<cmd::Clis, &run_clis>},
    {"emit", &typed<cmd::Emit, &run_emit>},
    {"new", &typed<cmd::New, &run_new>},
    {"attach", &typed<cmd::Attach, &run_attach>},
    {"answer", &typed<cmd::Answer, &run_answer>},
    {"send", &typed<cmd::Send, &run_send>},
    {"wait", &typed<cmd::Wait, &run_wait>},
    {"capture", &typed<cmd::Capture, &run_capture>},
    {"log", &typed<cmd::Log, &run_log>},
    {"replay", &typed<cmd::Replay, &run_replay>},
    {"export", &typed<cmd::Export, &run_export>},
    {"kill", &typed<cmd::Kill, &run_kill>},
    {"restart", &typed<cmd::Restart, &run_restart>},
    {"rm", &typed<cmd::Rm, &run_rm>},
    {"rename", &typed<cmd::Rename, &run_rename>},
    {"undo", &typed<cmd::Undo, &run_undo>},
    {"ask", &typed<cmd::Ask, &run_ask>},
    {"orchestrate", &typed<cmd::Orchestrator, &run_orchestrate>},
    {"handoff", &typed<cmd::Handoff, &run_handoff>},
    {"review", &typed<cmd::Review, &run_review>},
    {"status", &typed<cmd::Status, &run_status>},
    {"cleanup", &typed<cmd::Cleanup, &run_cleanup>},
    {"limits", &typed<cmd::Limits, &run_limits>},
    {"awake", &typed<cmd::Awake, &run_awake>},
    {"login", &typed<cmd::Login, &run_login>},
    {"logout", &typed<cmd::Logout, &run_logout>},
    {"account", &typed<cmd::Account, &run_account>},
    {"artifact", &typed<cmd::Artifact, &run_artifact>},
    {"stop", &typed<cmd::Stop, &run_stop>},
    {"mcp", &typed<cmd::Mcp, &run_mcp>},
    {"mcp-call", &typed<cmd::McpCall, &run_mcp_call>},
    {"mcp-list", &typed<cmd::McpList, &run_mcp_list>},
    {"mcp-bridge", &typed<cmd::McpBridge, &run_mcp_bridge>},
    {"http-fetch", &typed<cmd::HttpFetch, &run_http_fetch>},
    {"secrets", &typed<cmd::Secrets, &run_secrets>},
    {"secret", &typed<cmd::Secret, &run_secret>},
    {"search", &typed<cmd::Search, &cli::search_command>},
    {"digest", &typed<cmd::Digest, &cli::digest_command>},
    {"questions", &typed<cmd::Questions, &run_questions>},
    {"operations", &typed<cmd::Operations, &run_operations>},
    {"uninstall", &typed<cmd::Uninstall, &uninstall::run>},
    {"host", &typed<cmd::Host, &host::run>},
    {"net", &typed<cmd::Net, &cli::net>},
    {"machines", &typed<cmd::Machines, &cli::machines_command>},
    {"port", &typed<cmd::Port, &cli::port_command>},
    {"fleet", &typed<cmd::Fleet, &cli::fleet_command>},
    {"phone", &typed<cmd::Phone, &cli::phone_command>},
    {"continue", &typed<cmd::Continue, &cli::continue_command>},
    {"stations", &typed<cmd::Stations, &cli::stations_command>},
    {"rules", &typed<cmd::Rules, &cli::rules_command>},
    {"hook", &typed<cmd::Hook, &hook::run>},
    {"pty-hold", &typed<cmd::PtyHold, &run_pty_hold>},
    {"dap-node", &typed<cmd::DapNode, &run_dap_node>},
    {"sounds", &typed<cmd::Sounds, &run_sounds>},
    {"daemon", &typed<cmd::Daemon, &run_daemon>},
    {"pipeline", &typed<cmd::Pipeline, &run_pipeline>},
    {"agenda", &typed<cmd::Agenda, &run_agenda>},
    {"local-ai", &typed<cmd::LocalAi, &run_local_ai>},
    {"pick", &typed<cmd::Pick, &run_pick>},
    {"merge", &typed<cmd::Merge, &run_merge>},
    {"ship", &typed<cmd::Ship, &run_ship>},
    {"queue", &typed<cmd::Queue, &run_queue>},
    {"show", &typed<cmd::Show, &run_show>},
    {"plugin", &typed<cmd::Plugin, &run_plugin>},
};

// Looks the command up by name with a linear scan and returns the handler's result unchanged. The
// name, not the variant's index, is the key, so reordering the record types does not affect
// routing.
Status dispatch(const Context& context, const cmd::Commands& command) {
  for (const Route& route : kHandlers) {
    if (route.name == command.name()) return route.handler(context, command);
  }
  return Error(
      i18n::translate_in(i18n::cli_table, "%{command}: not available yet", {{"command", command.name()}}));
}

// --- parsing -----------------------------------------------------------------

std::optional<std::string> machine_of(const grammar::Matches& root) {
  // Walks from the root down through the nested subcommands and returns the first value found, so
  // the outermost level wins: with "a" at the root and "b" at the subcommand the result is "a".
  for (const grammar::Matches* level = &root; level != nullptr; level = level->subcommand()) {
    const grammar::ArgMatch* match = level->get("machine");
    // A level can lack the argument or hold it without a value; both mean that the search goes on
    // one level deeper.
    if (match == nullptr || match->values.empty()) continue;
    // Takes the first value if there are several. std::get expects it to be stored as a string, so
    // the option must keep a string value type or this throws.
    return std::get<std::string>(match->values.front());
  }
  return std::nullopt;
}

// Writes by length and without a format string, so percent signs and NUL bytes in the text come
// out as they are.
void write_all(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// The root command without its subcommands.
grammar::Command root_alone() {
  // Returned as a fresh value, because both readings extend it: parse_narrow with one subcommand,
  // root_command with all of them. Sharing this definition is what gives --machine and the version
  // text the same meaning in both, so root options belong here and not in either caller.
  return grammar::Command{
      .name = "voro",
      .about = "Voro command line: the session daemon, hooks and scripting commands",
      .version = build_info::long_version(),
      .args = {grammar::Arg::option("machine").short_name_is('m').global_arg().help_text(
          "Talk to the Voro on another fleet machine (the id or name from `voro machines`)")},
  };
}

// Building the whole tree costs more than most commands' own work, while a
// command line needs at most the one subcommand it names. The narrow reading
// counts only when it ends where the whole tree's would: at the very
// subcommand it was built for, at no subcommand when none was named, or at
// a bare version request. Anything else (help, an alias, a usage error) is
// read again against the whole tree, so what is printed never differs.
std::optional<std::variant<Cli, grammar::Exit>> parse_narrow(const std::vector<std::string>& args) {
  // Stays empty when no word is a top-level subcommand name; the root is then read without
  // subcommands.
  std::optional<std::size_t> index;
  std::string_view named;
  for (const std::string& word : args) {
    // The assignment is the condition: each word overwrites index, and the loop stops at the first
    // hit. The hit is only a guess, since the word may be an option's value. In `voro --machine ls
    // kill x` it is "ls", the machine's name; a tree holding only `ls` cannot end at `kill`, so
    // the reading is dropped and the whole tree decides.
    if ((index = cmd::top_level_index(word))) {
      // A view into args, which outlives this function's use of it.
      named = word;
      break;
    }
  }
  const grammar::Command root = index ? cmd::cli_command_subtree(root_alone(), *index) : root_alone();
  grammar::Outcome outcome = grammar::parse(root, args);
  if (auto* exit = std::get_if<grammar::Exit>(&outcome)) {
    // Only a lone version flag may end the process from here: its text comes from the root alone
    // and is the same in both trees. Help built from this tree would list at most one subcommand,
    // so it falls through to the whole tree.
    const bool version_only = args.size() == 1 && (args[0] == "--version" || args[0] == "-V");
    if (version_only && exit->status == 0) return std::move(*exit);
    return std::nullopt;
  }
  const grammar::Matches& matches = std::get<grammar::Matches>(outcome);
  Cli cli;
  cli.machine = machine_of(matches);
  if (!index) {
    // No word named a known subcommand, yet the parser ended at one; the whole tree has to settle
    // what was meant.
    if (matches.subcommand() != nullptr) return std::nullopt;
    return cli;
  }
  // Confirms the guess made from the bare words: the parser must have arrived at the very
  // subcommand the tree was built for.
  if (matches.subcommand() == nullptr || matches.subcommand_name() != named) return std::nullopt;
  Result<cmd::Commands> command = cmd::Commands::from_matches(matches);
  // The error is dropped on purpose at this point: parse meets it again with the whole tree and
  // turns it into the usage message.
  if (!command) return std::nullopt;
  cli.command = std::move(*command);
  return cli;
}

}  // namespace

// The tree is built at the first call, and parse makes that call only after the narrow reading
// gave nothing. A command line read narrowly therefore never pays for it in parse.
const grammar::Command& root_command() {
  static const grammar::Command root = cmd::cli_command_tree(root_alone());
  return root;
}

// Neither prints nor ends the process; an ended parse is returned as a value, and the caller
// decides when to pass it to usage_exit.
std::variant<Cli, grammar::Exit> parse(const std::vector<std::string>& args) {
  // An empty optional means "not decided", not "failed": the same arguments are then read again
  // from the start.
  if (auto narrow = parse_narrow(args)) return std::move(*narrow);
  const grammar::Command& root = root_command();
  grammar::Outcome outcome = grammar::parse(root, args);
  if (auto* exit = std::get_if<grammar::Exit>(&outcome)) return std::move(*exit);
  const grammar::Matches& matches = std::get<grammar::Matches>(outcome);
  Cli cli;
  cli.machine = machine_of(matches);
  // A subcommand unknown to Commands leaves the command empty, the same result as when none was
  // named.
  if (matches.subcommand() != nullptr && cmd::Commands::is_subcommand(matches.subcommand_name())) {
    Result<cmd::Commands> command = cmd::Commands::from_matches(matches);
    // The arguments fitted the grammar but not the record, so the user gets a usage error under
    // the root command, like one found by the parser.
    if (!command) return grammar::usage_error({&root}, command.error().message());
    cli.command = std::move(*command);
  }
  return cli;
}

// Uses std::exit, which runs static destructors but not those of the callers' local objects;
// nothing held on the stack is released by its destructor on this path.
void usage_exit(const grammar::Exit& exit) {
  write_all(exit.to_stderr ? stderr : stdout, exit.text);
  std::exit(exit.status);
}

std::filesystem::path program_path() { return paths::process_path(::getpid()).value_or("voro"); }

Status run_cli_command(const std::vector<std::string>& args) {
  auto parsed = parse(args);
  // usage_exit does not return, so from the next line on the variant is known to hold a Cli.
  if (auto* exit = std::get_if<grammar::Exit>(&parsed)) usage_exit(*exit);
  const Cli& cli = std::get<Cli>(parsed);
  // Texts from the message table follow the language of the shared settings.
  i18n::follow_settings();
  Context context{cli.machine, program_path()};
  // Returns early when the reroute fails, so the handler does not run on the wrong machine. It has
  // to precede dispatch, where the handlers open their connections.
  if (cli.machine) VORO_TRY_STATUS(machine_route::reroute(*cli.machine));
  // A missing command becomes a default-made Ls record, which goes through the same table as a
  // typed `ls`.
  return dispatch(context, cli.command.value_or(cmd::Commands(cmd::Ls{})));
}

}  // namespace cli
