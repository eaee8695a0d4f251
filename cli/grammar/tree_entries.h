// cli/grammar/tree_entries.h: the subcommands of `voro`, one function per
// subcommand giving its table and its reader, grouped by the file that
// defines them. tree.cpp puts them in tree order; only the tree files
// include this header.
#pragma once

#include "cli/grammar/commands.h"
#include "cli/grammar/reader.h"
#include "cli/grammar/table.h"

namespace cmd::tree {

using grammar::Arg;
using grammar::Command;
using grammar::Matches;
using grammar::Reader;
using TopEntry = grammar::Entry<Commands>;

// The required SESSION of the commands that act on one session.
inline Arg session_arg() { return Arg::positional_arg("session").required_arg(); }

// A command without arguments, whose value `V` carries nothing.
template <class V>
TopEntry plain(Command command) {
  return {std::move(command), [](const Matches&) { return Result<Commands>(Commands(V{})); }};
}

// tree_session.cpp: viewing and driving sessions.
TopEntry ls_entry();
TopEntry new_entry();
TopEntry attach_entry();
TopEntry send_entry();
TopEntry wait_entry();
TopEntry capture_entry();
TopEntry log_entry();
TopEntry replay_entry();
TopEntry undo_entry();

// tree_coordination.cpp: coordination between the user and the agents.
TopEntry answer_entry();
TopEntry ask_entry();
TopEntry orchestrate_entry();
TopEntry handoff_entry();
TopEntry agenda_entry();
TopEntry queue_entry();
TopEntry review_entry();

// tree_automation.cpp: automations, pipelines and the agent CLIs.
TopEntry automations_entry();
TopEntry clis_entry();
TopEntry emit_entry();
TopEntry pipeline_entry();

// tree_record.cpp: a session's record and upkeep.
TopEntry export_entry();
TopEntry digest_entry();
TopEntry kill_entry();
TopEntry restart_entry();
TopEntry rm_entry();
TopEntry rename_entry();
TopEntry search_entry();

// tree_daemon.cpp: the daemon, uninstalling and the tool server.
TopEntry status_entry();
TopEntry stop_entry();
TopEntry uninstall_entry();
TopEntry mcp_entry();
TopEntry mcp_call_entry();
TopEntry mcp_list_entry();

// tree_git.cpp: finishing the agents' git work.
TopEntry pick_entry();
TopEntry merge_entry();
TopEntry ship_entry();
TopEntry cleanup_entry();

// tree_local.cpp: plan limits, keep-awake and terminal images.
TopEntry limits_entry();
TopEntry awake_entry();
TopEntry show_entry();

// tree_cloud.cpp: the cloud account, artifacts, the phone and plugins.
TopEntry artifact_entry();
TopEntry login_entry();
TopEntry logout_entry();
TopEntry account_entry();
TopEntry phone_entry();
TopEntry plugin_entry();

// tree_fleet.cpp: machines, the network, stations and the fleet.
TopEntry machines_entry();
TopEntry port_entry();
TopEntry net_entry();
TopEntry stations_entry();
TopEntry secrets_entry();
TopEntry continue_entry();
TopEntry operations_entry();
TopEntry fleet_entry();
TopEntry questions_entry();
TopEntry rules_entry();
TopEntry host_entry();

// tree_internal.cpp: the daemon in the foreground and the internal commands.
TopEntry daemon_entry();
TopEntry pty_hold_entry();
TopEntry dap_node_entry();
TopEntry sounds_entry();
TopEntry mcp_bridge_entry();
TopEntry http_fetch_entry();
TopEntry local_ai_entry();
TopEntry secret_entry();
TopEntry hook_entry();

}  // namespace cmd::tree
