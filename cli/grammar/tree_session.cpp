// The commands that list sessions, start one and work on one.
#include "cli/grammar/tree_entries.h"

namespace cmd::tree {
namespace {

// The value is a single text even when it names several agents: there is no `split_at` here, so
// `claude,codex` arrives whole. A `cmd:"..."` command may itself contain commas, which a split in
// the grammar would break apart. The default lets `read_new_args` read it as plain text.
Arg new_agent() {
  return Arg::option("agent").short_name_is('a').default_is("claude").help_text(
      "claude, codex, agy, opencode, amp, cursor, grok, muse, shell or cmd:\"command\". Several separated "
      "by commas (claude,codex) compare the agents on the same task");
}

// At most one of `at`, `daily`, `every` and `queue` may be given, and each pair is named on just
// one of its two options. A new way of starting must therefore conflict with all four. `date` and
// `between` only narrow `at` and `every`, so each needs its partner. `attach`, `wait` and
// `worktree`, which `orchestrator` excludes, are declared in `new_args`, so this list is not
// complete alone.
std::vector<Arg> new_schedule_args() {
  return {
      Arg::option("at")
          .value_name("HH:MM")
          .conflicts_with({"daily", "every"})
          .help_text(
              "One-off routine: starts at the next HH:MM (the daemon starts it even with the app closed)"),
      Arg::option("date").needs_arg("at").help_text("With --at, the day: YYYY-MM-DD, DD/MM or DD/MM/YYYY"),
      Arg::option("daily").value_name("HH:MM").conflicts_with({"every"}).help_text(
          "Daily routine at that time (with --days, only on those days)"),
      Arg::option("days").help_text("Routine days: mon,wed,fri · mon-fri · weekdays · weekends · all"),
      Arg::option("every").value_name("N").help_text(
          "Routine at a fixed interval: 15m, 30m, 1h, 1h30 (min 15 min, max 12 h)"),
      Arg::option("between")
          .value_name("HH:MM-HH:MM")
          .needs_arg("every")
          .help_text("With --every, only within this window: 09:00-18:00"),
      Arg::flag("orchestrator")
          .conflicts_with({"attach", "wait", "worktree", "queue"})
          .help_text("The routine sends the task to the project's Orchestrator instead of starting an agent"),
      Arg::flag("queue")
          .conflicts_with({"at", "daily", "every"})
          .help_text("Add to the project's task queue: starts in its own worktree when a slot is free"),
  };
}

// Joins three groups into one list: agent and copies, then the schedule, then the rest. The prompt
// stays last because it is a trailing list that takes the remaining words.
std::vector<Arg> new_args() {
  std::vector<Arg> args = {
      new_agent(),
      Arg::option("copies").int_range(1, 6).default_is("1").help_text(
          "Copies of each agent on the same task, each in its own worktree"),
  };
  // The temporary vector lives until the loop ends, so moving the arguments out of it is sound and
  // avoids a copy of each.
  for (Arg& arg : new_schedule_args()) args.push_back(std::move(arg));
  std::vector<Arg> rest = {
      Arg::option("cwd").short_name_is('C').path().help_text("Working directory (default: the current one)"),
      Arg::option("worktree")
          .short_name_is('w')
          .optional_value()
          .help_text("Isolate the agent in a git worktree (optional branch)"),
      Arg::option("name").short_name_is('n').help_text("Session name"),
      Arg::option("parent").help_text("Parent session (default: the Voro session you are in)"),
      Arg::flag("attach").help_text("Attach this terminal to the agent after creating it"),
      Arg::flag("wait").help_text("Wait for the agent to finish its first turn and print the reply"),
      Arg::option("agent_args")
          .repeated()
          .split_at(',')
          .help_text("Extra arguments for the agent, separated by commas"),
      Arg::option("review_with")
          .value_name("AGENT")
          .help_text("When the first turn changes files, another agent (claude or codex) reviews them and "
                     "the review "
                     "comes back to this one"),
      Arg::positional_arg("prompt").trailing_list().help_text("Initial task"),
  };
  for (Arg& arg : rest) args.push_back(std::move(arg));
  return args;
}

// The order of these reads is the field order of NewArgs, not the order in `new_args`. Many
// neighbours share a type, such as `at` and `date`, so a misplaced line would compile and fill the
// wrong field. The reader comes by reference because `new_entry` calls `done` on that same object
// afterwards.
NewArgs read_new_args(Reader& r) {
  // `copies` fits std::uint8_t because the grammar limits it to 1 to 6. It has a default, as
  // `agent` does, so neither needs an optional read.
  return NewArgs{r.text("agent"),          r.number<std::uint8_t>("copies"),
                 r.optional_text("at"),    r.optional_text("date"),
                 r.optional_text("daily"), r.optional_text("days"),
                 r.optional_text("every"), r.optional_text("between"),
                 r.flag("orchestrator"),   r.flag("queue"),
                 r.optional_path("cwd"),   r.optional_text("worktree"),
                 r.optional_text("name"),  r.optional_text("parent"),
                 r.flag("attach"),         r.flag("wait"),
                 r.texts("agent_args"),    r.optional_text("review_with"),
                 r.texts("prompt")};
}

}  // namespace

// `voro list` is an alias of the same command, so both words reach this reader and give the same
// Ls value.
TopEntry ls_entry() {
  return {Command{.name = "ls",
                  .about = "List sessions",
                  .args = {Arg::flag("json").help_text("JSON output")},
                  .aliases = {"list"}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Ls{r.flag("json")}));
          }};
}

TopEntry new_entry() {
  return {Command{.name = "new", .about = "Start an agent", .args = new_args()}, [](const Matches& m) {
            Reader r(m);
            // `read_new_args` finishes all its reads before `done` is entered, as when the reads
            // are written in place.
            return r.done(Commands(New{read_new_args(r)}));
          }};
}

TopEntry attach_entry() {
  return {Command{.name = "attach",
                  .about = "Connect this terminal to a session (Ctrl+] detaches)",
                  .args = {session_arg()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Attach{r.text("session")}));
          }};
}

// The text is required but may be many words, which are kept apart: `voro send s1 run the tests`
// gives {"run", "the", "tests"}. Joining them is not done here.
TopEntry send_entry() {
  return {
      Command{.name = "send",
              .about = "Type text into a session",
              .args = {session_arg(),
                       Arg::positional_arg("text").required_arg().trailing_list().help_text("Text to send"),
                       Arg::flag("no_enter").help_text("Don't press Enter at the end")}},
      [](const Matches& m) {
        Reader r(m);
        // The flag keeps its negative sense all the way: true means that Enter is not pressed.
        return r.done(Commands(Send{r.text("session"), r.texts("text"), r.flag("no_enter")}));
      }};
}

// States can be given by repeating the option or with commas, and the default is written in the
// same comma form. They are plain texts, so a misspelt state is not caught by the grammar. The
// timeout is a whole number of seconds, so `1.5` and `-5` are refused as bad digits.
TopEntry wait_entry() {
  return {
      Command{
          .name = "wait",
          .about = "Wait for the session to change state",
          .args = {session_arg(),
                   Arg::option("until")
                       .repeated()
                       .split_at(',')
                       .default_is("idle,needs-input,exited")
                       .help_text("States that end the wait: working, needs-input, idle, exited"),
                   Arg::flag("changed").help_text("Ignore the current state and wait for the next change"),
                   Arg::option("timeout").u64().help_text("Maximum time in seconds")}},
      [](const Matches& m) {
        Reader r(m);
        // A missing timeout is passed on as absent, which differs from a given 0. The values go
        // into WaitArgs first, as `new` does with NewArgs, and Wait only wraps it.
        return r.done(Commands(Wait{WaitArgs{r.text("session"), r.texts("until"), r.flag("changed"),
                                             r.optional_number<std::uint64_t>("timeout")}}));
      }};
}

TopEntry capture_entry() {
  return {Command{.name = "capture",
                  .about = "Print the session screen as text",
                  .args = {session_arg(),
                           Arg::flag("scrollback").short_name_is('s').help_text("Include the scrollback")}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Capture{r.text("session"), r.flag("scrollback")}));
          }};
}

// `md` picks another form of the same log, so it is a flag beside the session and not a command of
// its own.
TopEntry log_entry() {
  return {
      Command{.name = "log",
              .about = "Show what the agent did (prompts, tools, requests)",
              .args = {session_arg(), Arg::flag("md").help_text(
                                          "The conversation as Markdown (requests, replies, what changed)")}},
      [](const Matches& m) {
        Reader r(m);
        return r.done(Commands(Log{r.text("session"), r.flag("md")}));
      }};
}

TopEntry replay_entry() {
  return {Command{.name = "replay",
                  .about = "Replay the session recording in this terminal",
                  .args = {session_arg(), Arg::option("speed").f64().default_is("1").help_text(
                                              "Speed (2 = twice as fast)")}},
          [](const Matches& m) {
            Reader r(m);
            // The default of 1 means there is always a speed to read. Fractions such as 0.5 are
            // accepted, and no range is set, so the grammar leaves limits on the speed to the
            // handler.
            return r.done(Commands(Replay{r.text("session"), r.number<double>("speed")}));
          }};
}

TopEntry undo_entry() {
  return {Command{.name = "undo",
                  .about = "Roll files back to before the agent's last turn that changed something",
                  .args = {session_arg()}},
          [](const Matches& m) {
            Reader r(m);
            return r.done(Commands(Undo{r.text("session")}));
          }};
}

}  // namespace cmd::tree
