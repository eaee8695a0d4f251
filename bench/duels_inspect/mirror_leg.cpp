/*
 * Times a click that a duel copies from one screen to the other against the same click sent
 * straight to the second page. Two sessions of one compare group each get a small local page, and
 * the duel is ticked from here until both pages are live. Each run then clicks twice, once through
 * the first screen's input and once over the second page's own connection. Both clicks are awaited
 * on the second page, so the two times differ only in the path the click took. The medians give
 * the printed ratio, after the screens and browsers are shut down.
 */
#include "bench/duels_inspect/mirror_leg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/daemon/browser/duel/mirror.h"
#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/duel/tick.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/services/web.h"
#include "cli/daemon/session/session.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "core/times.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace mirror_leg {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using In = proto::LiveInput;
constexpr double kMirrorTarget = 2.0;

// A button over the whole top of the page; each click settles the promise
// the page holds in window.next and makes a new one.
test_support::HttpServer::Response app(const test_support::HttpServer::Request&) {
  test_support::HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  // The title is what live_page matches to know that this document is the one showing. The handler
  // settles the old promise before arm() replaces it, so a caller must already be waiting on
  // window.next when the click arrives.
  r.body = "<!doctype html><title>Bench</title><link rel=icon href=data:,><body style=margin:0>"
           "<button id=b style=\"width:400px;height:200px\">b</button><script>"
           "window.clicks = 0; const arm = () => { window.next = new Promise(r => { window.done = r; }); }; arm();"
           "document.getElementById('b').addEventListener('click', () => { window.clicks++; window.done(window.clicks);"
           " arm(); });</script>";
  return r;
}

// Holds its own share of the connection, so it stays usable after the registry lock is released.
struct Page {
  std::shared_ptr<cdp::Connection> connection;
  std::string session;
};

// Drives the duel by calling its tick about every 20 ms, for up to 60 seconds, and gives nothing
// if the screen is not ready by then. The tick runs before the registry lock is taken, and the
// sleep comes after it is released.
std::optional<Page> live_page(vorod::DaemonState& state, const proto::SessionId& id) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    duel::tick(state, times::now_ms());
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      duel::Table& t = duel::table(reg);
      auto it = t.screens.find(id);
      if (it != t.screens.end() && it->second.attached && it->second.title == "Bench" &&
          !duel::loading(it->second, times::now_ms())) {
        browser::BrowserEntry* found = browser::find_browser(reg, it->second.browser, it->second.browser_generation);
        if (found && it->second.session_id) return Page{found->connection, *it->second.session_id};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The point 100,100 lies inside the 400 by 200 button. The held-buttons mask is 1 on the press and
// 0 on the release.
In mouse(proto::MouseKind kind) {
  In::Mouse m;
  m.kind = kind;
  m.x = 100;
  m.y = 100;
  m.button = proto::MouseButton::Left;
  m.buttons = kind == proto::MouseKind::Pressed ? 1 : 0;
  m.click_count = 1;
  return In{m};
}

// The time from `send` until the page's next click settled its promise.
std::optional<double> one_click(const Page& page, const std::function<void()>& send) {
  // With awaitPromise the browser holds back this reply until the click settles the promise, so
  // its arrival marks the end of the measured time.
  cdp::ReplySlot settled = cdp::cdp_call(page.connection, page.session, "Runtime.evaluate",
                                         Json{{"expression", "window.next"}, {"awaitPromise", true},
                                              {"returnByValue", true}});
  // The promise is read before the click leaves: a no-op round trip behind it.
  if (!cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", Json{{"expression", "0"}},
                        std::chrono::seconds(10))) {
    return std::nullopt;
  }
  // The clock starts after the round trip above, which therefore does not count towards the click.
  const auto start = Clock::now();
  send();
  Result<Json> done = cdp::cdp_reply_within(settled, std::chrono::seconds(10));
  if (!done) return std::nullopt;
  return timed_run::ms(Clock::now() - start);
}

}  // namespace

// Returns false when no browser is found or a click fails; a missed target still returns true and
// shows only in the printed verdict.
bool run(int runs) {
  if (!browser::find_browser_binary()) {
    std::printf("  %-48s %s\n", "mirrored click", "not measured: no Chromium here (MISS)");
    return false;
  }
  test_support::TempHome home;
  auto state = std::make_shared<vorod::DaemonState>();
  browser::set_daemon(state);
  test_support::HttpServer server_a(app), server_b(app);
  std::map<std::filesystem::path, std::string> apps;
  std::vector<proto::SessionId> ids;
  const std::filesystem::path project = home.path() / "P";
  for (const char* name : {"A", "B"}) {
    const std::filesystem::path folder = project / name;
    std::filesystem::create_directories(folder);
    apps[folder] = (name[0] == 'A' ? server_a : server_b).url("/");
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.name = name;
    info.cwd = folder;
    info.project = project;
    info.group = proto::Group{"bench-duel", proto::GroupKind::Compare};
    vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
    ids.push_back(info.id);
  }
  // The starter keeps its own copy of the map, and a folder it does not know gets an empty answer
  // rather than an error.
  services::set_web_starter([apps](const std::filesystem::path& folder) -> Result<std::optional<std::string>> {
    auto it = apps.find(folder);
    return it == apps.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
  });
  auto queue = std::make_shared<vorod::FrameQueue>();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    duel::open_duel_screen(state, ids[i], 100 + i, vorod::FrameSender(queue), 800, 500);
  }
  const std::optional<Page> a = live_page(*state, ids[0]);
  const std::optional<Page> b = live_page(*state, ids[1]);
  bool ok = a && b;
  std::vector<double> mirrored, bare;
  for (int i = 0; ok && i < runs; ++i) {
    // The input goes to the first screen while the wait is on the second page, so only a mirrored
    // click can end it.
    std::optional<double> m = one_click(*b, [&] {
      duel::handle_input(ids[0], mouse(proto::MouseKind::Pressed));
      duel::handle_input(ids[0], mouse(proto::MouseKind::Released));
    });
    std::optional<double> d = one_click(*b, [&] {
      for (const char* type : {"mousePressed", "mouseReleased"}) {
        // The sixth letter tells the two events apart: 'P' in mousePressed gives buttons 1, 'R' in
        // mouseReleased gives 0.
        Json params{{"type", type}, {"x", 100.0}, {"y", 100.0}, {"button", "left"},
                    {"buttons", type[5] == 'P' ? 1 : 0}, {"clickCount", 1}, {"modifiers", 0}};
        (void)cdp::cdp_send(*b->connection, b->session, "Input.dispatchMouseEvent", params);
      }
    });
    ok = m && d;
    if (ok) {
      mirrored.push_back(*m);
      bare.push_back(*d);
    }
  }
  // The client numbers must match those used to open the screens, 100 and 101.
  for (std::size_t i = 0; i < ids.size(); ++i) duel::leave_duel_screen(ids[i], 100 + i);
  // Passing a time one minute ahead lets the tick see that minute as gone without waiting for it.
  duel::tick(*state, times::now_ms() + 60000);
  services::set_web_starter({});
  browser::shutdown();
  if (!ok) {
    std::fprintf(stderr, "duels_inspect_bench: the duel's click did not reach the other page\n");
    return false;
  }
  const double floor = timed_run::median(std::move(bare));
  const double got = timed_run::median(std::move(mirrored));
  std::printf("  %-48s %9.3f ms\n", "click sent to the page, bare (median)", floor);
  // For example, 3 ms mirrored beside 2 ms bare prints 1.50x, within the target.
  std::printf("  %-48s %9.3f ms  %.2fx <= %.1fx  %s\n", "click mirrored from the other screen (median)", got,
              got / floor, kMirrorTarget, harness::verdict(got / floor <= kMirrorTarget));
  return true;
}

}  // namespace mirror_leg
