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

static_assert(std::size(kTree) == std::variant_size_v<Commands::variant>);

}  // namespace

const std::vector<grammar::Entry<Commands>>& top_level_entries() {
  static const std::vector<grammar::Entry<Commands>> entries = [] {
    std::vector<grammar::Entry<Commands>> out;
    for (auto make : kTree) out.push_back(make());
    return out;
  }();
  return entries;
}

grammar::Command cli_command_tree(grammar::Command root) {
  std::vector<grammar::Command> subcommands = grammar::commands_of(top_level_entries());
  root.subcommands.insert(root.subcommands.end(), subcommands.begin(), subcommands.end());
  return root;
}

bool Commands::is_subcommand(std::string_view name) {
  const auto& entries = top_level_entries();
  return std::any_of(entries.begin(), entries.end(),
                     [&](const grammar::Entry<Commands>& entry) { return entry.command.name == name; });
}

Result<Commands> Commands::from_matches(const grammar::Matches& matches) {
  return grammar::read_chosen(matches, top_level_entries());
}

std::string_view Commands::name() const { return top_level_entries()[index()].command.name; }

}  // namespace cmd
