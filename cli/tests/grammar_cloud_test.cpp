// Limits, keep-awake and images; the cloud account, artifacts, the phone and
// plugins.
#include "cli/tests/grammar_cases.h"

namespace {

using namespace grammar_cases;
using namespace cmd;

// Checks argument lists against the command values they must parse into, or against the error that
// must refuse them. The tables go to expect_parses, which compares both the kind of command and
// its fields, and to expect_refused, which wants status 2, standard error and the exact message up
// to the first blank line. A line that is refused in a parse table stops the rest of that table,
// because the helper asserts that a command is present. Errors past the first blank line, such as
// the usage text, are not compared here.
TEST(GrammarLocal, ParsesIntoItsValues) {
  // Leaving out --width gives nullopt, which is distinct from an explicit 0. Both ends of the
  // range, 0 and 65535, must be accepted, and the option may stand before or after the file names.
  expect_parses({
      {{"limits"}, Limits{}},
      {{"limits", "--now", "--json"}, Limits{true, true}},
      {{"awake"}, Awake{}},
      {{"awake", "battery", "20", "--json"}, Awake{{"battery", "20"}, true}},
      {{"awake", "for", "2h"}, Awake{{"for", "2h"}, false}},
      {{"show", "a.png", "b.jpg"}, Show{{"a.png", "b.jpg"}, std::nullopt}},
      {{"show", "a.png", "--width", "0"}, Show{{"a.png"}, 0}},
      {{"show", "--width", "65535", "a.png"}, Show{{"a.png"}, 65535}},
  });
  // 65536 is one past the upper bound. The attached form --width=-1 hands -1 to the option, so it
  // reaches the range check, while abc and 12.5 already fail as integers and get the conversion
  // message instead. A flag such as --json takes no attached value, not even true.
  expect_refused({
      {{"show"}, "the following required arguments were not provided:\n  <FILES>..."},
      {{"show", "a", "--width", "65536"},
       "invalid value '65536' for '--width <WIDTH>': 65536 is not in 0..=65535"},
      {{"show", "a", "--width=-1"}, "invalid value '-1' for '--width <WIDTH>': -1 is not in 0..=65535"},
      {{"show", "a", "--width", "abc"},
       "invalid value 'abc' for '--width <WIDTH>': invalid digit found in string"},
      {{"show", "a", "--width", "12.5"},
       "invalid value '12.5' for '--width <WIDTH>': invalid digit found in string"},
      {{"show", "a", "--width"}, "a value is required for '--width <WIDTH>' but none was supplied"},
      {{"limits", "--json=true"}, "unexpected value 'true' for '--json' found; no more were expected"},
  });
}

TEST(GrammarCloud, AccountAndPhone) {
  // A name with a space stays one value because it arrives as one argument; the grammar does not
  // split it.
  expect_parses({
      {{"login"}, Login{}},
      {{"logout"}, Logout{}},
      {{"account"}, Account{}},
      {{"phone"}, Phone{}},
      {{"phone", "remove"}, Phone{"remove", std::nullopt}},
      {{"phone", "remove", "my phone"}, Phone{"remove", "my phone"}},
  });
  // phone has two positional slots and does not check the action word: a and b fill the slots, so
  // the error names c and not a.
  expect_refused({
      {{"login", "now"}, "unexpected argument 'now' found"},
      {{"account", "x"}, "unexpected argument 'x' found"},
      {{"phone", "a", "b", "c"}, "unexpected argument 'c' found"},
  });
}

TEST(GrammarCloud, ArtifactSubcommands) {
  using AC = ArtifactCommand;
  // The plural artifacts and the word list are aliases, and must give the same values as artifact
  // and ls. Leaving out --role yields viewer. Words such as owner, maybe and latest, and an
  // address without an @, pass through as plain text, so any check of their meaning has to happen
  // after parsing. The largest accepted --base is 4294967295, the top of an unsigned 32-bit
  // number.
  expect_parses({
      {{"artifact", "publish", "page.html"}, Artifact{AC(artifact::Publish{"page.html"})}},
      {{"artifact", "publish", "page.md", "--id", "x1", "--base", "3", "--allow-secrets"},
       Artifact{AC(artifact::Publish{"page.md", "x1", std::nullopt, 3, true})}},
      {{"artifact", "publish", "--title", "T", "page.md", "--base", "4294967295"},
       Artifact{AC(artifact::Publish{"page.md", std::nullopt, "T", 4294967295u, false})}},
      {{"artifact", "ls"}, Artifact{AC(artifact::Ls{})}},
      {{"artifact", "list"}, Artifact{AC(artifact::Ls{})}},
      {{"artifact", "ls", "--shared", "--json"}, Artifact{AC(artifact::Ls{true, false, true})}},
      {{"artifact", "open", "x"}, Artifact{AC(artifact::Open{"x"})}},
      {{"artifacts", "rm", "abc"}, Artifact{AC(artifact::Rm{"abc"})}},
      {{"artifact", "restore", "x"}, Artifact{AC(artifact::Restore{"x"})}},
      {{"artifact", "share", "abc", "--email", "a@b.c"},
       Artifact{AC(artifact::Share{"abc", "a@b.c", "viewer"})}},
      {{"artifact", "share", "--role", "editor", "abc", "--email", "a@b.c"},
       Artifact{AC(artifact::Share{"abc", "a@b.c", "editor"})}},
      {{"artifact", "share", "abc", "--email", "a", "--role", "owner"},
       Artifact{AC(artifact::Share{"abc", "a", "owner"})}},
      {{"artifact", "unshare", "abc", "--email=a@b.c"}, Artifact{AC(artifact::Unshare{"abc", "a@b.c"})}},
      {{"artifact", "link", "abc", "maybe"}, Artifact{AC(artifact::Link{"abc", "maybe"})}},
      {{"artifact", "pin", "abc", "latest"}, Artifact{AC(artifact::Pin{"abc", "latest"})}},
      {{"artifact", "pin", "abc", "2"}, Artifact{AC(artifact::Pin{"abc", "2"})}},
  });
}

TEST(GrammarCloud, ArtifactRefusals) {
  // A conflict message names the options in the order they were typed, hence the two mirrored
  // --trash and --shared rows. When several required arguments are missing they are reported
  // together, one per indented line, with the --email option ahead of the positional. Those lines
  // are joined by single newlines, so expect_refused still compares the whole list.
  expect_refused({
      {{"artifact", "publish"}, "the following required arguments were not provided:\n  <FILE>"},
      {{"artifact", "ls", "--trash", "--shared"}, "the argument '--trash' cannot be used with '--shared'"},
      {{"artifact", "ls", "--shared", "--trash"}, "the argument '--shared' cannot be used with '--trash'"},
      {{"artifact", "publish", "f", "--base", "4294967296"},
       "invalid value '4294967296' for '--base <BASE>': 4294967296 is not in 0..=4294967295"},
      {{"artifact", "publish", "f", "--base=-1"},
       "invalid value '-1' for '--base <BASE>': -1 is not in 0..=4294967295"},
      {{"artifact", "publish", "f", "--title"},
       "a value is required for '--title <TITLE>' but none was supplied"},
      {{"artifact", "open", "X", "Y"}, "unexpected argument 'Y' found"},
      {{"artifact", "link", "X", "on", "Z"}, "unexpected argument 'Z' found"},
      {{"artifact", "ls", "x"}, "unexpected argument 'x' found"},
      {{"artifact", "ls", "--json=yes"}, "unexpected value 'yes' for '--json' found; no more were expected"},
      {{"artifact", "share", "abc"},
       "the following required arguments were not provided:\n  --email <EMAIL>"},
      {{"artifact", "share"},
       "the following required arguments were not provided:\n  --email <EMAIL>\n  <ARTIFACT>"},
      {{"artifact", "link", "abc"}, "the following required arguments were not provided:\n  <STATE>"},
      {{"artifact", "pin", "abc"}, "the following required arguments were not provided:\n  <VERSION>"},
      {{"artifact", "nope"}, "unrecognized subcommand 'nope'"},
  });
}

TEST(GrammarCloud, PluginSubcommands) {
  using PC = PluginCommand;
  // One --tool takes a name and optionally one more value, and repeated uses add to the same list.
  // So --tool t dir puts dir in the tool list, since the second slot is still open, while --tool t
  // {} dir has filled both slots and dir becomes the positional directory. With --tool a --tool b
  // {} the list is a, b, {}: the limit of two applies to each use, not to the total. Putting dir
  // before --tool also keeps it out of the list.
  expect_parses({
      {{"plugin", "new", "hello"}, Plugin{PC(plugin::New{"hello"})}},
      {{"plugin", "test"}, Plugin{PC(plugin::Test{})}},
      {{"plugin", "test", "--tool", "t"}, Plugin{PC(plugin::Test{.tool = {"t"}})}},
      {{"plugin", "test", "--tool", "t", "{\"a\":1}"}, Plugin{PC(plugin::Test{.tool = {"t", "{\"a\":1}"}})}},
      {{"plugin", "test", "--tool", "a", "--tool", "b", "{}"},
       Plugin{PC(plugin::Test{.tool = {"a", "b", "{}"}})}},
      {{"plugin", "test", "dir", "--tool", "t"}, Plugin{PC(plugin::Test{.dir = "dir", .tool = {"t"}})}},
      {{"plugin", "test", "--tool", "t", "dir"}, Plugin{PC(plugin::Test{.tool = {"t", "dir"}})}},
      {{"plugin", "test", "--tool", "t", "{}", "dir"},
       Plugin{PC(plugin::Test{.dir = "dir", .tool = {"t", "{}"}})}},
      {{"plugin", "test", "--event", "e.json", "--agent", "a.json"},
       Plugin{PC(plugin::Test{.event = "e.json", .agent = "a.json"})}},
      {{"plugin", "test", "--panel", "p", "--command", "c", "--fleet", "f.json"},
       Plugin{PC(plugin::Test{.panel = "p", .command = "c", .fleet = "f.json"})}},
      {{"plugin", "dev"}, Plugin{PC(plugin::Dev{})}},
      {{"plugin", "dev", "d"}, Plugin{PC(plugin::Dev{"d"})}},
      {{"plugin", "add", "d"}, Plugin{PC(plugin::Add{"d"})}},
      {{"plugin", "logs", "id1", "-f"}, Plugin{PC(plugin::Logs{"id1", true})}},
      {{"plugin", "logs", "-f", "id1"}, Plugin{PC(plugin::Logs{"id1", true})}},
      {{"plugin", "remove", "abc", "--yes"}, Plugin{PC(plugin::Remove{"abc", true})}},
      {{"plugins", "remove", "abc", "-y"}, Plugin{PC(plugin::Remove{"abc", true})}},
  });
}

TEST(GrammarCloud, PluginRefusals) {
  // The --tool option belongs to plugin test alone among these rows: plugin dev refuses it as an
  // unknown argument. Its missing-value message shows the second value in brackets because only
  // the name is required.
  expect_refused({
      {{"plugin", "new"}, "the following required arguments were not provided:\n  <NAME>"},
      {{"plugin", "add"}, "the following required arguments were not provided:\n  <DIR>"},
      {{"plugin", "logs"}, "the following required arguments were not provided:\n  <ID>"},
      {{"plugin", "remove"}, "the following required arguments were not provided:\n  <ID>"},
      {{"plugin", "new", "x", "y"}, "unexpected argument 'y' found"},
      {{"plugin", "test", "a", "b"}, "unexpected argument 'b' found"},
      {{"plugin", "test", "--tool"},
       "a value is required for '--tool <NAME> [<JSON>]' but none was supplied"},
      {{"plugin", "dev", "--tool", "t"}, "unexpected argument '--tool' found"},
      {{"plugin", "logs", "x", "--follow=yes"},
       "unexpected value 'yes' for '--follow' found; no more were expected"},
      {{"plugin", "nope"}, "unrecognized subcommand 'nope'"},
  });
}

}  // namespace
