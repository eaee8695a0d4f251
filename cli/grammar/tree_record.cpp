// A session's recording, its removal and renaming, and the record of what
// all agents did.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {
namespace {

// Shared by `export` and `digest`. The default path in the help text is only words: no default is
// set on the option, so a missing `-o` is read as an absent path and the handler has to build the
// file name.
Arg out_path(const char* help) { return Arg::option("out").short_name_is('o').path().help_text(help); }

}  // namespace

TopEntry export_entry() {
  return {
      Command{.name = "export",
              .about = "Save the recording as an HTML page to send to someone",
              .args = {session_arg(), out_path("Output file (default: ~/Downloads/<agent>-<date>.html)")}},
      [](const Matches& m) {
        Reader r(m);
        // `optional_path` matches the option's `path()` type and its lack of a default. Both must
        // change together.
        return r.done(Commands(Export{r.text("session"), r.optional_path("out")}));
      }};
}

TopEntry digest_entry() {
  return {Command{.name = "digest",
                  .about = "Save an HTML page with what all agents did today",
                  .args = {out_path("Output file (default: ~/Downloads/voro-digest-<date>.html)")}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Digest{r.optional_path("out")}));
          }};
}

TopEntry kill_entry() {
  return {Command{.name = "kill", .about = "End a session's process", .args = {session_arg()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Kill{r.text("session")}));
          }};
}

// Only the session is carried over. Restart has no field for the agent or its options, so they
// cannot be changed through this command.
TopEntry restart_entry() {
  return {
      Command{.name = "restart", .about = "Resume an ended or interrupted session", .args = {session_arg()}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Restart{r.text("session")}));
      }};
}

// The worktree is deleted only on request: without the flag the value is false and just the list
// entry is named for removal.
TopEntry rm_entry() {
  return {Command{.name = "rm",
                  .about = "Remove a session from the list",
                  .args = {session_arg(), Arg::flag("worktree").help_text("Also delete the worktree")}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Rm{r.text("session"), r.flag("worktree")}));
          }};
}

// The new name may be several words without quotes: `voro rename s1 login page` gives Rename{"s1",
// {"login", "page"}}. It is not required, so the handler can also receive an empty list.
TopEntry rename_entry() {
  return {Command{.name = "rename",
                  .about = "Rename a session",
                  .args = {session_arg(), Arg::positional_arg("name").many()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Rename{r.text("session"), r.texts("name")}));
          }};
}

// The words stay separate, as in `rename`, and an empty query passes the grammar as an empty list.
TopEntry search_entry() {
  return {Command{.name = "search",
                  .about = "Search what all agents received, did and replied",
                  .args = {Arg::positional_arg("query").many()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Search{r.texts("query")}));
          }};
}

}  // namespace cmd::tree
