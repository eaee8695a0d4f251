// Session record and upkeep (export, digest, kill, restart, rm, rename,
// search), the daemon and tool-server entries, and the git work commands.
#include "cli/tests/grammar_cases.h"

namespace {

using namespace grammar_cases;
using namespace cmd;

// The output path may be a separate word or attached to -o, before or after the session. Without
// -o it is nullopt, not an empty path. Rename and search accept zero words and then hold an empty
// list.
TEST(GrammarRecord, ParsesIntoItsValues) {
  expect_parses({
      {{"export", "abc", "-o", "/tmp/x.html"}, Export{"abc", "/tmp/x.html"}},
      {{"export", "-o", "/tmp/x.html", "abc"}, Export{"abc", "/tmp/x.html"}},
      {{"export", "-o/tmp/x.html", "abc"}, Export{"abc", "/tmp/x.html"}},
      {{"export", "abc"}, Export{"abc", std::nullopt}},
      {{"digest", "--out", "d.html"}, Digest{"d.html"}},
      {{"digest"}, Digest{}},
      {{"kill", "abc"}, Kill{"abc"}},
      {{"restart", "abc"}, Restart{"abc"}},
      {{"rm", "abc", "--worktree"}, Rm{"abc", true}},
      {{"rm", "abc"}, Rm{"abc", false}},
      {{"rename", "abc"}, Rename{"abc", {}}},
      {{"rename", "abc", "my", "new", "name"}, Rename{"abc", {"my", "new", "name"}}},
      {{"search"}, Search{}},
      {{"search", "auth", "token", "refresh"}, Search{{"auth", "token", "refresh"}}},
      {{"search", "--", "-x"}, Search{{"-x"}}},
  });
}

// Unlike send, search goes on reading options after its first word, so "auth -x" is refused and a
// word with a dash needs -- before it. The short -o is reported as --out.
TEST(GrammarRecord, RefusesBadLines) {
  expect_refused({
      {{"export"}, "the following required arguments were not provided:\n  <SESSION>"},
      {{"rename"}, "the following required arguments were not provided:\n  <SESSION>"},
      {{"kill", "a", "b"}, "unexpected argument 'b' found"},
      {{"digest", "x"}, "unexpected argument 'x' found"},
      {{"rm", "abc", "--worktree=yes"},
       "unexpected value 'yes' for '--worktree' found; no more were expected"},
      {{"export", "abc", "-o"}, "a value is required for '--out <OUT>' but none was supplied"},
      {{"search", "auth", "-x"}, "unexpected argument '-x' found"},
  });
}

TEST(GrammarDaemonEntries, ParsesIntoItsValues) {
  expect_parses({
      {{"status"}, cmd::Status{}},
      {{"stop"}, Stop{false}},
      {{"stop", "--force"}, Stop{true}},
      {{"uninstall"}, Uninstall{false, false}},
      {{"uninstall", "--keep-data", "--yes"}, Uninstall{true, true}},
      {{"uninstall", "--yes", "--keep-data"}, Uninstall{true, true}},
      {{"mcp"}, Mcp{}},
      {{"mcp-call"}, McpCall{}},
      {{"mcp-list"}, McpList{}},
  });
  // Uninstall knows only the long --yes; the short -y exists for cleanup but not here.
  expect_refused({
      {{"status", "now"}, "unexpected argument 'now' found"},
      {{"uninstall", "-y"}, "unexpected argument '-y' found"},
      {{"mcp", "--json"}, "unexpected argument '--json' found"},
      {{"stop", "--force=1"}, "unexpected value '1' for '--force' found; no more were expected"},
  });
}

// For pick, the first session is the winner and all later ones are losers, so word order decides
// the outcome. The members of Cleanup stand for --clean, --yes and --force in that order: "--yes
// --clean" gives true, true, false.
TEST(GrammarGit, ParsesIntoItsValues) {
  expect_parses({
      {{"pick", "a", "b"}, Pick{"a", {"b"}}},
      {{"pick", "a", "b", "c", "d"}, Pick{"a", {"b", "c", "d"}}},
      {{"merge", "x"}, Merge{{"x"}}},
      {{"merge", "x", "y", "z"}, Merge{{"x", "y", "z"}}},
      {{"ship", "abc", "--draft"}, Ship{"abc", true}},
      {{"ship", "--draft", "abc"}, Ship{"abc", true}},
      {{"cleanup"}, Cleanup{}},
      {{"cleanup", "--clean", "-y", "--force"}, Cleanup{true, true, true}},
      {{"cleanup", "--yes", "--clean"}, Cleanup{true, true, false}},
  });
}

// Pick needs at least two sessions: with none both arguments are reported, with one only the
// losers. Bare cleanup is valid, but -y and --force each require --clean, so neither is accepted
// without it.
TEST(GrammarGit, RefusesBadLines) {
  expect_refused({
      {{"pick"}, "the following required arguments were not provided:\n  <WINNER>\n  <LOSERS>..."},
      {{"pick", "a"}, "the following required arguments were not provided:\n  <LOSERS>..."},
      {{"merge"}, "the following required arguments were not provided:\n  <SESSIONS>..."},
      {{"ship"}, "the following required arguments were not provided:\n  <SESSION>"},
      {{"ship", "a", "b"}, "unexpected argument 'b' found"},
      {{"cleanup", "-y"}, "the following required arguments were not provided:\n  --clean"},
      {{"cleanup", "--force"}, "the following required arguments were not provided:\n  --clean"},
      {{"ship", "a", "--draft=no"}, "unexpected value 'no' for '--draft' found; no more were expected"},
  });
}

}  // namespace
