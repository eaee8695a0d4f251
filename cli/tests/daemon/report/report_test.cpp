// The day report: what the page says of a day's sessions, in what order,
// with the sessions' own texts escaped and never taken for placeholders;
// and the file `voro digest` writes without one named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/daemon/report/report.h"
#include "cli/daemon/session/activity.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/team/digest.h"
#include "core/i18n.h"
#include "core/proto/codec.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

using proto::ActivityKind;
using report::SessionDay;

// Every entry gets the same time, so in these tests only the position in the list tells one entry
// from another.
proto::ActivityEntry entry(ActivityKind kind) { return proto::ActivityEntry{1000, std::move(kind)}; }

// The kinds are taken by value so that each can be moved into its entry. Fields not set here keep
// their defaults.
SessionDay session(std::string name, std::string project, std::uint64_t working_ms,
                   std::vector<ActivityKind> kinds = {}) {
  SessionDay d;
  d.info.name = std::move(name);
  d.info.project = std::move(project);
  d.info.agent.kind = proto::AgentKind::Claude;
  d.working_ms = working_ms;
  for (ActivityKind& k : kinds) d.entries.push_back(entry(std::move(k)));
  return d;
}

// The base time falls on 29 December 2025 in UTC. The page starts at minute 0 of that day and ends
// at minute 17 * 60 + 45 = 1065, which it prints as 17:45.
std::string page(const std::vector<SessionDay>& days) {
  return report::day_report(times::local_at(1767000000000, 0, 0), days, times::local_at(1767000000000, 0, 17 * 60 + 45));
}

// Returns the text after the first opening mark up to the next closing mark. A missing opening
// mark gives an empty string, the same as nothing in between, and a missing closing mark gives all
// the rest.
std::string between(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t start = text.find(from);
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(to, start + from.size());
  return text.substr(start + from.size(), end == std::string::npos ? std::string::npos : end - start - from.size());
}

class DayReport : public ::testing::Test {
 protected:
  // Dates and hours on the page are local, so the zone is pinned to make the expected texts hold
  // on any machine.
  test_support::ScopedEnv tz{"TZ", "UTC"};
};

TEST_F(DayReport, ADayWithoutSessionsShowsFourZeroCardsAndTheEmptySentence) {
  const std::string html = page({});
  EXPECT_TRUE(html.starts_with("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")) << html;
  // The closing mark includes the newline. The cards sit on one line and each ends in its own
  // closing div, so a mark without the newline would stop the cut inside the first card. The sign
  // before the deleted lines is the typographic minus, not a hyphen.
  EXPECT_EQ(between(html, "<div class=\"stats\">", "</div>\n"),
            "<div><b>0</b><span>agents</span></div><div><b>0</b><span>turns completed</span>"
            "</div><div><b>+0 −0</b><span>0 files changed</span></div><div><b>0s</b><span>of work</span></div>");
  EXPECT_NE(html.find("</div>\n<p class=\"empty\">No agent worked today.</p>\n<footer>Made with Voro: coding agents "
                      "that keep working when you close the app.</footer>\n"),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("<title>What my agents did · Dec 29, 2025</title>"), std::string::npos) << html;
  EXPECT_NE(html.find("<div class=\"sub\">from 00:00 to 17:45</div>"), std::string::npos) << html;
  // A brace pair left in a page without sessions would mean that a placeholder was not filled.
  EXPECT_EQ(html.find("{{"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST_F(DayReport, TheBusierProjectComesFirstAndSessionTextsAreShownAsWritten) {
  std::vector<SessionDay> days;
  // Project a is given first and has two sessions, but they add up to only 4 + 6 = 10 minutes
  // against 30 for b. Neither input order nor the number of sessions can explain b coming first.
  days.push_back(session("small", "/work/a", 4 * 60000, {ActivityKind::TurnDone{"done"}}));
  days.push_back(session("<b>bold</b>", "/work/b", 30 * 60000,
                         {ActivityKind::Prompt{"show {{BODY}} & {{TITLE}}", std::nullopt}, ActivityKind::TurnDone{}}));
  days.push_back(session("large", "/work/a", 6 * 60000));
  const std::string html = page(days);
  const std::size_t b = html.find("<h2>/work/b</h2>"), a = html.find("<h2>/work/a</h2>");
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(b, a);
  // Inside a project the longer session leads too: 6 minutes before 4, although the shorter one
  // was given first.
  EXPECT_LT(html.find("<h3>large</h3>"), html.find("<h3>small</h3>"));
  EXPECT_NE(html.find("<h3>&lt;b&gt;bold&lt;/b&gt;</h3><span class=\"who\">Claude Code</span>"), std::string::npos);
  // The braces must come through untouched while the ampersand is escaped. If session text were
  // searched for placeholders after being inserted, this prompt would pull the body and the title
  // into itself.
  EXPECT_NE(html.find("<li>show {{BODY}} &amp; {{TITLE}}</li>"), std::string::npos) << html;
  EXPECT_EQ(between(html, "<div class=\"stats\">", "</span></div><div>"), "<div><b>3</b><span>agents");
  // Three sessions hold two finished turns. The turn of the second session has no answer text and
  // still counts. The time card below sums all projects, 4 + 30 + 6 = 40 minutes.
  EXPECT_NE(html.find("<div><b>2</b><span>turns completed</span></div>"), std::string::npos);
  EXPECT_NE(html.find("<div><b>40m 00s</b><span>of work</span></div>"), std::string::npos);

  // One session with one turn: the singular words.
  const std::string one = page({session("x", "/w", 0, {ActivityKind::TurnDone{}})});
  EXPECT_NE(one.find("<div><b>1</b><span>agent</span></div><div><b>1</b><span>turn completed</span></div>"),
            std::string::npos);
}

TEST_F(DayReport, ChipsFollowWorkToolsAndChanges) {
  struct Case {
    std::uint64_t working_ms;
    std::vector<ActivityKind> kinds;
    std::string chips;  // "" for no chip row
  };
  // Work under one second gives no chip, and from one hour on the seconds are dropped, so 3660000
  // ms reads 1h 01m. Tool and ToolRun entries share one count. Changes are summed over the
  // entries, here 2 + 1 = 3 files, 10 + 1 = 11 lines added and 3 + 0 = 3 deleted. An entry whose
  // last field is true is left out of all three sums.
  const Case cases[] = {
      {999, {}, ""},
      {1000, {}, "1s working"},
      {61000, {}, "1m 01s working"},
      {3660000, {}, "1h 01m working"},
      {0, {ActivityKind::Tool{"Read", "a"}}, "1 tool"},
      {0, {ActivityKind::Tool{"Read", "a"}, ActivityKind::ToolRun{"voro_http", true, 1, ""}}, "2 tools"},
      {0,
       {ActivityKind::Changes{"a", "b", 2, 10, 3, false}, ActivityKind::Changes{"b", "c", 1, 1, 0, false},
        ActivityKind::Changes{"c", "d", 9, 90, 90, true}},
       "3 files changed · <em class=\"add\">+11</em> <em class=\"del\">−3</em>"},
      {0, {ActivityKind::Changes{"a", "b", 5, 5, 5, true}}, ""},
      {2000, {ActivityKind::Tool{"Read", "a"}}, "2s working</span><span>1 tool"},
  };
  for (const Case& c : cases) {
    const std::string html = page({session("s", "/w", c.working_ms, c.kinds)});
    // The cut begins after the first chip's opening tag, so two chips come back with the tags
    // between them, as the last case expects. Without a chip row the opening mark is missing and
    // the result is empty.
    const std::string chips = between(html, "<div class=\"nums\"><span>", "</span></div>\n");
    EXPECT_EQ(chips, c.chips) << c.working_ms;
  }
  // The cards at the top follow the same rule as the chips: a change with the flag set adds
  // neither files nor lines.
  const std::string restored = page({session("s", "/w", 0, {ActivityKind::Changes{"a", "b", 5, 5, 5, true}})});
  EXPECT_NE(restored.find("<b>+0 −0</b><span>0 files changed</span>"), std::string::npos);
}

TEST_F(DayReport, TheLastUsefulAnswerWithoutItsCodeAndTheRequestsCollapsed) {
  struct Case {
    // An answer without a value stands for a turn that ended with no text.
    std::vector<std::optional<std::string>> answers;
    std::optional<std::string> shown;
  };
  // The search goes back past answers such as a lone emoji or dots to the last one that says
  // something. Fenced code is cut out, and an answer that was only code counts as none. Bold
  // marks, list dashes, carriage returns and blank lines go as well. A long answer keeps 299
  // characters plus the ellipsis, 300 in all.
  const Case cases[] = {
      {{"Fixed the bug.", "👍", "..."}, "Fixed the bug."},
      {{"Here:\n```sh\nmake\n```\nDone."}, "Here:\nDone."},
      {{"```\nonly code\n```"}, std::nullopt},
      {{std::nullopt}, std::nullopt},
      {{"**Bold** line\r\n\r\n- item"}, "Bold line\nitem"},
      {{std::string(400, 'a')}, std::string(299, 'a') + "…"},
  };
  for (const Case& c : cases) {
    std::vector<ActivityKind> kinds;
    for (const auto& a : c.answers) kinds.push_back(ActivityKind::TurnDone{a});
    const std::vector<SessionDay> days = {session("s", "/w", 0, kinds)};
    const std::vector<report::DaySummary> got = report::day_summaries(days);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].last_answer, c.shown) << (c.answers[0] ? *c.answers[0] : "none");
    // Turns are counted whether or not their answer can be shown, so the first case has three
    // turns and one usable answer.
    EXPECT_EQ(got[0].turns, c.answers.size());
    EXPECT_EQ(page(days).find("<h4>Last answer</h4>") != std::string::npos, c.shown.has_value());
  }

  // Each run of spaces and newlines in a request becomes one space. The limit is lower than for
  // answers: 500 characters become 279 plus the ellipsis, 280 in all.
  const std::vector<SessionDay> days = {session(
      "s", "/w", 0,
      {ActivityKind::Prompt{"fix   the\n\n  bug", std::nullopt}, ActivityKind::Prompt{std::string(500, 'p'), std::nullopt},
       ActivityKind::Show{"1", "A chart"}})};
  const std::vector<report::DaySummary> got = report::day_summaries(days);
  EXPECT_EQ(got[0].requests, (std::vector<std::string>{"fix the bug", std::string(279, 'p') + "…"}));
  EXPECT_EQ(got[0].showed, (std::vector<std::string>{"A chart"}));
  // The article closes right after this list, so the session gets no last answer section when no
  // turn ended.
  EXPECT_NE(page(days).find("<h4>Showed</h4>\n<ul>\n<li>A chart</li>\n</ul>\n</article>"), std::string::npos);
}

TEST_F(DayReport, SpanishTexts) {
  // The override belongs to the thread, so the page must be built on this same thread. It is
  // cleared before the checks so that it does not reach later tests.
  i18n::set_thread_override(i18n::Lang::Es);
  const std::string html = page({});
  i18n::clear_thread_override();
  EXPECT_NE(html.find("<html lang=\"es\">"), std::string::npos);
  EXPECT_NE(html.find("Ningún agente trabajó hoy."), std::string::npos);
  EXPECT_NE(html.find("<div class=\"sub\">de 00:00 a 17:45</div>"), std::string::npos);
}

TEST_F(DayReport, TheDefaultFileIsInDownloadsWhenThereIsOne) {
  // This base falls on 16 December 2025 in UTC, and minute 5 * 60 + 42 = 342 is 05:42, hence the
  // 0542 in the file names.
  const std::uint64_t at = times::local_at(1765900000000, 0, 5 * 60 + 42);
  test_support::TempDir user{"voro-user"};
  {
    // The inner block ends this override before HOME is removed further down. The same call is
    // made before and after the folder appears, which shows that the folder is looked for on each
    // call.
    test_support::ScopedEnv home{"HOME", user.path().string()};
    EXPECT_EQ(report::digest_default_path(at), user.path() / "voro-summary-2025-12-16-0542.html");
    std::filesystem::create_directories(user.path() / "Downloads");
    EXPECT_EQ(report::digest_default_path(at), user.path() / "Downloads" / "voro-summary-2025-12-16-0542.html");
  }
  test_support::ScopedEnv no_home{"HOME", std::nullopt};
  // The fallback folder belongs to the whole machine. If it happens to hold a Downloads folder the
  // expected path would differ, so the check is skipped there.
  if (!std::filesystem::is_directory("/tmp/Downloads")) {
    EXPECT_EQ(report::digest_default_path(at), std::filesystem::path("/tmp/voro-summary-2025-12-16-0542.html"));
  }
}

}  // namespace

// The arm's road: the day's sessions gathered from the daemon's state and
// their activity files, then the page.
namespace {

TEST(DayReportGathered, TwoAgentsInTwoProjectsTheBusierFirst) {
  test_support::TempHome home;
  const std::uint64_t now = times::now_ms();
  // The window opens one hour back, so both stretches of work, one minute and twenty minutes, lie
  // wholly inside it.
  const std::uint64_t since = now - 3600000;
  auto state = std::make_shared<vorod::DaemonState>();
  struct Made {
    const char* name;
    const char* project;
    std::uint64_t worked;  // ms in Working before now
    const char* prompt;
  };
  // The quieter session is listed first, so the order on the page has to come from the time
  // worked.
  const Made made[] = {{"quiet one", "/work/alpha", 60000, "look at {{BODY}}"},
                       {"busy one", "/work/beta", 1200000, "fix the build"}};
  for (const Made& m : made) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = m.name;
    info.project = m.project;
    info.agent.kind = proto::AgentKind::Codex;
    // The same two entries go to the session's activity file, one JSON text per append, and into
    // the session object, so file and memory agree.
    const std::vector<proto::ActivityEntry> entries = {
        {now - m.worked, ActivityKind::Prompt{m.prompt, std::nullopt}}, {now - 1000, ActivityKind::TurnDone{"Done."}}};
    for (const proto::ActivityEntry& e : entries) {
      Result<std::string> line = proto::to_json_text(e);
      ASSERT_TRUE(line);
      activity::append_file(info.id.text(), *line);
    }
    // The status changes run from Working to Idle one second before now. The time worked is thus
    // one second less than the table says.
    auto session = std::make_shared<vorod::Session>(
        info, "", entries,
        std::vector<std::pair<std::uint64_t, proto::Status>>{{now - m.worked, proto::Status::Working},
                                                             {now - 1000, proto::Status::Idle}});
    std::lock_guard<std::mutex> lock(state->sessions_mu);
    state->sessions[info.id] = session;
  }
  // A plain shell is never in the report.
  proto::SessionInfo shell;
  // The shell sits in the state beside the two agents, so the count of two days below fails if it
  // is let through.
  shell.id = proto::SessionId::random();
  shell.agent.kind = proto::AgentKind::Shell;
  {
    std::lock_guard<std::mutex> lock(state->sessions_mu);
    state->sessions[shell.id] = std::make_shared<vorod::Session>(shell);
  }

  // Info and entries are moved out, as the digests are not used again, and the fields follow the
  // order of SessionDay: info, entries, time worked.
  std::vector<SessionDay> days;
  for (team::DayDigest& d : team::day_digests(*state, since)) {
    days.push_back({std::move(d.info), std::move(d.entries), d.worked_ms});
  }
  ASSERT_EQ(days.size(), 2u);
  const std::string html = report::day_report(since, days, now);
  const std::size_t beta = html.find("<h2>/work/beta</h2>"), alpha = html.find("<h2>/work/alpha</h2>");
  ASSERT_NE(beta, std::string::npos) << html;
  ASSERT_NE(alpha, std::string::npos) << html;
  EXPECT_LT(beta, alpha);
  EXPECT_NE(html.find("<li>look at {{BODY}}</li>"), std::string::npos) << html;
  EXPECT_NE(html.find("<h3>busy one</h3><span class=\"who\">Codex</span>"), std::string::npos);
  EXPECT_NE(html.find("<div><b>2</b><span>agents</span></div><div><b>2</b><span>turns completed</span></div>"),
            std::string::npos);
  // 1200000 ms less the idle last second is 1199000 ms, which is 19 minutes and 59 seconds.
  EXPECT_NE(html.find("<span>19m 59s working</span>"), std::string::npos) << html;
}

}  // namespace
