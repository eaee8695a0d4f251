// The end of an audited turn: whether it is audited, the card and its
// picture pairs, the activity entry, and the one note for the agent.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/visual/audit.h"
#include "core/paths.h"
#include "core/show/store.h"
#include "tests/support/temp_home.h"

namespace vorod::visual {
namespace {

namespace fs = std::filesystem;

// A picture of one even grey, three bytes a pixel: 48 by 30 takes 4320. A failed encoding gives an
// empty string, which the tests then notice in their own checks.
std::string jpeg(std::uint8_t shade, std::uint32_t w = 48, std::uint32_t h = 30) {
  Result<std::string> out = pixels::encode_jpeg(pixels::Image{w, h, std::string(std::size_t(w) * h * 3, char(shade))}, 72);
  return out ? *out : std::string();
}

// Everything but the name and `x` is fixed, so `x` alone decides whether two buttons overlap. Each
// is 80 wide: one at 10 reaches to 90, so one at 50 overlaps it and one at 200 does not.
Element button(std::string name, std::int32_t x) {
  Element e;
  e.kind = ElementKind::Button;
  e.name = std::move(name);
  e.x = x;
  e.y = 10;
  e.w = 80;
  e.h = 30;
  e.shown = true;
  return e;
}

// The three widths are equal, so the page is no wider than its viewport and only the elements can
// give a problem.
Screen screen(std::uint16_t width, std::vector<Element> els, std::string picture) {
  Screen s;
  s.url = "http://127.0.0.1:5173/";
  s.width = width;
  s.viewport_width = width;
  s.scroll_width = width;
  s.elements = std::move(els);
  s.jpeg = std::move(picture);
  return s;
}

// Puts one session in a fresh daemon state and replaces the page probe with one that answers
// `next` and counts its calls. The inputs, turns and notes are shared by the whole process, so the
// destructor has to clear them for the next test.
struct AuditRig {
  test_support::TempHome home;
  StateHandle state = std::make_shared<DaemonState>();
  proto::SessionId id = proto::SessionId::random();
  std::vector<Screen> next;  // what the probe answers
  int probes = 0;

  AuditRig() {
    proto::SessionInfo info;
    info.id = id;
    info.agent.kind = proto::AgentKind::Claude;
    info.cwd = info.project = home.path();
    insert_session(*state, std::make_shared<Session>(info));
    Inputs in;
    // Captures the rig itself, so the inputs must be reset before the rig is gone; the destructor
    // does that first.
    in.probe = [this](DaemonState&, const proto::SessionId&, const std::vector<std::string>&) -> Result<std::vector<Screen>> {
      ++probes;
      return next;
    };
    set_inputs(in);
  }
  ~AuditRig() {
    set_inputs({});
    (void)take_note(id);
    std::lock_guard<std::mutex> lock(turns_mu());
    turns().clear();
  }
  // Stands in for the start of a turn by planting the snapshot that audit_turn compares with. The
  // lock ends with this function, so it is not held during the audit.
  void start(std::vector<Screen> before) {
    std::lock_guard<std::mutex> lock(turns_mu());
    TurnSnapshots& t = turns()[id];
    t.folder = home.path().string();
    // Comes back as `turn_at` in the activity entry, which ties the entry to its turn.
    t.started_at = 1234;
    t.before = Snapshot{t.folder, {"http://127.0.0.1:5173/"}, std::move(before), "t0"};
  }
  // Returns a copy made under the lock, so a test can look at it without holding the mutex.
  std::optional<Snapshot> after() {
    std::lock_guard<std::mutex> lock(turns_mu());
    return turns()[id].after;
  }
};

TEST(visual_audit, ATurnThatChangedNoPageFileIsNotAudited) {
  AuditRig r;
  r.start({screen(1280, {button("Pay", 10)}, jpeg(90))});
  audit_turn(*r.state, TurnEnded{"t1", {{"README.md", 40, 0}, {"server.ts", 10, 0}}, r.id});
  // Neither a .md nor a .ts file counts as a page file here, so the pages are not even probed.
  EXPECT_EQ(r.probes, 0);
  ASSERT_TRUE(r.after());
  EXPECT_EQ(r.after()->screens.size(), 1u);  // the turn start's pages stand for its end
  EXPECT_EQ(r.after()->tree, "t1");
  // The end of the turn uses up the `before` snapshot, audited or not.
  EXPECT_FALSE(has_before(r.id));
  EXPECT_FALSE(take_note(r.id));
  EXPECT_TRUE(show::list_cards(r.id.text()).empty());
}

TEST(visual_audit, OverlappingButtonsGiveACardAnActivityEntryAndOneNote) {
  AuditRig r;
  const std::string a = jpeg(90), b = jpeg(200);
  r.start({screen(1280, {button("Pay", 10), button("Cancel", 200)}, a),
           screen(375, {button("Pay", 10), button("Cancel", 200)}, a)});
  // On the computer Cancel moves from 200 to 50 while Pay covers 10 to 90, so they now share 40
  // pixels, and the picture changes too. The phone screen stays as it was, which shows that a card
  // takes only the changed one.
  r.next = {screen(1280, {button("Pay", 10), button("Cancel", 50)}, b),
            screen(375, {button("Pay", 10), button("Cancel", 200)}, a)};
  audit_turn(*r.state, TurnEnded{"t1", {{"src/App.css", 20, 10}}, r.id});
  // One call of the probe answers for both widths.
  EXPECT_EQ(r.probes, 1);

  std::vector<show::Show> cards = show::list_cards(r.id.text());
  ASSERT_EQ(cards.size(), 1u);
  const show::Show& card = cards[0];
  EXPECT_EQ(card.id.size(), 12u);
  EXPECT_EQ(card.title, "Before and after: 1 screen changed, 1 problem");
  const auto* body = card.body.get_if<show::Body::Audit>();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->problems,
            (std::vector<std::string>{"the button “Pay” and the button “Cancel” overlap on the computer"}));
  ASSERT_EQ(body->shots.size(), 1u);  // the unchanged phone screen has no pair
  const show::AuditShot& shot = body->shots[0];
  // Picture names are the card's id, the number of the pair, and `a` for before or `b` for after.
  EXPECT_EQ(shot.before, card.id + "0a.jpg");
  EXPECT_EQ(shot.after, card.id + "0b.jpg");
  EXPECT_EQ(shot.page, "127.0.0.1:5173");
  EXPECT_EQ(shot.width, 1280);
  // `w` and `h` are the pixels of the stored picture, unlike `width`, which is that of the screen.
  EXPECT_EQ(std::make_pair(shot.w, shot.h), std::make_pair(48u, 30u));
  EXPECT_TRUE(shot.changed);
  EXPECT_EQ(shot.problems, 1u);
  const fs::path shows = paths::session_dir(r.id.text()) / "shows";
  EXPECT_TRUE(fs::exists(shows / shot.before));
  EXPECT_TRUE(fs::exists(shows / shot.after));

  const std::vector<proto::ActivityEntry> activity = session(*r.state, r.id)->activity();
  ASSERT_FALSE(activity.empty());
  const auto* entry = activity.back().kind.get_if<proto::ActivityKind::VisualAudit>();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->show, card.id);
  EXPECT_EQ(entry->problems, 1u);
  EXPECT_EQ(entry->turn_at, 1234u);

  std::optional<std::string> note = take_note(r.id);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note,
            "Voro visual audit at the end of your last turn (before and after your pages on desktop and phone): "
            "the button “Pay” and the button “Cancel” overlap on the computer. Check that this was intended.");
  EXPECT_FALSE(take_note(r.id));  // once
  ASSERT_TRUE(r.after());
  // The probe's answer is kept as the turn's `after`, with Cancel in its new place.
  EXPECT_EQ(r.after()->screens[0].elements[1].x, 50);
}

TEST(visual_audit, NothingChangedOnlyLogsAndAFailedProbeMakesNoCard) {
  AuditRig r;
  const std::string a = jpeg(90);
  r.start({screen(1280, {button("Pay", 10)}, a)});
  r.next = {screen(1280, {button("Pay", 10)}, a)};
  audit_turn(*r.state, TurnEnded{"t1", {{"a.css", 1, 0}, {"b.css", 1, 0}, {"c.css", 1, 0}}, r.id});
  // The changed files do cause a probe, but elements and picture come back the same, so there is
  // neither a card nor a note.
  EXPECT_EQ(r.probes, 1);
  EXPECT_TRUE(show::list_cards(r.id.text()).empty());
  EXPECT_FALSE(take_note(r.id));

  Inputs failing;
  failing.probe = [](DaemonState&, const proto::SessionId&, const std::vector<std::string>&) -> Result<std::vector<Screen>> {
    return Error("the page did not become ready");
  };
  set_inputs(failing);
  // The first audit used up its snapshot, so the second turn needs a new one.
  r.start({screen(1280, {button("Pay", 10)}, a)});
  audit_turn(*r.state, TurnEnded{"t2", {{"a.css", 30, 0}}, r.id});
  EXPECT_TRUE(show::list_cards(r.id.text()).empty());
  // A failed probe uses up the snapshot as well, so it is not left over for a later turn.
  EXPECT_FALSE(has_before(r.id));
}

TEST(visual_audit, NotesStayWithin700Bytes) {
  const std::string opening =
      "Voro visual audit at the end of your last turn (before and after your pages on desktop and phone): ";
  ASSERT_EQ(opening.size(), 99u);
  const std::string l200(200, 'x'), m200(200, 'y'), n200(200, 'z');
  // In full this would be 99 + 200 + 2 + 200 + 2 + 200 + 31 = 734 bytes. The third problem
  // therefore gives way to an ellipsis of three bytes, which makes 537; problems are dropped
  // whole, not cut.
  EXPECT_EQ(note_text({l200, m200, n200}), opening + l200 + "; " + m200 + "; …. Check that this was intended.");
  EXPECT_EQ(note_text({"a", "b"}), opening + "a; b. Check that this was intended.");
}

TEST(visual_audit, CardTitles) {
  // With no changed screen and no problem, the title leaves out the problem count.
  EXPECT_EQ(card_title(0, 0), "Before and after: no screen changed");
  // Screens and problems take their plural separately, so each is tried with one and with more.
  EXPECT_EQ(card_title(2, 1), "Before and after: 2 screens changed, 1 problem");
  EXPECT_EQ(card_title(1, 3), "Before and after: 1 screen changed, 3 problems");
}

TEST(visual_audit, JpegPixelSizes) {
  EXPECT_EQ(jpeg_pixels(jpeg(10, 240, 520)), std::make_pair(240u, 520u));
  // Begins like a JPEG, but no marker follows, so the size is 0 by 0 and not an error.
  EXPECT_EQ(jpeg_pixels("\xFF\xD8short"), std::make_pair(0u, 0u));
  std::string no_frame = "\xFF\xD8\xFF\xE0";
  // The segment length 0x0010 counts its own two bytes, so 14 more complete it. The reader steps
  // over a whole segment and then meets bytes that are no marker. The explicit length of 2 is
  // needed because the string starts with a zero byte.
  no_frame += std::string("\x00\x10", 2) + std::string(14, 'j') + "\x01\x02\x03";
  EXPECT_EQ(jpeg_pixels(no_frame), std::make_pair(0u, 0u));
}

}  // namespace
}  // namespace vorod::visual
