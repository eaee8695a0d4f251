/*
 * Pins the exact text `voro log` prints, colour codes included. Tables feed single entries to
 * activity_text and failed requests to issues_summary, while activity_lines is checked for its
 * time column. The last test runs cli::log against a FakeDaemon and compares both the captured
 * output and the request it received. Two fixed session ids are shared by the tests, so the
 * shortened ids in the expected text are known.
 */
#include "cli/activity_log.h"

#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using K = proto::ActivityKind;
using proto::SessionId;

// The session whose log is read; kOther is the one its entries point to. The log shows only the
// first 8 characters of an id, so the two must differ there.
const SessionId kLogged = *SessionId::parse("3f2a0000-0000-4000-8000-000000000001");
const SessionId kOther = *SessionId::parse("a1000000-0000-4000-8000-000000000003");

// The expected strings use ANSI codes: 1 is bold, 2 dim, 31 to 36 are colours, and 0 resets. A
// conflict has three readings: with files it names the other session, without a session it names
// the base branch, and with both lists empty it says the conflict is over.
TEST(ActivityText, OneLinePerKind) {
  struct Case {
    const char* name;
    proto::ActivityKind kind;
    std::string want;
  };
  intel::Spin spin;
  spin.what = "npm test";
  spin.repeats = 4;
  spin.signature = "sig";
  // Same spin with an error: the line then ends in "E42" instead of the signature "sig".
  intel::Spin spin_error = spin;
  spin_error.error = "E42";
  memory::Issue issue;
  issue.file = "src/a.rs";
  issue.line = 12;
  // Long texts shrink to one line: a prompt keeps its first line that is not blank, trimmed, a
  // check its last line, here "two", and the id in a change its first 8 characters. Durations drop
  // the part below a second, so 75000 ms reads "1m 15s" and 500 ms "0s".
  const Case cases[] = {
      {"started", K::Started{"claude --resume"}, "\x1b[2m▶ claude --resume\x1b[0m"},
      {"prompt", K::Prompt{"  \n first line \nsecond", std::nullopt}, "\x1b[1m› first line\x1b[0m"},
      {"tool", K::Tool{"Edit", "src/a.rs"}, "  \x1b[36mEdit\x1b[0m src/a.rs"},
      {"needs input", K::NeedsInput{"Allow?"}, "\x1b[31m◆ Allow?\x1b[0m"},
      {"turn done", K::TurnDone{"Done.\nMore"}, "\x1b[32m✓\x1b[0m Done."},
      {"turn done, no message", K::TurnDone{}, "\x1b[32m✓\x1b[0m turn done"},
      {"error", K::Error{"boom"}, "\x1b[31m✗ boom\x1b[0m"},
      {"exited", K::Exited{3}, "\x1b[2m■ exited (3)\x1b[0m"},
      {"ended", K::Exited{}, "\x1b[2m■ ended\x1b[0m"},
      {"subagent", K::Subagent{true, "Explore"}, "  \x1b[35m↳ subagent\x1b[0m Explore"},
      {"subagent back", K::Subagent{false, std::nullopt}, "  \x1b[35m↲ subagent\x1b[0m "},
      {"note", K::Note{"n"}, "\x1b[2m· n\x1b[0m"},
      {"changes", K::Changes{"0123456789ab", "x", 2, 10, 3, false},
       "\x1b[36m± changed 2 file(s)\x1b[0m \x1b[32m+10\x1b[0m \x1b[31m−3\x1b[0m \x1b[2m(before: 01234567)\x1b[0m"},
      {"restore", K::Changes{"abc", "x", 1, 0, 0, true},
       "\x1b[36m↺ restored 1 file(s)\x1b[0m \x1b[32m+0\x1b[0m \x1b[31m−0\x1b[0m \x1b[2m(before: abc)\x1b[0m"},
      {"overlap", K::Overlap{kOther, {"a", "b"}}, "\x1b[33m⚠ same files as a1000000\x1b[0m a, b"},
      {"check passed", K::Check{true, 75000, ""}, "\x1b[32m✓ check passed\x1b[0m \x1b[2m1m 15s\x1b[0m"},
      {"check failed", K::Check{false, 2000, "one\ntwo\r\n"},
       "\x1b[31m✗ check failed\x1b[0m \x1b[2m2s · two\x1b[0m"},
      {"tool run", K::ToolRun{"voro_run", false, 500, "out"}, "  \x1b[31mvoro_run\x1b[0m \x1b[2m0s · out\x1b[0m"},
      {"show", K::Show{"s1", "Logo"}, "  \x1b[35m▣ showed\x1b[0m Logo"},
      {"asked another agent", K::Asked{kOther, "Q?", "A.", 9},
       "\x1b[33m? asked another agent\x1b[0m Q? \x1b[2m→ A.\x1b[0m"},
      {"asked", K::Asked{std::nullopt, "Q?", "A.", 9}, "\x1b[33m? asked\x1b[0m Q? \x1b[2m→ A.\x1b[0m"},
      {"spinning", K::Spinning{spin}, "\x1b[33m⟲ spinning in place\x1b[0m npm test · 4× · sig"},
      {"spinning with an error", K::Spinning{spin_error}, "\x1b[33m⟲ spinning in place\x1b[0m npm test · 4× · E42"},
      {"unstuck", K::Unstuck{"k", intel::SpinEnd::LetGo}, "\x1b[2m✓ got unstuck (LetGo)\x1b[0m"},
      {"conflict", K::Conflict{kOther, {"a"}, {"b"}}, "\x1b[31m⚔ will conflict with a1000000\x1b[0m a"},
      {"adjacent only", K::Conflict{std::nullopt, {}, {"b"}}, "\x1b[31m⚔ will conflict with the base branch\x1b[0m "},
      {"no longer", K::Conflict{kOther, {}, {}}, "\x1b[2m✓ no longer conflicts with a1000000\x1b[0m"},
      {"learned", K::Learned{"m", memory::Kind::Decision, "Use tabs", 0},
       "\x1b[34m✎ remembered (decision)\x1b[0m Use tabs"},
      {"recalled", K::Recalled{{"a", "b"}, memory::Delivery::Recall}, "\x1b[2m✎ received 2 memory item(s)\x1b[0m"},
      {"reviewed, sent", K::Reviewed{{issue, issue}, true}, "\x1b[33m✎ you (reviewer) asked the agent for 2 fix(es)\x1b[0m"},
      {"reviewed", K::Reviewed{{issue}, false}, "\x1b[33m✎ may contradict what the project remembers: src/a.rs:12\x1b[0m"},
      {"reviewed, no issue", K::Reviewed{{}, false}, "\x1b[33m✎ may contradict what the project remembers\x1b[0m"},
      {"browser", K::BrowserIssues{2, {"404 /a"}}, "\x1b[33m⚠ on the page: 2 console errors · 1 request 404\x1b[0m"},
      {"audit", K::VisualAudit{"s", "Layout", 2, 0}, "  \x1b[35m▣ Layout\x1b[0m"},
      {"artifact", K::Artifact{"a", "Report", 3, "https://x/y"},
       "  \x1b[35m▤ published\x1b[0m Report \x1b[2mv3 · https://x/y\x1b[0m"},
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT_EQ, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, cli::activity_text(c.kind, kLogged));
  }
}

// One fork entry is read twice: the session in its first field sees "forked into" the other, and
// the session in its second field sees "forked from" the first.
TEST(ActivityText, AForkReadsFromEachSide) {
  K::Forked fork{kLogged, kOther, "p", 0};
  // A find result of 0 requires the line to start with this text and leaves open what follows it.
  EXPECT_EQ(0u, cli::activity_text(fork, kLogged).find("\x1b[35m⑂ forked into a1000000\x1b[0m"));
  EXPECT_EQ(0u, cli::activity_text(fork, kOther).find("\x1b[35m⑂ forked from 3f2a0000\x1b[0m"));
}

TEST(ActivityLines, TimesCountFromTheFirstEntry) {
  const std::uint64_t t0 = 1'700'000'000'000;
  // Offsets are taken from the first entry and padded to eight columns: 75,000 ms gives "1m 15s"
  // and 7,500,000 ms gives "2h 05m". The last entry is 5 ms older than the first and must show 0s,
  // not a wrapped unsigned difference.
  std::vector<proto::ActivityEntry> entries = {
      {t0, K::Note{"a"}}, {t0 + 75'000, K::Note{"b"}}, {t0 + 7'500'000, K::Note{"c"}}, {t0 - 5, K::Note{"d"}}};
  EXPECT_EQ(
      "\x1b[2m      0s\x1b[0m  \x1b[2m· a\x1b[0m\n"
      "\x1b[2m  1m 15s\x1b[0m  \x1b[2m· b\x1b[0m\n"
      "\x1b[2m  2h 05m\x1b[0m  \x1b[2m· c\x1b[0m\n"
      "\x1b[2m      0s\x1b[0m  \x1b[2m· d\x1b[0m\n",
      cli::activity_lines(entries, kLogged));
  EXPECT_EQ("", cli::activity_lines({}, kLogged));
}

TEST(IssuesSummary, CountsErrorsAndFailedRequests) {
  struct Case {
    std::uint32_t console;
    std::vector<std::string> failed;
    std::string want;
  };
  // A status is named only when the failed requests share it: two 500s read "2 requests 500", but
  // 500 with 404 reads "2 requests failed". Text that gives no usable status, such as
  // "net::ERR_FAILED" or "70000", also reads "failed", while "+404" is accepted and shown as
  // written.
  const Case cases[] = {
      {0, {}, ""},
      {1, {}, "1 console error"},
      {3, {"500 /a", "500 /b"}, "3 console errors · 2 requests 500"},
      {0, {"500 /a", "404 /b"}, "2 requests failed"},
      {0, {"net::ERR_FAILED /a"}, "1 request failed"},
      {0, {"70000 /a"}, "1 request failed"},
      {0, {"+404 /a"}, "1 request +404"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, cli::issues_summary(c.console, c.failed));
}

TEST(LogCommand, PrintsTheHistoryOfTheNamedSession) {
  test_support::TempHome home;
  test_support::FakeDaemon daemon;
  // The command is given the display name "api", so the daemon must list a session of that name
  // for it to be turned into an id.
  daemon.sessions({test_support::session_record(kLogged.text(), "api", proto::Status::Idle)});
  daemon.on<proto::ClientMsg::History>(
      {proto::ServerMsg::History{kLogged, {{5, K::Note{"a"}}, {65'005, K::TurnDone{}}}}});
  testing::internal::CaptureStdout();
  ::Status got = cli::log("voro", "api", false);
  std::string out = testing::internal::GetCapturedStdout();
  // Checked after the capture has been collected, so a failure here does not leave standard output
  // captured.
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ("\x1b[2m      0s\x1b[0m  \x1b[2m· a\x1b[0m\n\x1b[2m  1m 05s\x1b[0m  \x1b[32m✓\x1b[0m turn done\n", out);
  // The prepared reply is the same whatever id is asked for, so the output alone would not prove
  // that "api" became kLogged; the recorded request does.
  auto asked = daemon.requests_of<proto::ClientMsg::History>();
  ASSERT_EQ(1u, asked.size());
  EXPECT_EQ(kLogged, asked[0].id);
}

}  // namespace
