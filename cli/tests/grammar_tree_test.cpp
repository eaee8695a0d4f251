// The root of the tree: its order, hidden entries and aliases, help and
// version everywhere, the help subcommand, the global --machine and the
// exact texts of usage errors.
#include <map>
#include <sstream>

#include "cli/grammar/tree.h"
#include "cli/tests/grammar_cases.h"
#include "core/build_info.h"

namespace {

using namespace grammar_cases;

// Compared as a whole with the names read from the root help, so order counts as well as content.
// The last name, help, is printed in that list but is not an entry of the command table.
const std::vector<std::string> kShown = {
    "ls",       "new",      "attach",     "answer",  "ask",       "orchestrate", "send",   "wait",
    "capture",  "log",      "replay",     "handoff", "agenda",    "automations", "clis",   "emit",
    "pipeline", "queue",    "review",     "undo",    "export",    "digest",      "kill",   "restart",
    "rm",       "rename",   "status",     "stop",    "uninstall", "mcp",         "search", "pick",
    "merge",    "ship",     "cleanup",    "limits",  "awake",     "artifact",    "login",  "logout",
    "account",  "phone",    "show",       "plugin",  "machines",  "port",        "net",    "stations",
    "secrets",  "continue", "operations", "fleet",   "questions", "rules",       "host",   "daemon",
    "help"};

// These parse and have their own help but must not appear in the root help. Together with the 56
// names of kShown other than help they make up the 66 entries that VariantOrderIsTreeOrder counts.
const std::vector<std::string> kHidden = {"mcp-call",   "mcp-list",   "pty-hold", "dap-node", "sounds",
                                          "mcp-bridge", "http-fetch", "local-ai", "secret",   "hook"};

// The names of the "Commands:" section of a help text, in order.
std::vector<std::string> listed_commands(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help);
  std::string line;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line == "Commands:") {
      inside = true;
    } else if (inside && line.empty()) {
      // The blank line closes the section; reading on would take the options below it for command
      // names.
      break;
    } else if (inside) {
      // An entry is indented by two spaces and its name ends at the next space, so "  ls
      // text" gives "ls". If no space follows, find returns npos and substr takes the rest of the
      // line. A line in the section needs at least two characters, since substr throws when its
      // start lies past the end.
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

// Serves both help and version requests, which end the parse with status 0 and text for standard
// output. The checks are EXPECT, not ASSERT, because a function that returns a value can't use
// ASSERT; the exit is returned even when a check fails.
grammar::Exit help_of(const Args& args) {
  grammar::Exit exit = parse_exit(args);
  EXPECT_EQ(exit.status, 0);
  EXPECT_FALSE(exit.to_stderr);
  return exit;
}

TEST(GrammarTree, HelpListsTheShownSubcommandsInTreeOrder) {
  std::string help = help_of({"--help"}).text;
  EXPECT_EQ(listed_commands(help), kShown);
  EXPECT_NE(help.find("[aliases: orch]"), std::string::npos);
  // These aliases work on the command line but stay out of the help, unlike orch, which is shown
  // in brackets.
  for (const char* hidden_alias : {"list", "pipelines", "artifacts", "plugins"}) {
    // The spaces on both sides limit the search to a whole word, so "list" is not found inside a
    // longer word.
    EXPECT_EQ(help.find(std::string(" ") + hidden_alias + " "), std::string::npos) << hidden_alias;
  }
  EXPECT_NE(help.find("  -m, --machine <MACHINE>  Talk to the Voro on another fleet machine"),
            std::string::npos);
  EXPECT_TRUE(
      help.starts_with("Voro command line: the session daemon, hooks and scripting commands\n\n"
                       "Usage: voro [OPTIONS] [COMMAND]\n"));
  EXPECT_EQ(help_of({"help"}).text, help);
  EXPECT_EQ(help_of({"-h"}).text, help);
}

// Every subcommand, hidden or not, parses into the alternative at its place
// in the tree, so the variant order and the help order cannot drift apart.
TEST(GrammarTree, VariantOrderIsTreeOrder) {
  // The fewest extra words with which each of these subcommands parses; a name missing from the
  // map is tried bare. A new subcommand with a required argument needs an entry here, or parse_ok
  // gets a line that is refused. For artifact, plugin and secret the first word is a nested
  // subcommand.
  const std::map<std::string, Args> needs = {
      {"attach", {"a"}},   {"answer", {"a"}},    {"ask", {"q"}},       {"send", {"a", "t"}},
      {"wait", {"a"}},     {"capture", {"a"}},   {"log", {"a"}},       {"replay", {"a"}},
      {"handoff", {"a"}},  {"emit", {"e"}},      {"queue", {"a"}},     {"review", {"a"}},
      {"undo", {"a"}},     {"export", {"a"}},    {"kill", {"a"}},      {"restart", {"a"}},
      {"rm", {"a"}},       {"rename", {"a"}},    {"pick", {"a", "b"}}, {"merge", {"a"}},
      {"ship", {"a"}},     {"artifact", {"ls"}}, {"show", {"f"}},      {"plugin", {"dev"}},
      {"port", {"p"}},     {"continue", {"a"}},  {"sounds", {"d"}},    {"secret", {"print", "n"}},
      {"hook", {"claude"}}};
  const auto& entries = cmd::top_level_entries();
  // 56 shown names plus 10 hidden ones. Adding or removing a subcommand means changing this number
  // along with kShown or kHidden.
  ASSERT_EQ(entries.size(), 66u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].command.name;
    Args args = {name};
    if (auto it = needs.find(name); it != needs.end())
      args.insert(args.end(), it->second.begin(), it->second.end());
    SCOPED_TRACE(joined(args));
    cli::Cli got = parse_ok(args);
    ASSERT_TRUE(got.command.has_value());
    // The variant index must equal the table position, so moving an alternative in only one of the
    // two places fails here, and SCOPED_TRACE tells which line it was.
    EXPECT_EQ(got.command->index(), i);
    EXPECT_EQ(got.command->name(), name);
    EXPECT_TRUE(cmd::Commands::is_subcommand(name));
    EXPECT_EQ(cmd::top_level_index(name), i);
  }
}

// A command line is first read against a tree holding only the subcommand it
// names; what it gives must be what the whole tree gives, whether the line
// parses, asks for help or version, uses an alias or is wrong.
TEST(GrammarTree, ReadingWithTheNamedSubcommandAloneGivesWhatTheWholeTreeGives) {
  // Several lines put a subcommand name where it is not the subcommand. In "-m ls status" the word
  // ls is the machine and status is the command; in "send ls hello" it is the session. The
  // misspelled lss matters because a suggestion depends on knowing the names of the whole tree.
  const std::vector<Args> lines = {
      {},
      {"ls"},
      {"ls", "--json"},
      {"list"},
      {"status"},
      {"-m", "box", "ls"},
      {"--machine=box", "status"},
      {"-m", "ls", "status"},
      {"-m", "box"},
      {"send", "ls", "hello"},
      {"pipeline", "ls"},
      {"orch", "plan", "it"},
      {"hook", "claude"},
      {"ls", "--help"},
      {"help", "ls"},
      {"--help"},
      {"--version"},
      {"-V"},
      {"ls", "-V"},
      {"lss"},
      {"ls", "extra"},
      {"wait", "--bogus", "x"},
      {"--", "ls"},
  };
  for (const Args& args : lines) {
    SCOPED_TRACE(joined(args));
    std::variant<cli::Cli, grammar::Exit> got = cli::parse(args);
    // Parsing against the full root command gives the reference result that cli::parse has to
    // match.
    grammar::Outcome whole = grammar::parse(cli::root_command(), args);
    // When the reference ends early, status, stream and text must all agree. The loop then moves
    // on, because std::get for Matches below would throw on a variant that holds an Exit.
    if (const auto* exit = std::get_if<grammar::Exit>(&whole)) {
      const auto* ended = std::get_if<grammar::Exit>(&got);
      ASSERT_NE(ended, nullptr);
      EXPECT_EQ(ended->status, exit->status);
      EXPECT_EQ(ended->to_stderr, exit->to_stderr);
      EXPECT_EQ(ended->text, exit->text);
      continue;
    }
    const auto* parsed = std::get_if<cli::Cli>(&got);
    ASSERT_NE(parsed, nullptr);
    const grammar::Matches& matches = std::get<grammar::Matches>(whole);
    if (matches.subcommand() == nullptr) {
      EXPECT_FALSE(parsed->command.has_value());
    } else {
      ASSERT_TRUE(parsed->command.has_value());
      // Both sides give the main name, so the line with the alias list is compared as ls.
      EXPECT_EQ(parsed->command->name(), matches.subcommand_name());
    }
  }
}

// Aliases, help, other letter case and the empty word are all rejected. The function answers only
// for main names; aliases are resolved while parsing, as AliasesParseAsTheirNames shows.
TEST(GrammarTree, SubcommandNamesAreExact) {
  for (const char* word : {"list", "orch", "pipelines", "artifacts", "plugins", "help", "LS", ""}) {
    EXPECT_FALSE(cmd::Commands::is_subcommand(word)) << word;
  }
}

TEST(GrammarTree, HiddenSubcommandsParseAndHaveTheirHelp) {
  for (const std::string& name : kHidden) {
    SCOPED_TRACE(name);
    std::string help = help_of({"help", name}).text;
    // A find result of 0 means the help begins with the marker. Only secret is exempt from it.
    EXPECT_TRUE(help.find("Internal use: ") == 0 || name == "secret") << help;
    EXPECT_EQ(help, help_of({name, "--help"}).text);
  }
  EXPECT_TRUE(
      help_of({"hook", "--help"}).text.starts_with("Internal use: receives hook events from agents\n"));
}

// Whole results are compared, arguments included, so an alias has to leave no trace in the parsed
// value.
TEST(GrammarTree, AliasesParseAsTheirNames) {
  EXPECT_EQ(parse_ok({"list"}), parse_ok({"ls"}));
  EXPECT_EQ(parse_ok({"orch", "x"}), parse_ok({"orchestrate", "x"}));
  EXPECT_EQ(parse_ok({"pipelines"}), parse_ok({"pipeline"}));
  EXPECT_EQ(parse_ok({"artifacts", "ls"}), parse_ok({"artifact", "ls"}));
  EXPECT_EQ(parse_ok({"plugins", "dev"}), parse_ok({"plugin", "dev"}));
  EXPECT_EQ(help_of({"help", "list"}).text, help_of({"ls", "--help"}).text);
}

TEST(GrammarTree, NoSubcommandMeansNoCommand) {
  EXPECT_EQ(parse_ok({}), cli::Cli{});
  EXPECT_EQ(parse_ok({"--machine", "vps"}), (cli::Cli{"vps", std::nullopt}));
  EXPECT_EQ(parse_ok({"-m", "vps"}), (cli::Cli{"vps", std::nullopt}));
}

// The global option may come before the subcommand, after it or between nested levels, with its
// value as the next word, joined by = or, for the short form, attached directly. It always ends up
// in the one machine field of Cli.
TEST(GrammarTree, MachineIsAcceptedAtEveryLevel) {
  cli::Cli want{"vps", cmd::Commands(cmd::Ls{})};
  for (const Args& args : std::vector<Args>{{"ls", "--machine", "vps"},
                                            {"--machine", "vps", "ls"},
                                            {"-m=vps", "ls"},
                                            {"-mvps", "ls"},
                                            {"ls", "-m", "vps"},
                                            {"--machine=vps", "ls"}}) {
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(parse_ok(args), want);
  }
  EXPECT_EQ(parse_ok({"artifact", "publish", "f", "-m", "vps"}).machine, "vps");
  EXPECT_EQ(parse_ok({"artifact", "-m", "vps", "ls"}).machine, "vps");
  // An option's value is the next word even when it names a subcommand.
  EXPECT_EQ(parse_ok({"-m", "ls"}), (cli::Cli{"ls", std::nullopt}));
  // The option counts once for the whole line: a before ls and b after it are a repeat even though
  // they stand at different levels.
  expect_refused({
      {{"--machine"}, "a value is required for '--machine <MACHINE>' but none was supplied"},
      {{"-m", "a", "ls", "-m", "b"}, "the argument '--machine <MACHINE>' cannot be used multiple times"},
  });
}

// The name in front of the version is the command path joined with hyphens, so "artifact publish"
// gives voro-artifact-publish. A machine given earlier on the line does not change it.
TEST(GrammarTree, VersionOnEveryCommand) {
  std::string version = build_info::long_version();
  EXPECT_EQ(help_of({"--version"}).text, "voro " + version + "\n");
  EXPECT_EQ(help_of({"-V"}).text, "voro " + version + "\n");
  EXPECT_EQ(help_of({"-m=vps", "--version"}).text, "voro " + version + "\n");
  EXPECT_EQ(help_of({"ls", "--version"}).text, "voro-ls " + version + "\n");
  EXPECT_EQ(help_of({"artifact", "publish", "-V"}).text, "voro-artifact-publish " + version + "\n");
  EXPECT_EQ(help_of({"hook", "-V"}).text, "voro-hook " + version + "\n");
}

// The help word and the help option must give the same text at the root and inside a nested
// command. Asking for help also wins over arguments that were already read, as in "wait abc
// --timeout 3 -h".
TEST(GrammarTree, HelpOfSubcommands) {
  EXPECT_EQ(help_of({"help", "artifact", "publish"}).text, help_of({"artifact", "publish", "--help"}).text);
  EXPECT_EQ(help_of({"pipeline", "help", "run"}).text, help_of({"pipeline", "run", "-h"}).text);
  EXPECT_EQ(help_of({"ask", "--help"}).text, help_of({"help", "ask"}).text);
  EXPECT_EQ(help_of({"wait", "abc", "--timeout", "3", "-h"}).text, help_of({"help", "wait"}).text);
  EXPECT_EQ(help_of({"secret", "help"}).text, help_of({"secret", "--help"}).text);
}

TEST(GrammarTree, HelpShowsArgumentsDefaultsAndTheGlobalOption) {
  // The full text is compared, so this pins the order of the sections, the column where
  // descriptions start and the place of the global option among those of the command.
  EXPECT_EQ(help_of({"replay", "--help"}).text,
            "Replay the session recording in this terminal\n"
            "\n"
            "Usage: voro replay [OPTIONS] <SESSION>\n"
            "\n"
            "Arguments:\n"
            "  <SESSION>\n"
            "\n"
            "Options:\n"
            "      --speed <SPEED>      Speed (2 = twice as fast) [default: 1]\n"
            "  -m, --machine <MACHINE>  Talk to the Voro on another fleet machine (the id or name from `voro "
            "machines`)\n"
            "  -h, --help               Print help\n"
            "  -V, --version            Print version\n");
  std::string wait = help_of({"wait", "--help"}).text;
  EXPECT_NE(wait.find("States that end the wait: working, needs-input, idle, exited "
                      "[default: idle,needs-input,exited]\n"),
            std::string::npos);
  std::string stations = help_of({"stations", "--help"}).text;
  EXPECT_NE(stations.find("[default: read]"), std::string::npos);
  EXPECT_NE(stations.find("[default: 15]"), std::string::npos);
  EXPECT_NE(help_of({"plugin", "test", "--help"}).text.find("--tool <NAME> [<JSON>]"), std::string::npos);
  EXPECT_NE(help_of({"new", "--help"}).text.find("-w, --worktree [<WORKTREE>]"), std::string::npos);
  // A required option is written out in the usage line instead of being covered by [OPTIONS].
  EXPECT_NE(help_of({"artifact", "share", "--help"})
                .text.find("Usage: voro artifact share [OPTIONS] --email <EMAIL> <ARTIFACT>\n"),
            std::string::npos);
  std::string artifact = help_of({"artifact", "--help"}).text;
  EXPECT_EQ(listed_commands(artifact), (std::vector<std::string>{"publish", "ls", "open", "rm", "restore",
                                                                 "share", "unshare", "link", "pin", "help"}));
  EXPECT_EQ(listed_commands(help_of({"secret", "--help"}).text),
            (std::vector<std::string>{"print", "migrate", "help"}));
}

// With no further words, these commands print the same help as --help, but on standard error and
// with status 2, so that a script sees a failure. The aliases behave alike.
TEST(GrammarTree, BareCommandWithRequiredSubcommandPrintsItsHelpAsAnError) {
  for (const char* name : {"artifact", "artifacts", "plugin", "plugins", "secret"}) {
    SCOPED_TRACE(name);
    grammar::Exit exit = parse_exit({name});
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.to_stderr);
    EXPECT_EQ(exit.text, help_of({name, "--help"}).text);
  }
  // Bare pipeline is a valid line, so the failure here comes from -m having no value.
  grammar::Exit pipeline = parse_exit({"pipeline", "-m"});
  EXPECT_EQ(pipeline.status, 2);
}

TEST(GrammarTree, ExactUsageErrorTexts) {
  // With -m vps on the line artifact is no longer bare, so it gets a real error listing the
  // subcommands instead of its help.
  EXPECT_EQ(parse_exit({"artifact", "-m", "vps"}).text,
            "error: 'voro artifact' requires a subcommand but one was not provided\n"
            "  [subcommands: publish, ls, open, rm, restore, share, unshare, link, pin, help]\n"
            "\n"
            "Usage: voro artifact [OPTIONS] <COMMAND>\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(parse_exit({"new", "--copies", "7"}).text,
            "error: invalid value '7' for '--copies <COPIES>': 7 is not in 1..=6\n"
            "\n"
            "Usage: voro new [OPTIONS] [PROMPT]...\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(parse_exit({"atach", "abc"}).text,
            "error: unrecognized subcommand 'atach'\n"
            "\n"
            "  tip: a similar subcommand exists: 'attach'\n"
            "\n"
            "Usage: voro [OPTIONS] [COMMAND]\n"
            "\n"
            "For more information, try '--help'.\n");
  EXPECT_EQ(parse_exit({"ls", "--jsn"}).text,
            "error: unexpected argument '--jsn' found\n"
            "\n"
            "  tip: a similar argument exists: '--json'\n"
            "\n"
            "Usage: voro ls [OPTIONS]\n"
            "\n"
            "For more information, try '--help'.\n");
  // The tip about -- appears for a command that accepts free words, where -x could have been meant
  // as one. For ls above, the tip names the closest option instead.
  EXPECT_EQ(parse_exit({"agenda", "run", "-x"}).text,
            "error: unexpected argument '-x' found\n"
            "\n"
            "  tip: to pass '-x' as a value, use '-- -x'\n"
            "\n"
            "Usage: voro agenda [OPTIONS] [ARGS]...\n"
            "\n"
            "For more information, try '--help'.\n");
  // The usage line belongs to the last command that was found, artifact, and not to the root or to
  // help.
  EXPECT_EQ(parse_exit({"help", "artifact", "nope"}).text,
            "error: unrecognized subcommand 'nope'\n"
            "\n"
            "Usage: voro artifact [OPTIONS] <COMMAND>\n"
            "\n"
            "For more information, try '--help'.\n");
}

// After -- the word ls is a plain argument, and the root takes none. A bad short option is
// reported as a whole character, so both bytes of é are kept. The invalid byte \xff is shown as EF
// BF BD, the UTF-8 form of the replacement character U+FFFD, which keeps the message valid text.
TEST(GrammarTree, UnknownWordsAreRefusedBeforeAnythingRuns) {
  expect_refused({
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'"},
      {{"--", "ls"}, "unexpected argument 'ls' found"},
      {{"--frob"}, "unexpected argument '--frob' found"},
      {{"-é"}, "unexpected argument '-é' found"},
      {{"--\xff"}, "unexpected argument '--\xEF\xBF\xBD' found"},
  });
}

// The readers' own errors only arise when matches and tables disagree; they
// still name what is missing.
TEST(GrammarTree, ReaderErrors) {
  const grammar::Command& root = cli::root_command();
  // The matches in this test are built by hand, which skips the checks of the parser and lets the
  // readers meet states that a parsed line would not give them.
  grammar::Matches none(root);
  auto missing = cmd::Commands::from_matches(none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "a subcommand is required but one was not provided");

  grammar::Matches bogus(root);
  bogus.set_subcommand("bogus", grammar::Matches(root));
  auto unknown = cmd::Commands::from_matches(bogus);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "the subcommand 'bogus' wasn't recognized");

  grammar::Matches send(root);
  // The subcommand is known but its matches are empty. The reader stops at the first missing value
  // and names it session, whereas the parser lists all that is missing in the form <SESSION>.
  send.set_subcommand("send", grammar::Matches(*root.find_subcommand("send")));
  auto without_session = cmd::Commands::from_matches(send);
  ASSERT_FALSE(without_session);
  EXPECT_EQ(without_session.error().message(), "the following required argument was not provided: session");

  grammar::Matches artifact(root);
  // The error of the nested reader comes out unchanged, so it has the same text as a missing
  // subcommand at the root.
  artifact.set_subcommand("artifact", grammar::Matches(*root.find_subcommand("artifact")));
  auto nested = cmd::Commands::from_matches(artifact);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message(), "a subcommand is required but one was not provided");
}

}  // namespace
