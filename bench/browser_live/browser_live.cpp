// The live view of an agent's page, in process, against one animated page:
//   frames  The frames a ready viewer of the live view receives in a few
//           seconds (each acknowledged at once, as the app does), beside the
//           frames a bare DevTools client gets from the same tab's screencast
//           with the same parameters, acknowledging each itself. Target: at
//           least 0.9 of the bare client's.
//   click   A click from the live view (press and release as LiveInput)
//           until the page counted it, beside Input.dispatchMouseEvent sent
//           straight to the page; both then ask the page for its count the
//           same way. Target: within 1.5 times, at the median.
// The browsers' holder is this program run as "browser_live browser-hold".
// Every browser and holder it starts ends before it exits.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/bare_devtools.h"
#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/input.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/registry.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "core/paths.h"
#include "core/proto/codec.h"
#include "core/proto/live_input.h"
#include "core/times.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

constexpr double kFramesTarget = 0.9;
constexpr double kClickTarget = 1.5;
constexpr auto kWatch = std::chrono::seconds(3);
constexpr int kClicks = 40;
constexpr std::uint16_t kWidth = 800, kHeight = 600;

HttpServer::Response serve(const HttpServer::Request&) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body =
      "<html><head><title>Moving</title><style>@keyframes m{from{margin-left:0}to{margin-left:600px}}"
      "div{width:80px;height:80px;background:#c33;animation:m .7s infinite alternate}</style></head>"
      "<body style='margin:0'><div></div><script>window.clicks=0;addEventListener('click',()=>{clicks++;});"
      "</script></body></html>";
  return r;
}

// Frames a viewer of the live view receives in kWatch, acknowledging each.
Result<int> live_frames(const proto::SessionId& id) {
  auto queue = std::make_shared<vorod::FrameQueue>();
  vorod::FrameSender sender(queue);
  constexpr vorod::ConnectionId kViewer = 1;
  browser::Registry& reg = browser::registry();
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::live::follow(reg, id, kViewer, sender, true, kWidth, kHeight);
  }
  int frames = 0;
  const Clock::time_point end = Clock::now() + kWatch;
  while (Clock::now() < end && !harness::interrupted()) {
    if (!queue->recv_for(std::chrono::milliseconds(50))) continue;
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::live::LiveView* view = browser::live::view_of(id);
    if (!view || view->viewers.viewers.empty()) continue;
    const vorod::live::LiveViewer& me = view->viewers.viewers.front();
    if (me.in_flight) {
      ++frames;
      browser::live::acknowledge(reg, id, kViewer, me.seq, times::now_ms());
    }
  }
  std::lock_guard<std::mutex> lock(reg.mu);
  browser::live::follow(reg, id, kViewer, sender, false, 0, 0);
  return frames;
}

// Frames a bare client on the holder's socket gets from the tab's screencast in kWatch.
Result<int> bare_frames(const fs::path& socket, const std::string& target) {
  Result<bare_devtools::Client> dialled = bare_devtools::Client::dial(socket);
  if (!dialled) return std::move(dialled).error();
  bare_devtools::Client& c = *dialled;
  Result<std::string> attached =
      c.call("", "Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}}.dump());
  if (!attached) return std::move(attached).error();
  const Json reply = Json::parse(*attached, nullptr, false);
  const std::string session = reply.value("result", Json::object()).value("sessionId", "");
  if (session.empty()) return Error("no session: " + *attached);
  VORO_TRY_STATUS(c.send(session, "Page.startScreencast",
                         browser::live::screencast_params(kWidth, kHeight, 0, false).dump()));
  int frames = 0;
  const Clock::time_point end = Clock::now() + kWatch;
  while (Clock::now() < end && !harness::interrupted()) {
    Result<std::string> message = c.next_message();
    if (!message) return std::move(message).error();
    if (message->find("\"Page.screencastFrame\"") == std::string::npos) continue;
    const Json event = Json::parse(*message, nullptr, false);
    const Json number = event.value("params", Json::object()).value("sessionId", Json());
    ++frames;
    VORO_TRY_STATUS(c.send(session, "Page.screencastFrameAck", Json{{"sessionId", number}}.dump()));
  }
  (void)c.call(session, "Page.stopScreencast", "{}");
  (void)c.call("", "Target.detachFromTarget", Json{{"sessionId", session}}.dump());
  return frames;
}

// Asks the page for its click count until it is `n`.
Status wait_clicks(const browser::AgentPage& page, int n) {
  for (;;) {
    Json params = Json::object();
    params["expression"] = "clicks";
    params["returnByValue"] = true;
    Result<Json> got = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params,
                                        std::chrono::seconds(10));
    if (!got) return std::move(got).error();
    if (got->value("result", Json::object()).value("value", -1) >= n) return {};
    if (harness::interrupted()) return Error("interrupted");
  }
}

Json mouse(const char* kind) {
  return Json{{"Mouse",
               {{"kind", kind}, {"x", 300}, {"y", 300}, {"button", "Left"}, {"buttons", 1}, {"click_count", 1},
                {"modifiers", 0}}}};
}

Result<std::pair<double, double>> clicks(daemon_side::Daemon& daemon, const proto::SessionId& id) {
  std::optional<browser::AgentPage> page = daemon.page(id);
  if (!page) return Error("no page");
  Result<proto::LiveInput> press = proto::from_json_text<proto::LiveInput>(mouse("Pressed").dump());
  Result<proto::LiveInput> release = proto::from_json_text<proto::LiveInput>(mouse("Released").dump());
  if (!press || !release) return Error("the inputs do not read");
  auto queue = std::make_shared<vorod::FrameQueue>();
  vorod::FrameSender sender(queue);
  std::vector<double> live, direct;
  int n = 0;
  for (int i = 0; i < kClicks; ++i) {
    Clock::time_point start = Clock::now();
    browser::handle_client_browser_request(daemon.state(), sender, id, *press, false);
    browser::handle_client_browser_request(daemon.state(), sender, id, *release, false);
    VORO_TRY_STATUS(wait_clicks(*page, ++n));
    live.push_back(timed_run::ms(Clock::now() - start));
    start = Clock::now();
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      Json params{{"type", type}, {"x", 300}, {"y", 300}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}};
      VORO_TRY_STATUS(cdp::cdp_request(page->connection, page->session, "Input.dispatchMouseEvent", params,
                                       std::chrono::seconds(10)));
    }
    VORO_TRY_STATUS(wait_clicks(*page, ++n));
    direct.push_back(timed_run::ms(Clock::now() - start));
  }
  return std::pair{timed_run::median(std::move(live)), timed_run::median(std::move(direct))};
}

int run() {
  if (!browser::find_browser_binary()) {
    std::fprintf(stderr, "%s\n", browser::missing_browser_text().c_str());
    return 1;
  }
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const fs::path project = home.path() / "live";
  Result<proto::SessionId> opened = daemon.agent_on_page(home.path(), "live", server.url("/moving.html"));
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  const proto::SessionId id = *opened;
  std::printf("== browser live view: in process, one animated page, %lld s of frames each\n",
              static_cast<long long>(kWatch.count()));
  Result<int> ours = live_frames(id);
  const std::string target = daemon.target_of(id);
  if (!ours) {
    std::fprintf(stderr, "frames: %s\n", ours.error().text().c_str());
    return 1;
  }
  // The holder serves one client at a time: the daemon's side lets go.
  if (Status left = daemon.leave_browsers(); !left) {
    std::fprintf(stderr, "%s\n", left.error().text().c_str());
    return 1;
  }
  Result<int> bare = bare_frames(paths::browser_socket(project), target);
  daemon.adopt();
  if (!bare || *bare == 0) {
    std::fprintf(stderr, "bare frames: %s\n", bare ? "none" : bare.error().text().c_str());
    return 1;
  }
  std::printf("  %-58s %9d\n", "frames a ready viewer of the live view received", *ours);
  std::printf("  %-58s %9d\n", "frames a bare DevTools client received", *bare);
  const double frames_ratio = static_cast<double>(*ours) / *bare;
  std::printf("  frames ratio %.2f x  (target >= %.2f)  %s\n", frames_ratio, kFramesTarget,
              harness::verdict(frames_ratio >= kFramesTarget));
  if (Status waited = daemon.wait_pages({id}); !waited) {
    std::fprintf(stderr, "%s\n", waited.error().text().c_str());
    return 1;
  }
  Result<std::pair<double, double>> click = clicks(daemon, id);
  if (!click) {
    std::fprintf(stderr, "click: %s\n", click.error().text().c_str());
    return 1;
  }
  std::printf("  %-58s %9.3f ms\n", "a click from the live view, until the page counted it", click->first);
  std::printf("  %-58s %9.3f ms\n", "Input.dispatchMouseEvent sent straight to the page", click->second);
  const double click_ratio = click->first / click->second;
  std::printf("  click ratio %.2f x  (target <= %.2f)  %s\n", click_ratio, kClickTarget,
              harness::verdict(click_ratio <= kClickTarget));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon starts each browser's holder as this program run so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  return run();
}
