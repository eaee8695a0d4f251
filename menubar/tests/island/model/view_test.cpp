// The island's view: which of the thirteen it shows, the dots, the card's
// body and risk, the list's rows and the drop zone, in the user's language.
#include <gtest/gtest.h>

#include "core/context/context.h"
#include "core/i18n.h"
#include "core/look/look.h"
#include "core/proto/text.h"
#include "menubar/island/model/island.h"
#include "menubar/tests/island/model/sessions.h"

namespace {

using namespace island_test;
using island::model::CardBody;
using island::model::Island;
using island::model::Openness;
using island::model::View;
using proto::Status;

// Fills an Island model with fixed sessions and asserts on what its view holds at a given moment.
// Each test changes the model through replace, changed, the look and voice calls or its public
// fields, takes view(now), and picks the expected alternative with get_if, which is null when
// another one is shown. Time enters as an argument, kNow or an offset from it, so no test waits.
// Texts are compared word for word, so the fixture pins UTC and English before each test, and
// TearDown drops the language override so that it doesn't reach later tests on the same thread.
class IslandView : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    i18n::set_thread_override(i18n::Lang::En);
  }
  void TearDown() override { i18n::clear_thread_override(); }
};

// Four sessions fit as four dots. A fifth costs one dot its place: three dots are left and the
// other two are only counted, 3 + 2 = 5.
TEST_F(IslandView, FiveSessionsInFlightGiveThreeDotsInBoardOrderAndTwoMore) {
  for (std::size_t n : {4u, 5u}) {
    SCOPED_TRACE(n);
    Island m;
    std::vector<proto::SessionInfo> list;
    // Session n is created at kNow - 1,000,000 + n * 1000, so a lower number is older. Handing
    // them over in reverse shows that the model sorts the seats itself. The index is unsigned, and
    // stopping at 1 keeps it from wrapping below zero.
    for (std::size_t i = n; i >= 1; --i) list.push_back(session(static_cast<std::uint8_t>(i)));  // newest first
    m.replace(list, kNow);
    auto v = m.view(kNow);
    const auto* dots = v.get_if<View::Dots>();
    ASSERT_TRUE(dots);
    EXPECT_EQ(n, dots->total);
    EXPECT_EQ(n == 5 ? 2u : 0u, dots->more);
    ASSERT_EQ(n == 5 ? 3u : 4u, dots->dots.size());
    EXPECT_EQ(id_of(1), dots->dots[0].id) << "the oldest seat first";
    EXPECT_EQ(id_of(2), dots->dots[1].id);
  }
}

TEST_F(IslandView, DotsSkipEndedAndIdleSessionsButKeepARunningCheck) {
  // An idle session that stays among the dots for one reason, its running check. Session 2 is the
  // same without a check and gets no dot.
  auto checking = session(3, Status::Idle);
  checking.check = proto::CheckState::Running;
  // Unread and idle for one second, this would count as a fresh arrival by its age. The failed
  // check keeps it out of the dots and of the list.
  auto failed = session(4, Status::Idle);
  failed.check = proto::CheckState::Failed;
  failed.unread = true;
  failed.status_since = kNow - 1000;
  // Two of the four steps are Done, and the one in progress adds nothing, so the dot's progress is
  // 2 / 4 = 0.5 and the row's is the pair {2, 4}. One half is exact as a float, so plain equality
  // holds.
  auto planned = session(5, Status::Working);
  planned.plan = {{"a", proto::StepState::Done, {}}, {"b", proto::StepState::Doing, {}},
                  {"c", proto::StepState::Todo, {}}, {"d", proto::StepState::Done, {}}};
  Island m;
  m.replace({session(1, Status::Exited), session(2, Status::Idle), checking, failed, planned,
             asking(6, "Bash · ls", kNow, proto::AgentKind::Codex)},
            kNow);
  auto v = m.view(kNow);
  const auto* dots = v.get_if<View::Dots>();
  ASSERT_TRUE(dots);
  // Sessions 1, 2 and 4 drop out, which leaves 3, 5 and 6 in seat order.
  ASSERT_EQ(3u, dots->dots.size());
  EXPECT_EQ(id_of(3), dots->dots[0].id);
  EXPECT_EQ(id_of(5), dots->dots[1].id);
  EXPECT_EQ(0.5f, dots->dots[1].progress);
  EXPECT_EQ((std::array<std::uint8_t, 3>{217, 119, 87}), dots->dots[1].color);
  EXPECT_TRUE(dots->dots[2].attention);
  EXPECT_EQ((std::array<std::uint8_t, 3>{255, 159, 10}), dots->dots[2].color) << "amber for a queued session";
  EXPECT_TRUE(dots->attention) << "a queued question without its card marks the dots";

  // In the list the running check reads "Checking"; the failed one is no row.
  m.openness = Openness::Pinned;
  // The check has been running since kNow, so 61,000 ms later its time reads "1 min". The question
  // moves to the top here although it has the youngest seat; the dots keep seat order.
  auto list = m.view(kNow + 61'000);
  const auto* l = list.get_if<View::List>();
  ASSERT_TRUE(l);
  ASSERT_EQ(3u, l->rows.size());
  EXPECT_EQ(id_of(6), l->rows[0].id);
  EXPECT_EQ("Checking", l->rows[1].detail);
  EXPECT_EQ("1 min", l->rows[1].time);
  EXPECT_EQ(id_of(5), l->rows[2].id);
  EXPECT_EQ((std::pair<std::uint32_t, std::uint32_t>{2, 4}), l->rows[2].progress);
  // Sessions 3 and 5 are counted; the one waiting for an answer isn't, though it has a row.
  EXPECT_EQ(2u, l->at_sea);
}

// Each case starts from a fresh model with a housing and sets up several claims to the island at
// once. Together they give the order voice, access explanation, dragged files, question card. They
// also show that replace with a waiting session gives dots, while changed with the same session
// brings up its card.
TEST_F(IslandView, TheRuleOrderDecidesWhatShows) {
  struct Case {
    const char* name;
    std::function<void(Island&)> set;
    const char* shown;
  };
  const Case cases[] = {
      {"nothing on a housing", [](Island&) {}, "Rest"},
      {"nothing without a housing", [](Island& m) { m.notch = false; }, "Hidden"},
      {"disabled", [](Island& m) { m.enabled = false; m.changed(session(1), kNow); }, "Hidden"},
      {"disabled, recording", [](Island& m) { m.enabled = false; m.look_started(kNow); }, "Recording"},
      {"hidden, a note", [](Island& m) { m.hidden = true; m.note("Saved", true, kNow); }, "Note"},
      {"a question without its card", [](Island& m) { m.replace({asking(1, "Bash · ls")}, kNow); }, "Dots"},
      {"a new question", [](Island& m) { m.changed(asking(1, "Bash · ls"), kNow); }, "Card"},
      {"files over a question",
       [](Island& m) {
         // Alone this would show the card, as in the case before. The two dragged files take its
         // place.
         m.changed(asking(1, "Bash · ls"), kNow);
         m.drag = 2;
       },
       "Drop"},
      {"listening over everything",
       [](Island& m) {
         // Both the drag and the explanation are set, so the voice view has to win over each of
         // them.
         m.drag = 2;
         m.asking = privacy::Permission::Microphone;
         m.hold_voice({island::model::VoiceTarget::Session{id_of(1)}}, kNow);
       },
       "Voice"},
      {"an explanation over files",
       [](Island& m) {
         m.drag = 2;
         m.asking = privacy::Permission::ScreenRecording;
       },
       "Access"},
      {"an arrival whose session went",
       [](Island& m) {
         // Going from working to idle and unread makes session 1 an arrival. Once it is removed,
         // the view must not show a card for a session that no longer exists; the working session
         // 2 gives the dots.
         m.changed(session(1, Status::Working), kNow - 5);
         auto idle = session(1, Status::Idle);
         idle.unread = true;
         m.changed(idle, kNow);
         m.changed(session(2, Status::Working), kNow);
         m.removed(id_of(1), kNow);
       },
       "Dots"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Island m;
    c.set(m);
    // Both sides are C strings, so STREQ compares their characters; EXPECT_EQ would compare the
    // addresses.
    EXPECT_STREQ(c.shown, island::model::name(m.view(kNow)));
  }
}

// The body is derived from the attention text. "Bash · rm -rf build" is split at the separator:
// the tool gives the lead "Wants to run", and the rest, trimmed of spaces, is the command whose
// risk is judged. Without a separator the whole text becomes the lead, with no command and an
// unknown risk.
TEST_F(IslandView, TheCardsBodyReadsTheRequestAndItsRisk) {
  struct Case {
    const char* name;
    proto::SessionInfo session;
    bool asked;
    CardBody body;
    bool keys;
  };
  // This text has no separator, so on its own it would give an unknown risk, as the third case
  // does. A Safe result can therefore only come from the permission record.
  auto with_request = asking(1, "Run the tests?");
  with_request.permission = permission::Request{};
  with_request.permission->sentence = "Run the tests?";
  with_request.permission->verdict = risk::Risk::Safe;
  const Case cases[] = {
      {"a destructive command", asking(1, "Bash · rm -rf build"), false,
       {CardBody::Permission{"Wants to run", "rm -rf build", risk::Risk::Destructive}}, true},
      {"a harmless one", asking(1, "Bash ·  ls -la  "), false,
       {CardBody::Permission{"Wants to run", "ls -la", risk::Risk::Safe}}, true},
      {"no tool separator", asking(1, "Should I go on?"), false,
       {CardBody::Permission{"Should I go on?", std::nullopt, risk::Risk::Unknown}}, true},
      {"a shell's question waits", asking(1, "Password:", kNow, proto::AgentKind::Shell), false,
       {CardBody::Waiting{"Password:"}}, false},
      {"an open question record waits", asking(1, "Bash · ls"), true, {CardBody::Waiting{"Bash · ls"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Island m;
    // With the id in asked, the text "Bash · ls" no longer offers a permission to answer by key:
    // the body is Waiting and keys is false.
    if (c.asked) m.asked.insert(id_of(1));
    m.changed(c.session, kNow);
    auto v = m.view(kNow);
    const auto* card = v.get_if<View::Card>();
    ASSERT_TRUE(card);
    // The bodies are compared through their debug text, which a failure then prints in readable
    // form.
    EXPECT_EQ(island::model::debug(c.body), island::model::debug(card->body));
    EXPECT_EQ(c.keys, card->keys);
    EXPECT_EQ("s1 · app", card->title);
    EXPECT_EQ(id_of(1), card->id);
  }
  // A matching permission record is explained, with its own verdict.
  Island m;
  m.changed(with_request, kNow);
  auto v = m.view(kNow);
  EXPECT_EQ(risk::Risk::Safe, std::get<CardBody::Permission>(v.get_if<View::Card>()->body.value).risk);
}

// The first part walks one arrival across its age limits, the second fills the list past its five
// rows.
TEST_F(IslandView, TheListOrdersQuestionsFlightsAndArrivalsAndCutsAtFive) {
  struct Case {
    std::uint64_t ago;
    std::optional<std::string> time;  // none: not listed
  };
  // Ages in milliseconds. "Just now" ends at 45 s, from where the text already says one minute.
  // Fifteen minutes, 900,000 ms, is the last age listed, and one millisecond more drops the row.
  const Case cases[] = {
      {44'999, "Arrived just now"}, {45'000, "Arrived 1 min ago"}, {900'000, "Arrived 15 min ago"}, {900'001, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ago);
    Island m;
    auto done = session(1, Status::Idle, proto::AgentKind::Claude, kNow - c.ago);
    done.unread = true;
    done.last_message = "**All** set.\nTests pass.";
    m.replace({done}, kNow);
    m.openness = Openness::Pinned;
    // get_if returns a pointer into the view, so the view has to be kept in a variable for as long
    // as the rows are read.
    const View shown_l = m.view(kNow);
    const auto* l = shown_l.get_if<View::List>();
    ASSERT_TRUE(l);
    if (!c.time) {
      EXPECT_TRUE(l->rows.empty());
      continue;
    }
    ASSERT_EQ(1u, l->rows.size());
    EXPECT_EQ(c.time, l->rows[0].time);
    EXPECT_EQ(proto::preview(*done.last_message, 90), l->rows[0].detail);
    EXPECT_EQ(0u, l->rows[0].detail->find("All set")) << "emphasis removed";
  }

  Island m;
  std::vector<proto::SessionInfo> list;
  for (std::uint8_t n = 1; n <= 3; ++n) list.push_back(session(n, Status::Working, proto::AgentKind::Claude, kNow - 5000));
  // These two arrived 4 and 5 seconds before kNow, well inside the fifteen minutes, so it is the
  // lack of room that leaves rows out below.
  for (std::uint8_t n = 4; n <= 5; ++n) {
    auto done = session(n, Status::Idle, proto::AgentKind::Claude, kNow - n * 1000);
    done.unread = true;
    list.push_back(done);
  }
  list.push_back(asking(6, "Bash · ls", kNow, proto::AgentKind::Shell));
  list.push_back(session(7, Status::Starting));
  m.replace(list, kNow);
  // The tool activity replaces the "Working for 5 s" text of session 2 with "Running make"; its
  // time column still counts from status_since.
  m.activity(id_of(2), proto::ActivityEntry{kNow, proto::ActivityKind{proto::ActivityKind::Tool{"Bash", "make"}}});
  m.openness = Openness::Hover;
  m.quick_key = "⌃⌥N";
  const View shown_l = m.view(kNow);
  const auto* l = shown_l.get_if<View::List>();
  ASSERT_TRUE(l);
  // Seven sessions qualify: one question, four in flight and two arrivals. Five get rows and more
  // holds the other two. at_sea is 4 because it counts sessions 1 to 3 and the starting session 7,
  // whether they have a row or not.
  ASSERT_EQ(5u, l->rows.size());
  EXPECT_EQ(2u, l->more);
  EXPECT_EQ(4u, l->at_sea);
  EXPECT_EQ("⌃⌥N", l->quick_key);
  const auto& q = l->rows[0];
  EXPECT_EQ(id_of(6), q.id);
  EXPECT_TRUE(q.attention);
  EXPECT_FALSE(q.approve) << "a shell's question has no Allow and Deny";
  EXPECT_EQ("Needs you", q.time);
  EXPECT_EQ("Working for 5 s", l->rows[1].detail);
  EXPECT_TRUE(l->rows[1].busy && l->rows[1].stop);
  EXPECT_EQ("Running make", l->rows[2].detail);
  EXPECT_EQ("5 s", l->rows[2].time);
}

// Of the four places, the working agents 4, 5 and 6 take three, although the idle ones have older
// seats. The last goes to idle session 1. The shell is left out even though it is working, and so
// is the session that has exited.
TEST_F(IslandView, TheDropZoneListsFourAgentsWorkingOnesFirst) {
  Island m;
  std::vector<proto::SessionInfo> list;
  for (std::uint8_t n = 1; n <= 3; ++n) list.push_back(session(n, Status::Idle, proto::AgentKind::Claude, kNow - n));
  for (std::uint8_t n = 4; n <= 6; ++n) list.push_back(session(n, Status::Working));
  list.push_back(session(7, Status::Working, proto::AgentKind::Shell));
  list.push_back(session(8, Status::Exited));
  m.replace(list, kNow);
  m.drag = 3;
  const View shown_d = m.view(kNow);
  const auto* d = shown_d.get_if<View::Drop>();
  ASSERT_TRUE(d);
  EXPECT_EQ(3u, d->files);
  std::vector<proto::SessionId> ids;
  for (const auto& r : d->rows) ids.push_back(*r.id);
  EXPECT_EQ((std::vector{id_of(4), id_of(5), id_of(6), id_of(1)}), ids);
  EXPECT_TRUE(d->rows[0].busy);
  EXPECT_FALSE(d->rows[3].busy);
}

TEST_F(IslandView, AReadyLookAndAVoiceRequestNameWhereTheyGo) {
  Island m;
  m.replace({session(1)}, kNow);
  auto report = std::make_shared<look::Report>();
  report->title = "The login button does nothing";
  report->transcript = "the login button does nothing";
  report->frames.resize(2);
  // Seconds: 75 is shown as 1:15.
  report->duration = 75;
  m.look_ready(report, "/p/app", nullptr, kNow);
  const View shown_look = m.view(kNow);
  const auto* look = shown_look.get_if<View::Look>();
  ASSERT_TRUE(look);
  EXPECT_EQ("The login button does nothing", look->headline);
  // No session is given as the target, so the destination is named after the last folder of
  // /p/app.
  EXPECT_EQ("To Orchestrator · app", look->to);
  EXPECT_EQ("2 frames · video of 1:15", look->media);
  using island::model::Effect;
  // The click returns its effects as a list instead of carrying them out: first the chime, then
  // the sending of the same report. It also clears m.look, as the next check shows.
  EXPECT_EQ((island::model::Effects{Effect{Effect::Chime{}}, Effect{Effect::SendLook{report, "/p/app", nullptr}}}),
            m.click({island::model::Hit::Look{1}}, kNow));
  EXPECT_FALSE(m.look);

  auto context = std::make_shared<context::AppContext>();
  context->app = "Files";
  context->selection = "a passage";
  // This call fills m.voice, which the lines after it dereference, so it has to come first.
  m.hold_voice({island::model::VoiceTarget::App{"/p/app", nullptr}}, kNow);
  m.voice->text = "fix the build";
  m.voice_context(context, std::nullopt, kNow);
  const View shown_voice = m.view(kNow);
  const auto* voice = shown_voice.get_if<View::Voice>();
  ASSERT_TRUE(voice);
  EXPECT_EQ("To Orchestrator · app", voice->title);
  EXPECT_EQ(context->hint(), voice->hint);
  // Changing the phase alone turns the title from "To" into "Sent to"; the target stays the same.
  m.voice->phase = island::model::Voice::Phase::Sent;
  EXPECT_EQ("Sent to Orchestrator · app", m.view(kNow).get_if<View::Voice>()->title);
}

TEST_F(IslandView, TextsComeInTheUsersLanguage) {
  // Replaces the English override from SetUp; TearDown clears this one as well.
  i18n::set_thread_override(i18n::Lang::PtBr);
  Island m;
  m.changed(asking(1, "Bash · rm -rf build"), kNow);
  // The outcome is added to the card, whose body still shows the request.
  m.answered = island::model::Answered{id_of(1), kNow + 900, island::model::Answered::Outcome::Elsewhere, true};
  auto v = m.view(kNow);
  const auto* card = v.get_if<View::Card>();
  ASSERT_TRUE(card);
  EXPECT_EQ("Já respondido no terminal", card->outcome);
  EXPECT_EQ("Quer executar", std::get<CardBody::Permission>(card->body.value).lead);

  // The question is still in the model, so the explanation has to win over its card here too.
  m.answered.reset();
  m.asking = privacy::Permission::Microphone;
  EXPECT_EQ("Fale com o Voro", m.view(kNow).get_if<View::Access>()->title);
}

}  // namespace
