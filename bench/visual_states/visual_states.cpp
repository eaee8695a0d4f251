// The captures of an agent's page, in process, against real Chromium, on
// one page and one browser:
//   gallery  the state gallery of an orders page (four loads in the capture
//            tab with the API calls forced, a capture and the probes each,
//            the composite), beside a bare DevTools client on the same
//            browser that opens a tab of the agent's context, loads the page
//            four times, captures each load and one composite page the same
//            size, ending each load with the settling every capture load
//            must have (the page's fonts, at most 1.5 s, then 300 ms).
//            Target: within 1.3 times, at the median.
//   matrix   the width and theme grid (4 widths, 2 themes), beside the bare
//            client doing the same emulations, settled loads and 8 captures
//            and the composite. Target: within 1.3 times.
//   check    visual_check of a pair of 480-pixel screens that differ, beside
//            decoding the two JPEGs with turbojpeg alone. Target: within
//            1.5 times.
// Printed after them, without a target: the gallery and the grid against a
// bare client that captures each load without settling it.
// The browsers' holder is this program run as "visual_states browser-hold".
#include <turbojpeg.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/matrix/capture.h"
#include "cli/daemon/browser/matrix/matrix.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/states/gallery.h"
#include "cli/daemon/browser/states/sheet.h"
#include "cli/daemon/visual/check.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "core/pixels/pixels.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

constexpr double kGalleryTarget = 1.3;
constexpr double kMatrixTarget = 1.3;
constexpr double kCheckTarget = 1.5;
constexpr int kRuns = 5;
constexpr int kChecks = 200;
constexpr auto kLimit = std::chrono::seconds(30);

const char* const kOrders = R"(<!doctype html><meta name=viewport content="width=device-width">
<link rel=icon href=data:,><title>Orders</title>
<style>body{margin:0;font:16px sans-serif}table{min-width:600px}</style><div id=root></div>
<script>
fetch('/api/orders').then(r => r.json()).then(rows => {
  document.getElementById('root').innerHTML = '<h1>Orders</h1><table id=orders>' +
    rows.map(o => '<tr><td>' + o.id + '</td><td>' + o.name + '</td></tr>').join('') + '</table>';
}).catch(() => {});
</script>)";

HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  if (request.target == "/api/orders") {
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"([{"id":1,"name":"Tea"},{"id":2,"name":"Cake"}])";
    return r;
  }
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = kOrders;
  return r;
}

// The bare client: commands on the agent's browser connection, no wrapper.
struct Bare {
  std::shared_ptr<cdp::Connection> connection;
  std::string context;
  std::string target;
  std::string session;

  Result<Json> call(const std::string& on, const char* method, Json params) {
    return cdp::cdp_request(connection, on, method, params, kLimit);
  }
  Status open() {
    Json create = Json::object();
    create["url"] = "about:blank";
    create["browserContextId"] = context;
    create["newWindow"] = true;
    Result<Json> made = call("", "Target.createTarget", create);
    if (!made) return std::move(made).error();
    target = made->value("targetId", "");
    Json attach = Json::object();
    attach["targetId"] = target;
    attach["flatten"] = true;
    Result<Json> attached = call("", "Target.attachToTarget", attach);
    if (!attached) return std::move(attached).error();
    session = attached->value("sessionId", "");
    Result<Json> enabled = call(session, "Page.enable", Json::object());
    if (!enabled) return std::move(enabled).error();
    return {};
  }
  void close() {
    Json params = Json::object();
    params["targetId"] = target;
    (void)call("", "Target.closeTarget", params);
  }
  Status metrics(int width, int height) {
    Json m = Json::object();
    m["width"] = width;
    m["height"] = height;
    m["deviceScaleFactor"] = 1;
    m["mobile"] = width < 1000;
    Result<Json> done = call(session, "Emulation.setDeviceMetricsOverride", m);
    return done ? Status{} : Status(std::move(done).error());
  }
  // The settling every capture load of the daemon ends with: the page's
  // fonts (at most 1.5 s), then 300 ms for it to draw with them.
  bool fonts_pause = false;

  // Navigates and waits for the load and the page's API answer to be drawn.
  Status load(const std::string& url) {
    Json go = Json::object();
    go["url"] = url;
    Result<Json> went = call(session, "Page.navigate", go);
    if (!went) return std::move(went).error();
    Json wait = Json::object();
    wait["expression"] =
        "new Promise(r => { const done = () => requestAnimationFrame(() => requestAnimationFrame(r));"
        " if (document.readyState === 'complete') done(); else addEventListener('load', done); })";
    wait["awaitPromise"] = true;
    Result<Json> loaded = call(session, "Runtime.evaluate", wait);
    if (!loaded) return std::move(loaded).error();
    if (!fonts_pause) return {};
    Json fonts = Json::object();
    fonts["expression"] = "Promise.race([document.fonts.ready, new Promise(r => setTimeout(r, 1500))])"
                          ".then(() => new Promise(r => setTimeout(r, 300)))";
    fonts["awaitPromise"] = true;
    Result<Json> settled = call(session, "Runtime.evaluate", fonts);
    return settled ? Status{} : Status(std::move(settled).error());
  }
  Status capture(double width, double height, double scale) {
    Json shot = Json::object();
    shot["format"] = "jpeg";
    shot["quality"] = 70;
    Json clip = Json::object();
    clip["x"] = 0;
    clip["y"] = 0;
    clip["width"] = width;
    clip["height"] = height;
    clip["scale"] = scale;
    shot["clip"] = clip;
    Result<Json> got = call(session, "Page.captureScreenshot", shot);
    return got ? Status{} : Status(std::move(got).error());
  }
  Status media(const char* scheme) {
    Json m = Json::object();
    Json feature = Json::object();
    feature["name"] = "prefers-color-scheme";
    feature["value"] = scheme;
    m["features"] = Json::array({feature});
    Result<Json> done = call(session, "Emulation.setEmulatedMedia", m);
    return done ? Status{} : Status(std::move(done).error());
  }
  // One composite page of `cells` captures of 330 pixels, captured whole.
  Status composite(const std::vector<std::string>& cells, int height) {
    Result<Json> tree = call(session, "Page.getFrameTree", Json::object());
    if (!tree) return std::move(tree).error();
    std::vector<states::SheetCell> row;
    for (const std::string& c : cells) row.push_back(states::SheetCell{"cell", c, 152});
    Json content = Json::object();
    content["frameId"] = tree->value("frameTree", Json::object()).value("frame", Json::object()).value("id", "");
    content["html"] = states::sheet_page({row}).html;
    if (Status sized = metrics(1568, height); !sized) return sized;
    Result<Json> set = call(session, "Page.setDocumentContent", content);
    if (!set) return std::move(set).error();
    return capture(1568, height, 1);
  }
};

Result<Bare> bare_for(const proto::SessionId& id, const std::shared_ptr<cdp::Connection>& connection) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end() || !it->second.context) return Error("the agent has no context");
  return Bare{connection, *it->second.context, "", ""};
}

Result<double> bare_gallery(Bare bare, const std::string& url) {
  const Clock::time_point start = Clock::now();
  if (Status opened = bare.open(); !opened) return opened.error();
  if (Status sized = bare.metrics(1280, 800); !sized) return sized.error();
  std::vector<std::string> cells;
  for (int i = 0; i < 4; ++i) {
    if (Status loaded = bare.load(url); !loaded) return loaded.error();
    if (Status shot = bare.capture(1280, 800, 330.0 / 800); !shot) return shot.error();
    cells.push_back(std::string(64, 'x'));
  }
  if (Status made = bare.composite(cells, 740); !made) return made.error();
  bare.close();
  return timed_run::ms(Clock::now() - start);
}

Result<double> bare_matrix(Bare bare, const std::string& url) {
  const Clock::time_point start = Clock::now();
  if (Status opened = bare.open(); !opened) return opened.error();
  std::vector<std::string> cells;
  for (int width : {375, 768, 1280, 1920}) {
    const int height = page::device_for(std::uint16_t(width)).height;
    if (Status sized = bare.metrics(width, height); !sized) return sized.error();
    (void)bare.media("light");
    if (Status loaded = bare.load(url); !loaded) return loaded.error();
    for (const char* scheme : {"light", "dark"}) {
      (void)bare.media(scheme);
      if (Status shot = bare.capture(width, height, 330.0 / height); !shot) return shot.error();
      cells.push_back(std::string(64, 'x'));
    }
  }
  if (Status made = bare.composite(cells, 740); !made) return made.error();
  bare.close();
  return timed_run::ms(Clock::now() - start);
}

pixels::Image picture(std::uint32_t w, std::uint32_t h, int phase) {
  pixels::Image img{w, h, std::string(std::size_t(w) * h * 3, '\0')};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = (std::size_t(y) * w + x) * 3;
      img.rgb[i] = char((x + phase) & 0xFF);
      img.rgb[i + 1] = char((y * 2) & 0xFF);
      img.rgb[i + 2] = char(((x ^ y) + phase) & 0xFF);
    }
  }
  return img;
}

Result<std::pair<double, double>> checks() {
  Result<std::string> a = pixels::encode_jpeg(picture(480, 300, 0), 72);
  Result<std::string> b = pixels::encode_jpeg(picture(480, 300, 40), 72);
  if (!a || !b) return Error("could not make the pictures");
  vorod::visual::Screen before;
  before.url = "http://127.0.0.1/";
  before.width = 1280;
  before.viewport_width = 1280;
  before.scroll_width = 1280;
  before.jpeg = *a;
  for (int i = 0; i < 60; ++i) {
    vorod::visual::Element e;
    e.kind = i % 3 == 0 ? vorod::visual::ElementKind::Button : vorod::visual::ElementKind::Text;
    e.name = "item " + std::to_string(i);
    e.x = 10 + (i % 6) * 200;
    e.y = 20 + (i / 6) * 40;
    e.w = 150;
    e.h = 30;
    e.shown = true;
    e.contrast = 7;
    before.elements.push_back(e);
  }
  vorod::visual::Snapshot after{"/p", {before.url}, {before}, "t"};
  after.screens[0].jpeg = *b;
  std::vector<double> ours, floor;
  tjhandle tj = tjInitDecompress();
  std::vector<unsigned char> rgb(480 * 300 * 3);
  for (int i = 0; i < kChecks && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    vorod::visual::CheckResult r = vorod::visual::visual_check({before}, after);
    ours.push_back(timed_run::ms(Clock::now() - start));
    if (r.changed != 1) return Error("the pair did not come out changed");
    start = Clock::now();
    for (const std::string* j : {&*a, &*b}) {
      tjDecompress2(tj, reinterpret_cast<const unsigned char*>(j->data()), (unsigned long)j->size(), rgb.data(), 480, 0,
                    300, TJPF_RGB, TJFLAG_FASTDCT);
    }
    floor.push_back(timed_run::ms(Clock::now() - start));
  }
  tjDestroy(tj);
  return std::pair{timed_run::median(std::move(ours)), timed_run::median(std::move(floor))};
}

void row(const char* what, double ours, const char* floor_what, double floor, const char* name, double target) {
  std::printf("  %-58s %9.3f ms\n", what, ours);
  std::printf("  %-58s %9.3f ms\n", floor_what, floor);
  const double ratio = ours / floor;
  std::printf("  %s ratio %.2f x  (target <= %.2f)  %s\n", name, ratio, target, harness::verdict(ratio <= target));
}

int run() {
  Result<std::pair<double, double>> checked = checks();
  if (!checked) {
    std::fprintf(stderr, "check: %s\n", checked.error().text().c_str());
    return 1;
  }
  std::printf("== visual states: in process, %d runs each, %d checks\n", kRuns, kChecks);
  row("visual_check of a changed pair of 480-pixel screens", checked->first, "the two JPEGs decoded by turbojpeg alone",
      checked->second, "check", kCheckTarget);
  if (!browser::find_browser_binary()) {
    std::fprintf(stderr, "%s\n", browser::missing_browser_text().c_str());
    return 1;
  }
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const std::string url = server.url("/orders");
  Result<proto::SessionId> id = daemon.agent_on_page(home.path(), "shop", url);
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().text().c_str());
    return 1;
  }
  std::optional<browser::AgentPage> page = daemon.page(*id);
  if (!page) return 1;
  Result<Bare> bare = bare_for(*id, page->connection);
  if (!bare) return 1;
  std::vector<double> gallery, gallery_floor, grid, grid_floor, gallery_paused, grid_paused;
  Bare paused = *bare;
  paused.fonts_pause = true;
  for (int i = 0; i < kRuns && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    Result<states::GalleryResult> g = states::run_gallery(*daemon.state(), *id, *page, std::nullopt, std::nullopt);
    if (!g) {
      std::fprintf(stderr, "gallery: %s\n", g.error().text().c_str());
      return 1;
    }
    gallery.push_back(timed_run::ms(Clock::now() - start));
    Result<double> gf = bare_gallery(*bare, url);
    if (!gf) {
      std::fprintf(stderr, "bare gallery: %s\n", gf.error().text().c_str());
      return 1;
    }
    gallery_floor.push_back(*gf);
    if (Result<double> gp = bare_gallery(paused, url)) gallery_paused.push_back(*gp);
    start = Clock::now();
    Result<proto::BrowserOutput> m = matrix::run_matrix(*daemon.state(), *id, *page, proto::BrowserCall::Matrix{});
    if (!m) {
      std::fprintf(stderr, "matrix: %s\n", m.error().text().c_str());
      return 1;
    }
    grid.push_back(timed_run::ms(Clock::now() - start));
    Result<double> mf = bare_matrix(*bare, url);
    if (!mf) {
      std::fprintf(stderr, "bare matrix: %s\n", mf.error().text().c_str());
      return 1;
    }
    grid_floor.push_back(*mf);
    if (Result<double> mp = bare_matrix(paused, url)) grid_paused.push_back(*mp);
  }
  // The floor settles each load as every capture load must (the fonts,
  // then 300 ms): without it a capture can show a page drawn in fallback fonts.
  if (gallery_paused.size() != gallery.size() || grid_paused.size() != grid.size()) {
    std::fprintf(stderr, "visual_states: a settled bare load failed\n");
    return 1;
  }
  row("the state gallery of the orders page", timed_run::median(gallery),
      "a bare client: 4 settled loads, 4 captures and the composite", timed_run::median(gallery_paused), "gallery",
      kGalleryTarget);
  row("the width and theme grid (4 widths, 2 themes)", timed_run::median(grid),
      "a bare client: 4 settled emulated loads, 8 captures, composite", timed_run::median(grid_paused), "matrix",
      kMatrixTarget);
  // Not a target: the same bare client without the settling.
  std::printf("  beside a bare client that captures each load unsettled:\n");
  std::printf("  gallery %.2f x (%.1f ms), grid %.2f x (%.1f ms)\n",
              timed_run::median(gallery) / timed_run::median(gallery_floor), timed_run::median(gallery_floor),
              timed_run::median(grid) / timed_run::median(grid_floor), timed_run::median(grid_floor));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  const int code = run();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
