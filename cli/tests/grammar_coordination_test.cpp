// Coordination (answer, ask, orchestrate, handoff, agenda, queue, review) and
// automation (automations, clis, emit, pipeline).
#include "cli/tests/grammar_cases.h"

namespace {

using namespace grammar_cases;
using namespace cmd;

// Checks how command lines for coordinating sessions and for automation turn into command values,
// and which error refuses a bad one. The tests feed tables to expect_parses and expect_refused,
// apart from the last, which asks the pipeline type directly about its subcommand names. Much of
// the difficulty lies in lists of words: some commands still recognise options after the first
// word, while others take everything that follows literally. Changing the kind of a list therefore
// changes which of these tables hold.
TEST(GrammarCoordination, ParsesIntoItsValues) {
  // The words of handoff may stand before or after --to and give the same list, because options
  // are still recognised among them. A quoted phrase such as "run the tests" is one argument and
  // so stays a single element of the queue list.
  expect_parses({
      {{"answer", "abc"}, Answer{"abc", false}},
      {{"answer", "abc", "--deny"}, Answer{"abc", true}},
      {{"answer", "--deny", "abc"}, Answer{"abc", true}},
      {{"handoff", "abc", "--to", "codex", "finish", "the", "tests"},
       Handoff{"abc", "codex", {"finish", "the", "tests"}}},
      {{"handoff", "abc", "finish", "the", "tests", "--to", "codex"},
       Handoff{"abc", "codex", {"finish", "the", "tests"}}},
      {{"handoff", "abc"}, Handoff{"abc", std::nullopt, {}}},
      {{"queue", "abc"}, Queue{"abc", {}}},
      {{"queue", "abc", "add", "run the tests"}, Queue{"abc", {"add", "run the tests"}}},
      {{"queue", "abc", "clear"}, Queue{"abc", {"clear"}}},
      {{"agenda"}, Agenda{}},
      {{"agenda", "rm", "3f2"}, Agenda{{"rm", "3f2"}}},
      {{"review", "abc", "--by", "claude"}, Review{"abc", "claude"}},
      {{"review", "abc"}, Review{"abc", std::nullopt}},
  });
}

// ask and orchestrate end in a trailing list; handoff, agenda and queue do not.
TEST(GrammarCoordination, TrailingListsKeepOptionLikeWords) {
  // Once the first word of a trailing list is read, option parsing stops. In "ask why --help" the
  // last word is part of the question and shows no help. With -C proj ahead of the text, the
  // directory is set to proj; in "fix -C proj" it stays nullopt and the list holds all three
  // words. orch is an alias, and orchestrate accepts an empty list.
  expect_parses({
      {{"ask", "what", "changed", "today"}, Ask{{"what", "changed", "today"}}},
      {{"ask", "why", "--help"}, Ask{{"why", "--help"}}},
      {{"orchestrate"}, Orchestrator{std::nullopt, {}}},
      {{"orch", "-C", "proj", "fix", "the", "login"}, Orchestrator{"proj", {"fix", "the", "login"}}},
      {{"orchestrate", "--cwd=proj", "fix"}, Orchestrator{"proj", {"fix"}}},
      {{"orchestrate", "fix", "-C", "proj"}, Orchestrator{std::nullopt, {"fix", "-C", "proj"}}},
  });
}

TEST(GrammarCoordination, RefusesBadLines) {
  // Unlike orchestrate, ask needs at least one word. The agenda row shows the other kind of list:
  // -x after run is still read as an option and refused. A missing value is reported under the
  // long name, so -C appears as --cwd.
  expect_refused({
      {{"ask"}, "the following required arguments were not provided:\n  <QUESTION>..."},
      {{"answer"}, "the following required arguments were not provided:\n  <SESSION>"},
      {{"answer", "a", "b"}, "unexpected argument 'b' found"},
      {{"review", "a", "b"}, "unexpected argument 'b' found"},
      {{"answer", "abc", "--deny=yes"}, "unexpected value 'yes' for '--deny' found; no more were expected"},
      {{"agenda", "run", "-x"}, "unexpected argument '-x' found"},
      {{"handoff", "abc", "--to"}, "a value is required for '--to <TO>' but none was supplied"},
      {{"orchestrate", "-C"}, "a value is required for '--cwd <CWD>' but none was supplied"},
      {{"review", "abc", "--by"}, "a value is required for '--by <BY>' but none was supplied"},
  });
}

TEST(GrammarAutomation, ParsesIntoItsValues) {
  // The event name is taken as typed; spaces and punctuation do not refuse it at this stage.
  expect_parses({
      {{"automations"}, Automations{}},
      {{"clis"}, Clis{}},
      {{"emit", "build.done"}, Emit{"build.done", std::nullopt}},
      {{"emit", "Not An Event!", "--project", "/p"}, Emit{"Not An Event!", "/p"}},
  });
}

TEST(GrammarAutomation, PipelineSubcommands) {
  using PC = PipelineCommand;
  // A bare pipeline is a complete command with no subcommand set, whereas a bare artifact ends
  // with its help and status 2. The arguments of run are not a trailing list, so --queue is
  // recognised both before the slug and after the last word.
  expect_parses({
      {{"pipeline"}, Pipeline{}},
      {{"pipeline", "ls"}, Pipeline{PC(pipeline::Ls{})}},
      {{"pipelines", "ls"}, Pipeline{PC(pipeline::Ls{})}},
      {{"pipeline", "ls", "--project", "p"}, Pipeline{PC(pipeline::Ls{"p"})}},
      {{"pipeline", "run", "review", "a", "b", "c", "d", "--queue"},
       Pipeline{PC(pipeline::Run{"review", {"a", "b", "c", "d"}, std::nullopt, true, std::nullopt})}},
      {{"pipeline", "run", "--queue", "review", "a", "b", "c", "d"},
       Pipeline{PC(pipeline::Run{"review", {"a", "b", "c", "d"}, std::nullopt, true, std::nullopt})}},
      {{"pipeline", "run", "review"}, Pipeline{PC(pipeline::Run{"review"})}},
      {{"pipeline", "run", "s", "--from", "abc", "--project", "dir"},
       Pipeline{PC(pipeline::Run{"s", {}, "abc", false, "dir"})}},
      {{"pipeline", "status"}, Pipeline{PC(pipeline::Status{})}},
      {{"pipeline", "status", "7a1"}, Pipeline{PC(pipeline::Status{"7a1"})}},
      {{"pipeline", "cancel", "7a1"}, Pipeline{PC(pipeline::Cancel{"7a1"})}},
      {{"pipeline", "check", "f.toml"}, Pipeline{PC(pipeline::Check{"f.toml"})}},
  });
}

TEST(GrammarAutomation, RefusesBadLines) {
  expect_refused({
      {{"clis", "x"}, "unexpected argument 'x' found"},
      {{"automations", "x"}, "unexpected argument 'x' found"},
      {{"emit"}, "the following required arguments were not provided:\n  <EVENT>"},
      {{"emit", "a", "b"}, "unexpected argument 'b' found"},
      {{"emit", "a", "--project"}, "a value is required for '--project <PROJECT>' but none was supplied"},
      {{"pipeline", "run"}, "the following required arguments were not provided:\n  <SLUG>"},
      {{"pipeline", "cancel"}, "the following required arguments were not provided:\n  <RUN>"},
      {{"pipeline", "check"}, "the following required arguments were not provided:\n  <FILE>"},
      {{"pipeline", "status", "a", "b"}, "unexpected argument 'b' found"},
      {{"pipeline", "run", "s", "--queue=yes"},
       "unexpected value 'yes' for '--queue' found; no more were expected"},
      {{"pipeline", "run", "s", "--from"}, "a value is required for '--from <FROM>' but none was supplied"},
      {{"pipeline", "frobnicate"}, "unrecognized subcommand 'frobnicate'"},
  });
}

TEST(GrammarAutomation, PipelineSubcommandNamesAreExact) {
  // The name check is case-sensitive and knows no aliases: LS and list are rejected here, although
  // artifact accepts list for its own ls. The word help and the empty string are not subcommand
  // names either.
  for (const char* name : {"ls", "run", "status", "cancel", "check"}) {
    EXPECT_TRUE(PipelineCommand::is_subcommand(name)) << name;
  }
  for (const char* name : {"LS", "list", "runs", "help", ""}) {
    EXPECT_FALSE(PipelineCommand::is_subcommand(name)) << name;
  }
}

}  // namespace
