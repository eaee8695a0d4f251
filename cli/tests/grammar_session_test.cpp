// Viewing and driving sessions: ls, new, attach, send, wait, capture, log,
// replay and undo.
#include <limits>

#include "cli/tests/grammar_cases.h"

namespace {

using namespace grammar_cases;
using namespace cmd;

// The states that end a wait when the line gives no --until. The help of wait prints the same
// three in the same order as its default, so a change to the default has to be made here and in
// the help test too. The help also names working, which ends a wait only when it is asked for.
const Texts kDefaultUntil = {"idle", "needs-input", "exited"};

// An option may stand before or after the session, and the alias list gives the same Ls value as
// ls. Speed is read as a floating-point number with no range check: 0, -1 and Infinity all pass,
// and 2e1 becomes 20. The negative speed is joined with = because a separate word -1 is read as an
// option, which RefusesBadLines pins.
TEST(GrammarSession, ParsesIntoItsValues) {
  expect_parses({
      {{"ls"}, Ls{}},
      {{"ls", "--json"}, Ls{.json = true}},
      {{"list", "--json"}, Ls{.json = true}},
      {{"attach", "abc"}, Attach{"abc"}},
      {{"capture", "abc", "-s"}, Capture{"abc", true}},
      {{"capture", "-s", "abc"}, Capture{"abc", true}},
      {{"capture", "abc"}, Capture{"abc", false}},
      {{"log", "abc", "--md"}, Log{"abc", true}},
      {{"undo", "abc"}, Undo{"abc"}},
      {{"replay", "abc"}, Replay{"abc", 1}},
      {{"replay", "abc", "--speed", "0.5"}, Replay{"abc", 0.5}},
      {{"replay", "abc", "--speed=-1"}, Replay{"abc", -1}},
      {{"replay", "abc", "--speed", "0"}, Replay{"abc", 0}},
      {{"replay", "abc", "--speed", "2e1"}, Replay{"abc", 20}},
      {{"replay", "abc", "--speed", "Infinity"}, Replay{"abc", std::numeric_limits<double>::infinity()}},
  });
}

// Once the text has its first word, every later word is text, even one that
// spells an option of send, the global option or --help.
TEST(GrammarSession, SendTakesEverythingAfterTheFirstWordOfText) {
  // Options of send count only until the first word of text. In "abc --no-enter hello" the flag is
  // set, while in "abc hello --no-enter" it stays false and the word joins the text. A -- before
  // any text is dropped, which is how a text can begin with -x.
  expect_parses({
      {{"send", "abc", "hello", "world"}, Send{"abc", {"hello", "world"}, false}},
      {{"send", "abc", "--no-enter", "hello"}, Send{"abc", {"hello"}, true}},
      {{"send", "--no-enter", "abc", "hello"}, Send{"abc", {"hello"}, true}},
      {{"send", "abc", "hello", "--no-enter"}, Send{"abc", {"hello", "--no-enter"}, false}},
      {{"send", "abc", "hi", "-m", "vps", "--help", "-V"}, Send{"abc", {"hi", "-m", "vps", "--help", "-V"}}},
      {{"send", "abc", "--", "-x"}, Send{"abc", {"-x"}}},
  });
  // The Send value alone would not show whether -m vps was also taken as the global option, so the
  // machine field is checked to be empty as well.
  EXPECT_FALSE(parse_ok({"send", "abc", "hi", "-m", "vps"}).machine.has_value());
}

// Each --until is split at commas and repeated ones are appended, so "idle,exited" followed by
// "working" gives three states in that order. One given state is enough to drop the whole default
// list; nothing is merged with it. The timeout is an unsigned 64-bit number that may carry a plus
// sign. 18446744073709551615 is its largest value, and one more is refused in RefusesBadLines.
TEST(GrammarSession, WaitSplitsUntilAndReplacesTheDefaultWhole) {
  expect_parses({
      {{"wait", "abc"}, Wait{{"abc", kDefaultUntil, false, std::nullopt}}},
      {{"wait", "abc", "--until", "working"}, Wait{{"abc", {"working"}}}},
      {{"wait", "abc", "--until", "idle,exited", "--until", "working"},
       Wait{{"abc", {"idle", "exited", "working"}}}},
      {{"wait", "--until=idle", "abc", "--changed"}, Wait{{"abc", {"idle"}, true}}},
      {{"wait", "abc", "--timeout", "30"}, Wait{{"abc", kDefaultUntil, false, 30}}},
      {{"wait", "abc", "--timeout", "+30"}, Wait{{"abc", kDefaultUntil, false, 30}}},
      {{"wait", "abc", "--timeout", "18446744073709551615"},
       Wait{{"abc", kDefaultUntil, false, std::numeric_limits<std::uint64_t>::max()}}},
  });
}

// The expected strings leave out the "error: " prefix and the usage lines that end the full text.
// Missing arguments are listed together in the order the command takes them. A value that begins
// with a dash fails in two ways: "--timeout -1" stops at -1 as an unknown argument, while
// "--timeout=-1" reaches the number reader and fails on the minus sign. The byte \xff can't occur
// in UTF-8, so it makes the session argument unreadable.
TEST(GrammarSession, RefusesBadLines) {
  expect_refused({
      {{"attach"}, "the following required arguments were not provided:\n  <SESSION>"},
      {{"attach", "a", "b"}, "unexpected argument 'b' found"},
      {{"undo", "a", "b"}, "unexpected argument 'b' found"},
      {{"send", "abc"}, "the following required arguments were not provided:\n  <TEXT>..."},
      {{"send"}, "the following required arguments were not provided:\n  <SESSION>\n  <TEXT>..."},
      {{"ls", "--json=yes"}, "unexpected value 'yes' for '--json' found; no more were expected"},
      {{"ls", "--json", "--json"}, "the argument '--json' cannot be used multiple times"},
      {{"wait", "abc", "--until"}, "a value is required for '--until <UNTIL>' but none was supplied"},
      {{"wait", "abc", "--timeout", "--changed"},
       "a value is required for '--timeout <TIMEOUT>' but none was supplied"},
      {{"wait", "abc", "--timeout", "-1"}, "unexpected argument '-1' found"},
      {{"wait", "abc", "--timeout=-1"},
       "invalid value '-1' for '--timeout <TIMEOUT>': invalid digit found in string"},
      {{"wait", "abc", "--timeout", "1.5"},
       "invalid value '1.5' for '--timeout <TIMEOUT>': invalid digit found in string"},
      {{"wait", "abc", "--timeout", ""},
       "invalid value '' for '--timeout <TIMEOUT>': cannot parse integer from empty string"},
      {{"wait", "abc", "--timeout", "18446744073709551616"},
       "invalid value '18446744073709551616' for '--timeout <TIMEOUT>': number too large to fit in target "
       "type"},
      {{"wait", "abc", "--timeout", "3", "--timeout", "4"},
       "the argument '--timeout <TIMEOUT>' cannot be used multiple times"},
      {{"replay", "abc", "--speed", "-1"}, "unexpected argument '-1' found"},
      {{"replay", "abc", "--speed", "fast"},
       "invalid value 'fast' for '--speed <SPEED>': invalid float literal"},
      {{"replay", "abc", "--speed="},
       "invalid value '' for '--speed <SPEED>': cannot parse float from empty string"},
      {{"capture", "abc", "-x"}, "unexpected argument '-x' found"},
      {{"attach", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
  });
}

// 1 and 6 are the two ends of the range allowed for --copies; 0 and 7 are refused further down.
// Members not named in the braces keep their defaults, so each comparison also proves that the
// line set nothing else.
TEST(GrammarNew, ParsesWithItsDefaults) {
  expect_parses({
      {{"new"}, New{NewArgs{}}},
      {{"new", "--copies", "1"}, New{NewArgs{.copies = 1}}},
      {{"new", "--copies", "6"}, New{NewArgs{.copies = 6}}},
      {{"new", "--copies=+6"}, New{NewArgs{.copies = 6}}},
  });
}

// The agent list "claude,codex" stays one string here, whereas --agent-args is split at commas.
// The schedule lines respect the option requirements: --date comes with --at, and --between with
// --every. C++ wants designated initializers in declaration order, so moving a member of NewArgs
// means reordering these lists as well.
TEST(GrammarNew, ParsesEveryArgument) {
  expect_parses({
      {{"new", "-a", "claude,codex", "--copies", "2", "-C", "/tmp/p", "-n", "nm", "--parent", "up",
        "--attach", "--wait", "--review-with", "codex", "fix", "the", "bug"},
       New{NewArgs{.agent = "claude,codex",
                   .copies = 2,
                   .cwd = "/tmp/p",
                   .name = "nm",
                   .parent = "up",
                   .attach = true,
                   .wait = true,
                   .review_with = "codex",
                   .prompt = {"fix", "the", "bug"}}}},
      {{"new", "--at", "09:00", "--date", "2025-01-02", "--days", "mon"},
       New{NewArgs{.at = "09:00", .date = "2025-01-02", .days = "mon"}}},
      {{"new", "--daily", "09:00", "--days", "mon-fri"}, New{NewArgs{.daily = "09:00", .days = "mon-fri"}}},
      {{"new", "--every", "1h", "--between", "09:00-18:00", "--orchestrator"},
       New{NewArgs{.every = "1h", .between = "09:00-18:00", .orchestrator = true}}},
      {{"new", "--queue", "fix"}, New{NewArgs{.queue = true, .prompt = {"fix"}}}},
  });
}

// The value of -w is optional: at the end of the line or before another option it is recorded as
// empty, and --name is still read as an option. In "-w=feature/x" the equals sign is not part of
// the value. Values of --agent-args start with dashes themselves, so they are joined with =, and
// repeated uses append. As with send, the first prompt word ends option reading, so a later
// --attach is prompt text.
TEST(GrammarNew, OptionalWorktreeCommaArgsAndTrailingPrompt) {
  expect_parses({
      {{"new", "--agent-args=--model,opus", "--agent-args=--verbose"},
       New{NewArgs{.agent_args = {"--model", "opus", "--verbose"}}}},
      {{"new", "-w", "--name", "x"}, New{NewArgs{.worktree = "", .name = "x"}}},
      {{"new", "-w"}, New{NewArgs{.worktree = ""}}},
      {{"new", "--worktree", "feature/x"}, New{NewArgs{.worktree = "feature/x"}}},
      {{"new", "-wfeature/x"}, New{NewArgs{.worktree = "feature/x"}}},
      {{"new", "-w=feature/x"}, New{NewArgs{.worktree = "feature/x"}}},
      {{"new", "--", "-x", "is", "a", "flag"}, New{NewArgs{.prompt = {"-x", "is", "a", "flag"}}}},
      {{"new", "fix", "it", "--attach", "-a", "codex"},
       New{NewArgs{.prompt = {"fix", "it", "--attach", "-a", "codex"}}}},
  });
}

// The count is read as a number first and checked against the range second: 3x and the
// twenty-digit value fail as numbers, but -2 is read and then found outside 1..=6. A conflict
// message starts with the option that came first on the line, so swapping --queue and --every
// swaps the text. When one option clashes with several, they are listed under it. The short -w is
// reported by its long form.
TEST(GrammarNew, RefusesRangesConflictsAndRequirements) {
  expect_refused({
      {{"new", "--copies", "0"}, "invalid value '0' for '--copies <COPIES>': 0 is not in 1..=6"},
      {{"new", "--copies", "7"}, "invalid value '7' for '--copies <COPIES>': 7 is not in 1..=6"},
      {{"new", "--copies=-2"}, "invalid value '-2' for '--copies <COPIES>': -2 is not in 1..=6"},
      {{"new", "--copies", "3x"},
       "invalid value '3x' for '--copies <COPIES>': invalid digit found in string"},
      {{"new", "--copies", "99999999999999999999"},
       "invalid value '99999999999999999999' for '--copies <COPIES>': number too large to fit in target "
       "type"},
      {{"new", "--at", "9:00", "--daily", "9:00"},
       "the argument '--at <HH:MM>' cannot be used with '--daily <HH:MM>'"},
      {{"new", "--queue", "--every", "1h"}, "the argument '--queue' cannot be used with '--every <N>'"},
      {{"new", "--every", "1h", "--queue"}, "the argument '--every <N>' cannot be used with '--queue'"},
      {{"new", "--orchestrator", "--wait"}, "the argument '--orchestrator' cannot be used with '--wait'"},
      {{"new", "--orchestrator", "-w"},
       "the argument '--orchestrator' cannot be used with '--worktree [<WORKTREE>]'"},
      {{"new", "--at", "9:00", "--daily", "9:00", "--every", "1h"},
       "the argument '--at <HH:MM>' cannot be used with:\n  --daily <HH:MM>\n  --every <N>"},
      {{"new", "--date", "2025-01-01"},
       "the following required arguments were not provided:\n  --at <HH:MM>"},
      {{"new", "--between", "09:00-18:00", "--daily", "09:00"},
       "the following required arguments were not provided:\n  --every <N>"},
      {{"new", "--name"}, "a value is required for '--name <NAME>' but none was supplied"},
  });
}

}  // namespace
