// The presence's side of the island on screen: frames presented through the
// island controller, its timers in the presence's deadline, and the pointer
// events turned into clicks, drops, the menu and haptics. A surface of the
// test's records what the island did; the clocks are the test's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/proto/client_msg.h"
#include "menubar/island/controller/events.h"
#include "menubar/island/controller/island.h"
#include "menubar/island/layout/pango_measure.h"
#include "menubar/island/mascot/moods.h"
#include "menubar/platform/desktop_facts.h"
#include "menubar/presence/presence.h"
#include "menubar/sounds/output.h"
#include "menubar/tests/island/model/sessions.h"
#include "tests/support/temp_home.h"

namespace {

using island::UiEvent;
using island_test::asking;
using island_test::id_of;
using island_test::kNow;
using island_test::session;
using presence::Presence;
namespace model = island::model;

// What the island asked of its window.
struct Seen {
  // Patterns in call order; the tests count 1 for reaching a control, 0 for an accepted click or
  // drop, and 2 for the drop target opening.
  std::vector<int> haptics;
  std::vector<std::string> records;  // "present:<kind>", "shake"
  std::vector<std::pair<std::string, std::int64_t>> menu;
  // Kept from the last popup, so a test can choose an entry after the call has returned; empty
  // until a menu has been popped up.
  std::function<void(std::int64_t)> pick;
  bool visible = false;
  island::Point pointer;  // on the screen, y up
};

// The island owns the surface, so the surface writes into a Seen that the fixture holds. Seen must
// outlive it: the fixture declares seen before p, and members are destroyed in reverse order.
class TestSurface : public island::Surface {
 public:
  explicit TestSurface(Seen& seen) : seen_(seen) {}
  void set_frame(const island::Frame&) override {}
  void show() override { seen_.visible = true; }
  void hide() override { seen_.visible = false; }
  bool visible() const override { return seen_.visible; }
  // Answers with whatever the test set last, which need not agree with the Move events; a test
  // uses that gap to play a pointer that left without an event.
  island::Point pointer() const override { return seen_.pointer; }
  void set_label(const std::string&) override {}
  void announce(const std::string&) override {}
  void changed(const island::draw::Layer&, const std::optional<island::draw::Path>&,
               const nlohmann::ordered_json* record) override {
    // A change may come without a record, and then nothing is logged. A record with both keys logs
    // the shake before the present.
    if (!record) return;
    if (record->contains("shake")) seen_.records.push_back("shake");
    if (record->contains("present")) seen_.records.push_back("present:" + (*record)["present"].get<std::string>());
  }
  void haptic(int pattern) override { seen_.haptics.push_back(pattern); }
  // Shows nothing and does not call pick: the choice is left to the test.
  void popup(const MenuEntries& entries, double, double, std::function<void(std::int64_t)> pick) override {
    seen_.menu = entries;
    seen_.pick = std::move(pick);
  }

 private:
  Seen& seen_;
};

class PresencePointer : public ::testing::Test {
 protected:
  void SetUp() override {
    // EVENTS is shared by the whole process, so events left by an earlier test would otherwise be
    // handled in this one.
    island::EVENTS.clear();
    facts.desktop.screens = {platform::housing_screen()};
    presence::Hooks h;
    // Both clocks are worked out from now at each call, so one change of now moves wall time and
    // monotonic time together.
    h.wall_ms = [this] { return now; };
    h.mono = [this] { return mono(); };
    h.facts = [this] { return facts; };
    h.request = [this](const proto::ClientMsg& m) { requests.push_back(m); };
    // 0 reports the key as registered; any refusal would bring error lines into tests that are
    // about the pointer.
    h.register_key = [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0; };
    h.unregister_key = [](std::uint32_t) {};
    h.answer_permission = [this](const proto::SessionId& id, bool allow) { answers.emplace_back(id, allow); };
    h.open_app = [](const std::optional<proto::SessionId>&) {};
    h.pick = [this](std::int64_t tag) { picked.push_back(tag); };
    h.quick_with = [this](std::string text, std::vector<std::filesystem::path> files) {
      quick.emplace_back(std::move(text), std::move(files));
    };
    h.error_line = [](const std::string&) {};
    p = std::make_unique<Presence>(std::move(h), sounds::logged_output([](const nlohmann::ordered_json&) {}),
                                   presence::Settings::read(nlohmann::ordered_json::object()), home.path());
    // The island gets the same monotonic clock as the presence, which is what makes their
    // deadlines comparable.
    auto screen = std::make_shared<island::Island>(std::make_unique<TestSurface>(seen), [this] { return mono(); });
    // Set before the presence gets the island, so that the first layout can already measure its
    // text.
    screen->kit.measurer = island::layout::pango_measure();
    p->show_on(screen);
  }

  // kNow maps to the clock's zero: with now at kNow + 700 this gives 700 ms.
  presence::Mono mono() const { return presence::Mono{} + std::chrono::milliseconds(now - kNow); }
  island::Island& screen() { return *p->screen; }

  // The window point at the middle of the first hit region `pick` takes.
  std::pair<double, double> at(const std::function<bool(const model::Hit&)>& pick) {
    // Needs a shown frame, so a tick must have come first. A region's x counts from the card's
    // left edge and its y from the window's top: with left 100, a rect at x 20 and 40 wide has its
    // middle at 140.
    const island::Shown& shown = *screen().shown;
    for (const island::layout::HitRegion& region : shown.layout.hits)
      if (pick(region.hit)) return {shown.left + region.rect.x + region.rect.w / 2, region.rect.y + region.rect.h / 2};
    // ADD_FAILURE does not end the test, so the caller still gets a point, one that lies off the
    // window.
    ADD_FAILURE() << "no such hit region";
    return {-100, -100};
  }
  // The whole list is handled in one pass, followed by one frame. Events that must meet with no
  // frame between them belong in one call; separate calls put a tick between them.
  void events(std::vector<UiEvent> list) {
    for (UiEvent& e : list) island::push(std::move(e));
    p->pointer();
    p->tick();
  }
  // A destructive permission question from session 1, on its card.
  void question() {
    // A failed ASSERT here leaves only this helper; the calling test runs on.
    p->daemon(proto::ServerMsg(proto::ServerMsg::Changed{asking(1, "Bash · rm -rf build")}));
    p->tick();
    ASSERT_TRUE(screen().shown && screen().shown->view.is<model::View::Card>());
  }

  test_support::TempHome home;
  presence::Time now = kNow;
  presence::Facts facts;
  std::vector<proto::ClientMsg> requests;
  std::vector<std::pair<proto::SessionId, bool>> answers;
  std::vector<std::int64_t> picked;
  std::vector<std::pair<std::string, std::vector<std::filesystem::path>>> quick;
  Seen seen;
  std::unique_ptr<Presence> p;
};

// Any other kind of hit makes get_if return null and counts as no match.
bool is_allow(const model::Hit& h) {
  const auto* a = std::get_if<model::Hit::Answer>(&h.value);
  return a && a->allow;
}
// Not the negation of is_allow: a hit that is no answer at all is neither of the two.
bool is_deny(const model::Hit& h) {
  const auto* a = std::get_if<model::Hit::Answer>(&h.value);
  return a && !a->allow;
}

TEST_F(PresencePointer, EachFramePresentsThroughTheIslandAndItsTimersJoinTheDeadline) {
  p->tick();
  question();
  EXPECT_EQ(seen.records.front(), "present:entrance");
  EXPECT_TRUE(seen.visible);
  // An unchanged frame presents nothing new.
  const std::size_t records = seen.records.size();
  p->tick();
  EXPECT_EQ(records, seen.records.size());
  // The entrance's unblur is the island's timer, and the presence wakes for it.
  ASSERT_TRUE(screen().next_deadline());
  ASSERT_TRUE(p->next_deadline());
  // At most, not equal: the presence may have something of its own that is due earlier.
  EXPECT_LE(*p->next_deadline(), *screen().next_deadline());
}

TEST_F(PresencePointer, ReachingAControlIsFeltOnceAndAPointerGoneWithoutAnEventLeavesTheIsland) {
  question();
  // The middle of the button, so the later move by one point stays on the same control.
  const auto allow = at(is_allow);
  // The pointer on the screen where the window point is.
  seen.pointer = {island::ZONE.panel.x + allow.first, island::ZONE.panel.y + island::ZONE.panel.height - allow.second};
  // The event and the surface's pointer name the same place, one counted down from the window's
  // top and the other up from the screen's bottom. If they differed, the frame after the event
  // would take the pointer for gone.
  events({{UiEvent::Move{allow.first, allow.second}}});
  EXPECT_TRUE(p->model.pointer_in);
  EXPECT_TRUE(screen().hot);
  EXPECT_EQ(std::count(seen.haptics.begin(), seen.haptics.end(), 1), 1);
  events({{UiEvent::Move{allow.first + 1, allow.second}}});
  EXPECT_EQ(std::count(seen.haptics.begin(), seen.haptics.end(), 1), 1) << "the same control is not felt again";
  EXPECT_TRUE(p->model.pointer_in);

  // The pointer went elsewhere and no event said so: the next frame sees it.
  seen.pointer = {1, 1};
  // Moves the clock off the time of the last event, so that left_at can be told to come from this
  // frame.
  now += 50;
  p->tick();
  EXPECT_FALSE(p->model.pointer_in);
  EXPECT_EQ(p->model.left_at, now);
  ASSERT_TRUE(p->model.card_until);
  EXPECT_GE(*p->model.card_until, now + 8000);
}

TEST_F(PresencePointer, APressAndReleaseOnTheSameButtonClicksItAndOnAnotherDoesNot) {
  question();
  // Both points are taken once. The first gesture answers nothing, so the card stays and the Allow
  // point still holds for the second.
  const auto allow = at(is_allow);
  const auto deny = at(is_deny);
  // Pressed on Allow, released on Deny: nothing is answered.
  events({{UiEvent::Move{allow.first, allow.second}}, {UiEvent::Press{allow.first, allow.second}},
          {UiEvent::Release{deny.first, deny.second}}});
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(std::count(seen.haptics.begin(), seen.haptics.end(), 0), 0);
  EXPECT_FALSE(screen().pressed) << "the release clears the pressed control";
  // Pressed and released on Allow: one click, one answer, even for a risky request.
  events({{UiEvent::Move{allow.first, allow.second}}, {UiEvent::Press{allow.first, allow.second}},
          {UiEvent::Release{allow.first, allow.second}}});
  // The clock has not moved since the card appeared, so the 700 ms guard on the allow key does not
  // hold back a click.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], std::pair(id_of(1), true));
  EXPECT_EQ(std::count(seen.haptics.begin(), seen.haptics.end(), 0), 1);
}

TEST_F(PresencePointer, TheAllowKeyWaitsOutTheGuardThenShakesForADestructiveRequest) {
  question();
  p->key(presence::kAllowKey, true);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(std::count(seen.records.begin(), seen.records.end(), "shake"), 0) << "within 700 ms the key does nothing";
  // Exactly 700 ms after the card came: the guard's end is inclusive, and the key acts from this
  // moment.
  now += 700;
  p->key(presence::kAllowKey, true);
  // The first press past the guard only asks for confirmation, because the request is destructive;
  // nothing is sent yet.
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(std::count(seen.records.begin(), seen.records.end(), "shake"), 1);
  EXPECT_TRUE(screen().root->animation("shake")) << "the shake plays on the island's root";

  // Under reduced motion the confirmation still comes, without the shake.
  facts.reduce_motion = true;
  // Brings the changed fact into a frame before the key is pressed again.
  p->tick();
  now += 800;
  p->key(presence::kAllowKey, true);
  EXPECT_EQ(std::count(seen.records.begin(), seen.records.end(), "shake"), 1);
}

TEST_F(PresencePointer, FilesDroppedOnARowAreAttachedToItsSessionBracketedWithoutControlBytes) {
  p->daemon(proto::ServerMsg(proto::ServerMsg::Changed{session(1, proto::Status::Idle)}));
  p->tick();
  events({{UiEvent::FilesNear{}}, {UiEvent::DragOver{292, 20, 2}}});
  ASSERT_TRUE(screen().shown && screen().shown->view.is<model::View::Drop>());
  EXPECT_EQ(std::count(seen.haptics.begin(), seen.haptics.end(), 2), 1) << "the drop target opening is felt once";
  // Looked up only now, because the rows that take files belong to the drop view's layout and not
  // to the one before it.
  const auto row = at([](const model::Hit& h) {
    const auto* open = std::get_if<model::Hit::Open>(&h.value);
    return open && open->id == id_of(1);
  });
  events({{UiEvent::Dropped{{"/w/notes.txt", "/w/red\x1b[31m\x03\r\x7f.txt"}, row.first, row.second}}, {UiEvent::FilesGone{}}});

  // Other requests may have been sent as well, so the last Input is picked out instead of
  // expecting a single request.
  const proto::ClientMsg::Input* input = nullptr;
  for (const proto::ClientMsg& m : requests)
    if (const auto* i = m.get_if<proto::ClientMsg::Input>()) input = i;
  ASSERT_TRUE(input);
  EXPECT_EQ(input->id, id_of(1));
  const std::string bytes(input->data.begin(), input->data.end());
  // The name loses its bytes 1b, 03, 0d and 7f, and the printable rest, "[31m", stays. The only
  // escapes left are the two bracketed paste markers; an escape kept from a name could end the
  // paste early and have the rest read as typed keys.
  EXPECT_EQ(bytes, "\x1b[200~Images:\n- /w/notes.txt\n- /w/red[31m.txt \x1b[201~");
  EXPECT_EQ(std::count(seen.haptics.begin(), seen.haptics.end(), 0), 1);
  EXPECT_EQ(screen().mascot->timed.mood, island::mascot::Mood::Happy) << "the mascot gulps the files";
}

TEST_F(PresencePointer, FilesDroppedBesideTheRowsOpenTheQuickPanelWithThem) {
  p->daemon(proto::ServerMsg(proto::ServerMsg::Changed{session(1, proto::Status::Idle)}));
  p->tick();
  events({{UiEvent::FilesNear{}}, {UiEvent::DragOver{292, 20, 1}}});
  ASSERT_TRUE(screen().shown && screen().shown->view.is<model::View::Drop>());
  events({{UiEvent::Dropped{{"/w/plan.md"}, 292, 20}}, {UiEvent::FilesGone{}}});
  // The drop lands at (292, 20), the point of the drag, where no row lies; the files then go to
  // the quick panel with an empty text.
  ASSERT_EQ(quick.size(), 1u);
  EXPECT_EQ(quick[0].first, "");
  EXPECT_EQ(quick[0].second, std::vector<std::filesystem::path>{"/w/plan.md"});
  for (const proto::ClientMsg& m : requests) EXPECT_FALSE(m.get_if<proto::ClientMsg::Input>()) << "nothing pasted";
}

TEST_F(PresencePointer, ADropTheModelIgnoresIsNotFelt) {
  p->daemon(proto::ServerMsg(proto::ServerMsg::Changed{session(1, proto::Status::Idle)}));
  p->tick();
  events({{UiEvent::FilesNear{}}, {UiEvent::DragOver{292, 20, 0}}});
  // An empty file list, matching the 0 given in the drag.
  events({{UiEvent::Dropped{{}, 292, 20}}});
  EXPECT_EQ(std::count(seen.haptics.begin(), seen.haptics.end(), 0), 0);
  EXPECT_TRUE(requests.empty() || !requests.back().get_if<proto::ClientMsg::Input>());
}

TEST_F(PresencePointer, ARightClickPopsTheMenuUpOnlyWhenThereIsOne) {
  question();
  events({{UiEvent::Menu{292, 20}}});
  // p->menu is still empty here, so the same right click as below has nothing to offer.
  EXPECT_TRUE(seen.menu.empty());
  p->menu = {{"Mute for 1 hour", 7}};
  events({{UiEvent::Menu{292, 20}}});
  ASSERT_EQ(seen.menu.size(), 1u);
  EXPECT_EQ(seen.menu[0].first, "Mute for 1 hour");
  ASSERT_TRUE(seen.pick);
  // Plays the user's choice: the tag has to travel back through the presence's pick hook into
  // picked.
  seen.pick(7);
  EXPECT_EQ(picked, std::vector<std::int64_t>{7});
}

TEST_F(PresencePointer, AClickOutsidePutsAShownCardAwayUnlessThePointerIsOnTheIsland) {
  question();
  p->key(presence::kAllowKey, true);  // the card stays shown on its own timer
  // Set by hand, so that the checks below start from a known end time.
  p->model.card_until = now + 8000;
  const auto allow = at(is_allow);
  // In one list, so that Outside is handled while the Move still counts. A frame between them
  // could find the pointer gone, since this test never sets the surface's pointer.
  events({{UiEvent::Move{allow.first, allow.second}}, {UiEvent::Outside{}}});
  EXPECT_TRUE(p->model.card_until) << "the pointer is on the island";
  events({{UiEvent::Move{2, 400}}});
  EXPECT_FALSE(p->model.pointer_in);
  EXPECT_GE(*p->model.card_until, now + 8000) << "leaving keeps the card 8 s";
  events({{UiEvent::Outside{}}});
  // The same event as before, but now the pointer is off the island, so the card's time is taken
  // away at once.
  EXPECT_FALSE(p->model.card_until);
}

}  // namespace
