/*
 * Checks the main sentences about the awake state: title, status line, the name given to the
 * system hold, what follows if the computer sleeps, and the small phrases they are built from.
 * holding builds a state that keeps the computer awake for the given reasons; a default AwakeState
 * is one that does not. The first reason in why normally decides the wording, so the order in the
 * tables matters. The last test covers ascii_text on its own, without the fixture, as it involves
 * no clock time.
 */
#include "core/awake/verdict.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "tests/support/lang.h"

namespace awake {
namespace {

constexpr std::uint64_t kNoon = 1735732800000;  // 2025-01-01 12:00 UTC

// Texts such as "until 13:00" depend on the local zone, so UTC is set before each test body;
// nothing sets it back later.
struct VerdictAt : testing::Test {
  VerdictAt() {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

AwakeState holding(std::vector<Reason> why, AwakeMode mode = AwakeMode::Agents) {
  AwakeState s;
  s.mode = mode;
  s.holding = true;
  s.why = std::move(why);
  s.power.on_ac = true;
  return s;
}

TEST_F(VerdictAt, StatusLineAndHoldNameFollowThePrimaryReason) {
  // In Never mode the override is what counts, so the Temp reason is found although the phone
  // stands first. Its end comes from temp, one hour after noon: 13:00.
  AwakeState never_temp = holding({Reason::Phone{}, Reason::Temp{}}, AwakeMode::Never);
  never_temp.temp = AwakeTemp{AwakeEnd::At{kNoon + 3'600'000}, kNoon};
  AwakeState never_plain = holding({Reason::Phone{}}, AwakeMode::Never);
  struct Case {
    const char* name;
    AwakeState state;
    std::string status;
    std::string hold;
  };
  // The hold name is the status text behind "Voro: ", with "Awake" in lower case where it opens a
  // phrase and curly quotes turned into plain ones. An orchestrator with 0 agents is "working",
  // with 1 it is "with 1 agent". Temp without an end stored in temp falls back to "for a while".
  // The second number in Grace picks the wording: above zero it speaks of answering on the phone,
  // at 0 of the work coming back.
  const Case cases[] = {
      {"Never with an override later in why", never_temp, "Awake until 13:00", "Voro: awake until 13:00"},
      {"Never without a Temp reason", never_plain, "Awake", "Voro: awake"},
      {"Agents with nothing in why", holding({}), "Awake", "Voro: awake"},
      {"only a check", holding({Reason::Work{0, 0, 1, {"app"}}}), "Awake: check running", "Voro: check running"},
      {"orchestrator with one agent", holding({Reason::Orchestrator{"app", 1}}), "Awake: Orchestrator with 1 agent on app",
       "Voro: Orchestrator with 1 agent on app"},
      {"orchestrator alone", holding({Reason::Orchestrator{"app", 0}}), "Awake: Orchestrator working on app",
       "Voro: Orchestrator working on app"},
      {"agents and a terminal", holding({Reason::Work{2, 1, 0, {}}}), "Awake: 2 agents and 1 terminal working",
       "Voro: 2 agents and 1 terminal working"},
      {"a hold", holding({Reason::Hold{"Nightly build", AwakeEnd::QueueEmpty{}}}), "Awake: Nightly build",
       "Voro: Nightly build"},
      {"the queue", holding({Reason::Queue{1}}), "Awake: 1 task in the queue", "Voro: 1 task in the queue"},
      {"Temp without an override", holding({Reason::Temp{}}), "Awake: for a while", "Voro: for a while"},
      {"always", holding({Reason::Always{}}, AwakeMode::Always), "Awake until you change it",
       "Voro: awake until you change it"},
      {"a routine", holding({Reason::Routine{"Nightly “tests”", kNoon}}),
       "Awake: waiting for the routine \u201cNightly \u201ctests\u201d\u201d at 12:00",
       "Voro: waiting for the routine \"Nightly \"tests\"\" at 12:00"},
      {"the phone", holding({Reason::Phone{}}), "Awake: Voro open on the phone", "Voro: Voro open on the phone"},
      {"grace for the phone", holding({Reason::Grace{kNoon, 2}}), "Awake until 12:00 for you to answer on the phone",
       "Voro: awake until 12:00 for you to answer on the phone"},
      {"grace", holding({Reason::Grace{kNoon, 0}}), "Awake until 12:00, in case the work comes back",
       "Voro: awake until 12:00, in case the work comes back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_line(c.state), c.status);
    EXPECT_EQ(assertion_name(c.state), c.hold);
    EXPECT_EQ(title(c.state), "Computer awake");
  }
}

TEST_F(VerdictAt, NotHoldingSaysWhy) {
  AwakeState never;
  never.mode = AwakeMode::Never;
  // An override in Never mode takes the state out of "as usual": it reads like any other state
  // that has nothing to keep it awake.
  AwakeState never_with_temp = never;
  never_with_temp.temp = AwakeTemp{AwakeEnd::QueueEmpty{}, kNoon};
  AwakeState battery;
  battery.released = Released{Released::Battery{19}};
  AwakeState plugged;
  plugged.released = Released{Released::OnBattery{}};
  EXPECT_EQ(status_line(never), "Sleeps as usual");
  EXPECT_EQ(title(never), "Computer sleeps as usual");
  EXPECT_EQ(verdict(never).kind, VerdictKind::AsUsual);
  EXPECT_EQ(status_line(never_with_temp), "Can sleep: no agent working");
  EXPECT_EQ(status_line(battery), "Can sleep: battery at 19%");
  EXPECT_EQ(status_line(plugged), "Can sleep: on battery");
  EXPECT_EQ(title(plugged), "Computer can sleep");
  EXPECT_FALSE(verdict(battery).timed);
}

TEST_F(VerdictAt, ConsequenceAndWhatStops) {
  // Both states have the lid open and differ in the second field of Lid: true warns that closing
  // it means sleep, false says it can be closed. A state without lid details gives no text about
  // it.
  AwakeState lid_open = holding({});
  lid_open.lid = Lid{false, true};
  AwakeState docked = holding({});
  docked.lid = Lid{false, false};
  AwakeState closed = holding({});
  closed.lid = Lid{true, false};
  EXPECT_EQ(consequence(holding({})), std::nullopt);
  EXPECT_EQ(consequence(lid_open), "Closing the lid makes the computer sleep");
  EXPECT_EQ(consequence(docked), "You can close the lid: external display and charger connected");
  EXPECT_EQ(consequence(closed), "Lid closed with an external display: stays awake");

  AwakeState released;
  released.released = Released{Released::Battery{20}};
  // After a release by the battery the sentence ends with advice to plug in; in Never mode below,
  // it names the loss and stops there.
  released.why = {Reason::Work{2, 1, 0, {}}};
  EXPECT_EQ(consequence(released), "If the computer sleeps, 2 agents and 1 terminal stop. Plug in the charger");
  AwakeState never;
  never.mode = AwakeMode::Never;
  // An orchestrator with 0 agents still counts as one agent that would stop.
  never.why = {Reason::Orchestrator{"app", 0}};
  EXPECT_EQ(consequence(never), "If the computer sleeps, 1 agent stops");
  // Only work reasons have something to stop.
  AwakeState idle;
  idle.released = Released{Released::OnBattery{}};
  idle.why = {Reason::Temp{}, Reason::Always{}, Reason::Routine{"r", kNoon}, Reason::Phone{}, Reason::Grace{kNoon, 0}};
  EXPECT_EQ(consequence(idle), std::nullopt);

  struct Case {
    std::vector<Reason> why;
    std::string text;
  };
  // The verb follows the number: "1 agent stops", but "2 agents and 1 terminal stop". One check is
  // named without its number, and so are two. A hold names no work of its own, so it gets the same
  // general text as an empty list.
  const Case cases[] = {
      {{Reason::Orchestrator{"app", 0}}, "1 agent stops"},
      {{Reason::Work{2, 1, 0, {}}}, "2 agents and 1 terminal stop"},
      {{Reason::Work{0, 0, 2, {}}}, "the checks stop"},
      {{Reason::Work{0, 0, 1, {}}}, "the check stops"},
      {{Reason::Queue{3}}, "the queue stops"},
      {{Reason::Hold{"x", AwakeEnd::QueueEmpty{}}}, "the work stops"},
      {{}, "the work stops"},
  };
  for (const Case& c : cases) {
    // Only why is filled in, as stops needs neither the mode nor a release.
    AwakeState s;
    s.why = c.why;
    EXPECT_EQ(stops(s), c.text);
  }
}

TEST_F(VerdictAt, Phrases) {
  // Nothing working gives an empty string, not "0 agents", so a sentence built on it has to handle
  // that case itself.
  EXPECT_EQ(work_phrase(0, 0), "");
  EXPECT_EQ(work_phrase(1, 0), "1 agent");
  EXPECT_EQ(work_phrase(0, 3), "3 terminals");
  EXPECT_EQ(work_phrase(2, 1), "2 agents and 1 terminal");
  EXPECT_EQ(task_count(0), "0 tasks");
  EXPECT_EQ(task_count(1), "1 task");
  // Exactly one check drops its number, while zero takes the number and the plural, as task_count
  // does for zero tasks.
  EXPECT_EQ(checks_running(0), "0 checks running");
  EXPECT_EQ(checks_running(1), "check running");
  EXPECT_EQ(join_and({"a"}), "a");
  EXPECT_EQ(join_and({"a", "b"}), "a and b");
  // Commas go between the earlier names and "and" before the last, without a comma in front of it.
  EXPECT_EQ(join_and({"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(end_label(AwakeEnd::At{kNoon}), "until 12:00");
  EXPECT_EQ(end_label(AwakeEnd::OrchestratorIdle{}), "until the Orchestrator stops");
  EXPECT_EQ(mode_label(AwakeMode::Agents), "While the agents work");
  EXPECT_EQ(mode_phrase(AwakeMode::Agents), "while the agents work");
}

TEST_F(VerdictAt, TempLabelStartsWithACapital) {
  AwakeState s;
  EXPECT_EQ(temp_label(s), std::nullopt);
  s.temp = AwakeTemp{AwakeEnd::SessionsIdle{}, kNoon};
  // end_label starts such phrases in lower case, as in "until 12:00" above; a label that stands
  // alone needs the capital.
  EXPECT_EQ(temp_label(s), "Until the agents stop");
  // Spanish "hasta…" and Portuguese "até…" start in lower case too.
  EXPECT_EQ(test_support::in_lang(i18n::Lang::PtBr, [&] { return *temp_label(s); }), "Até os agentes pararem");
  EXPECT_EQ(test_support::in_lang(i18n::Lang::Es, [&] { return status_line(holding({Reason::Queue{2}})); }),
            "Despierto: 2 tareas en la cola");
}

TEST(AwakeAsciiText, FoldsWhatItCanAndCuts) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Each character that has no ASCII form becomes one space, per character and not per byte: the
  // two Japanese ones take six bytes and give two spaces. Accented letters fold to the plain
  // letter in lower case, even from a capital, so À gives a. An ellipsis grows from one character
  // to three.
  const Case cases[] = {
      {"\u201cquoted\u201d", "\"quoted\""},
      {"a \u2013 b \u2014 c \u00b7 d", "a - b - c - d"},
      {"wait\u2026", "wait..."},
      {"ã À ç É ñ Ö ü", "a a c e n o u"},
      {"Å Æ Ø ß \u2018x\u2019 \u00a0", "         x   "},
      {"\u212a", "k"},  // the Kelvin sign's lower case is an ASCII letter
      {"日本", "  "},
  };
  for (const Case& c : cases) EXPECT_EQ(ascii_text(c.in, 120), c.out) << c.in;
  // 200 characters against a limit of 120: the text is cut at the limit with no mark added.
  const std::string long_text(200, 'x');
  EXPECT_EQ(ascii_text(long_text, 120), std::string(120, 'x'));
}

}  // namespace
}  // namespace awake
