// The duel's rules on a clock the test gives, with a scripted DevTools peer
// that records what the browser would be sent: the leader's route carried to
// the other screens, which screens stream live and which are parked, the
// screens' live states, closing, and the page events of a screen.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/duel/events.h"
#include "cli/daemon/browser/duel/open.h"
#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/duel/tick.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/holder/holder_socket.h"
#include "cli/tests/daemon/browser/peer_link.h"
#include "core/cdp/connection.h"
#include "tests/support/fake_devtools.h"
#include "tests/support/wait.h"

namespace browser_duel_rules_test {

using Json = nlohmann::ordered_json;

constexpr const char* kKey = "duel-rules-key";
// The registry entry and each screen made here carry the same generation, and
// page_events_of_a_screen passes it along with kKey, so that a screen, its browser and its events
// all name one browser run.
constexpr std::uint32_t kGeneration = 77;
// The tests' time in milliseconds. The fields it goes into are unsigned, so it is far above zero:
// kNow - 1000 must not wrap round.
constexpr std::uint64_t kNow = 1'000'000;

class browser_duel_rules : public ::testing::Test {
 protected:
  // Puts the scripted peer's connection into the process-wide registry under kKey, where the duel
  // code looks a screen's browser up. The assertion comes before the entry is made, so a failed
  // connection never gets registered.
  void SetUp() override {
    connection_ = browser_test::peer_connection(devtools_);
    ASSERT_TRUE(connection_);
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::BrowserEntry entry;
    entry.key = kKey;
    entry.connection = connection_;
    entry.generation = kGeneration;
    reg.browsers[kKey] = entry;
  }
  // The registry outlives each test, so what a test added has to be taken out here, or the next
  // one would start with its screens. Screens go first, while the browser entry they name still
  // exists.
  void TearDown() override {
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      duel::Table& t = duel::table(reg);
      for (const proto::SessionId& id : made_) {
        // extract takes the screen out of the table without destroying it, and close_screen then
        // gets it by move. A screen the test itself closed gives an empty node and is skipped.
        auto node = t.screens.extract(id);
        if (!node.empty()) duel::close_screen(reg, std::move(node.mapped()));
      }
      reg.browsers.erase(kKey);
    }
    // The entry is erased and the lock given up by now. The connection is null when SetUp stopped
    // at its assertion, since TearDown runs even then.
    if (connection_) cdp::cdp_shutdown(*connection_);
  }

  // A live, prepared screen of `duel_key` on `url` of the app at `origin`.
  proto::SessionId screen(const std::string& duel_key, const std::string& origin, const std::string& url) {
    // Writes the records directly instead of opening a page, so no command is sent for it. The
    // session and target ids are built from the screen's id, which lets a test work out the
    // expected "S-..." and "T-..." strings by itself.
    const proto::SessionId id = proto::SessionId::random();
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    duel::Table& t = duel::table(reg);
    // try_emplace leaves a duel that is already there as it is, so a second screen with the same
    // key joins it and does not reset its leader or route.
    t.duels.try_emplace(duel_key);
    duel::DuelScreen& s = t.screens[id];
    s.duel = duel_key;
    s.browser = kKey;
    s.browser_generation = kGeneration;
    s.origin = origin;
    s.url = url;
    s.session_id = "S-" + id.text();
    s.target_id = "T-" + id.text();
    s.attached = true;
    s.phase = proto::LivePhase::Live;
    // The way back from a DevTools session to its screen. It has to agree with session_id above;
    // closing a screen is expected to remove this entry too.
    t.sessions[*s.session_id] = id;
    made_.push_back(id);
    return id;
  }

  template <class F>
  void locked(F f) {
    // f runs with the registry's mutex held. The mutex is not recursive, so f must not call
    // screen(), lead() or locked() again; the tests use those before or after the block.
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    f(reg, duel::table(reg));
  }

  // Names the leader and marks its route as waiting to be carried over since the given time. The
  // duel must have a screen already, as at() throws otherwise. Calling it again sets a dropped
  // mark anew with a new start.
  void lead(const std::string& duel_key, const proto::SessionId& leader, std::uint64_t since) {
    locked([&](browser::Registry&, duel::Table& t) {
      duel::DuelState& d = t.duels.at(duel_key);
      d.leader = leader;
      d.mirror_pending = true;
      d.mirror_since = since;
    });
  }

  // The addresses sent with Page.navigate so far, each with its session.
  std::vector<std::string> navigations() {
    // Commands reach the peer on another thread. Without this wait an empty list could only mean
    // that they had not arrived yet, and the tests that expect no navigation would pass for
    // nothing.
    browser_test::peer_caught_up(*connection_, devtools_, markers_);
    std::vector<std::string> out;
    // The peer's record is never cleared, so the result covers the whole test so far: an empty
    // list at the end also vouches for the earlier steps.
    for (const auto& c : devtools_.commands()) {
      if (c.method != "Page.navigate") continue;
      const Json sent = Json::parse(c.text);
      out.push_back(sent.value("sessionId", "") + " " + sent["params"].value("url", ""));
    }
    return out;
  }
  std::vector<std::string> sent(const std::string& method) {
    // Called only for its wait; the list it returns is dropped. The parameters come back as text
    // in the order they were sent, because ordered_json keeps key order, so expected strings must
    // have their keys in that same order.
    navigations();  // everything sent so far has reached the peer
    std::vector<std::string> out;
    for (const auto& c : devtools_.commands()) {
      if (c.method == method) out.push_back(Json::parse(c.text)["params"].dump());
    }
    return out;
  }

  test_support::FakeDevtools devtools_;
  std::shared_ptr<cdp::Connection> connection_;
  std::vector<proto::SessionId> made_;
  int markers_ = 0;
};

TEST_F(browser_duel_rules, the_leaders_own_route_reaches_the_others_apps) {
  const std::string a = "http://127.0.0.1:3000", b = "http://127.0.0.1:4000", c = "http://127.0.0.1:5000";
  const proto::SessionId leader = screen("d1", a, a + "/a?b=1#c");
  const proto::SessionId follower = screen("d1", b, b + "/");
  const proto::SessionId there = screen("d1", c, c + "/a?b=1#c");
  // Its app is at c but its page is elsewhere, so the address no longer starts with the origin.
  // That difference is what keeps it from being moved.
  const proto::SessionId away = screen("d1", c, "https://192.0.2.1/elsewhere");
  const proto::SessionId other_duel = screen("d2", c, c + "/");
  // The mark is 500 ms old at kNow, past the 400 ms that redirects are given to settle, so the
  // first call already acts.
  lead("d1", leader, kNow - 500);
  locked([&](browser::Registry& reg, duel::Table&) {
    duel::mirror_routes(reg, kNow);
  });
  // Only the follower moves: one already there is not reloaded, one on
  // another site is not brought back, another duel is not touched.
  EXPECT_EQ(navigations(), std::vector<std::string>{"S-" + follower.text() + " " + b + "/a?b=1#c"});
  locked([&](browser::Registry&, duel::Table& t) {
    // The duel keeps the route without an origin, so it fits each app. The moved screen is stamped
    // with the time, which makes it count as loading from then on.
    EXPECT_EQ(t.duels.at("d1").route, "/a?b=1#c");
    EXPECT_EQ(t.screens.at(follower).navigated_at, kNow);
  });
  (void)there;
  (void)away;
  (void)other_duel;
}

TEST_F(browser_duel_rules, the_followers_wait_for_a_leader_that_loads_and_give_up_after_3_s) {
  const std::string a = "http://127.0.0.1:3000", b = "http://127.0.0.1:4000";
  const proto::SessionId leader = screen("d1", a, a + "/cart");
  screen("d1", b, b + "/");
  // Redirects settle for 400 ms first.
  lead("d1", leader, kNow - 100);
  // Here the mark is 100 ms old, less than the 400 ms of settling, so the call must leave
  // everything for a later one.
  locked([&](browser::Registry& reg, duel::Table&) {
    duel::mirror_routes(reg, kNow);
  });
  EXPECT_TRUE(navigations().empty());
  // Loading: nobody moves, the mark stays; 3 s after it was set it is dropped.
  lead("d1", leader, kNow - 1000);
  locked([&](browser::Registry& reg, duel::Table& t) {
    // The mark was set at kNow - 1000. At kNow it is 1000 ms old, so only the leader's load, begun
    // 10 ms ago, holds it back; at kNow + 2500 it is 3500 ms old and past the 3 s limit.
    t.screens.at(leader).navigated_at = kNow - 10;
    duel::mirror_routes(reg, kNow);
    EXPECT_TRUE(t.duels.at("d1").mirror_pending);
    duel::mirror_routes(reg, kNow + 2500);
    EXPECT_FALSE(t.duels.at("d1").mirror_pending);
  });
  EXPECT_TRUE(navigations().empty());
  // A leader on another site gives no route: nothing moves.
  lead("d1", leader, kNow - 1000);
  locked([&](browser::Registry& reg, duel::Table& t) {
    // The load time is cleared so that the leader no longer counts as loading. What stops the
    // followers now is its address alone.
    t.screens.at(leader).navigated_at.reset();
    t.screens.at(leader).url = "https://192.0.2.1/";
    duel::mirror_routes(reg, kNow);
  });
  EXPECT_TRUE(navigations().empty());
}

TEST_F(browser_duel_rules, four_screens_stream_and_the_later_ones_are_parked) {
  const std::string o = "http://127.0.0.1:3000";
  std::vector<proto::SessionId> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(screen("d1", o, o + "/"));
  const proto::SessionId other = screen("d2", o, o + "/");
  const proto::SessionId unwatched = screen("d1", o, o + "/");
  locked([&](browser::Registry&, duel::Table& t) {
    std::uint64_t order = 0;
    for (const proto::SessionId& id : ids) {
      // A screen counts as watched when its viewer list is not empty; a blank viewer is enough.
      // The orders run from 1 to 5, and the four lowest keep streaming, so ids[4] is the one to be
      // parked.
      t.screens.at(id).screencast.viewers.viewers.push_back(vorod::live::LiveViewer{});
      t.screens.at(id).watch_order = ++order;
    }
    t.screens.at(other).screencast.viewers.viewers.push_back(vorod::live::LiveViewer{});
    // Order 0 is lower than any in d1. If limit_live counted screens of other duels, this one
    // would take a place and ids[3] would be parked as well.
    t.screens.at(other).watch_order = 0;
    duel::limit_live(t, "d1", kNow);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(t.screens.at(ids[i]).parked) << i;
    EXPECT_TRUE(t.screens.at(ids[4]).parked);
    EXPECT_EQ(t.screens.at(ids[4]).still_at, kNow);
    // Another duel's screen and a screen nobody watches are not counted.
    EXPECT_FALSE(t.screens.at(unwatched).parked);
    EXPECT_FALSE(t.screens.at(other).parked);
    // One of the first four left: the fifth streams again.
    t.screens.at(ids[1]).screencast.viewers.viewers.clear();
    // The watched screens now have the orders 1, 3, 4 and 5, which is exactly four, so the call
    // has to lift the parking as well as set it.
    duel::limit_live(t, "d1", kNow + 1);
    EXPECT_FALSE(t.screens.at(ids[4]).parked);
  });
}

TEST_F(browser_duel_rules, a_screens_live_state) {
  const std::string o = "http://127.0.0.1:3000";
  const proto::SessionId id = screen("d1", o, o + "/");
  locked([&](browser::Registry&, duel::Table& t) {
    duel::DuelScreen& s = t.screens.at(id);
    s.title = "App";
    // With a null emulation the view falls back to 1280 by 800. The one tab is made from the
    // screen itself, its title included.
    proto::LiveState view = duel::screen_view(s, nullptr, kNow);
    EXPECT_EQ(view.phase, proto::LivePhase::Live);
    EXPECT_EQ(view.width, 1280);
    EXPECT_EQ(view.height, 800);
    ASSERT_EQ(view.tabs.size(), 1u);
    EXPECT_EQ(view.tabs[0].title, "App");
    EXPECT_FALSE(view.busy);
    // Its app starting: busy without progress.
    s.starting = true;
    view = duel::screen_view(s, nullptr, kNow);
    EXPECT_TRUE(view.busy);
    EXPECT_EQ(view.progress, 0);
    // Its page loading: busy at 70 for at most 5 s.
    s.starting = false;
    s.navigated_at = kNow;
    // The limit is exclusive: 4999 ms after the load began the view still shows 70, at 5000 ms it
    // is no longer busy, even though navigated_at is still set.
    EXPECT_EQ(duel::screen_view(s, nullptr, kNow + 4999).progress, 70);
    EXPECT_FALSE(duel::screen_view(s, nullptr, kNow + 5000).busy);
    // Parked: Live shows as Parked, Starting stays Starting.
    s.parked = true;
    EXPECT_EQ(duel::screen_view(s, nullptr, kNow).phase, proto::LivePhase::Parked);
    s.phase = proto::LivePhase::Starting;
    EXPECT_EQ(duel::screen_view(s, nullptr, kNow).phase, proto::LivePhase::Starting);
    // The duel's emulation gives the size.
    proto::Emulation phone;
    // Width, height and whether the device is mobile, in that order.
    phone.viewport = std::make_tuple(std::uint16_t{390}, std::uint16_t{844}, true);
    view = duel::screen_view(s, &phone, kNow);
    EXPECT_EQ(view.width, 390);
    EXPECT_EQ(view.height, 844);
  });
}

TEST_F(browser_duel_rules, a_screens_base_is_its_apps_address_once_known) {
  const std::string o = "http://127.0.0.1:3000";
  const proto::SessionId id = screen("d1", o, o + "/");
  locked([&](browser::Registry& reg, duel::Table& t) {
    // The base is the origin, without the path of the screen's address. With no origin yet, or an
    // id in no duel, the answer is empty and not an empty string.
    EXPECT_EQ(duel::screen_base(reg, id), o);
    t.screens.at(id).origin.reset();  // its app not started yet
    EXPECT_EQ(duel::screen_base(reg, id), std::nullopt);
    EXPECT_EQ(duel::screen_base(reg, proto::SessionId::random()), std::nullopt);  // in no duel
  });
}

TEST_F(browser_duel_rules, closing_the_last_screen_of_a_duel_removes_the_duel) {
  const std::string o = "http://127.0.0.1:3000";
  const proto::SessionId a = screen("d1", o, o + "/"), b = screen("d1", o, o + "/");
  locked([&](browser::Registry& reg, duel::Table& t) {
    // Only this screen gets a browser context, so the two closings together must send one dispose
    // command; a screen without a context sends none.
    t.screens.at(a).context_id = "C1";
    t.duels.at("d1").route = "/cart";
    auto node = t.screens.extract(a);
    duel::close_screen(reg, std::move(node.mapped()));
    // One screen is left, so the duel and its route must stay. The duel goes only with the second
    // closing below.
    EXPECT_EQ(t.duels.at("d1").route, "/cart");
    EXPECT_FALSE(t.sessions.contains("S-" + a.text()));
    node = t.screens.extract(b);
    duel::close_screen(reg, std::move(node.mapped()));
    EXPECT_FALSE(t.duels.contains("d1"));
  });
  EXPECT_EQ(sent("Target.disposeBrowserContext"), std::vector<std::string>{R"({"browserContextId":"C1"})"});
}

TEST_F(browser_duel_rules, a_screen_left_without_viewers_closes_5_s_later) {
  const std::string o = "http://127.0.0.1:3000";
  const proto::SessionId kept = screen("d1", o, o + "/"), left = screen("d1", o, o + "/");
  locked([&](browser::Registry&, duel::Table& t) {
    t.screens.at(left).context_id = "C-left";
    t.screens.at(left).unwatched_since = kNow;
    // Its wait starts 1000 ms after the other's, so at kNow + 5000 it has been unwatched for 4000
    // ms and must survive the tick that closes the first.
    t.screens.at(kept).unwatched_since = kNow + 1000;
  });
  vorod::DaemonState state;
  duel::tick(state, kNow + 4999);
  locked([&](browser::Registry&, duel::Table& t) { EXPECT_TRUE(t.screens.contains(left)); });
  // Exactly 5000 ms without a viewer is enough to close; the tick one millisecond earlier was not.
  duel::tick(state, kNow + 5000);
  locked([&](browser::Registry&, duel::Table& t) {
    EXPECT_FALSE(t.screens.contains(left));
    EXPECT_TRUE(t.screens.contains(kept));
    EXPECT_TRUE(t.duels.contains("d1"));
    // A viewer came back to the other one in time.
    t.screens.at(kept).unwatched_since.reset();
  });
  // Had the time not been cleared, this screen would be 59 s without viewers and closed. No time
  // set means it is being watched, so it stays however late the tick comes.
  duel::tick(state, kNow + 60000);
  locked([&](browser::Registry&, duel::Table& t) { EXPECT_TRUE(t.screens.contains(kept)); });
  EXPECT_EQ(sent("Target.disposeBrowserContext"), std::vector<std::string>{R"({"browserContextId":"C-left"})"});
}

TEST_F(browser_duel_rules, page_events_of_a_screen) {
  const std::string o = "http://127.0.0.1:3000";
  const proto::SessionId leader = screen("d1", o, o + "/");
  const proto::SessionId other = screen("d1", o, o + "/");
  // The id of a page's own frame is the same as its target id. That is how the handler tells the
  // page from its subframes, which the frame named "child" stands in for.
  const std::string session = "S-" + leader.text(), frame = "T-" + leader.text();
  // The lock is taken for each event and given back after it, so the checks in between can wait
  // for the peer without holding the registry.
  const auto event = [&](const proto::SessionId& id, const char* method, Json params) {
    locked([&](browser::Registry& reg, duel::Table&) {
      duel::on_screen_event(reg, id, kNow, method, "S-" + id.text(), params, kKey, kGeneration);
    });
  };
  locked([&](browser::Registry&, duel::Table& t) {
    // The leader is set here without lead(), which would also set the mark. The mark must still be
    // unset when the navigation events come, or they would prove nothing.
    t.duels.at("d1").leader = leader;
  });
  // Another site in the page's own frame is refused; a subframe's is not.
  event(leader, "Fetch.requestPaused",
        Json{{"requestId", "r1"}, {"frameId", frame}, {"request", {{"url", "https://192.0.2.1/"}}}});
  event(leader, "Fetch.requestPaused",
        Json{{"requestId", "r2"}, {"frameId", "child"}, {"request", {{"url", "https://192.0.2.1/"}}}});
  // Port 4000 is not this screen's origin, which is on port 3000, yet the page may go there:
  // another port of the local machine is not another site.
  event(leader, "Fetch.requestPaused",
        Json{{"requestId", "r3"}, {"frameId", frame}, {"request", {{"url", "http://127.0.0.1:4000/"}}}});
  // Each paused request must get one answer, either failed or continued, because the browser holds
  // it until then. r1 is in the first list and so must not be in the second.
  EXPECT_EQ(sent("Fetch.failRequest"), std::vector<std::string>{R"({"requestId":"r1","errorReason":"Aborted"})"});
  EXPECT_EQ(sent("Fetch.continueRequest"),
            (std::vector<std::string>{R"({"requestId":"r2"})", R"({"requestId":"r3"})"}));
  // Dialogs: alert accepted quietly, confirm refused with a notice; two
  // notices carry consecutive numbers.
  event(leader, "Page.javascriptDialogOpening", Json{{"type", "alert"}});
  event(leader, "Page.javascriptDialogOpening", Json{{"type", "confirm"}});
  event(leader, "Page.javascriptDialogOpening", Json{{"type", "prompt"}});
  EXPECT_EQ(sent("Page.handleJavaScriptDialog"),
            (std::vector<std::string>{R"({"accept":true})", R"({"accept":false})", R"({"accept":false})"}));
  locked([&](browser::Registry&, duel::Table& t) {
    const duel::DuelScreen& s = t.screens.at(leader);
    // The prompt came after the confirm, so its notice has replaced the earlier one.
    EXPECT_EQ(s.notice->text, "The duel refused a prompt() from this screen.");
  });
  // A same-document navigation of the leader is carried to the others; of
  // another screen it only changes its address.
  event(other, "Page.navigatedWithinDocument", Json{{"frameId", "T-" + other.text()}, {"url", o + "/x"}});
  locked([&](browser::Registry&, duel::Table& t) {
    EXPECT_FALSE(t.duels.at("d1").mirror_pending);
    EXPECT_EQ(t.screens.at(other).url, o + "/x");
  });
  event(leader, "Page.navigatedWithinDocument", Json{{"frameId", frame}, {"url", o + "/cart"}});
  locked([&](browser::Registry&, duel::Table& t) {
    EXPECT_TRUE(t.duels.at("d1").mirror_pending);
    // The mark carries the time of the event, and mirror_routes counts both the 400 ms of settling
    // and the 3 s limit from it.
    EXPECT_EQ(t.duels.at("d1").mirror_since, kNow);
  });
  // A subframe's load changes nothing; the page's own marks it loading.
  event(leader, "Page.frameStartedLoading", Json{{"frameId", "child"}});
  locked([&](browser::Registry&, duel::Table& t) {
    EXPECT_FALSE(t.screens.at(leader).navigated_at);
  });
  event(leader, "Page.frameStartedLoading", Json{{"frameId", frame}});
  locked([&](browser::Registry&, duel::Table& t) {
    // This is the field that makes the screen busy in screen_view and makes the followers wait in
    // mirror_routes, so a subframe setting it would hold both up.
    EXPECT_EQ(t.screens.at(leader).navigated_at, kNow);
  });
}

TEST_F(browser_duel_rules, a_duel_emulation_renders_at_scale_one) {
  proto::Emulation phone;
  phone.viewport = std::make_tuple(std::uint16_t{390}, std::uint16_t{844}, true);
  // Shows that the loop met the metrics command at all; without it, a list lacking that command
  // would pass with nothing checked.
  bool metrics = false;
  for (const input::Command& c : duel::emulation_commands(*connection_, proto::Emulation{}, phone)) {
    if (c.method != "Emulation.setDeviceMetricsOverride") continue;
    metrics = true;
    EXPECT_EQ(c.params["width"], 390);
    EXPECT_EQ(c.params["height"], 844);
    EXPECT_EQ(c.params["mobile"], true);
    EXPECT_EQ(c.params["deviceScaleFactor"], 1);
  }
  EXPECT_TRUE(metrics);
}

}  // namespace browser_duel_rules_test
