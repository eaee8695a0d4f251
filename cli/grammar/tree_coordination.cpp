// The commands that coordinate the user and the agents.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {

// Allowing is the default: without --deny the flag reads false, so `voro answer a1` says yes to
// the agent's question.
TopEntry answer_entry() {
  return {Command{.name = "answer",
                  .about = "Answer the yes/no question the agent is showing (a permission request)",
                  .args = {session_arg(), Arg::flag("deny").help_text("Deny instead of allow")}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Answer{r.text("session"), r.flag("deny")}));
          }};
}

// Once the question has its first word, each later word joins it, even one that looks like an
// option. `voro ask why did tests fail` gives four texts, so the question needs no quotes; at
// least one word is required.
TopEntry ask_entry() {
  return {Command{.name = "ask",
                  .about = "Ask the fleet: the answer comes from what the agents did",
                  .args = {Arg::positional_arg("question").required_arg().trailing_list()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Ask{r.texts("question")}));
          }};
}

// -C has to come before the request, because the trailing list takes what follows its first word:
// in `orchestrate fix it -C /src` the last two words belong to the request. The request may be
// empty, which the handler sees as an empty list.
TopEntry orchestrate_entry() {
  return {Command{.name = "orchestrate",
                  .about = "Talk to the project's Orchestrator: it decides who handles each request",
                  .args = {Arg::option("cwd").short_name_is('C').path().help_text(
                               "Project directory (default: the current one)"),
                           Arg::positional_arg("request").trailing_list().help_text(
                               "The request; without it, says where to talk to the Orchestrator")},
                  .visible_aliases = {"orch"}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Orchestrator{r.optional_path("cwd"), r.texts("request")}));
          }};
}

// The note is many() but not trailing, so --to can still be recognised after it. No default is set
// for --to, since the other agent depends on the session; the handler gets an absent value.
TopEntry handoff_entry() {
  return {
      Command{
          .name = "handoff",
          .about = "Another agent picks up this one's task, in the same directory, with a summary of "
                   "what's been done",
          .args = {session_arg(),
                   Arg::option("to").help_text("Who takes over: claude or codex (default: the other one)"),
                   Arg::positional_arg("note").many().help_text("What you want now (optional)")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Handoff{r.text("session"), r.optional_text("to"), r.texts("note")}));
      }};
}

// The actions are plain words here, not subcommands: `agenda pause 3f` gives the texts "pause" and
// "3f". Checking them is left to the handler, as is listing the routines when there are none.
TopEntry agenda_entry() {
  return {Command{.name = "agenda",
                  .about =
                      "Routines: lists them; `<id>` shows one; `run`, `pause`, `resume` or `rm <id>` (the id "
                      "accepts a prefix)",
                  .args = {Arg::positional_arg("args").many()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Agenda{r.texts("args")}));
          }};
}

// The first word is the session and the rest go to args: `queue a1 add "fix it"` gives "a1", then
// "add" and "fix it", the shell having kept the quoted text as one word.
TopEntry queue_entry() {
  return {Command{.name = "queue",
                  .about =
                      "An agent's next requests, typed when it finishes its turn: lists them, `add \"text\"` "
                      "or `clear`",
                  .args = {session_arg(), Arg::positional_arg("args").many()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Queue{r.text("session"), r.texts("args")}));
          }};
}

// As with --to in `handoff`, a missing --by stays absent so that the handler can choose the
// reviewer from the session.
TopEntry review_entry() {
  return {Command{.name = "review",
                  .about = "Another agent reviews the changes and hands the review back to the author",
                  .args = {session_arg(), Arg::option("by").help_text(
                                              "Who reviews: claude or codex (default: the other one)")}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Review{r.text("session"), r.optional_text("by")}));
          }};
}

}  // namespace cmd::tree
