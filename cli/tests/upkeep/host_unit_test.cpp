/*
 * Checks a systemd service unit from both sides: building its text from a program path and
 * optional values, and reading an earlier text back to see what has to be carried over. Whole-text
 * tests compare against one golden unit, into which a helper splices the extra lines a test
 * expects, so the fixed part is spelled out once. Smaller tests cover the quoting of single words
 * and lines, and the refusal of input that cannot be written.
 */
#include "cli/host_unit.h"

#include <gtest/gtest.h>

namespace {

// Compared byte for byte, final newline included. The splicing below needs exactly one ExecStart=
// line, ended by a newline.
constexpr const char* kGolden =
    "[Unit]\n"
    "Description=Voro: agents daemon\n"
    "After=network-online.target\n"
    "\n"
    "[Service]\n"
    "ExecStart=/home/ana/.voro/bin/voro daemon\n"
    "Restart=on-failure\n"
    "RestartSec=2\n"
    "# Agents live in their own processes (voro pty-hold) and survive\n"
    "# a daemon restart, as on the Mac.\n"
    "KillMode=process\n"
    "\n"
    "[Install]\n"
    "WantedBy=default.target\n";

std::string with_lines(std::string_view before_exec, std::string_view after_exec) {
  std::string text = kGolden;
  std::size_t exec = text.find("ExecStart=");
  std::size_t after = text.find('\n', exec) + 1;
  // The later offset goes first: inserting at exec would shift everything behind it and leave
  // after pointing at the wrong place. Both pieces have to bring their own newlines.
  text.insert(after, after_exec);
  text.insert(exec, before_exec);
  return text;
}

TEST(HostUnit, MatchesTheGoldenText) {
  EXPECT_EQ(kGolden, *host::unit_text("/home/ana/.voro/bin/voro", std::nullopt, std::nullopt));
}

TEST(HostUnit, PutsTheZoneThenTheHomeAfterExecStart) {
  EXPECT_EQ(with_lines("", "Environment=TZ=America/Sao_Paulo\nEnvironment=VORO_HOME=/srv/voro\n"),
            *host::unit_text("/home/ana/.voro/bin/voro", "America/Sao_Paulo", "/srv/voro"));
}

TEST(HostUnit, KeepsTheUsersOwnEnvironmentLinesBeforeExecStart) {
  // Of two zones the first wins, and carriage returns are dropped. Both VORO_HOME lines, plain and
  // quoted, are the writer's own and are not kept, nor is the bare Environment with no assignment;
  // PATH and LANG stay in their order.
  host::Earlier earlier = host::read_earlier(
      "[Service]\r\n"
      "Environment=TZ=Europe/Lisbon\r\n"
      "Environment=TZ=Asia/Tokyo\r\n"
      "Environment=PATH=/opt/bin:/usr/bin\r\n"
      "Environment=VORO_HOME=/old\r\n"
      "Environment=\"VORO_HOME=/old home\"\n"
      "Environment\n"
      "Environment=LANG=C\n");
  EXPECT_EQ("Europe/Lisbon", earlier.tz);
  EXPECT_EQ((std::vector<std::string>{"Environment=PATH=/opt/bin:/usr/bin", "Environment=LANG=C"}), earlier.kept);
  EXPECT_EQ(with_lines("Environment=PATH=/opt/bin:/usr/bin\nEnvironment=LANG=C\n", "Environment=TZ=Europe/Lisbon\n"),
            *host::unit_text("/home/ana/.voro/bin/voro", earlier.tz, std::nullopt, earlier.kept));
}

TEST(HostUnit, AShortZoneLineIsNoZone) {
  // TZ without an equals sign has no value to read. The next input lacks a final newline, and its
  // last line still counts.
  EXPECT_EQ(std::nullopt, host::read_earlier("Environment=TZ\n").tz);
  EXPECT_EQ("X", host::read_earlier("Environment=TZ=X").tz);
}

TEST(HostUnit, QuotesWhatSystemdWouldReadOtherwise) {
  struct Case {
    const char* program;
    const char* word;  // nullptr: refused
  };
  // A blank or a quote puts the whole word in double quotes, with inner double quotes and
  // backslashes escaped. A percent sign is doubled because systemd expands specifiers: 100%
  // becomes 100%%. Refused are line breaks, tabs, dollar signs, a relative path and the byte ff,
  // which no UTF-8 text holds.
  const Case cases[] = {
      {"/home/ana/.voro/bin/voro", "/home/ana/.voro/bin/voro"},
      {"/home/ana maria/.voro/bin/voro", "\"/home/ana maria/.voro/bin/voro\""},
      {"/home/100%/voro", "/home/100%%/voro"},
      {"/home/a\"b\\c/voro", "\"/home/a\\\"b\\\\c/voro\""},
      {"/home/o'neil/voro", "\"/home/o'neil/voro\""},
      {"/home/ana\nExecStartPre=/bin/evil/voro", nullptr},
      {"/home/a\tb/voro", nullptr},
      {"/home/$USER/voro", nullptr},
      {"home/ana/voro", nullptr},
      {"/home/\xff/voro", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Result<std::string> word = host::exec_word(c.program);
    if (c.word == nullptr) {
      ASSERT_FALSE(word);
      EXPECT_TRUE(word.error().text().ends_with(" cannot be written into the service unit")) << word.error().text();
    } else {
      ASSERT_TRUE(word) << word.error().text();
      EXPECT_EQ(c.word, *word);
    }
  }
}

TEST(HostUnit, QuotesEnvironmentValues) {
  EXPECT_EQ("Environment=VORO_HOME=/srv/voro", *host::environment_line("VORO_HOME", "/srv/voro"));
  EXPECT_EQ("Environment=\"VORO_HOME=/srv/my voro\"", *host::environment_line("VORO_HOME", "/srv/my voro"));
  EXPECT_EQ("Environment=\"VORO_HOME=/a\\\"b\"", *host::environment_line("VORO_HOME", "/a\"b"));
  // Unlike the program path, a value may hold a dollar sign, since systemd expands no variables in
  // Environment=; the percent sign is still doubled.
  EXPECT_EQ("Environment=VORO_HOME=/100%%/$HOME", *host::environment_line("VORO_HOME", "/100%/$HOME"));
  EXPECT_FALSE(host::environment_line("VORO_HOME", "/a\n[Service]"));
  // Our own quoted line is recognised again and not kept as the user's.
  EXPECT_TRUE(host::read_earlier(*host::environment_line("VORO_HOME", "/srv/my voro")).kept.empty());
}

TEST(HostUnit, AValueHoldingExecStartStaysWhole) {
  // ExecStart= also occurs inside the path and the home value here, so a kept line placed by
  // searching the finished text could split a value.
  std::string text = *host::unit_text("/srv/ExecStart=/voro", std::nullopt, "/x/ExecStart=y", {"Environment=A=1"});
  EXPECT_NE(std::string::npos, text.find("\nEnvironment=A=1\nExecStart=/srv/ExecStart=/voro daemon\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\nEnvironment=VORO_HOME=/x/ExecStart=y\n")) << text;
}

}  // namespace

namespace {

// A relay of one's own rides in the unit, or the machine's node could not be
// found by the one that installed it; an earlier unit's relay lines are ours
// to write again, never kept twice.
TEST(HostUnit, CarriesTheRelayVariablesWhenGiven) {
  EXPECT_EQ(with_lines("", "Environment=VORO_RELAY=http://10.77.0.1:8080\nEnvironment=VORO_RELAY_FALLBACK=0\n"),
            *host::unit_text("/home/ana/.voro/bin/voro", std::nullopt, std::nullopt, {},
                             host::Relay{"http://10.77.0.1:8080", "0"}));
  EXPECT_EQ(with_lines("", "Environment=TZ=UTC\nEnvironment=\"VORO_RELAY=http://r/a b\"\n"),
            *host::unit_text("/home/ana/.voro/bin/voro", "UTC", std::nullopt, {}, host::Relay{"http://r/a b", {}}));
  EXPECT_EQ(kGolden, *host::unit_text("/home/ana/.voro/bin/voro", std::nullopt, std::nullopt, {}, host::Relay{}));
  // A line break in the relay fails the whole unit rather than dropping that one line.
  EXPECT_FALSE(host::unit_text("/home/ana/.voro/bin/voro", std::nullopt, std::nullopt, {},
                               host::Relay{"http://r/\nExecStart=/bin/evil", {}}));
  host::Earlier earlier = host::read_earlier("Environment=VORO_RELAY=http://old\nEnvironment=\"VORO_RELAY_FALLBACK=0\"\n");
  EXPECT_TRUE(earlier.kept.empty());
}

}  // namespace
