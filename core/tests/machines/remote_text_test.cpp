// The texts the fleet code builds for and reads from another machine: ids,
// shell words, the error line shown, destinations, the SSH configuration's
// hosts, the zone name, and when two link states count as the same.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/machines/remote_text.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using machines::Link;
using machines::Machine;

// Only the id is set, since that is all the tests give unique_id to compare with.
Machine with_id(std::string id) {
  Machine m;
  m.id = std::move(id);
  return m;
}

TEST(UniqueId, Table) {
  struct Case {
    std::string name;
    std::vector<std::string> taken;
    std::string id;
  };
  // The id comes from what follows the last @, in lower case, with each other character turned
  // into a hyphen and the hyphens at the ends trimmed; "--Box__1--" keeps two in the middle. If
  // nothing is left, it is "maquina". The cut to 24 characters comes before the number, so a taken
  // id of 24 grows to 26 with "-2".
  const std::vector<Case> cases = {
      {"root@203.0.113.7", {}, "203-0-113-7"},
      {"Mac Studio", {}, "mac-studio"},
      {"@@@", {}, "maquina"},
      {"é", {}, "maquina"},
      {"--Box__1--", {}, "box--1"},
      {"a@b@Build", {}, "build"},
      {"build", {"build", "build-2"}, "build-3"},
      {std::string(40, 'x'), {}, std::string(24, 'x')},
      {std::string(40, 'x'), {std::string(24, 'x')}, std::string(24, 'x') + "-2"},
  };
  for (const Case& c : cases) {
    std::vector<Machine> taken;
    for (const std::string& id : c.taken) taken.push_back(with_id(id));
    EXPECT_EQ(machines::unique_id(c.name, taken), c.id) << c.name;
  }
}

// Inside single quotes a POSIX shell expands nothing, so only the quote itself needs care: it
// closes the word, adds an escaped quote and opens the word again. An empty text still has to give
// '' or the argument would vanish.
TEST(ShellQuote, AlwaysOneWord) {
  EXPECT_EQ(machines::shell_quote(""), "''");
  EXPECT_EQ(machines::shell_quote("plain"), "'plain'");
  EXPECT_EQ(machines::shell_quote("=word"), "'=word'");  // zsh expands a bare =word
  EXPECT_EQ(machines::shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(machines::shell_quote("$(rm -rf ~) `x` \"y\""), "'$(rm -rf ~) `x` \"y\"'");
}

TEST(ShellQuote, SurvivesARealShell) {
  for (const std::string text : {"", "a b", "it's", "$HOME", "=ls", "\\n", "'''"}) {
    test_support::TempDir dir;
    const fs::path out = dir.path() / "out";
    // The text is quoted twice, once here and once more with the whole script below, because the
    // shell started by system reads it before the inner sh does. printf %s adds no line break and
    // leaves backslashes alone, so the file holds the exact text.
    const std::string script = "printf %s " + machines::shell_quote(text) + " > " + machines::shell_quote(out.string());
    ASSERT_EQ(std::system(("/bin/sh -c " + machines::shell_quote(script)).c_str()), 0);
    std::ifstream in(out);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, text);
  }
}

TEST(SshErrorLine, Table) {
  struct Case {
    std::string bytes;
    std::optional<std::string> line;
  };
  // The line shown is the last one that is not blank, trimmed. The known-hosts warning is skipped,
  // or it would hide the "Permission denied" before it. A byte that is not UTF-8 becomes U+FFFD,
  // so the result can always be shown as text.
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"\n  \n\r\n", std::nullopt},
      {"ssh: connect to host 10.0.0.9 port 22: Connection refused\r\n", "ssh: connect to host 10.0.0.9 port 22: Connection refused"},
      {"Permission denied (publickey).\nWarning: Permanently added '10.0.0.9' (ED25519) to the list of known hosts.\n\n",
       "Permission denied (publickey)."},
      {"first\n  second  \n", "second"},
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(machines::ssh_error_line(c.bytes), c.line) << c.bytes;
}

TEST(SshDestination, RefusesOptionsBlanksAndEmpty) {
  for (const char* ok : {"vps", "me@10.0.0.2", "voro:/x", "a\x01"}) EXPECT_TRUE(machines::is_ssh_destination(ok)) << ok;
  // ssh would take a word with a leading hyphen as an option, and -oProxyCommand can run a
  // command. A no-break space, C2 A0, counts as a blank too. The literal is split so that the "b"
  // is not read as part of the hex escape.
  for (const char* bad : {"", "-oProxyCommand=x", "me@host x", "a\tb", "a\xC2\xA0" "b"}) {
    EXPECT_FALSE(machines::is_ssh_destination(bad)) << bad;
  }
}

class SshHosts : public ::testing::Test {
 protected:
  void write(const fs::path& rel, const std::string& text) {
    const fs::path p = home_.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // The home is passed in, so the tests never read the SSH configuration of the user running them.
  std::vector<std::string> hosts() { return machines::ssh_hosts(home_.path()); }
  test_support::TempDir home_;
};

TEST_F(SshHosts, NamesInOrderWithoutPatternsOrRepeats) {
  // The keyword counts in any case, and a line may end in CRLF. Words with * or ? and those
  // negated with ! are patterns, not hosts, and are dropped one by one, so "e" stays. A Match line
  // gives no name.
  write(".ssh/config", "Host a b a\r\n  HostName 1.2.3.4\nHOST *.corp c? !d e\nMatch host x\nhost f\n");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"a", "b", "e", "f"}));
}

TEST_F(SshHosts, OnlyAStarGivesNothing) {
  write(".ssh/config", "Host *\n  User me\n");
  EXPECT_TRUE(hosts().empty());
}

TEST_F(SshHosts, FollowsIncludesRelativeHomeAndGlobbed) {
  // Three forms in one Include: a name relative to .ssh, one under ~, which means the home passed
  // in, and a glob.
  write(".ssh/config", "Include extra ~/other/conf conf.d/*\nHost main\n");
  write(".ssh/extra", "Host from-extra\n");
  write("other/conf", "Host from-home\n");
  write(".ssh/conf.d/one", "Host from-glob\n");
  std::vector<std::string> got = hosts();
  // The test does not fix the order among included files, so the names are sorted before they are
  // compared.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"from-extra", "from-glob", "from-home", "main"}));
}

TEST_F(SshHosts, AFileIncludingItselfStopsAfterSixteen) {
  // The file names itself, so without a limit reading would never end. Its host is met again at
  // each level but listed once.
  write(".ssh/config", "Include config\nHost loop\n");
  EXPECT_EQ(hosts(), (std::vector<std::string>{"loop"}));
}

TEST_F(SshHosts, MissingConfigGivesNothing) { EXPECT_TRUE(hosts().empty()); }

// The zone is what follows "zoneinfo/" in the link's target, whether that is absolute or relative.
// Characters outside those of zone names refuse the whole text, a line break at the end included;
// nothing is trimmed to make it fit.
TEST(ZoneOfLink, Table) {
  EXPECT_EQ(machines::zone_of_link("/usr/share/zoneinfo/America/Sao_Paulo"), "America/Sao_Paulo");
  EXPECT_EQ(machines::zone_of_link("../usr/share/zoneinfo/Etc/GMT+3"), "Etc/GMT+3");
  EXPECT_EQ(machines::zone_of_link("/usr/share/zoneinfo/"), std::nullopt);
  EXPECT_EQ(machines::zone_of_link("/etc/UTC"), std::nullopt);
  EXPECT_EQ(machines::zone_of_link("/usr/share/zoneinfo/Evil; rm -rf"), std::nullopt);
  EXPECT_EQ(machines::zone_of_link("/usr/share/zoneinfo/Europe/Lisbon\n"), std::nullopt);
}

// Two states are the same only if both the kind and every value in it agree: Online{3} and
// Mismatch{3} differ despite the equal number, and Offline differs if either of its two fields
// does.
TEST(SameLink, ComparesPayloads) {
  EXPECT_TRUE(machines::same_link(Link::Connecting{}, Link::Connecting{}));
  EXPECT_TRUE(machines::same_link(Link::Online{3}, Link::Online{3}));
  EXPECT_FALSE(machines::same_link(Link::Online{3}, Link::Online{4}));
  EXPECT_FALSE(machines::same_link(Link::Online{3}, Link::Mismatch{3}));
  EXPECT_TRUE(machines::same_link(Link::Installing{"a"}, Link::Installing{"a"}));
  EXPECT_FALSE(machines::same_link(Link::Installing{"a"}, Link::Installing{"b"}));
  EXPECT_TRUE(machines::same_link(Link::Offline{5, "x"}, Link::Offline{5, "x"}));
  EXPECT_FALSE(machines::same_link(Link::Offline{5, "x"}, Link::Offline{6, "x"}));
  EXPECT_FALSE(machines::same_link(Link::Offline{5, "x"}, Link::Offline{5, "y"}));
  EXPECT_FALSE(machines::same_link(Link::NotInstalled{}, Link::Connecting{}));
}

}  // namespace
