// The page snapshot, in process, on a real headless Chromium:
//   build  snapshot::build of a page of about 20,000 accessibility nodes
//          (a whole-page snapshot, as full=true asks), beside
//          Accessibility.getFullAXTree alone on the same tab and connection,
//          medians of several runs. Target: within 1.5 times.
//   walk   The walk of a made tree ten times that size, beside the walk of
//          the tree of the page's size, with limits that let it visit every
//          node, the two taken in turns. Target: within 12 times (it grows
//          about linearly), at the median of the turns' ratios.
// The browsers' holder is this program run as "browser_snapshot browser-hold".
// Every browser and holder it starts ends before it exits.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/snapshot/walk.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

constexpr double kBuildTarget = 1.5;
constexpr double kWalkTarget = 12.0;
constexpr int kRuns = 7;
constexpr int kItems = 2500;

HttpServer::Response serve(const HttpServer::Request&) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = "<html><head><title>Many</title></head><body><ul id=l></ul><script>const l = document.getElementById('l');"
           "for (let i = 0; i < " + std::to_string(kItems) + "; ++i) { const li = document.createElement('li');"
           "const b = document.createElement('button'); b.textContent = 'Item ' + i; li.appendChild(b);"
           "li.appendChild(document.createTextNode(' note ' + i)); l.appendChild(li); }</script></body></html>";
  return r;
}

// A made tree: a root holding `items` list items, each a button and a text.
snapshot::Capture made_capture(int items) {
  snapshot::Capture capture;
  auto node = [](const std::string& id, const char* role, const std::string& name, Json children, int backend) {
    Json n = Json::object();
    n["nodeId"] = id;
    n["ignored"] = false;
    n["role"] = Json{{"type", "role"}, {"value", role}};
    n["name"] = Json{{"type", "computedString"}, {"value", name}};
    n["childIds"] = std::move(children);
    n["backendDOMNodeId"] = backend;
    return n;
  };
  Json root_children = Json::array();
  for (int i = 0; i < items; ++i) root_children.push_back("li" + std::to_string(i));
  capture.push_back(node("root", "RootWebArea", "Made", root_children, 1));
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    capture.push_back(node("li" + n, "listitem", "", Json::array({"b" + n, "t" + n}), 10 + 3 * i));
    capture.push_back(node("b" + n, "button", "Item " + n, Json::array(), 11 + 3 * i));
    capture.push_back(node("t" + n, "StaticText", " note " + n, Json::array(), 12 + 3 * i));
  }
  return capture;
}

// One walk of `capture` with no limits, in ms.
double walk_ms(const snapshot::Capture& capture) {
  const Clock::time_point start = Clock::now();
  snapshot::SnapshotView view;
  view.limits = {~0ull, ~0ull, ~0ull};
  snapshot::RefTable refs;
  const snapshot::NodeIndex index = snapshot::node_index(capture);
  snapshot::WalkContext ctx(capture, index, view, refs);
  std::vector<snapshot::SnapshotLine> lines;
  std::string pending;
  snapshot::walk(ctx, 0, 0, lines, pending);
  snapshot::flush_text(ctx, pending, lines, 0);
  return timed_run::ms(Clock::now() - start);
}

int run() {
  if (!daemon_side::browser_here_or_say()) return 1;
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const auto opened = daemon.agent_on_page_or_say(home.path(), "snap", server.url("/many.html"));
  if (!opened) return 1;
  const proto::SessionId id = *opened;
  std::optional<browser::AgentPage> page = daemon.page(id);
  if (!page) {
    std::fprintf(stderr, "no page\n");
    return 1;
  }
  Result<snapshot::Capture> nodes = page::ax_nodes(*page);
  if (!nodes) {
    std::fprintf(stderr, "%s\n", nodes.error().text().c_str());
    return 1;
  }
  std::printf("== browser snapshot: in process, one page of %zu accessibility nodes, medians of %d runs\n",
              nodes->size(), kRuns);
  std::vector<double> built, bare;
  for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
    Clock::time_point start = Clock::now();
    Result<snapshot::PageSnapshot> snap = snapshot::build(*page, {200, 6000, 16000}, std::nullopt, false);
    if (!snap) {
      std::fprintf(stderr, "%s\n", snap.error().text().c_str());
      return 1;
    }
    built.push_back(timed_run::ms(Clock::now() - start));
    start = Clock::now();
    Result<Json> tree = cdp::cdp_request(page->connection, page->session, "Accessibility.getFullAXTree",
                                         Json::object(), std::chrono::seconds(60));
    if (!tree) {
      std::fprintf(stderr, "%s\n", tree.error().text().c_str());
      return 1;
    }
    bare.push_back(timed_run::ms(Clock::now() - start));
  }
  const double ours = timed_run::median(std::move(built));
  const double floor = timed_run::median(std::move(bare));
  std::printf("  %-58s %9.3f ms\n", "snapshot::build of the whole page", ours);
  std::printf("  %-58s %9.3f ms\n", "Accessibility.getFullAXTree alone", floor);
  const double build_ratio = ours / floor;
  std::printf("  build ratio %.2f x  (target <= %.2f)  %s\n", build_ratio, kBuildTarget,
              harness::verdict(build_ratio <= kBuildTarget));

  const int items = static_cast<int>(nodes->size() / 3);
  const snapshot::Capture small = made_capture(items);
  const snapshot::Capture large = made_capture(items * 10);
  // In turns after a warm-up of each, the ratio taken within each turn.
  (void)walk_ms(small);
  (void)walk_ms(large);
  std::vector<double> smalls, larges, ratios;
  for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
    smalls.push_back(walk_ms(small));
    larges.push_back(walk_ms(large));
    ratios.push_back(larges.back() / smalls.back());
  }
  const double small_ms = timed_run::median(smalls);
  const double large_ms = timed_run::median(larges);
  std::printf("  %-58s %9.3f ms\n", ("the walk of " + std::to_string(small.size()) + " made nodes").c_str(), small_ms);
  std::printf("  %-58s %9.3f ms\n", ("the walk of " + std::to_string(large.size()) + " made nodes").c_str(), large_ms);
  const double walk_ratio = timed_run::median(ratios);
  std::printf("  walk ratio %.2f x  (target <= %.2f)  %s\n", walk_ratio, kWalkTarget,
              harness::verdict(walk_ratio <= kWalkTarget));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon starts each browser's holder as this program run so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  return run();
}
