// The status menu built from a snapshot, and the shared state the event
// thread keeps: tables of sessions, routines and keep-awake states.
#include <gtest/gtest.h>

#include "core/proto/server_msg.h"
#include "menubar/app/menu.h"
#include "menubar/app/shared.h"
#include "menubar/app/ship.h"

namespace {

using mac::Snapshot;
using platform::MenuItem;
using proto::SessionInfo;
using proto::Status;

// Every time in these tests is in milliseconds and offset from this fixed instant, which rebuild
// takes as its second argument, so expected texts such as "Working for 5s" never depend on the
// real clock.
constexpr std::uint64_t kNow = 1'767'000'000'000;  // a Tuesday, 09:20 UTC

// Only the last id byte differs between sessions, so n must be unique within a snapshot and can be
// read back from a row's id. By default the status began a minute before kNow and has been read.
// The project's last path component is the "app" that row subtitles end with.
SessionInfo session(std::uint8_t n, Status status, std::uint64_t since = kNow - 60'000, bool unread = false) {
  SessionInfo s;
  s.id.bytes[15] = n;
  s.name = "s" + std::to_string(n);
  s.status = status;
  s.status_since = since;
  s.unread = unread;
  s.project = "/work/app";
  return s;
}

std::vector<std::string> titles(const platform::Menu& menu) {
  std::vector<std::string> out;
  for (const MenuItem& i : menu) out.push_back(i.kind == MenuItem::Kind::Separator ? "-" : i.title);
  return out;
}

// Searches depth first, testing an item's own title before its submenu; an empty submenu simply
// yields null. The result points into the menu passed in, so callers keep the Built or MenuItem in
// a named variable for as long as they use the pointer.
const MenuItem* find(const platform::Menu& menu, const std::string& title) {
  for (const MenuItem& i : menu) {
    if (i.title == title) return &i;
    if (const MenuItem* inner = find(i.submenu, title)) return inner;
  }
  return nullptr;
}

TEST(MenubarMenu, HeaderTitleAndGlyphFollowTheCounts) {
  struct Case {
    const char* name;
    std::vector<SessionInfo> sessions;
    bool connected;
    const char* header;
    const char* title;
    int glyph;
  };
  // Fifteen sessions make the count two digits long, which shows that the title carries the whole
  // number and not a capped one.
  std::vector<SessionInfo> fifteen;
  for (std::uint8_t i = 0; i < 15; ++i) fifteen.push_back(session(i, Status::NeedsInput));
  // The header lists the counts, while the title holds a single number after a space, or nothing
  // at zero. An unread Idle session counts as finished but adds nothing to the title: one working
  // and one finished gives " 1". A stopped service replaces the header text only; the title and
  // glyph still follow the sessions held.
  const Case cases[] = {
      {"stopped", {session(1, Status::Working)}, false, "Voro · service stopped", " 1", 1},
      {"nothing", {}, true, "Voro · all caught up", "", 0},
      {"working and finished", {session(1, Status::Working), session(2, Status::Idle, kNow, true)}, true,
       "Voro · 1 working · 1 finished", " 1", 1},
      {"needs wins the title", {session(1, Status::Working), session(2, Status::NeedsInput)}, true,
       "Voro · 1 working · 1 needs you", " 1", 2},
      {"fifteen need you", fifteen, true, "Voro · 15 need you", " 15", 2},
  };
  // One loop runs all the cases, so the trace names the failing one; without it a mismatch would
  // show only the shared line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot snap;
    snap.sessions = c.sessions;
    snap.connected = c.connected;
    mac::Built built = mac::rebuild(snap, kNow);
    EXPECT_EQ(built.menu.front().title, c.header);
    EXPECT_EQ(built.menu.front().kind, MenuItem::Kind::Header);
    EXPECT_EQ(built.title, c.title);
    EXPECT_EQ(built.glyph_state, c.glyph);
  }
}

TEST(MenubarMenu, SessionRowsAreFilteredRankedAndCapped) {
  Snapshot snap;
  snap.connected = true;
  // Six sessions give five rows. s1 has exited and been read, so it is dropped; s2 is Lost but
  // unread, so it stays, worded as "Exited". s5 starts nine seconds after kNow to exercise an
  // elapsed time that would be negative in unsigned arithmetic.
  snap.sessions = {session(1, Status::Exited), session(2, Status::Lost, kNow, true), session(3, Status::Idle),
                   session(4, Status::Working, kNow - 5000), session(5, Status::Working, kNow + 9000),
                   session(6, Status::NeedsInput)};
  // Index 5 is s6, the session that needs input. Its attention text takes the place of the whole
  // subtitle, so that row shows no project.
  snap.sessions[5].attention = "Allow rm -rf build?";
  mac::Built built = mac::rebuild(snap, kNow);
  // Session rows have tags from 0 upwards, while the menu's other entries use negative tags such
  // as -1 and -3. The kind is tested as well so that headers and separators cannot slip in.
  std::vector<std::string> rows;
  for (const MenuItem& i : built.menu)
    if (i.tag >= 0 && i.kind == MenuItem::Kind::Item) rows.push_back(i.title + " | " + i.subtitle + " | " + i.symbol);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "s6 | Allow rm -rf build? | exclamationmark.bubble.fill",
                      // the future start shows no negative time, and is newer
                      "s5 | Working for 0s · app | ellipsis.circle",
                      "s4 | Working for 5s · app | ellipsis.circle",
                      "s3 | Waiting · app | circle",
                      "s2 | Exited | moon.zzz",
                  }));
  // Asserted rather than expected, because the next line indexes the list.
  ASSERT_EQ(built.rows.size(), 5u);
  EXPECT_EQ(built.rows[0], snap.sessions[5].id) << "a row's tag is its index in the row ids";

  std::vector<SessionInfo> many;
  // Twenty read Idle sessions all qualify for a row, so the 14 measured below comes from the cap
  // and not from filtering.
  for (std::uint8_t i = 0; i < 20; ++i) many.push_back(session(i, Status::Idle));
  snap.sessions = many;
  EXPECT_EQ(mac::rebuild(snap, kNow).rows.size(), 14u);
}

// Of many sessions, the rows are the first fourteen in rank, then newest
// first, then the sessions' own order where both are equal.
TEST(MenubarMenu, TheRowsOfManySessionsAreTheFirstInOrderWithTiesInListOrder) {
  const Status statuses[] = {Status::Idle, Status::Working, Status::NeedsInput, Status::Starting};
  Snapshot snap;
  snap.connected = true;
  // The status repeats every four sessions and the age every three, so each pairing turns up
  // several times among the forty and leaves ties to resolve. Each status gets ten sessions.
  for (std::uint8_t i = 0; i < 40; ++i) {
    snap.sessions.push_back(session(i, statuses[i % 4], kNow - 1000 * (i % 3), i % 8 == 0));
  }
  // The expected order is built by plain nested passes: rank, then age, then list position. Ten
  // NeedsInput sessions come first: 6, 18, 30 (age 0), 10, 22, 34 (age 1000), 2, 14, 26, 38 (age
  // 2000). Four Working ones fill the rest: 9, 21, 33, then 1. An unstable sort or partial
  // selection in rebuild would upset the ties.
  std::vector<std::uint8_t> want;
  for (Status status : {Status::NeedsInput, Status::Working, Status::Starting}) {
    for (std::uint64_t age : {0, 1000, 2000}) {
      for (const SessionInfo& s : snap.sessions) {
        if (s.status == status && s.status_since == kNow - age && want.size() < 14) want.push_back(s.id.bytes[15]);
      }
    }
  }
  std::vector<std::uint8_t> got;
  for (const proto::SessionId& id : mac::rebuild(snap, kNow).rows) got.push_back(id.bytes[15]);
  EXPECT_EQ(got, want);
}

TEST(MenubarMenu, WithoutRowsOneOpenRow) {
  Snapshot snap;
  snap.connected = true;
  // Connected without sessions gives a disabled information row; disconnected gives an enabled one
  // that the user can choose, with tag -1 since it stands for no session.
  const mac::Built running = mac::rebuild(snap, kNow);
  const MenuItem* none = find(running.menu, "No agents running");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->enabled);
  snap.connected = false;
  mac::Built stopped = mac::rebuild(snap, kNow);
  const MenuItem* open = find(stopped.menu, "Open Voro to get started");
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->enabled);
  EXPECT_EQ(open->tag, -1);
}

TEST(MenubarMenu, TheNextRoutines) {
  // Builds a schedule created one day (86,400,000 ms) before kNow, so a time an hour ago falls
  // after its creation and can count as missed.
  auto routine = [](std::string name, proto::When when, bool paused = false,
                    std::optional<std::uint64_t> last_run = std::nullopt) {
    proto::Schedule s;
    s.request.name = std::move(name);
    s.request.cwd = "/srv/site";
    s.when = std::move(when);
    s.created_at = kNow - 86'400'000;
    s.paused = paused;
    s.last_run = last_run;
    return s;
  };
  using W = proto::When;
  Snapshot snap;
  snap.connected = true;
  // Of these three only the last is listed. A paused routine is left out, and the second ran a
  // minute ago, after its time an hour ago, so it is done. Without a last run, the same past time
  // is still due and sorts ahead of the daily ones.
  snap.schedules = {routine("paused", W{W::Daily{600}}, true),
                    routine("ran past its time", W{W::At{kNow - 3'600'000}}, false, kNow - 60'000),
                    routine("missed, not run", W{W::At{kNow - 3'600'000}})};
  // With the missed one, six routines qualify for five places. The daily values rise from 700 to
  // 704, so "daily 4" is the one cut.
  for (int i = 0; i < 5; ++i) snap.schedules.push_back(routine("daily " + std::to_string(i), W{W::Daily{std::uint16_t(700 + i)}}));
  snap.schedules.back().request.cwd = "/";
  mac::Built built = mac::rebuild(snap, kNow);
  // Routine rows share the tag -3, which tells them from session rows and from the "Routines"
  // heading.
  std::vector<std::string> shown;
  for (const MenuItem& i : built.menu)
    if (i.tag == -3) shown.push_back(i.title);
  EXPECT_EQ(shown, (std::vector<std::string>{"missed, not run", "daily 0", "daily 1", "daily 2", "daily 3"}));
  EXPECT_TRUE(find(built.menu, "Routines"));
  const MenuItem* missed = find(built.menu, "missed, not run");
  ASSERT_TRUE(missed);
  // Only the ending is pinned: the last component of the working directory /srv/site.
  EXPECT_TRUE(missed->subtitle.ends_with(" · site")) << missed->subtitle;
}

TEST(MenubarMenu, KeepAwakeSubmenu) {
  awake::AwakeState state;
  state.mode = proto::AwakeMode::Always;
  state.holding = true;
  MenuItem always = mac::awake_item(state, kNow);
  EXPECT_EQ(always.symbol, "cup.and.saucer.fill");
  EXPECT_FALSE(find(always.submenu, "For 1 hour")) << "Always offers no timed choice";
  EXPECT_TRUE(find(always.submenu, "Always")->checked);

  state.mode = proto::AwakeMode::Never;
  state.holding = false;
  // 5,400,000 ms is 90 minutes, hence "1 h 30 min left". The temporary hold is shown even though
  // the lasting mode is Never.
  state.temp = awake::AwakeTemp{proto::AwakeEnd{proto::AwakeEnd::At{kNow + 5'400'000}}, kNow};
  MenuItem temp = mac::awake_item(state, kNow);
  // Guards the indexing of the first two entries: a disabled line describing the hold, then the
  // command that ends it.
  ASSERT_GE(temp.submenu.size(), 2u);
  EXPECT_EQ(temp.submenu[0].tag, -9);
  EXPECT_FALSE(temp.submenu[0].enabled);
  EXPECT_TRUE(temp.submenu[0].title.ends_with(" (1 h 30 min left)")) << temp.submenu[0].title;
  EXPECT_EQ(temp.submenu[1].title, "End now");
  EXPECT_TRUE(find(temp.submenu, "For 3 hours"));

  // A hold that lasts until the queue is empty has no end time, so no remaining time may be
  // printed.
  state.temp = awake::AwakeTemp{proto::AwakeEnd{proto::AwakeEnd::QueueEmpty{}}, kNow};
  MenuItem queue = mac::awake_item(state, kNow);
  EXPECT_EQ(queue.submenu[0].title.find(" left)"), std::string::npos) << queue.submenu[0].title;
}

TEST(MenubarShared, EventsChangeTheStateAndCountChanges) {
  mac::Shared shared;
  mac::CmdChannel commands;
  const platform::Time now = platform::Clock::now();
  using M = proto::ServerMsg;
  // A true result means the shared state changed. The third message carries an id already in the
  // table, so it overwrites that entry where it stands: two sessions remain, yet three changes are
  // counted.
  EXPECT_TRUE(mac::apply(shared, M(M::Changed{session(1, Status::Idle)}), now, commands));
  EXPECT_TRUE(mac::apply(shared, M(M::Changed{session(2, Status::Idle)}), now, commands));
  EXPECT_TRUE(mac::apply(shared, M(M::Changed{session(1, Status::Working)}), now, commands));
  ASSERT_EQ(shared.sessions.size(), 2u);
  EXPECT_EQ(shared.sessions[0].status, Status::Working) << "replaced in place";
  SessionInfo unknown = session(9, Status::Idle);
  EXPECT_TRUE(mac::apply(shared, M(M::Removed{unknown.id}), now, commands)) << "also when nothing matched";
  // Three updates and one removal that matched nothing make four; the counter follows the messages
  // applied, not the differences they made.
  EXPECT_EQ(shared.changes, 4u);
  // Limits raise both counters, whereas Awake raises only the general one, which brings changes to
  // 6.
  EXPECT_TRUE(mac::apply(shared, M(M::Limits{}), now, commands));
  EXPECT_EQ(shared.limits_version, 1u);
  EXPECT_TRUE(mac::apply(shared, M(M::Awake{}), now, commands));
  EXPECT_EQ(shared.limits_version, 1u);
  // A notice leaves the state alone: the result is false, the count stays at 6, and the message
  // travels on as a command in the channel, already there when apply returns.
  EXPECT_FALSE(mac::apply(shared, M(M::AwakeNotice{"t", "b"}), now, commands));
  EXPECT_EQ(shared.changes, 6u);
  std::optional<mac::Cmd> sent = commands.try_recv();
  ASSERT_TRUE(sent);
  EXPECT_TRUE(std::holds_alternative<mac::cmd::AwakeNotice>(*sent));

  // Losing the connection empties what came from the service and counts as one change, however
  // much was cleared. The limits version moves too, so a reader comparing versions notices.
  mac::disconnected(shared, now);
  EXPECT_TRUE(shared.sessions.empty());
  EXPECT_FALSE(shared.awake);
  EXPECT_EQ(shared.changes, 7u);
  EXPECT_EQ(shared.limits_version, 2u);
}

TEST(MenubarShip, BlinksOnlyAtRestAndShowsTheLightAndTheDot) {
  // The blink delay comes from a callback, fixed here at 7000 ms, and every instant is computed
  // from t0, so the due times can be compared exactly without waiting.
  mac::Ship ship([] { return std::chrono::milliseconds(7000); });
  const platform::Time t0 = platform::Clock::now();
  EXPECT_FALSE(ship.next_blink(true)) << "never shown";
  ship.show(0, false, t0);
  ASSERT_EQ(ship.next_blink(true), t0 + std::chrono::milliseconds(7000));
  EXPECT_FALSE(ship.next_blink(false)) << "a hidden item does not blink";
  // While the blink frame is up, the next due time is the end of the blink, 150 ms later: 7000 +
  // 150 = 7150.
  ship.blink(t0 + std::chrono::milliseconds(7000));
  platform::StatusItem status;
  ship.paint(status);
  EXPECT_EQ(status.glyph, "blink_plain");
  EXPECT_EQ(ship.next_blink(true), t0 + std::chrono::milliseconds(7150));
  // State 1 rolls: the glyph is blank while the rolling flag is set, and no blink is due even for
  // a visible item.
  ship.show(1, true, t0);
  ship.paint(status);
  EXPECT_EQ(status.glyph, "blank");
  EXPECT_TRUE(status.rolling);
  EXPECT_FALSE(ship.next_blink(true));
  // With stillness set, the same state is drawn as a fixed lit glyph instead. The test calls
  // reshow before painting so that the current state is worked out again under the new setting.
  ship.set_still(true);
  ship.reshow(t0);
  ship.paint(status);
  EXPECT_EQ(status.glyph, "lit");
  ship.show(2, true, t0);
  ship.paint(status);
  EXPECT_EQ(status.glyph, "lit_cut");
  EXPECT_TRUE(status.dot);
}

}  // namespace
