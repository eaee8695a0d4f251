// The preflight check's local decisions: which prompts are worth a
// question, how the model's answer is read, and the limit note.
#include "cli/daemon/preflight/check.h"

#include <map>

#include "cli/daemon/forecast/log.h"
#include "cli/daemon/limits/probe.h"
#include "cli/daemon/limits/table.h"
#include "core/times.h"
#include "tests/support/limits_fakes.h"
#include "tests/support/temp_home.h"

#include <gtest/gtest.h>

namespace {

using proto::AgentKind;

// Each case pairs a prompt with the expected decision. File names, identifiers in camelCase or
// snake_case, paths, links and quoted words all make a prompt specific enough to go without a
// question, even when it also holds a vague word such as "nicer".
TEST(Preflight, OnlyVaguePromptsOfAFewWordsAreWorthAQuestion) {
  // The sentence has 32 words and no code reference. Alone it brings no question; with "melhorar"
  // added it does, so length by itself does not settle the matter.
  const std::string thirty = "please go through the whole thing and check that everything still works the way it did "
                             "before we changed the build and the way the team ships each new version to people";
  struct Case {
    std::string prompt;
    bool ask;
  };
  for (const Case& c : std::vector<Case>{
           {"melhore a tela de login", true},
           {"fix it", false},
           {"fix src/app.ts line 3", false},
           {"rename getUserName everywhere in the module please and keep the tests green now", false},
           {"rename user_name everywhere in the module please and keep the tests green now", false},
           {"look at ./build and tell me what is in there", false},
           {"make the home page nicer for people", true},
           {"make the home page \"nicer\" for \"people\"", false},
           {"see https://example.com and copy its look", false},
           {thirty, false},
           {thirty + " melhorar", true},
           {"deixa a tela mais bonita por favor agora mesmo", true},
           {"otimize", false},
           {std::string(41, 'a') + " b c", true},
       }) {
    EXPECT_EQ(preflight::worth_asking(c.prompt), c.ask) << c.prompt;
  }
  // Punctuation around a word does not hide the reference: "app.ts," and "(main.cpp)" still count.
  for (const char* word : {"src/app.ts", "app.ts,", "(main.cpp)", "~/x", "camelCase", "snake_case", "v1.2"}) {
    EXPECT_TRUE(preflight::is_code_reference(word)) << word;
  }
  // A dot or slash is not enough: "end." has nothing after the dot, "a/b" is a bare pair of
  // letters, and the part after the dot in the last word is far too long for a file extension.
  for (const char* word : {"end.", "a/b", "hello", "...", "e.internationalization"}) {
    EXPECT_FALSE(preflight::is_code_reference(word)) << word;
  }
}

// Prose around the JSON is ignored, the question may be under "q" or "text", and blanks around it
// are trimmed. "blocking" must be the boolean true, not a string. Questions with one or four
// options are dropped, and an empty question is skipped in favour of the next. A default of 5 with
// three options falls back to 0. "} {" has its closing brace before the opening one and gives
// nothing.
TEST(Preflight, TheModelsAnswerGivesAtMostOneUsableQuestion) {
  struct Case {
    std::string answer;
    // No text means that the answer must give no question at all.
    std::optional<std::string> text;
    std::uint8_t fallback = 0;
  };
  for (const Case& c : std::vector<Case>{
           {R"(ok {"blocking": true, "questions": [{"q": " Which? ", "options": ["a", "b"], "default": 1}]} done)",
            "Which?", 1},
           {R"({"blocking": true, "questions": [{"text": "Where?", "options": ["a", "b", "c"], "default": 5}]})",
            "Where?", 0},
           {R"({"blocking": false, "questions": [{"q": "Which?", "options": ["a", "b"]}]})", std::nullopt},
           {R"({"blocking": "true", "questions": [{"q": "Which?", "options": ["a", "b"]}]})", std::nullopt},
           {R"({"blocking": true, "questions": [{"q": "One?", "options": ["a"]}, {"q": "Four?", "options": ["a","b","c","d"]}]})",
            std::nullopt},
           {R"({"blocking": true, "questions": [{"q": "", "options": ["a","b"]}, {"q": "Next?", "options": ["a","b"]}]})",
            "Next?"},
           {"no json here", std::nullopt},
           {"} {", std::nullopt}}) {
    std::optional<intel::Question> q = preflight::parse_answer(c.answer);
    // Both sides must agree before either is dereferenced; cases without a question then end at
    // the `continue`.
    ASSERT_EQ(q.has_value(), c.text.has_value()) << c.answer;
    if (!q) continue;
    EXPECT_EQ(q->text, *c.text);
    EXPECT_EQ(q->default_, c.fallback);
  }
}

// Each row is marked Live, so the tests below differ only in agent and windows.
proto::ProviderLimits limits(AgentKind kind, std::vector<proto::LimitWindow> windows) {
  proto::ProviderLimits p;
  p.agent = kind;
  p.windows = std::move(windows);
  p.status = proto::LimitStatus::Live{};
  return p;
}

proto::LimitWindow window(std::string label, float used, bool blocked = false) {
  proto::LimitWindow w;
  // The id is copied from the label before the label is moved away; swapping these two lines would
  // leave the id unspecified. The forecast test looks up its rates by this id.
  w.id = label;
  w.label = std::move(label);
  w.used_percent = used;
  w.blocked = blocked;
  return w;
}

proto::CreateRequest request(AgentKind kind) {
  proto::CreateRequest r;
  r.agent.kind = kind;
  return r;
}

// A blocked window counts as 100 whatever its own figure: Week, at 40 but blocked, beats Session
// at 50. Codex is proposed at 20 although Amp stands at 10, so the least used agent is not what
// decides.
TEST(Preflight, ALimitNoteNamesTheFullestWindowAndWhereToSwitch) {
  const std::vector<proto::ProviderLimits> table = {
      limits(AgentKind::Claude, {window("Session", 50), window("Week", 40, true)}),
      limits(AgentKind::Codex, {window("Session", 20)}),
      limits(AgentKind::Amp, {window("Day", 10)})};
  std::optional<intel::LimitNote> note = preflight::limit_note(table, {request(AgentKind::Claude)}, 1000);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->window, "Week");
  EXPECT_EQ(note->used, 100.0f);
  EXPECT_EQ(note->switch_to, AgentKind::Codex);
  EXPECT_FALSE(note->projected);

  // Amp in trouble: several candidates, Claude is not one of them: the first in table order.
  const std::vector<proto::ProviderLimits> amp_full = {limits(AgentKind::Amp, {window("Day", 90)}),
                                                       limits(AgentKind::Codex, {window("Session", 20)}),
                                                       limits(AgentKind::Cursor, {window("Month", 5)})};
  EXPECT_EQ(preflight::limit_note(amp_full, {request(AgentKind::Amp)}, 1000)->switch_to, AgentKind::Codex);

  // The kinds are looked at in order, adjacent repeats once: Codex below 85 %, then Claude.
  const std::vector<proto::ProviderLimits> codex_ok = {limits(AgentKind::Codex, {window("Session", 84)}),
                                                       limits(AgentKind::Claude, {window("Session", 86)})};
  // Codex at 84 gives no note, so the search goes on to Claude at 86. Codex is still not offered
  // as a switch there.
  std::optional<intel::LimitNote> second = preflight::limit_note(
      codex_ok, {request(AgentKind::Codex), request(AgentKind::Codex), request(AgentKind::Claude)}, 1000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->agent, AgentKind::Claude);
  EXPECT_FALSE(second->switch_to);

  // With an empty table there is nothing to compare against, so no note is given.
  EXPECT_FALSE(preflight::limit_note({}, {request(AgentKind::Claude)}, 1000));
}

// An unattended note adds the expected use to the present one: number of tasks of that agent,
// times the middle forecast, times the rate per minute. A window that resets before the work ends
// is left out, because its count starts again.
TEST(Preflight, UnattendedTasksAreProjectedOverTheForecastMinutes) {
  proto::LimitWindow session = window("Session", 60);
  // Now is 1000, so this window resets in 100 minutes, well after the 20 minutes of work.
  session.resets_at = 1000 + 100 * 60000;  // after 20 minutes of work
  proto::LimitWindow soon = window("Soon", 94);
  // This one resets in 10 minutes. At 5 points a minute it would pass 100 by far if it were
  // projected.
  soon.resets_at = 1000 + 10 * 60000;  // before: not projected
  const std::vector<proto::ProviderLimits> table = {limits(AgentKind::Claude, {session, soon}),
                                                    limits(AgentKind::Codex, {window("Session", 20)})};
  std::map<std::string, float> rates = {{"Session", 1.0f}, {"Soon", 5.0f}};
  // The forecast is passed in as two functions, so the test needs no log on disk. `rate` captures
  // the map by reference, which lets the erase further down take effect.
  preflight::Forecast forecast{
      .minutes = [](const std::string&, AgentKind) { return std::optional(std::array<std::uint32_t, 3>{12, 20, 31}); },
      .rate = [&](const std::string& id, AgentKind) -> std::optional<float> {
        auto it = rates.find(id);
        return it == rates.end() ? std::nullopt : std::optional(it->second);
      },
  };
  // Two Claude tasks of 20 minutes at 1 point a minute: 60 + 40.
  std::optional<intel::LimitNote> note = preflight::unattended_note(
      table, {request(AgentKind::Claude), request(AgentKind::Claude), request(AgentKind::Codex)}, "/p", 1000, forecast);
  ASSERT_TRUE(note);
  EXPECT_EQ("Session", note->window);
  // `used` keeps today's figure and `projected` carries the total, while `minutes` takes the outer
  // two of {12, 20, 31}.
  EXPECT_EQ(60.0f, note->used);
  EXPECT_EQ(100.0f, note->projected);
  EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>{12, 31}), note->minutes);
  EXPECT_EQ(AgentKind::Codex, note->switch_to);
  // One task reaches 80: no note, even though the plain note would be silent too.
  EXPECT_FALSE(preflight::unattended_note(table, {request(AgentKind::Claude)}, "/p", 1000, forecast));
  // A window without a rate falls back to the plain note (94 % on "Soon").
  rates.erase("Soon");
  // Only the rate of "Soon" has changed since the call above, which gave no note for the same
  // single task.
  note = preflight::unattended_note(table, {request(AgentKind::Claude)}, "/p", 1000, forecast);
  ASSERT_TRUE(note);
  EXPECT_EQ("Soon", note->window);
  EXPECT_FALSE(note->projected);
  // Amp has no row in this table, so there is nothing to warn about.
  EXPECT_FALSE(preflight::unattended_note(table, {request(AgentKind::Amp)}, "/p", 1000, forecast));
}

// The logged turns last 1 to 10 minutes, one of each. The forecast is the 2nd, 5th and 8th of them
// in order, and the range is its outer two.
TEST(Preflight, TheForecastMinutesComeFromTenLoggedFirstTurns) {
  // A fresh home keeps turns logged elsewhere out of the count.
  test_support::TempHome home;
  for (int i = 0; i < 10; ++i) {
    forecast::record_turn("/p/shop", AgentKind::Claude, true,
                          {{0, proto::Status::Working}, {static_cast<std::uint64_t>(i + 1) * 60000, proto::Status::Idle}});
    // Nine turns give no forecast yet; the tenth brings it.
    EXPECT_EQ(i == 9, forecast::first_turn_minutes("/p/shop", AgentKind::Claude).has_value());
  }
  EXPECT_EQ((std::array<std::uint32_t, 3>{2, 5, 8}), forecast::first_turn_minutes("/p/shop", AgentKind::Claude));
  EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>{2, 8}), forecast::first_turn_range("/p/shop", AgentKind::Claude));
}

TEST(Preflight, NoRequestsGiveAnEmptyReport) {
  intel::PreflightReport report = preflight::check({}, true);
  EXPECT_TRUE(report.questions.empty());
  EXPECT_FALSE(report.limit);
}

// The daemon's own table, filled by a Claude Code probe reading its cached
// usage (the week at 96 %), gives a Claude task its note.
TEST(Preflight, AClaudeTaskCarriesTheNoteOfTheLimitsTable) {
  test_support::TempHome home;
  const std::filesystem::path bin = home.path() / "bin";
  const auto cli = test_support::install_limits_fake(bin, "claude", "silence");
  home.write(".claude.json", test_support::claude_json_fixture(times::now_ms(), "2026-12-29T17:30:00Z"));
  // The table belongs to the whole process, so this replaces whatever an earlier test left there.
  limits::replace_table(limits::rows_from(std::nullopt, bin.string()));
  vorod::DaemonState state;
  // HOME in the probe's environment leads it to the .claude.json written above.
  limits::store_result(state, AgentKind::Claude, limits::probe_claude(cli, {{"HOME", home.path().string()}}, 60'000));
  proto::CreateRequest task = request(AgentKind::Claude);
  task.cwd = home.path().string();
  const intel::PreflightReport report = preflight::check({task}, false);
  // Cleared before the assertions: a failing ASSERT returns at once and would leave the rows to
  // later tests. The report is a value of its own and is not affected.
  limits::replace_table({});
  ASSERT_TRUE(report.limit);
  EXPECT_EQ(AgentKind::Claude, report.limit->agent);
  EXPECT_EQ("Week", report.limit->window);
  EXPECT_EQ(96.0f, report.limit->used);
  // The empty record of arguments shows that the fake program was not run and the figures came
  // from the cached file.
  EXPECT_EQ("", test_support::fake_argv(cli));
}

}  // namespace
