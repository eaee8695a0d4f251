// The daemon in the foreground and the processes the system starts for
// itself. All but `daemon` are hidden from the help.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {
namespace {

using SecretEntry = grammar::Entry<SecretCommand>;

// A hidden command without arguments, whose value carries nothing.
template <class V>
TopEntry internal(const char* name, const char* about) {
  // `hidden` is set here and not by each caller, so a command made through this helper cannot end
  // up in the help by oversight. `V` appears in no parameter, so callers must name it.
  return plain<V>(Command{.name = name, .about = about, .hidden = true});
}

// This one table serves two steps: `secret_entry` takes the command descriptions from it for
// parsing, and `SecretCommand::from_matches` uses it to read the chosen command. Sharing it keeps
// the names that parse and the names that can be read the same.
const std::vector<SecretEntry>& secret_tree() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for every caller.
  static const std::vector<SecretEntry> entries = {
      {Command{
           .name = "print",
           .about =
               "Print the OpenRouter coding key (openrouter-coding) and nothing else: it's what the agent "
               "runs to fetch it",
           .args = {Arg::positional_arg("name").required_arg()}},
       [](const Matches& m) {
         Reader r(m);
         return r.done(SecretCommand(secret::Print{r.text("name")}));
       }},
      {Command{.name = "migrate",
               .about =
                   "Show what the one-time Keychain migration would bring over, with no dialogs, without "
                   "taking any value from there and without changing anything",
               .args = {Arg::flag("dry_run").required_arg()}},
       [](const Matches& m) {
         // The flag is required, so `secret migrate` without it does not parse, and the value read
         // here is true whenever this reader runs.
         Reader r(m);
         return r.done(SecretCommand(secret::Migrate{r.flag("dry_run")}));
       }},
  };
  return entries;
}

}  // namespace

TopEntry daemon_entry() {
  return plain<Daemon>(Command{.name = "daemon", .about = "Run the daemon in the foreground"});
}

TopEntry pty_hold_entry() {
  return internal<PtyHold>("pty-hold", "Internal use: holds an agent's terminal so it survives the daemon");
}

TopEntry dap_node_entry() {
  return internal<DapNode>(
      "dap-node", "Internal use: the Node debug adapter (DAP over stdio, the inspector on the other side)");
}

// It takes a directory, so it cannot go through `internal`, whose reader ignores the matches. That
// is why `hidden` is set by hand here.
TopEntry sounds_entry() {
  return {
      Command{.name = "sounds",
              .about = "Internal use: writes the notification sounds (WAV) to a directory, for the bundle",
              .args = {Arg::positional_arg("dir").required_arg().path()},
              .hidden = true},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Sounds{r.path("dir")}));
      }};
}

TopEntry mcp_bridge_entry() {
  return internal<McpBridge>("mcp-bridge",
                             "Internal use: a remote MCP server (HTTP) spoken over stdio, for the gateway");
}

TopEntry http_fetch_entry() {
  return internal<HttpFetch>("http-fetch",
                             "Internal use: an HTTP request for voro-plugin-host (one JSON line on stdin)");
}

TopEntry local_ai_entry() {
  return internal<LocalAi>("local-ai", "Internal use: compares the Mac's model with the cloud on short jobs");
}

// Parsing picks one of the commands in `secret_tree`, then `nested` hands the inner matches to
// `SecretCommand::from_matches`. `secret print NAME` therefore becomes Secret holding a
// SecretCommand that holds secret::Print. `subcommand_required` refuses a bare `secret`, so there
// is a chosen command to read.
TopEntry secret_entry() {
  return {Command{.name = "secret",
                  .about = "Internal use: the keys Voro keeps itself",
                  .subcommands = grammar::commands_of(secret_tree()),
                  .hidden = true,
                  .subcommand_required = true},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Secret{r.nested(&SecretCommand::from_matches)}));
          }};
}

TopEntry hook_entry() {
  // Codex passes its event as the last argument, so every word after the
  // agent reaches the handler unchanged, hyphenated or not.
  return {Command{.name = "hook",
                  .about = "Internal use: receives hook events from agents",
                  .args = {Arg::positional_arg("agent").required_arg(),
                           Arg::positional_arg("args").trailing_list().hyphens()},
                  .hidden = true},
          [](const Matches& m) {
            Reader r(m);
            // The agent is the first word and the rest stay separate texts in their order. The
            // list is not required, so it may be empty.
            return r.done(Commands(Hook{r.text("agent"), r.texts("args")}));
          }};
}

}  // namespace cmd::tree

namespace cmd {

// Defined outside `cmd::tree` because a member function needs a namespace that encloses its class,
// yet in this file because `secret_tree` is local to it.
Result<SecretCommand> SecretCommand::from_matches(const grammar::Matches& matches) {
  return grammar::read_chosen(matches, tree::secret_tree());
}

}  // namespace cmd
