// Machines, the network, stations, secrets and the fleet; the daemon and the
// internal commands.
#include "cli/tests/grammar_cases.h"

namespace {

using namespace grammar_cases;
using namespace cmd;

// Checks the command lines for machines, networking, stations, secrets and hosts, and those of the
// internal commands, against the values or errors they must give. The tables run through
// expect_parses and expect_refused, so a row states either a complete command value or a complete
// message. Values written with named fields leave the others at their defaults, which also checks
// that options not typed stay untouched. The internal commands add two special cases: hook passes
// on option-like words, and sounds takes a path that need not be UTF-8.
TEST(GrammarFleet, MachinesPortAndNet) {
  // Options and positionals may be mixed: --name box ahead of add me@box gives the same value as
  // after it. A bare machines or net is complete, while port must have its target.
  expect_parses({
      {{"machines"}, Machines{}},
      {{"machines", "add", "me@box", "--name", "box"}, Machines{"add", "me@box", "box"}},
      {{"machines", "--name", "box", "add", "me@box"}, Machines{"add", "me@box", "box"}},
      {{"port", "3000@vps"}, Port{"3000@vps"}},
      {{"net"}, Net{}},
      {{"net", "allow", "KEY", "--name", "n", "--limited"}, Net{"allow", "KEY", "n", true}},
      {{"net", "serve"}, Net{.action = "serve"}},
      {{"net", "id", "--limited"}, Net{.action = "id", .limited = true}},
  });
  // Positional slots fill from left to right, so with two slots the third word is the one
  // reported.
  expect_refused({
      {{"port"}, "the following required arguments were not provided:\n  <TARGET>"},
      {{"port", "a", "b"}, "unexpected argument 'b' found"},
      {{"machines", "a", "b", "c"}, "unexpected argument 'c' found"},
      {{"net", "a", "b", "c"}, "unexpected argument 'c' found"},
      {{"machines", "--name"}, "a value is required for '--name <NAME>' but none was supplied"},
      {{"net", "--limited=yes"}, "unexpected value 'yes' for '--limited' found; no more were expected"},
  });
}

TEST(GrammarFleet, StationsDefaultsAndNumbers) {
  // The value of --run is kept as typed, so an unknown word such as anything still parses. Both
  // ends of the --approval-min range, 0 and 4294967295, are accepted.
  expect_parses({
      {{"stations"}, Stations{}},
      {{"stations", "add", "web", "--on", "vps", "--dir", "/srv/app"},
       Stations{.action = "add", .name = "web", .on = "vps", .dir = "/srv/app"}},
      {{"stations", "--on", "vps", "add", "web", "--dir", "/srv/app"},
       Stations{.action = "add", .name = "web", .on = "vps", .dir = "/srv/app"}},
      {{"stations", "--run", "approval", "--approval-min", "0", "--no-agents"},
       Stations{.run = "approval", .no_agents = true, .approval_min = 0}},
      {{"stations", "--run", "anything"}, Stations{.run = "anything"}},
      {{"stations", "--approval-min", "4294967295"}, Stations{.approval_min = 4294967295u}},
      {{"stations", "--project", "p", "--orchestrator", "o", "--resident", "codex"},
       Stations{.project = "p", .orchestrator = "o", .resident = "codex"}},
  });
  // Because --approval-min has a declared range, 4294967296 and -1 are answered with the allowed
  // bounds rather than with a conversion error.
  expect_refused({
      {{"stations", "--on"}, "a value is required for '--on <ON>' but none was supplied"},
      {{"stations", "a", "b", "c"}, "unexpected argument 'c' found"},
      {{"stations", "--approval-min", "4294967296"},
       "invalid value '4294967296' for '--approval-min <APPROVAL_MIN>': 4294967296 is not in 0..=4294967295"},
      {{"stations", "--approval-min=-1"},
       "invalid value '-1' for '--approval-min <APPROVAL_MIN>': -1 is not in 0..=4294967295"},
      {{"stations", "--no-agents=yes"},
       "unexpected value 'yes' for '--no-agents' found; no more were expected"},
  });
}

TEST(GrammarFleet, SecretsContinueOperationsQuestionsHost) {
  // The answer number goes through the unsigned conversion, which allows a plus sign, so +2 and 2
  // give the same value. Leaving the number out gives nullopt rather than 0. For continue, the
  // session may stand on either side of --to, and even --to itself may be absent at this stage.
  expect_parses({
      {{"secrets"}, Secrets{}},
      {{"secrets", "set", "API_KEY"}, Secrets{"set", "API_KEY", std::nullopt}},
      {{"secrets", "--project", "p"}, Secrets{.project = "p"}},
      {{"continue", "abc", "--to", "vps"}, Continue{.session = "abc", .to = "vps"}},
      {{"continue", "--to", "vps", "abc"}, Continue{.session = "abc", .to = "vps"}},
      {{"continue", "abc", "--to", "a", "--from", "b", "--dir", "d"}, Continue{"abc", "a", "b", "d"}},
      {{"continue", "abc"}, Continue{.session = "abc"}},
      {{"operations"}, Operations{}},
      {{"operations", "show", "12"}, Operations{"show", "12"}},
      {{"fleet"}, Fleet{}},
      {{"rules"}, Rules{}},
      {{"questions"}, Questions{}},
      {{"questions", "answer", "q7", "2"}, Questions{"answer", "q7", 2}},
      {{"questions", "answer", "q7", "+2"}, Questions{"answer", "q7", 2}},
      {{"questions", "answer", "q7"}, Questions{"answer", "q7", std::nullopt}},
      {{"host"}, Host{}},
      {{"host", "up", "--user", "agents", "--tz", "America/Sao_Paulo"},
       Host{"up", "agents", "America/Sao_Paulo"}},
  });
  // The number of questions has no narrower range, so 18446744073709551616, one past the 64-bit
  // maximum, is reported as too large to fit and not as outside a range. Being an optional
  // positional, it appears in messages as [OPTION], in square brackets and without dashes.
  expect_refused({
      {{"continue"}, "the following required arguments were not provided:\n  <SESSION>"},
      {{"operations", "show", "12", "x"}, "unexpected argument 'x' found"},
      {{"questions", "answer", "q", "2", "x"}, "unexpected argument 'x' found"},
      {{"questions", "answer", "q7", "two"},
       "invalid value 'two' for '[OPTION]': invalid digit found in string"},
      {{"questions", "answer", "q7", "18446744073709551616"},
       "invalid value '18446744073709551616' for '[OPTION]': number too large to fit in target type"},
      {{"secrets", "a", "b", "c"}, "unexpected argument 'c' found"},
      {{"fleet", "x"}, "unexpected argument 'x' found"},
      {{"rules", "x"}, "unexpected argument 'x' found"},
      {{"host", "a", "b"}, "unexpected argument 'b' found"},
  });
}

TEST(GrammarInternal, ParsesIntoItsValues) {
  using SC = SecretCommand;
  // After the agent name, hook keeps the remaining arguments exactly as they came, even -x or
  // --last, so an agent can append its own flags. A JSON text with spaces and quotes arrives as
  // one argument and remains one element. secret print accepts a name it does not know, since the
  // grammar only requires that one is present.
  expect_parses({
      {{"daemon"}, Daemon{}},
      {{"pty-hold"}, PtyHold{}},
      {{"dap-node"}, DapNode{}},
      {{"sounds", "/tmp/sounds"}, Sounds{"/tmp/sounds"}},
      {{"mcp-bridge"}, McpBridge{}},
      {{"http-fetch"}, HttpFetch{}},
      {{"local-ai"}, LocalAi{}},
      {{"secret", "print", "openrouter-coding"}, Secret{SC(secret::Print{"openrouter-coding"})}},
      {{"secret", "print", "other"}, Secret{SC(secret::Print{"other"})}},
      {{"secret", "migrate", "--dry-run"}, Secret{SC(secret::Migrate{true})}},
      {{"hook", "claude"}, Hook{"claude", {}}},
      {{"hook", "codex", "{\"type\":\"turn\", \"x\": [1, 2]}"},
       Hook{"codex", {"{\"type\":\"turn\", \"x\": [1, 2]}"}}},
      {{"hook", "codex", "-x", "--last", "{}"}, Hook{"codex", {"-x", "--last", "{}"}}},
      {{"hook", "codex", "--last", "-m", "x"}, Hook{"codex", {"--last", "-m", "x"}}},
  });
}

// The path of `sounds` is taken as bytes; text anywhere else must be UTF-8.
TEST(GrammarInternal, PathsKeepTheirBytes) {
  // The bytes 0xff and 0xfe never occur in valid UTF-8, yet file names on POSIX systems may hold
  // them, so the path must come through unchanged.
  expect_parses({{{"sounds", "/tmp/\xff\xfe"}, Sounds{"/tmp/\xff\xfe"}}});
  // The same kind of byte in a hook argument ends the parse, because those arguments are text; the
  // message does not say which argument was at fault.
  expect_refused({{{"hook", "codex", "\xff"}, "invalid UTF-8 was detected in one or more arguments"}});
}

TEST(GrammarInternal, RefusesBadLines) {
  // The flag --dry-run is itself required, so secret migrate without it is refused, and the
  // message lists it with no value placeholder. It still takes no attached value: --dry-run=true
  // is refused like any other flag. The internal commands are as strict as the public ones about
  // surplus words and unknown options.
  expect_refused({
      {{"sounds"}, "the following required arguments were not provided:\n  <DIR>"},
      {{"hook"}, "the following required arguments were not provided:\n  <AGENT>"},
      {{"secret", "print"}, "the following required arguments were not provided:\n  <NAME>"},
      {{"secret", "migrate"}, "the following required arguments were not provided:\n  --dry-run"},
      {{"secret", "migrate", "--dry-run=true"},
       "unexpected value 'true' for '--dry-run' found; no more were expected"},
      {{"secret", "other"}, "unrecognized subcommand 'other'"},
      {{"daemon", "--foreground"}, "unexpected argument '--foreground' found"},
      {{"pty-hold", "x"}, "unexpected argument 'x' found"},
      {{"sounds", "a", "b"}, "unexpected argument 'b' found"},
      {{"secret", "print", "a", "b"}, "unexpected argument 'b' found"},
  });
}

}  // namespace
