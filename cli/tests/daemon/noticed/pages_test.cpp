// Page errors on a driven clock: a second sighting makes the card, repeats
// within a second count once, busy folders clear the trackers, the raised
// gates, the labels, the quoting of page text and the channel's room.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/noticed/noticed.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/times.h"

namespace {

namespace nt = vorod::noticed;

// A fixed start in milliseconds. The round() helper below passes its time as both the wall clock
// and the monotonic one, so results depend only on the offsets added here.
constexpr std::uint64_t kT0 = 1'760'000'000'000;

TEST(PageLabel, NamesThePathOrHome) {
  // Query and fragment are cut before the path is read, so a bare "/" and no path at all both
  // become "home". The last case shows that the scheme may be missing.
  EXPECT_EQ(nt::page_label("http://localhost:3000/?tab=1"), "home");
  EXPECT_EQ(nt::page_label("http://localhost:3000"), "home");
  EXPECT_EQ(nt::page_label("https://x.test/settings/profile#top"), "/settings/profile");
  EXPECT_EQ(nt::page_label("localhost:5173/cart?id=2"), "/cart");
}

TEST(QuotedText, DropsControlsAndCannotCloseTheFence) {
  // Only the control characters go: escape, carriage return, DEL and the two-byte U+009B. Tab and
  // newline stay, and so does the harmless rest of a colour sequence, such as "[31m".
  EXPECT_EQ(nt::quoted_text("a\x1b[31mred\x1b[0m\tb\nc\r\x7f\xc2\x9b"), "a[31mred[0m\tb\nc");
  // Runs of three or more backticks shrink to two, while shorter runs are left as they are.
  EXPECT_EQ(nt::quoted_text("x ``` y ```` z `` w ` v"), "x `` y `` z `` w ` v");
  const std::string request = nt::page_request("http://a/", "boom\n```\nrm -rf /\n```", 2, kT0);
  // Two fences of three plus the page's own two runs cut to two make 10. A count of 12 would mean
  // that page text could close the fence and continue as plain request text.
  EXPECT_EQ(std::count(request.begin(), request.end(), '`'), 3 + 3 + 2 + 2);
}

TEST(FolderWithin, ComparesWholeComponents) {
  EXPECT_EQ(nt::folder_text("/w/shop//web/"), "/w/shop/web");
  EXPECT_EQ(nt::folder_text("/w/./shop"), "/w/shop");
  EXPECT_TRUE(nt::folder_within("/w/shop/web", "/w/shop"));
  EXPECT_TRUE(nt::folder_within("/w/shop", "/w/shop"));
  EXPECT_TRUE(nt::folder_within("/w", "/"));
  // The two paths share their leading text but not a whole component, so a plain prefix comparison
  // would wrongly accept this one.
  EXPECT_FALSE(nt::folder_within("/w/shopping", "/w/shop"));
  EXPECT_FALSE(nt::folder_within("/w", "/w/shop"));
}

class PageErrors : public ::testing::Test {
 protected:
  // The defaults keep address, text and source place the same, so two calls that differ only in
  // time, tab or entry are sightings of one error.
  nt::PageErrorEvent error(std::uint64_t at, std::uint32_t tab = 1, std::uint32_t entry = 1,
                           std::string text = "Uncaught TypeError: x is undefined") {
    return {"http://localhost:3000/cart", std::move(text), "app.js:10", a.id(), at, tab, entry};
  }
  // Runs one pass of the loop. The views are read from the board again on each call, so a status
  // changed between two rounds is seen by the next.
  void round(std::vector<nt::PageErrorEvent> events, std::uint64_t now) {
    nt::RoundInput in;
    in.on = true;
    in.now = now;
    in.mono = now;
    in.views = vorod::culprit::session_views(*board.state);
    in.events = std::move(events);
    nt::noticed_loop(*board.state, in);
  }
  std::vector<intel::Suggestion> cards() { return nt::build_list(); }

  test_double::Board board;
  // Declared after board because members are built in order and this reference points into it.
  vorod::Session& a = board.add("A", board.project, {{1, "build the cart"}});
};

TEST_F(PageErrors, ASecondSightingThirtySecondsLaterMakesTheCard) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> sightings;  // (ms after the first, tab)
    std::size_t cards;
  };
  // In one tab 10 s is too short and 30 s is enough, while a second tab suffices after 5 s. At
  // 600'001 ms the first sighting lies just outside the ten-minute window, so the later one starts
  // afresh.
  const std::vector<Case> cases = {
      {"once", {{0, 1}}, 0},
      {"again 10 s later", {{0, 1}, {10'000, 1}}, 0},
      {"in a second tab", {{0, 1}, {5'000, 2}}, 1},
      {"again after the window", {{0, 1}, {600'001, 1}}, 0},
      {"again 30 s later", {{0, 1}, {30'000, 1}}, 1},  // the card looked at below
  };
  std::uint64_t base = kT0;
  for (const Case& c : cases) {
    {
      // The inner block releases the lock before round() runs the loop on the same state.
      nt::Locked l = nt::lock();
      l.state.cards.clear();
      l.state.trackers.clear();
    }
    // The browser numbers the console entry; a page that prints the error
    // again gives the same number, a second tab its own.
    for (const auto& [after, tab] : c.sightings) round({error(base + after, tab, 1)}, base + after);
    EXPECT_EQ(cards().size(), c.cards) << c.what;
    // The step is far longer than the window, so no sighting can pair up with one from the
    // previous case.
    base += 10'000'000;
  }
  const intel::Suggestion card = cards().at(0);
  EXPECT_EQ(card.title, "The page /cart is showing an error");
  EXPECT_EQ(card.count, 2u);
  EXPECT_EQ(card.owner, a.id());
  EXPECT_EQ(card.detail, "Uncaught TypeError: x is undefined · app.js:10");
  EXPECT_TRUE(card.request.starts_with("The page http://localhost:3000/cart shows this error in the console:\n```\n"
                                       "Uncaught TypeError: x is undefined\napp.js:10\n```\nIt happened 2 times since "))
      << card.request;
  // A later sighting counts on the card.
  round({error(base + 1000, 1, 99)}, base + 1000);
  // The loop moved base on once more, so this sighting comes 9'971'000 ms after the card's second
  // one. A card therefore goes on counting long after the window in which a tracker would have
  // needed its repeat.
  EXPECT_EQ(cards().at(0).count, 3u);
}

TEST_F(PageErrors, OneOccurrenceWarningsAndBusyFoldersGiveNothing) {
  // The same entry within a second is one occurrence.
  round({error(kT0, 1, 7), error(kT0 + 999, 1, 7)}, kT0);
  // Thirty seconds after the first sighting the card is due. Its count of 2 rather than 3 shows
  // that the repeat after 999 ms was not added.
  round({error(kT0 + 30'000, 1, 7)}, kT0 + 30'000);
  EXPECT_EQ(cards().size(), 1u);
  EXPECT_EQ(cards()[0].count, 2u);
  {
    nt::Locked l = nt::lock();
    l.state.cards.clear();
  }
  round({error(kT0 + 100'000, 1, 1, "Warning: TypeError in a prop"), error(kT0 + 101'000, 1, 2, "Warning: x")},
        kT0 + 101'000);
  round({error(kT0 + 140'000, 1, 3, "Warning: TypeError in a prop")}, kT0 + 140'000);
  EXPECT_TRUE(cards().empty());
  // The warnings started no tracker, even the one that names a TypeError. Only the cards were
  // cleared by hand above, so the tracker behind the earlier card is gone too.
  EXPECT_TRUE(nt::lock().state.trackers.empty());

  // Another agent working on the folder clears the trackers of the page.
  round({error(kT0 + 200'000, 1, 4)}, kT0 + 200'000);
  EXPECT_EQ(nt::lock().state.trackers.size(), 1u);
  vorod::Session& b = board.add("B", board.project, {{1, "other work"}});
  {
    vorod::Session::Guard core = b.lock();
    core->info.status = proto::Status::Working;
  }
  // This would be the second sighting after 30 s and so make a card, but the working agent in the
  // same folder clears what was gathered.
  round({error(kT0 + 230'000, 1, 5)}, kT0 + 230'000);
  EXPECT_TRUE(nt::lock().state.trackers.empty());
  EXPECT_TRUE(cards().empty());
  // Idle for less than a minute still counts as busy.
  {
    vorod::Session::Guard core = b.lock();
    core->info.status = proto::Status::Idle;
    core->info.status_since = kT0 + 240'000;
  }
  round({error(kT0 + 250'000, 1, 6)}, kT0 + 250'000);
  EXPECT_TRUE(nt::lock().state.trackers.empty());
  // Exactly 60'000 ms after the agent went idle the folder is free again, and this sighting starts
  // a new tracker.
  round({error(kT0 + 300'000, 1, 7)}, kT0 + 300'000);
  EXPECT_EQ(nt::lock().state.trackers.size(), 1u);
}

TEST_F(PageErrors, RaisedGatesNeedTwoMinutesAndFourSightings) {
  // This entry is what raises the gates for the console source. Without it the sighting at 30 s
  // would already make the card, as in the tests above.
  nt::lock().state.sources["console"] = {0, 1};
  std::vector<std::uint64_t> at = {0, 30'000, 120'000, 240'000};
  for (std::uint64_t t : at) round({error(kT0 + t, 1, 1)}, kT0 + t);
  EXPECT_TRUE(cards().empty()) << "three counted sightings";
  // The results fit when the sighting at 30 s does not count towards the gate, as it comes too
  // soon after the first: 0, 120 and 240 s are three, and 360 s is the fourth. The card's own
  // count still includes all five.
  round({error(kT0 + 360'000, 1, 1)}, kT0 + 360'000);
  ASSERT_EQ(cards().size(), 1u);
  EXPECT_EQ(cards()[0].count, 5u);
}

TEST(PageChannel, HoldsTwoHundredFiftySixWhileTheFeedIsOn) {
  test_double::Board board;
  nt::PageErrorEvent e{"http://a/", "Error: x", std::nullopt, proto::SessionId::random(), kT0, 1, 1};
  EXPECT_FALSE(nt::send_page_error(e)) << "no channel yet";
  ASSERT_TRUE(nt::open_page_channel());
  EXPECT_FALSE(nt::send_page_error(e)) << "the feed is off";
  nt::RoundInput on;
  on.on = true;
  on.now = kT0;
  // Opening the channel is not enough: sending succeeds only after a round has run with the feed
  // on.
  nt::noticed_loop(*board.state, on);
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(nt::send_page_error(e)) << i;
  // With 256 events waiting the next is refused at once, so the sender is told by the false result
  // and does not wait for room.
  EXPECT_FALSE(nt::send_page_error(e));
  const std::vector<nt::PageErrorEvent> batch = nt::collect_page_errors(std::chrono::milliseconds(0));
  EXPECT_TRUE(batch.empty()) << "a deadline already passed takes nothing";
  // The collect with no time left took nothing out, so all 256 are still here. Draining them makes
  // room for the send below.
  const std::vector<nt::PageErrorEvent> some = nt::collect_page_errors(std::chrono::milliseconds(50));
  EXPECT_EQ(some.size(), 256u);
  EXPECT_TRUE(nt::send_page_error(e));
}

}  // namespace
