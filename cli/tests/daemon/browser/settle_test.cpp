// The waits after an agent's action, on the registry alone and a clock that
// moves only as a scripted feed of DevTools events is played: each event
// goes through the daemon's own event handling at its time, so the counters
// the waits look at are the ones the handling keeps.
#include "cli/daemon/browser/settle.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/page_events.h"
#include "cli/tests/daemon/browser/registry_tab.h"

namespace settle_test {

using std::chrono::milliseconds;
using Json = nlohmann::ordered_json;

constexpr const char* kSession = "S-settle";
constexpr const char* kFrame = "F-main";

// One scripted happening: a DevTools event of the tab, or a change the
// takeover or the site guard make on the agent's entry.
struct Event {
  std::int64_t at_ms;
  std::function<void(const proto::SessionId&)> apply;
};

Event page(std::int64_t at, std::string method, Json params = Json::object()) {
  return {at, [method = std::move(method), params = std::move(params)](const proto::SessionId&) {
            browser::page_events::route("", 0, method, kSession, params);
          }};
}

Event on_entry(std::int64_t at, std::function<void(browser::AgentEntry&)> change) {
  return {at, [change = std::move(change)](const proto::SessionId& id) {
            browser::Registry& reg = browser::registry();
            std::lock_guard<std::mutex> lock(reg.mu);
            change(reg.agents.at(id));
            browser::touch(reg, reg.agents.at(id));
          }};
}

Event requested(std::int64_t at) { return page(at, "Page.frameRequestedNavigation", {{"frameId", kFrame}}); }
Event started(std::int64_t at) { return page(at, "Page.frameStartedLoading", {{"frameId", kFrame}}); }
Event stopped(std::int64_t at) { return page(at, "Page.frameStoppedLoading", {{"frameId", kFrame}}); }
Event navigated(std::int64_t at, const std::string& url) {
  return page(at, "Page.frameNavigated", {{"frame", {{"id", kFrame}, {"url", url}}}});
}
Event within(std::int64_t at, const std::string& url) {
  return page(at, "Page.navigatedWithinDocument", {{"frameId", kFrame}, {"url", url}});
}
Event dialog(std::int64_t at) {
  return page(at, "Page.javascriptDialogOpening", {{"type", "alert"}, {"message", "hi"}, {"url", "http://a/"}});
}
Event crashed(std::int64_t at) { return page(at, "Inspector.targetCrashed"); }
Event request(std::int64_t at, const std::string& id, const std::string& type = "Fetch") {
  return page(at, "Network.requestWillBeSent", {{"requestId", id}, {"type", type}, {"frameId", kFrame}});
}
Event finished(std::int64_t at, const std::string& id) { return page(at, "Network.loadingFinished", {{"requestId", id}}); }
Event person(std::int64_t at) {
  return on_entry(at, [](browser::AgentEntry& a) { a.control = proto::Control{proto::Control::Person{}}; });
}
Event held(std::int64_t at) { return on_entry(at, [](browser::AgentEntry& a) { a.held_site = "shop.test"; }); }
Event let_go(std::int64_t at) { return on_entry(at, [](browser::AgentEntry& a) { a.held_site.reset(); }); }
Event closed(std::int64_t at) { return on_entry(at, [](browser::AgentEntry& a) { a.tabs.clear(); }); }

// The clock of the waits: time moves to the next event when it falls within
// a wait, else to the end of the wait. The event is played with the
// registry's lock released, as a real event reader would.
class FeedClock final : public page::WaitClock {
 public:
  FeedClock(proto::SessionId id, std::vector<Event> feed) : id_(id), feed_(std::move(feed)) {}
  page::WaitTime now() override { return now_; }
  void wait_until(std::unique_lock<std::mutex>& lock, page::WaitTime until) override {
    if (next_ < feed_.size() && start_ + milliseconds(feed_[next_].at_ms) <= until) {
      now_ = std::max(now_, start_ + milliseconds(feed_[next_].at_ms));
      lock.unlock();
      feed_[next_++].apply(id_);
      lock.lock();
      return;
    }
    now_ = until;
  }
  // Plays the events due now, before a wait first looks.
  void play_due() {
    while (next_ < feed_.size() && start_ + milliseconds(feed_[next_].at_ms) <= now_) feed_[next_++].apply(id_);
  }
  std::int64_t elapsed_ms() const { return std::chrono::duration_cast<milliseconds>(now_ - start_).count(); }

 private:
  proto::SessionId id_;
  std::vector<Event> feed_;
  std::size_t next_ = 0;
  page::WaitTime start_{std::chrono::hours(1)};
  page::WaitTime now_ = start_;
};

// An agent with one tab on http://127.0.0.1:8000/a.
struct Tab : browser_test::RegistryTab {
  Tab() : RegistryTab(kSession, kFrame, "http://127.0.0.1:8000/a") {}
};

struct Case {
  const char* name;
  std::vector<Event> feed;
  std::int64_t ends_at_ms;
};

TEST(PageSettle, AnElementActionWaitsForTheNavigationItStartedAndNoLonger) {
  const std::vector<Case> cases = {
      {"nothing started", {}, 50},
      {"a change within the document", {within(10, "http://127.0.0.1:8000/a#b")}, 10},
      {"a dialog opened", {dialog(30)}, 30},
      {"a crash", {crashed(20)}, 20},
      {"requested, never started", {requested(10)}, 1010},
      {"requested, loaded", {requested(10), started(100), navigated(150, "http://127.0.0.1:8000/b"), stopped(400)},
       400},
      {"a slow page", {requested(10), started(20)}, 15020},
      {"a takeover in phase 2", {requested(10), person(300)}, 300},
      {"a takeover in phase 3", {requested(10), started(20), person(2000)}, 2000},
      // Three minutes of the user's decision do not count against the load.
      {"a held site in phase 3", {requested(10), started(20), held(1020), let_go(181020)}, 181020 + 14000},
      {"a site held past 605 s", {requested(10), started(20), held(20)}, 20 + 605000 + 15000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tab tab;
    const std::optional<page::PageMarks> marks = page::page_marks(tab.handle());
    ASSERT_TRUE(marks);
    FeedClock clock(tab.id(), c.feed);
    page::wait_settled(tab.handle(), *marks, clock);
    EXPECT_EQ(c.ends_at_ms, clock.elapsed_ms());
  }
}

TEST(PageSettle, ALoadEndsWithTheNewDocumentAndNotWhileTheUserHoldsTheBrowser) {
  struct LoadCase {
    const char* name;
    std::vector<Event> feed;
    bool loaded;
    std::int64_t ends_at_ms;
  };
  const std::vector<LoadCase> cases = {
      {"committed, then stopped", {started(5), navigated(100, "http://127.0.0.1:8000/b"), stopped(500)}, true, 500},
      {"never", {}, false, 15000},
      {"the user took over", {started(5), person(200)}, false, 200},
      {"a dialog", {started(5), dialog(50)}, true, 50},
      {"a crash", {crashed(70)}, true, 70},
      {"the tab closed", {closed(10)}, false, 15000},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Tab tab;
    FeedClock clock(tab.id(), c.feed);
    EXPECT_EQ(c.loaded, page::wait_loaded(tab.handle(), 0, "http://127.0.0.1:8000/a", std::chrono::seconds(15), clock));
    EXPECT_EQ(c.ends_at_ms, clock.elapsed_ms());
  }
}

TEST(PageSettle, TheNetworkIsQuietWhenTheCountedRequestsEnded) {
  const std::vector<Case> cases = {
      {"two requests, one redirected", {request(0, "1"), request(5, "2"), request(8, "2"), finished(100, "1"),
                                        finished(300, "2")}, 300},
      {"a stream does not count", {request(0, "1", "EventSource")}, 0},
      {"a request that never ends", {request(0, "1")}, 1500},
      {"a dialog", {request(0, "1"), dialog(40)}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tab tab;
    FeedClock clock(tab.id(), c.feed);
    clock.play_due();
    page::wait_network_quiet(tab.handle(), milliseconds(1500), clock);
    EXPECT_EQ(c.ends_at_ms, clock.elapsed_ms());
  }
}

}  // namespace settle_test
