// The other machines of the fleet, the fleet network, project stations and
// this machine's place in the fleet. Most of these take an action word that
// the handler reads; the grammar takes any text.
#include <string>

#include "cli/grammar/tree_entries.h"

namespace cmd::tree {
namespace {

// The peer-to-peer library the fleet network runs on, named in `voro net`'s
// about text.
constexpr const char kNetworkLibrary[] = "peer-to-peer QUIC";

// The word is neither required nor limited to a list, so a missing action reaches the handler as
// an absent value and a misspelt one arrives as typed. Each call makes a new Arg, so a caller can
// chain its own help text without touching the other commands.
Arg action_arg() { return Arg::positional_arg("action"); }

}  // namespace

// `voro machines add vps --name box` becomes Machines{"add", "vps", "box"}. The target means
// different things for different actions, so the grammar ties neither it nor the name to an
// action, and `voro machines add` alone still parses.
TopEntry machines_entry() {
  return {Command{.name = "machines",
                  .about = "The other machines in the fleet: with no argument lists them; `add <ssh|invite> "
                           "[--name N]`, `rm <id>`, `install <id>`",
                  .args = {action_arg().help_text("add, rm or install"),
                           Arg::positional_arg("target").help_text(
                               "The SSH target or the invite (add), or the machine id"),
                           Arg::option("name")}},
          [](const Matches& m) {
            // The reads run left to right inside the braces, and all of them finish before `done`
            // is entered, so the reader has seen every argument by the time it gives the result.
            // The other readers in this file follow the same order.
            Reader r(m);
            // Each string must equal the name of an Arg declared above, which the compiler does
            // not check. The values fill Machines by position and are all optional texts, so
            // swapping two would still compile and hand the handler the wrong field.
            return r.done(Commands(
                Machines{r.optional_text("action"), r.optional_text("target"), r.optional_text("name")}));
          }};
}

// `3000@vps` stays one text in Port. Nothing here splits it at the `@` or checks the port number,
// so `voro port 3000` passes the grammar too.
TopEntry port_entry() {
  return {
      Command{.name = "port",
              .about = "Open a port of another machine on this computer: `voro port 3000@vps` (dev server, "
                       "login callback)",
              .args = {Arg::positional_arg("target").required_arg().help_text("port@machine")}},
      [](const Matches& m) {
        Reader r(m);
        // Plain `text` goes with an argument that is required or has a default, so there is a
        // value to read. Making the target optional would also mean `optional_text` here and a
        // field in Port that can be absent.
        return r.done(Commands(Port{r.text("target")}));
      }};
}

TopEntry net_entry() {
  // The about text is joined at run time, and its first piece has to be a std::string, because two
  // C strings cannot be added with `+`.
  return {
      Command{
          .name = "net",
          .about = std::string("The fleet network (") + kNetworkLibrary +
                   "): `id` shows this machine's key, `peers` who can connect, `allow <key> --name N`, "
                   "`remove <key|name>`",
          .args = {action_arg().help_text("id, peers, allow, remove (serve: internal use by the daemon)"),
                   Arg::positional_arg("target"), Arg::option("name"),
                   Arg::flag("limited").help_text(
                       "Only what the stations' policies allow (a fleet machine, not a device of yours)")}},
      [](const Matches& m) {
        Reader r(m);
        // `limited` is a flag, so it needs no optional form: leaving it out reads as false.
        return r.done(Commands(Net{r.optional_text("action"), r.optional_text("target"),
                                   r.optional_text("name"), r.flag("limited")}));
      }};
}

// Only `run` and `approval_min` have defaults, so they are the two values read without an optional
// form. The other options arrive as absent when not given, and the defaults their help texts
// mention are not filled in by the grammar.
TopEntry stations_entry() {
  return {
      Command{
          .name = "stations",
          .about = "Project stations on other machines: with no argument lists them; `add <name> --on "
                   "<machine> --dir <path>` creates one (rule, keys and station); `rm <name>`",
          .args = {action_arg().help_text("add or rm"),
                   Arg::positional_arg("name").help_text("Station name (app, database)"),
                   Arg::option("on").help_text(
                       "The station's machine (id from `voro machines`); without it, this machine"),
                   Arg::option("dir").help_text("The station's directory on that machine"),
                   Arg::option("project").help_text("The project (default: the current directory)"),
                   Arg::option("orchestrator")
                       .help_text("Where the project's Orchestrator runs (default: this machine)"),
                   Arg::option("resident").help_text("The resident agent CLI (claude, codex…)"),
                   Arg::option("run").default_is("read").help_text(
                       "What voro_run may do without approval: free, read (default), approval, closed"),
                   Arg::flag("no_agents").help_text("Don't let agents start on the station (voro_run only)"),
                   Arg::option("approval_min")
                       .int_range(0, 4294967295)
                       .default_is("15")
                       .help_text("Minutes an approval waits before counting as Deny")}},
      [](const Matches& m) {
        Reader r(m);
        // Seven optional texts in a row fill the struct by position, so a new option must go in at
        // the same place here and in Stations. The range of `approval_min` ends at 4294967295, the
        // largest std::uint32_t, so an accepted number fits the type: 5000000000 is refused by the
        // range check and never cut down.
        return r.done(Commands(Stations{
            r.optional_text("action"), r.optional_text("name"), r.optional_text("on"), r.optional_text("dir"),
            r.optional_text("project"), r.optional_text("orchestrator"), r.optional_text("resident"),
            r.text("run"), r.flag("no_agents"), r.number<std::uint32_t>("approval_min")}));
      }};
}

// No argument takes the secret's value itself, which the about text says is read from stdin.
// Adding one would put the secret in the process's argument list and the shell history.
TopEntry secrets_entry() {
  return {
      Command{.name = "secrets",
              .about =
                  "A project's secrets (they stay on this machine; agents get them in the environment and "
                  "output is masked): with no argument lists them; `set NAME` reads the value from stdin; "
                  "`rm NAME`",
              .args = {action_arg(), Arg::positional_arg("name"),
                       Arg::option("project").help_text("The project (default: the current directory)")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(
            Secrets{r.optional_text("action"), r.optional_text("name"), r.optional_text("project")}));
      }};
}

// Only the session is required. `to` and `from` are not declared as conflicting and neither is
// demanded, so the grammar accepts both or none, and the direction of the move is for the handler
// to settle.
TopEntry continue_entry() {
  return {Command{.name = "continue",
                  .about =
                      "Move an agent to another machine with its git state and conversation (`--to vps`), or "
                      "bring one back (`--from vps`)",
                  .args = {session_arg().help_text("The session (id, prefix or name)"),
                           Arg::option("to").help_text("The machine it goes to"),
                           Arg::option("from").help_text("The machine it comes back from"),
                           Arg::option("dir").help_text(
                               "The directory on the other side (default: ~/projects/<repository>)")}},
          [](const Matches& m) {
            Reader r(m);
            // `to` and `from` sit next to each other and have the same type. Exchanging them would
            // compile and reverse the direction of the move.
            return r.done(Commands(Continue{r.text("session"), r.optional_text("to"), r.optional_text("from"),
                                            r.optional_text("dir")}));
          }};
}

// The id is kept as text with no check on its form, and it is optional because listing needs none.
// `voro operations show 12` gives Operations{"show", "12"}.
TopEntry operations_entry() {
  return {
      Command{.name = "operations",
              .about = "Operations between stations: with no argument lists them; `show <id>`, `run <id>`, "
                       "`cancel <id>`, `undo <id>`",
              .args = {action_arg(), Arg::positional_arg("id")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Operations{r.optional_text("action"), r.optional_text("id")}));
      }};
}

TopEntry fleet_entry() {
  // `plain` supplies a reader that ignores the matches and returns an empty Fleet. An argument
  // added to this Command would be parsed and then dropped unless the entry also got a reader of
  // its own.
  return plain<Fleet>(Command{
      .name = "fleet", .about = "The fleet map: each machine with load, memory, disk, agents and approvals"});
}

// The option number is the third positional, so it can only follow an action and an id: `voro
// questions answer 7 2` gives "answer", "7" and the number 2. A word such as `two` in that place
// fails in the grammar, before the handler runs.
TopEntry questions_entry() {
  return {
      Command{
          .name = "questions",
          .about = "Open questions and approvals: with no argument lists them; `answer <id> <option number>`",
          .args = {action_arg(), Arg::positional_arg("id"), Arg::positional_arg("option").usize()}},
      [](const Matches& m) {
        Reader r(m);
        // The type read here has to stay in step with `usize()` above, whose check already refuses
        // numbers too large for std::size_t. The number is optional because the plain listing has
        // none.
        return r.done(Commands(Questions{r.optional_text("action"), r.optional_text("id"),
                                         r.optional_number<std::size_t>("option")}));
      }};
}

TopEntry rules_entry() {
  // The empty value suffices because this command only shows the rules and has no action word,
  // unlike most commands in this file.
  return plain<Rules>(Command{
      .name = "rules",
      .about = "This machine's rules: who from other machines may enter which directory and what they "
               "may run"});
}

// `voro host` and `voro host status` do not give the same value: the first has no action, the
// second has the text "status". The grammar does not merge them, so the handler meets both forms.
TopEntry host_entry() {
  return {
      Command{.name = "host",
              .about =
                  "This machine in the fleet (Linux): `up` installs the daemon as a service that starts on "
                  "boot, `down` turns it off, `invite` prints a one-time invite for another machine, with no "
                  "argument shows the state",
              .args = {action_arg().help_text("up, down, status or invite"),
                       Arg::option("user").help_text("As root: the user that runs Voro (created if missing)"),
                       Arg::option("tz").help_text(
                           "Timezone for routines (America/Sao_Paulo); the app sends this computer's")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(
            Commands(Host{r.optional_text("action"), r.optional_text("user"), r.optional_text("tz")}));
      }};
}

}  // namespace cmd::tree
