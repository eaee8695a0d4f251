// Finishing the agents' parallel work in git.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {

// The first word is the winner and all the others are losers: `voro pick a b c` gives Pick{"a",
// {"b", "c"}}. Both are required, so at least two sessions must be named. The grammar does not
// compare them, so the same name may appear twice.
TopEntry pick_entry() {
  return {Command{.name = "pick",
                  .about = "Keep the winner of a comparison: commits, merges and discards the others",
                  .args = {Arg::positional_arg("winner").required_arg(),
                           Arg::positional_arg("losers").required_arg().many()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Pick{r.text("winner"), r.texts("losers")}));
          }};
}

// One session is enough, and there is no upper limit. The branches are merged in order, so the
// list must reach the handler as typed, without sorting or removing duplicates.
TopEntry merge_entry() {
  return {
      Command{.name = "merge",
              .about = "Commit each agent's work and merge the branches, in order, into the current branch",
              .args = {Arg::positional_arg("sessions").required_arg().many()}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Merge{r.texts("sessions")}));
      }};
}

TopEntry ship_entry() {
  return {Command{.name = "ship",
                  .about = "Open a pull request with the agent's work",
                  .args = {session_arg(), Arg::flag("draft").help_text("Open as a draft")}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Ship{r.text("session"), r.flag("draft")}));
          }};
}

// Without `clean` the command only lists, so `yes` and `force` are tied to it and are refused on
// their own. `voro cleanup --clean -y` gives Cleanup{true, true, false}.
TopEntry cleanup_entry() {
  return {
      Command{
          .name = "cleanup",
          .about = "Agent worktrees: lists what they take up, or `--clean` removes the ones no longer "
                   "needed",
          .args = {Arg::flag("clean").help_text(
                       "Remove the merged and orphaned ones (no agent in the list) with no unsaved changes"),
                   Arg::flag("yes").short_name_is('y').needs_arg("clean").help_text(
                       "Don't ask before removing"),
                   Arg::flag("force").needs_arg("clean").help_text(
                       "Include the ones with unsaved changes (they are lost)")}},
      [](const Matches& m) {
        Reader r(m);
        // Three flags of the same type are passed by position. Swapping `yes` and `force` would
        // compile, and skipping the question would then also delete unsaved changes.
        return r.done(Commands(Cleanup{r.flag("clean"), r.flag("yes"), r.flag("force")}));
      }};
}

}  // namespace cmd::tree
