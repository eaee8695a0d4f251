// Duels on a real headless Chromium: the agents of one group, each in its own
// worktree whose app a fixture server on 127.0.0.1 serves, followed side by
// side; the user's clicks and routes reach every screen, a link to another
// site is refused, and a fifth watched screen shows stills.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/duel/mirror.h"
#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/duel/tick.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/services/web.h"
#include "cli/daemon/session/session.h"
#include "cli/tests/daemon/browser/devtools_wire.h"
#include "core/cdp/connection.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/wire.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace browser_duel_live_test {

using Json = nlohmann::ordered_json;
using In = proto::LiveInput;
using test_support::HttpServer;

// One worktree's app: a counting button at the top left, a link to another
// site below it, and a cart page.
HttpServer::Response app_page(const std::string& name, const HttpServer::Request& request) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  const bool cart = request.target.rfind("/cart", 0) == 0;
  r.body = "<!doctype html><html><head><title>" + std::string(cart ? "Cart " : "App ") + name +
           "</title><link rel=icon href=data:,></head><body style=\"margin:0\">"
           "<button id=b style=\"position:absolute;left:0;top:0;width:200px;height:100px\">count</button>"
           "<a id=out href=\"http://192.0.2.1/away\" style=\"position:absolute;left:0;top:200px\">away</a>"
           "<input id=t style=\"position:absolute;left:0;top:300px\">"
           "<a id=in href=\"/cart?from=home\" style=\"position:absolute;left:0;top:400px\">cart</a>"
           "<script>window.clicks = 0; window.moves = 0;"
           "document.getElementById('b').addEventListener('click', () => { window.clicks++; });"
           "addEventListener('mousemove', () => { window.moves++; });</script>"
           "</body></html>";
  return r;
}

class browser_duel_live : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!browser_test::chromium()) GTEST_SKIP() << browser_test::kNoChromium;
    state_ = std::make_shared<vorod::DaemonState>();
    browser::set_daemon(state_);
    std::filesystem::create_directories(project_);
    services::set_web_starter([this](const std::filesystem::path& folder) -> Result<std::optional<std::string>> {
      std::lock_guard<std::mutex> lock(apps_mu_);
      auto it = apps_.find(folder);
      if (it == apps_.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second->url("/"));
    });
  }

  void TearDown() override {
    services::set_web_starter({});
    if (!state_) return;
    for (const auto& [id, client] : followed_) duel::leave_duel_screen(id, client);
    // Screens without viewers close 5 s later: a tick that late closes them all.
    duel::tick(*state_, times::now_ms() + 60000);
    browser::shutdown();
  }

  // An agent of the duel's group in a worktree of its own, whose app its
  // own server serves.
  proto::SessionId agent(const std::string& name) {
    const std::filesystem::path folder = project_ / ("wt-" + name);
    std::filesystem::create_directories(folder);
    {
      std::lock_guard<std::mutex> lock(apps_mu_);
      apps_[folder] = std::make_unique<HttpServer>([name](const HttpServer::Request& r) { return app_page(name, r); });
    }
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = name;
    info.cwd = folder;
    info.project = project_;
    info.group = proto::Group{"duel-group", proto::GroupKind::Compare};
    vorod::insert_session(*state_, std::make_shared<vorod::Session>(info));
    return info.id;
  }

  std::string origin(const std::string& name) {
    std::lock_guard<std::mutex> lock(apps_mu_);
    std::string url = apps_.at(project_ / ("wt-" + name))->url("/");
    url.pop_back();
    return url;
  }

  // Follows the screen as a client of its own; the client's queue.
  std::shared_ptr<vorod::FrameQueue> follow(const proto::SessionId& id, std::uint16_t width = 800,
                                            std::uint16_t height = 500) {
    auto queue = std::make_shared<vorod::FrameQueue>();
    const vorod::ConnectionId client = 7000 + followed_.size();
    duel::open_duel_screen(state_, id, client, vorod::FrameSender(queue), width, height);
    followed_.emplace_back(id, client);
    return queue;
  }

  // A copy of the screen's record, after a tick.
  std::optional<duel::DuelScreen> screen(const proto::SessionId& id) {
    duel::tick(*state_, times::now_ms());
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    duel::Table& t = duel::table(reg);
    auto it = t.screens.find(id);
    if (it == t.screens.end()) return std::nullopt;
    duel::DuelScreen copy;
    copy.url = it->second.url;
    copy.title = it->second.title;
    copy.phase = it->second.phase;
    copy.attached = it->second.attached;
    copy.parked = it->second.parked;
    copy.notice = it->second.notice;
    copy.origin = it->second.origin;
    copy.session_id = it->second.session_id;
    copy.browser = it->second.browser;
    copy.browser_generation = it->second.browser_generation;
    copy.navigated_at = it->second.navigated_at;
    return copy;
  }

  // Waits until the screen is live and shows a page titled `title`.
  bool shows(const proto::SessionId& id, const std::string& title) {
    std::optional<duel::DuelScreen> last;
    const bool seen = test_support::wait_until(
        [&] {
          last = screen(id);
          return last && last->phase == proto::LivePhase::Live && last->attached && last->title == title &&
                 !duel::loading(*last, times::now_ms());
        },
        test_support::kPatience);
    if (!seen) {
      ADD_FAILURE() << "the screen does not show " << title << ": "
                    << (last ? "phase " + std::to_string(static_cast<int>(last->phase)) + " url " + last->url +
                                   " title '" + last->title + "' notice " +
                                   (last->notice ? last->notice->text : std::string("none"))
                             : std::string("no screen"));
    }
    return seen;
  }

  // The value of `expression` in the screen's page.
  Json eval(const proto::SessionId& id, const std::string& expression) {
    std::shared_ptr<cdp::Connection> connection;
    std::string session;
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      duel::Table& t = duel::table(reg);
      auto it = t.screens.find(id);
      if (it == t.screens.end() || !it->second.session_id) return nullptr;
      browser::BrowserEntry* found = browser::find_browser(reg, it->second.browser, it->second.browser_generation);
      if (!found) return nullptr;
      connection = found->connection;
      session = *it->second.session_id;
    }
    Json ask = Json::object();
    ask["expression"] = expression;
    ask["returnByValue"] = true;
    ask["awaitPromise"] = true;
    Result<Json> got = cdp::cdp_request(connection, session, "Runtime.evaluate", ask, std::chrono::seconds(10));
    if (!got || !(*got)["result"].is_object()) return nullptr;
    return (*got)["result"].value("value", Json());
  }

  // Types `text` on the screen `acted` until each field of `want` reads as
  // given. A focus probe that misses its 400 ms (a loaded machine) keeps the
  // text from that screen, as it must; a pointer move sent after the text
  // tells when the mirror is past it on every screen, and a screen that
  // missed it then has its field set back before the text goes again.
  bool type_until(const proto::SessionId& acted, const std::string& text,
                  const std::vector<std::pair<proto::SessionId, std::string>>& want) {
    const auto field = [&](const proto::SessionId& id) { return eval(id, "document.getElementById('t').value"); };
    std::vector<Json> before;
    for (const auto& [id, value] : want) before.push_back(field(id));
    const auto deadline = std::chrono::steady_clock::now() + test_support::kPatience;
    for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
      std::vector<Json> moved;
      for (const auto& [id, value] : want) moved.push_back(eval(id, "window.moves"));
      duel::handle_input(acted, In{In::Text{text}});
      // A new point each time (the page hears no move to where the pointer
      // is), clear of the fields and of the frame at the top left.
      In::Mouse move;
      move.x = static_cast<float>(450 + attempt % 100);
      move.y = 250;
      duel::handle_input(acted, In{move});
      const bool past = test_support::wait_until(
          [&] {
            for (std::size_t i = 0; i < want.size(); ++i) {
              if (eval(want[i].first, "window.moves") == moved[i]) return false;
            }
            return true;
          },
          test_support::kPatience);
      if (!past) return false;
      bool all = true;
      for (const auto& [id, value] : want) all = all && field(id) == value;
      if (all) return true;
      for (std::size_t i = 0; i < want.size(); ++i) {
        (void)eval(want[i].first, "document.getElementById('t').value = " + before[i].dump());
      }
    }
    return false;
  }

  // The mirror worker's focus probe on the screen's page.
  bool hidden_focus(const proto::SessionId& id) {
    std::shared_ptr<cdp::Connection> connection;
    std::string session;
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      const duel::DuelScreen& s = duel::table(reg).screens.at(id);
      connection = browser::find_browser(reg, s.browser, s.browser_generation)->connection;
      session = *s.session_id;
    }
    return duel::focus_in_hidden_frame(connection, session);
  }

  std::optional<proto::SessionId> leader() {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    duel::Table& t = duel::table(reg);
    auto it = t.duels.find("duel-group");
    return it == t.duels.end() ? std::nullopt : it->second.leader;
  }

  // Whether a picture of the screen came on the queue (the queue is drained).
  static bool got_picture(vorod::FrameQueue& queue, const proto::SessionId& id) {
    bool got = false;
    while (std::optional<vorod::SharedFrame> frame = queue.try_recv()) {
      auto msg = wire::decode<proto::ServerMsg>(std::span<const std::uint8_t>(**frame).subspan(4));
      if (!msg) continue;
      if (auto* picture = msg->get_if<proto::ServerMsg::LiveFrame>()) {
        if (picture->target == proto::LiveTarget(proto::LiveTarget::Duel{id}) && !picture->jpeg.empty()) got = true;
      }
    }
    return got;
  }

  static In click_half(proto::MouseKind kind) {
    In::Mouse m;
    m.kind = kind;
    m.x = 50;
    m.y = 50;
    m.button = proto::MouseButton::Left;
    m.buttons = kind == proto::MouseKind::Pressed ? 1 : 0;
    m.click_count = 1;
    return In{m};
  }

  test_support::TempHome home_;
  std::filesystem::path project_ = home_.path() / "P";
  std::shared_ptr<vorod::DaemonState> state_;
  std::mutex apps_mu_;
  std::map<std::filesystem::path, std::unique_ptr<HttpServer>> apps_;  // by worktree; guarded by apps_mu_
  std::vector<std::pair<proto::SessionId, vorod::ConnectionId>> followed_;
};

TEST_F(browser_duel_live, a_click_on_one_screen_counts_once_on_both_and_makes_it_the_leader) {
  const proto::SessionId a = agent("A"), b = agent("B");
  follow(a);
  follow(b);
  ASSERT_TRUE(shows(a, "App A"));
  ASSERT_TRUE(shows(b, "App B"));
  duel::handle_input(a, click_half(proto::MouseKind::Pressed));
  duel::handle_input(a, click_half(proto::MouseKind::Released));
  EXPECT_TRUE(test_support::wait_until([&] { return eval(b, "window.clicks") == 1; }, test_support::kPatience));
  EXPECT_TRUE(test_support::wait_until([&] { return eval(a, "window.clicks") == 1; }, test_support::kPatience));
  EXPECT_EQ(eval(a, "window.clicks"), 1);
  EXPECT_EQ(eval(b, "window.clicks"), 1);
  EXPECT_TRUE(leader() == a);
}

TEST_F(browser_duel_live, a_route_typed_in_one_screen_opens_in_every_worktree_app) {
  const proto::SessionId a = agent("A"), b = agent("B");
  follow(a);
  follow(b);
  ASSERT_TRUE(shows(a, "App A"));
  ASSERT_TRUE(shows(b, "App B"));
  duel::handle_input(a, In{In::Navigate{"cart"}});
  ASSERT_TRUE(shows(a, "Cart A"));
  ASSERT_TRUE(shows(b, "Cart B"));
  EXPECT_EQ(screen(a)->url, origin("A") + "/cart");
  EXPECT_EQ(screen(b)->url, origin("B") + "/cart");
  // A screen opened later starts on the duel's route of its own app.
  const proto::SessionId c = agent("C");
  follow(c);
  ASSERT_TRUE(shows(c, "Cart C"));
  EXPECT_EQ(screen(c)->url, origin("C") + "/cart");
  // A text that is no route moves nobody and says so on the screen.
  duel::handle_input(b, In{In::Navigate{"example.com"}});
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        std::optional<duel::DuelScreen> s = screen(b);
        return s && s->notice && s->notice->text == "The duel only opens routes of each worktree's app.";
      },
      test_support::kPatience));
  EXPECT_EQ(screen(a)->url, origin("A") + "/cart");
}

TEST_F(browser_duel_live, the_leaders_own_navigation_takes_the_others_along) {
  const proto::SessionId a = agent("A"), b = agent("B");
  follow(a);
  follow(b);
  ASSERT_TRUE(shows(a, "App A"));
  ASSERT_TRUE(shows(b, "App B"));
  // A press on an empty spot of A makes it the leader.
  In::Mouse press{proto::MouseKind::Pressed, 600, 600, proto::MouseButton::Left, 1, 1, 0};
  duel::handle_input(a, In{press});
  ASSERT_TRUE(test_support::wait_until([&] { return leader() == a; }, test_support::kPatience));
  // A link followed in A's page alone: B follows to the same route of its app.
  (void)eval(a, "document.getElementById('in').click()");
  ASSERT_TRUE(shows(a, "Cart A"));
  ASSERT_TRUE(shows(b, "Cart B"));
  EXPECT_EQ(screen(b)->url, origin("B") + "/cart?from=home");
}

TEST_F(browser_duel_live, a_link_to_another_site_is_refused_and_the_page_stays) {
  const proto::SessionId a = agent("A"), b = agent("B");
  follow(a);
  follow(b);
  ASSERT_TRUE(shows(a, "App A"));
  ASSERT_TRUE(shows(b, "App B"));
  (void)eval(a, "document.getElementById('out').click()");
  std::optional<duel::DuelScreen> seen;
  ASSERT_TRUE(test_support::wait_until(
      [&] {
        seen = screen(a);
        return seen && seen->notice;
      },
      test_support::kPatience));
  EXPECT_EQ(seen->notice->text, "The duel only shows this computer's app: that link leaves it.");
  EXPECT_EQ(eval(a, "location.href"), origin("A") + "/");
  EXPECT_EQ(screen(a)->url, origin("A") + "/");
  EXPECT_FALSE(screen(b)->notice);
}

TEST_F(browser_duel_live, typing_reaches_every_screen_but_not_a_frame_of_another_site) {
  const proto::SessionId a = agent("A"), b = agent("B");
  follow(a);
  follow(b);
  ASSERT_TRUE(shows(a, "App A"));
  ASSERT_TRUE(shows(b, "App B"));
  for (const proto::SessionId& id : {a, b}) (void)eval(id, "document.getElementById('t').focus()");
  ASSERT_TRUE(type_until(a, "hi", {{a, "hi"}, {b, "hi"}}));
  // B's focus goes into a frame of another origin, which its page cannot read.
  HttpServer other([](const HttpServer::Request&) {
    HttpServer::Response r;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    r.body = "<!doctype html><title>Frame</title><input id=inner autofocus>";
    return r;
  });
  (void)eval(b, "new Promise(done => { const f = document.createElement('iframe'); f.id = 'f'; f.onload = done; "
                "f.src = '" + other.url("/frame") + "'; document.body.appendChild(f); })");
  (void)eval(b, "document.getElementById('f').focus()");
  ASSERT_EQ(eval(b, "document.activeElement.id"), "f");
  EXPECT_TRUE(hidden_focus(b));
  // A's probe answers once its page answers in time.
  EXPECT_TRUE(test_support::wait_until([&] { return !hidden_focus(a); }, test_support::kPatience));
  // Acting on B: B is served first, so once A has the text B was passed over.
  EXPECT_TRUE(type_until(b, "yo", {{a, "hiyo"}, {b, "hi"}}));
  EXPECT_EQ(eval(b, "document.getElementById('t').value"), "hi");
}

TEST_F(browser_duel_live, a_fifth_watched_screen_is_parked_and_gets_stills) {
  std::vector<proto::SessionId> ids;
  std::vector<std::shared_ptr<vorod::FrameQueue>> queues;
  for (const char* name : {"A", "B", "C", "D", "E"}) ids.push_back(agent(name));
  for (const proto::SessionId& id : ids) queues.push_back(follow(id, 640, 400));
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_TRUE(shows(ids[i], std::string("App ") + "ABCDE"[i]));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FALSE(screen(ids[i])->parked);
  EXPECT_TRUE(screen(ids[4])->parked);
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    duel::Table& t = duel::table(reg);
    const duel::DuelScreen& fifth = t.screens.at(ids[4]);
    EXPECT_EQ(duel::screen_view(fifth, nullptr, times::now_ms()).phase, proto::LivePhase::Parked);
  }
  // Its still comes with the tick once its page is open.
  EXPECT_TRUE(test_support::wait_until(
      [&] {
        (void)screen(ids[4]);
        return got_picture(*queues[4], ids[4]);
      },
      test_support::kPatience));
  // One of the first four left: the fifth streams again.
  duel::leave_duel_screen(ids[0], followed_[0].second);
  EXPECT_FALSE(screen(ids[4])->parked);
}

TEST(browser_duel_still, the_scale_fits_the_largest_viewer_and_never_enlarges) {
  struct Case {
    std::uint16_t viewer_width, viewer_height;
    double scale;
  } cases[] = {{640, 400, 0.5}, {2000, 1600, 1}, {1280, 200, 0.25}};
  for (const Case& c : cases) {
    duel::StillJob job;
    job.viewer_width = c.viewer_width;
    job.viewer_height = c.viewer_height;
    EXPECT_DOUBLE_EQ(duel::still_scale(job), c.scale) << c.viewer_width << "x" << c.viewer_height;
  }
}

}  // namespace browser_duel_live_test
