// What the user does on the island: the answer keys with their guard,
// clicks, drops, voice and screen looks, and the effects each returns.
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "menubar/island/model/island.h"
#include "menubar/tests/island/model/sessions.h"

namespace {

using namespace island_test;
using island::model::Effect;
using island::model::Effects;
using island::model::Hit;
using island::model::Island;
using island::model::Openness;
using island::model::View;
using proto::Status;

// Each test runs with the thread's language pinned to English, so wording taken from the i18n
// tables cannot vary with the machine's locale. The override belongs to the thread and is cleared
// again in TearDown.
class IslandInput : public ::testing::Test {
 protected:
  void SetUp() override { i18n::set_thread_override(i18n::Lang::En); }
  void TearDown() override { i18n::clear_thread_override(); }
};

// The effects of one accepted answer: a single AnswerPermission naming session n. Tests compare
// the whole list by value, so an extra effect beside the answer fails them too.
Effects answer(bool allow, std::uint8_t n) { return {Effect{Effect::AnswerPermission{allow, id_of(n)}}}; }

TEST_F(IslandInput, AnswerKeysWaitUntilTheCardHasStood700ms) {
  struct Case {
    const char* name;
    const char* question;
    bool allow;
    std::uint64_t after;  // ms since the card came up
    Effects effects;
    bool confirm;
  };
  // Risk is weighed for allow alone. A destructive or unrecognised request past the guard gives
  // Shake and sets confirm in place of an answer, while a deny of the same command goes straight
  // out.
  const Case cases[] = {
      {"allow at 699 ms", "Bash · ls", true, 699, {}, false},
      {"allow at 700 ms", "Bash · ls", true, 700, answer(true, 1), false},
      {"deny at 699 ms", "Bash · ls", false, 699, {}, false},
      {"allow of a destructive command", "Bash · rm -rf build", true, 700, {Effect{Effect::Shake{}}}, true},
      {"deny of a destructive command", "Bash · rm -rf build", false, 700, answer(false, 1), false},
      {"allow of an unknown request", "Should I?", true, 700, {Effect{Effect::Shake{}}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Island m;
    m.changed(asking(1, c.question), kNow);
    // The guard counts from changed_at, so the card must be up at exactly kNow for c.after to mean
    // time on screen. These two checks stop the case early if that does not hold.
    ASSERT_TRUE(m.view(kNow).is<View::Card>());
    ASSERT_EQ(kNow, m.changed_at);
    EXPECT_EQ(c.effects, m.key(c.allow, kNow + c.after));
    EXPECT_EQ(c.confirm, m.confirm);
    // An answer is recorded just when one was sent. In the Shake rows the effects are not empty
    // but confirm is set, so answered must stay empty.
    EXPECT_EQ(!c.effects.empty() && !c.confirm, m.answered.has_value());
  }
}

TEST_F(IslandInput, TheFirstKeyOverDotsBringsUpTheCardAndASecondAnswerWaits) {
  Island m;
  // A question that comes with a full list is queued without announcing its card, which leaves the
  // island on dots.
  m.replace({asking(1, "Bash · ls")}, kNow);
  ASSERT_TRUE(m.view(kNow).is<View::Dots>());
  // This press is spent on bringing up the card and stamps changed_at with kNow + 5000. The guard
  // therefore ends at 5000 + 700 = 5700, although the question has been waiting since kNow.
  EXPECT_TRUE(m.key(true, kNow + 5000).empty());
  EXPECT_TRUE(m.view(kNow + 5000).is<View::Card>());
  EXPECT_EQ(kNow + 5000, m.changed_at);
  EXPECT_TRUE(m.key(true, kNow + 5699).empty()) << "the guard starts when the card appears";
  EXPECT_EQ(answer(true, 1), m.key(true, kNow + 5700));
  // No tick or reply has cleared the answer given at 5700, so even a deny long past the guard is
  // dropped.
  EXPECT_TRUE(m.key(false, kNow + 9000).empty()) << "nothing while the answer is in flight";

  Island off;
  off.keys = false;
  off.changed(asking(1, "Bash · ls"), kNow);
  // At 1000 ms the guard is over and the command is harmless, which leaves the keys flag as the
  // one thing holding the press back.
  EXPECT_TRUE(off.key(true, kNow + 1000).empty());
  EXPECT_FALSE(off.answered);
}

TEST_F(IslandInput, AClickAnswersEvenARiskyRequestOnce) {
  Island m;
  m.changed(asking(1, "Bash · rm -rf build"), kNow);
  // One millisecond after the card came up and with a destructive command, the click still
  // answers: neither the 700 ms guard nor the confirm step applies to clicks.
  EXPECT_EQ(answer(true, 1), m.click({Hit::Answer{true, id_of(1)}}, kNow + 1));
  EXPECT_EQ(island::model::Answered::Outcome::Sent, m.answered->outcome);
  EXPECT_EQ(true, m.view(kNow + 1).get_if<View::Card>()->focus);
  // The first answer is still marked Sent, so changing one's mind with a second click returns
  // nothing.
  EXPECT_TRUE(m.click({Hit::Answer{false, id_of(1)}}, kNow + 2).empty());
  EXPECT_TRUE(m.click({Hit::Answer{true, id_of(9)}}, kNow + 2).empty()) << "no such question";
}

TEST_F(IslandInput, ClicksReturnTheirEffects) {
  struct Case {
    const char* name;
    // Puts a fresh island into the state the click needs; check then looks at what the click left
    // behind.
    std::function<void(Island&)> set;
    Hit hit;
    Effects effects;
    std::function<void(const Island&)> check;
  };
  // A banner needs a turn that ends, so the session is first seen Working and then Idle with
  // unread output. The Idle event comes at kNow, the same time as the click.
  auto arrived = [](Island& m) {
    m.changed(session(1, Status::Working), kNow - 5);
    auto idle = session(1, Status::Idle);
    idle.unread = true;
    m.changed(idle, kNow);
  };
  // Stop leaves look in place because the recording has still to be turned into a ready look;
  // Review and Discard are what clear it. Continue returns Chime before AskPermission, and the
  // order counts in the comparison. The Stop row for session 2 runs on an island with no sessions,
  // so Interrupt is returned without the session having to be known.
  const Case cases[] = {
      {"Open on the arrival banner", arrived, {Hit::Open{id_of(1)}}, {Effect{Effect::OpenApp{id_of(1)}}},
       [](const Island& m) { EXPECT_FALSE(m.peek); }},
      {"the island over an arrival pins it", arrived, {Hit::Island{}}, {},
       [](const Island& m) { EXPECT_EQ(Openness::Pinned, m.openness); }},
      {"the island over a question's dots brings its card",
       [](Island& m) { m.replace({asking(1, "Bash · ls")}, kNow); }, {Hit::Island{}}, {},
       [](const Island& m) { EXPECT_TRUE(m.view(kNow).is<View::Card>()); }},
      {"Not now", [](Island& m) { m.asking = privacy::Permission::Microphone; }, {Hit::Access{false}}, {},
       [](const Island& m) { EXPECT_FALSE(m.asking); }},
      {"Continue", [](Island& m) { m.asking = privacy::Permission::Microphone; }, {Hit::Access{true}},
       {Effect{Effect::Chime{}}, Effect{Effect::AskPermission{privacy::Permission::Microphone}}},
       [](const Island& m) { EXPECT_FALSE(m.asking); }},
      {"Send while still recording", [](Island& m) { m.look_started(kNow); }, {Hit::Look{1}}, {},
       [](const Island& m) { EXPECT_TRUE(m.look); }},
      {"Stop while recording", [](Island& m) { m.look_started(kNow); }, {Hit::Look{0}}, {Effect{Effect::StopLook{}}},
       [](const Island& m) { EXPECT_TRUE(m.look); }},
      {"Discard a ready look", [](Island& m) { m.look_ready(nullptr, "/p/app", nullptr, kNow); }, {Hit::Look{3}}, {},
       [](const Island& m) { EXPECT_FALSE(m.look); }},
      {"Review a ready look", [](Island& m) { m.look_ready(nullptr, "/p/app", nullptr, kNow); }, {Hit::Look{2}},
       {Effect{Effect::DraftLook{nullptr, nullptr}}}, [](const Island& m) { EXPECT_FALSE(m.look); }},
      {"Stop a working session", [](Island&) {}, {Hit::Stop{id_of(2)}}, {Effect{Effect::Interrupt{id_of(2)}}},
       [](const Island&) {}},
      {"Reply", arrived, {Hit::Reply{id_of(1)}},
       {Effect{Effect::Listen{{island::model::VoiceTarget::Session{id_of(1)}}}}},
       [](const Island& m) { EXPECT_TRUE(m.view(kNow).is<View::Voice>()); }},
      {"Nothing", arrived, {Hit::Nothing{}}, {}, [](const Island& m) { EXPECT_TRUE(m.peek); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Island m;
    c.set(m);
    EXPECT_EQ(c.effects, m.click(c.hit, kNow));
    c.check(m);
  }
}

TEST_F(IslandInput, DropsGoToAWorkingAgentOrANewTask) {
  const std::vector<std::string> two{"/tmp/a.png", "/tmp/b.txt"};
  struct Case {
    const char* name;
    // Empty when the files were let go outside every region, which is different from a drop on the
    // island itself.
    std::optional<Hit> target;
    std::vector<std::string> files;
    Effects effects;
  };
  // A row that cannot take files swallows the drop: the shell and the ended session return nothing
  // and do not fall back to a new task. The drop zone and the island both lead to QuickWith.
  const Case cases[] = {
      {"a working Claude session's row", Hit{Hit::Open{id_of(1)}}, two,
       {Effect{Effect::AttachFiles{two, id_of(1), proto::AgentKind::Claude}}}},
      {"a shell's row", Hit{Hit::Open{id_of(2)}}, two, {}},
      {"an ended session's row", Hit{Hit::Open{id_of(3)}}, two, {}},
      {"the drop zone", Hit{Hit::Quick{}}, two, {Effect{Effect::QuickWith{two}}}},
      {"the island", Hit{Hit::Island{}}, two, {Effect{Effect::QuickWith{two}}}},
      {"no files", Hit{Hit::Quick{}}, {}, {}},
      {"outside every region", std::nullopt, two, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Island m;
    m.replace({session(1), session(2, Status::Working, proto::AgentKind::Shell), session(3, Status::Exited)}, kNow);
    // The drag and the pinned list are set up so that every row, also those without effects, shows
    // that a drop ends the drag and closes the island.
    m.drag = 2;
    m.openness = Openness::Pinned;
    EXPECT_EQ(c.effects, m.dropped(c.target, c.files, kNow));
    EXPECT_FALSE(m.drag);
    EXPECT_EQ(Openness::Closed, m.openness);
  }
}

TEST_F(IslandInput, HoldingTheVoiceKeyAgainKeepsTheRunningInput) {
  Island m;
  island::model::VoiceTarget app{island::model::VoiceTarget::App{"/p/app", nullptr}};
  EXPECT_EQ((Effects{Effect{Effect::Listen{app}}}), m.hold_voice(app, kNow));
  // The phase and text are written directly, as though speech had been heard and the key let go.
  m.voice->phase = island::model::Voice::Phase::Finishing;
  m.voice->text = "fix the build";
  // The second hold names another target, a session. It returns no Listen, and neither the text
  // nor the original App target is replaced.
  EXPECT_TRUE(m.hold_voice({island::model::VoiceTarget::Session{id_of(1)}}, kNow + 1).empty());
  EXPECT_EQ("fix the build", m.voice->text);
  EXPECT_TRUE(std::holds_alternative<island::model::VoiceTarget::App>(m.voice->target.value));

  // Context that arrives later may still change the folder of the running App target.
  m.voice_context(nullptr, "/p/other", kNow + 2);
  EXPECT_EQ("/p/other", std::get<island::model::VoiceTarget::App>(m.voice->target.value).folder);

  // The first cancel has an input to end and returns Cancel; the second finds none and returns
  // nothing.
  EXPECT_EQ((Effects{Effect{Effect::Cancel{}}}), m.cancel_voice(kNow + 3));
  EXPECT_TRUE(m.cancel_voice(kNow + 4).empty());
}

}  // namespace
