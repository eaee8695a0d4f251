// Automations, signals, pipelines and the agent CLIs.
#include <algorithm>

#include "cli/grammar/tree_entries.h"

namespace cmd::tree {
namespace {

using PipelineEntry = grammar::Entry<PipelineCommand>;

// Shared by `pipeline ls`, `pipeline run` and `emit`. No default_is() is set, so a missing
// --project reaches the handler as an absent value, and settling on the current directory is left
// to it.
Arg project_path() {
  return Arg::option("project").path().help_text("Project directory (default: the current one)");
}

// Each entry pairs a Command with the lambda that reads its matches. The two are tied by the
// argument ids, which are plain strings the compiler can't compare, so renaming an id means
// changing the reader too. The braces fill the command's struct by position, so the order of the
// reads must follow its fields.
std::vector<PipelineEntry> pipeline_entries() {
  return {
      {Command{.name = "ls",
               .about = "The project's pipelines: the repository's and Voro's own",
               .args = {project_path()}},
       [](const Matches& m) {
         Reader r(m);
         return r.done(PipelineCommand(pipeline::Ls{r.optional_path("project")}));
       }},
      {Command{.name = "run",
               .about = "Run a pipeline on a task",
               .args = {Arg::positional_arg("slug").required_arg().help_text(
                            "The pipeline id (the file name in .voro/pipelines, or a built-in one)"),
                        Arg::positional_arg("task").many().help_text("The task"),
                        Arg::option("from").help_text(
                            "Continue this agent's work (id, prefix or name) instead of starting a new one"),
                        Arg::flag("queue").help_text("Wait your turn in the project's task queue"),
                        project_path()}},
       [](const Matches& m) {
         // The slug takes one word and the task the words after it: `run tidy fix the tests` gives
         // slug "tidy" and a task of three texts. The task isn't marked required, so the table
         // also accepts a run without one.
         Reader r(m);
         return r.done(PipelineCommand(pipeline::Run{r.text("slug"), r.texts("task"), r.optional_text("from"),
                                                     r.flag("queue"), r.optional_path("project")}));
       }},
      {Command{.name = "status",
               .about = "Runs: in progress and the latest; with an id, the steps of one",
               .args = {Arg::positional_arg("run")}},
       [](const Matches& m) {
         // The run id may be left out, and it is read as optional so that the handler can tell the
         // list of runs from the steps of one.
         Reader r(m);
         return r.done(PipelineCommand(pipeline::Status{r.optional_text("run")}));
       }},
      {Command{.name = "cancel",
               .about = "Stop a run; its agents keep going",
               .args = {Arg::positional_arg("run").required_arg()}},
       [](const Matches& m) {
         // Unlike in `status`, the id is required, so a plain text read is enough.
         Reader r(m);
         return r.done(PipelineCommand(pipeline::Cancel{r.text("run")}));
       }},
      {Command{
           .name = "check",
           .about =
               "Validate a pipeline file (for a pre-commit hook or CI): exits with an error if it can't run",
           .args = {Arg::positional_arg("file").required_arg().path()}},
       [](const Matches& m) {
         // path() on the argument lets the file name hold any bytes, where a Text value must be
         // valid UTF-8. The read goes through r.path to match.
         Reader r(m);
         return r.done(PipelineCommand(pipeline::Check{r.path("file")}));
       }},
  };
}

// One table, built on first use, serves the command tree, the name test and the reader below, so a
// subcommand added to pipeline_entries() reaches all three.
const std::vector<PipelineEntry>& pipeline_tree() {
  static const std::vector<PipelineEntry> entries = pipeline_entries();
  return entries;
}

}  // namespace

// The command declares no arguments, so plain needs just the Command and no reader is written
// here.
TopEntry automations_entry() {
  return plain<Automations>(Command{
      .name = "automations", .about = "Event automations: each project's rules and the latest triggers"});
}

TopEntry clis_entry() {
  return plain<Clis>(
      Command{.name = "clis",
              .about = "The agent CLIs: version, where they came from, pinned in Voro, what's new and "
                       "compatibility"});
}

// The event is required, while --project is the same optional argument the pipeline commands use.
TopEntry emit_entry() {
  return {
      Command{.name = "emit",
              .about = "Send a signal to the project's automations (rules with when = \"emit\"), from a git "
                       "hook, a Makefile or CI",
              .args = {Arg::positional_arg("event").required_arg().help_text(
                           "Signal name: lowercase letters, numbers, dot, hyphen or _"),
                       project_path()}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Emit{r.text("event"), r.optional_path("project")}));
      }};
}

// subcommand_required stays false here, which is what lets a bare `voro pipeline` through to the
// reader instead of ending in the help.
TopEntry pipeline_entry() {
  return {Command{.name = "pipeline",
                  .about = "Pipelines: the project's, run one on a task, the runs; `check` validates a file",
                  .subcommands = grammar::commands_of(pipeline_tree()),
                  .aliases = {"pipelines"}},
          [](const Matches& m) {
            // A bare `voro pipeline` lists the pipelines; the handler decides that.
            Reader r(m);
            Pipeline value;
            // The null test guards the name lookup, and the second test lets nested() run just for
            // names in pipeline_tree(). In the other cases value.command keeps its initial state.
            if (m.subcommand() != nullptr && PipelineCommand::is_subcommand(m.subcommand_name())) {
              value.command = r.nested(&PipelineCommand::from_matches);
            }
            return r.done(Commands(std::move(value)));
          }};
}

}  // namespace cmd::tree

namespace cmd {

// Compares own names and ignores aliases, which is enough while none of the pipeline subcommands
// declares one.
bool PipelineCommand::is_subcommand(std::string_view name) {
  const auto& entries = tree::pipeline_tree();
  return std::any_of(entries.begin(), entries.end(),
                     [&](const tree::PipelineEntry& entry) { return entry.command.name == name; });
}

// Must read from the same table that pipeline_entry() hands to the parser, or a subcommand could
// be accepted and then have no reader.
Result<PipelineCommand> PipelineCommand::from_matches(const grammar::Matches& matches) {
  return grammar::read_chosen(matches, tree::pipeline_tree());
}

}  // namespace cmd
