/*
 * Joins the top-level commands into one table and turns a parsed command line into a Commands
 * value. Two parallel arrays carry it, one of functions that build an entry and one of plain
 * names, and a command's position is the key they share with the variant inside Commands. A caller
 * can look a name up, build a root with just that one command below it, parse, and then have
 * from_matches find the position again and run that row's reader. The whole tree can also be built
 * for uses that need each command.
 */
#include "cli/grammar/tree.h"

#include <algorithm>

#include "cli/grammar/tree_entries.h"

namespace cmd {
namespace {

using tree::TopEntry;

// The tree order. It must match the order of the alternatives of Commands:
// the reader of each row builds the alternative at the same place.
constexpr TopEntry (*kTree[])() = {
    tree::ls_entry,         tree::new_entry,         tree::attach_entry,     tree::answer_entry,
    tree::ask_entry,        tree::orchestrate_entry, tree::send_entry,       tree::wait_entry,
    tree::capture_entry,    tree::log_entry,         tree::replay_entry,     tree::handoff_entry,
    tree::agenda_entry,     tree::automations_entry, tree::clis_entry,       tree::emit_entry,
    tree::pipeline_entry,   tree::queue_entry,       tree::review_entry,     tree::undo_entry,
    tree::export_entry,     tree::digest_entry,      tree::kill_entry,       tree::restart_entry,
    tree::rm_entry,         tree::rename_entry,      tree::status_entry,     tree::stop_entry,
    tree::uninstall_entry,  tree::mcp_entry,         tree::mcp_call_entry,   tree::mcp_list_entry,
    tree::search_entry,     tree::pick_entry,        tree::merge_entry,      tree::ship_entry,
    tree::cleanup_entry,    tree::limits_entry,      tree::awake_entry,      tree::artifact_entry,
    tree::login_entry,      tree::logout_entry,      tree::account_entry,    tree::phone_entry,
    tree::show_entry,       tree::plugin_entry,      tree::machines_entry,   tree::port_entry,
    tree::net_entry,        tree::stations_entry,    tree::secrets_entry,    tree::continue_entry,
    tree::operations_entry, tree::fleet_entry,       tree::questions_entry,  tree::rules_entry,
    tree::host_entry,       tree::daemon_entry,      tree::pty_hold_entry,   tree::dap_node_entry,
    tree::sounds_entry,     tree::mcp_bridge_entry,  tree::http_fetch_entry, tree::local_ai_entry,
    tree::secret_entry,     tree::hook_entry,
};

// Compares counts, not order: two swapped rows still compile, and name() would then report the
// wrong command. A new command needs an alternative in Commands, a row here and a name below, all
// at the same position.
static_assert(std::size(kTree) == std::variant_size_v<Commands::variant>);

// The names of the rows of kTree, in the same order; known without building
// them, so that a command line is read with its one subcommand only.
constexpr std::string_view kNames[] = {
    "ls",         "new",        "attach",      "answer",     "ask",       "orchestrate", "send",
    "wait",       "capture",    "log",         "replay",     "handoff",   "agenda",      "automations",
    "clis",       "emit",       "pipeline",    "queue",      "review",    "undo",        "export",
    "digest",     "kill",       "restart",     "rm",         "rename",    "status",      "stop",
    "uninstall",  "mcp",        "mcp-call",    "mcp-list",   "search",    "pick",        "merge",
    "ship",       "cleanup",    "limits",      "awake",      "artifact",  "login",       "logout",
    "account",    "phone",      "show",        "plugin",     "machines",  "port",        "net",
    "stations",   "secrets",    "continue",    "operations", "fleet",     "questions",   "rules",
    "host",       "daemon",     "pty-hold",    "dap-node",   "sounds",    "mcp-bridge",  "http-fetch",
    "local-ai",   "secret",     "hook",
};

// Equal lengths make an index found in kNames valid in kTree. Order is again unchecked, and a
// misplaced name would send a command line to another command's reader.
static_assert(std::size(kNames) == std::size(kTree));

}  // namespace

// The local static is filled on the first call, under the language's thread-safe initialisation,
// and later calls return the same vector.
const std::vector<grammar::Entry<Commands>>& top_level_entries() {
  static const std::vector<grammar::Entry<Commands>> entries = [] {
    std::vector<grammar::Entry<Commands>> out;
    for (auto make : kTree) out.push_back(make());
    return out;
  }();
  return entries;
}

grammar::Command cli_command_tree(grammar::Command root) {
  // Built here rather than copied from top_level_entries(), which a command
  // line's reading does not need.
  root.subcommands.reserve(root.subcommands.size() + std::size(kTree));
  // Keeps the command half of each entry and drops its reader. Subcommands that root already had
  // stay in front.
  for (auto make : kTree) root.subcommands.push_back(make().command);
  return root;
}

// A linear scan over the names, with no entry built: "pipeline" gives 16, while its alias
// "pipelines" gives nullopt.
std::optional<std::size_t> top_level_index(std::string_view name) {
  const auto* found = std::find(std::begin(kNames), std::end(kNames), name);
  if (found == std::end(kNames)) return std::nullopt;
  return static_cast<std::size_t>(found - std::begin(kNames));
}

// The index is not checked, so it must be below the size of kTree, as a value from top_level_index
// is.
grammar::Command cli_command_subtree(grammar::Command root, std::size_t index) {
  root.subcommands.push_back(kTree[index]().command);
  return root;
}

bool Commands::is_subcommand(std::string_view name) { return top_level_index(name).has_value(); }

// The null test comes first because without a chosen subcommand there is no name to look up. The
// lookup knows no aliases, so subcommand_name() has to be the command's own name even when an
// alias was typed.
Result<Commands> Commands::from_matches(const grammar::Matches& matches) {
  const grammar::Matches* sub = matches.subcommand();
  if (sub == nullptr) return grammar::missing_subcommand_error();
  std::optional<std::size_t> index = top_level_index(matches.subcommand_name());
  if (!index) return grammar::unrecognized_subcommand_error(matches.subcommand_name());
  return kTree[*index]().read(*sub);
}

// Relies on the variant's index and kNames sharing one order.
std::string_view Commands::name() const { return kNames[index()]; }

}  // namespace cmd
