// The daemon's status and stop, uninstalling, and the tool server's entries.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {

TopEntry status_entry() { return plain<Status>(Command{.name = "status", .about = "Daemon status"}); }

// Stopping is not decided here: the reader passes --force on, and a plain `stop` arrives with it
// false.
TopEntry stop_entry() {
  return {
      Command{.name = "stop",
              .about = "Stop the daemon and all agents",
              .args = {Arg::flag("force").help_text(
                  "Stop even with live agents, including those of a daemon from another version or with no "
                  "daemon")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Stop{r.flag("force")}));
      }};
}

// Without --yes the value read is false, which stands for showing the plan. The flags are
// independent, so `uninstall --keep-data` can preview the plan that keeps the data; that flag's id
// has an underscore, its typed form a hyphen.
TopEntry uninstall_entry() {
  return {
      Command{.name = "uninstall",
              .about = "Uninstall Voro: without --yes, only shows what would be done",
              .args = {Arg::flag("yes").help_text("Run the plan"),
                       Arg::flag("keep_data")
                           .help_text(
                               "Keep the Voro directory (agents, settings, worktrees, keys and secrets)")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Uninstall{r.flag("yes"), r.flag("keep_data")}));
      }};
}

TopEntry mcp_entry() {
  return plain<Mcp>(
      Command{.name = "mcp",
              .about = "MCP server (stdio) for agents: orchestration, voro_show and the gateway tools"});
}

// hidden leaves the command out of the parent's list but not out of the parser: it is still found
// by name and has its rows in kTree and kNames.
TopEntry mcp_call_entry() {
  return plain<McpCall>(
      Command{.name = "mcp-call", .about = "Internal use: runs a tool call for `voro mcp`", .hidden = true});
}

// Hidden in the same way, so it must keep its place in the tree order too.
TopEntry mcp_list_entry() {
  return plain<McpList>(Command{
      .name = "mcp-list", .about = "Internal use: lists the gateway tools for `voro mcp`", .hidden = true});
}

}  // namespace cmd::tree
