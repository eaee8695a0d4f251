// The element actions, in process, on a real headless Chromium, side by side
// on one page and connection, medians of several runs:
//   click  tools::click_on_page on a button, beside the DevTools commands it
//          sends sent raw, one after the other, with the same two 50 ms
//          pauses (the stillness check and the wait for a navigation).
//          Target: within 1.5 times.
//   fill   tools::fill_on_page of ten text fields, beside its commands sent
//          raw the same way. Target: within 1.5 times.
//   tree   An action's two accessibility captures (the baseline and the
//          changes) on a page of about 2,000 nodes, beside those on a page
//          of about 200. Target: within 12 times.
// The browsers' holder is this program run as "browser_element browser-hold".
// Every browser and holder it starts ends before it exits.
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/tools/click.h"
#include "cli/daemon/browser/tools/element_changes.h"
#include "cli/daemon/browser/tools/fill.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

// The tool's time may be at most this many times the raw commands' time, both medians: 180 ms
// against 120 ms is 1.50 and still passes, because the check is <=.
constexpr double kClickTarget = 1.5;
constexpr double kFillTarget = 1.5;
constexpr double kTreeTarget = 12.0;
constexpr int kRuns = 7;
// Shared by the served form, raw_fill and the FillRequest in run, so both sides of the fill ratio
// work on the same fields, f0 to f9. The printed label spells out its 10 and does not follow this
// constant.
constexpr int kFields = 10;

// The list is built by a script in the page, so the node count grows with `items` while the HTML
// sent barely changes. The button only raises a counter on window: a press leaves the document as
// it was, and repeated runs meet the same page.
std::string list_page(int items) {
  return "<title>List</title><button id=b onclick='window.n=(window.n||0)+1'>Press</button><ul id=l></ul><script>"
         "const l = document.getElementById('l'); for (let i = 0; i < " + std::to_string(items) + "; ++i) {"
         "const li = document.createElement('li'); const a = document.createElement('a'); a.href = '#' + i;"
         "a.textContent = 'Item ' + i; li.appendChild(a); l.appendChild(li); }</script>";
}

HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  std::string body;
  if (request.target == "/small.html") {
    body = list_page(30);
  } else if (request.target == "/large.html") {
    // 330 items against 30 is 11 times the list, with the same title and button on both pages. A
    // cost that grows in step with the items therefore stays below kTreeTarget.
    body = list_page(330);
  } else {
    // Any other target gets the form, so "/form.html" is served by falling through to here.
    body = "<title>Form</title><form>";
    for (int i = 0; i < kFields; ++i) body += "<label>Field " + std::to_string(i) + " <input id=f" + std::to_string(i) + "></label>";
    body += "</form>";
  }
  r.body = "<!doctype html>" + body;
  return r;
}

// A failed command is not reported: it comes back as null Json, which object_of turns into an
// empty id.
Json request(const browser::AgentPage& page, const std::string& method, const Json& params) {
  Result<Json> got = cdp::cdp_request(page.connection, page.session, method, params, std::chrono::seconds(30));
  return got ? *got : Json();
}

// `key` is where the reply keeps its remote object: "object" for DOM.resolveNode, "result" for
// Runtime.evaluate. The id is empty when the reply is not an object or the entry carries no
// objectId.
std::string object_of(const Json& reply, const char* key) {
  const Json o = reply.is_object() ? reply.value(key, Json::object()) : Json::object();
  return o.is_object() ? o.value("objectId", "") : "";
}

// A page function called on a node and its object released, as the actions do.
void call(const browser::AgentPage& page, std::int64_t node, const std::string& function) {
  // Runtime.callFunctionOn takes a remote object, not a backend node id, so each call costs a
  // resolve, the call and a release. The resolve's reply must come first, since its id goes into
  // the other two.
  const std::string id = object_of(request(page, "DOM.resolveNode", {{"backendNodeId", node}}), "object");
  request(page, "Runtime.callFunctionOn",
          {{"objectId", id}, {"functionDeclaration", function}, {"arguments", Json::array()}, {"returnByValue", true}});
  (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", {{"objectId", id}});
}

// Goes from selector to remote object to backend node id, the form the DOM and Accessibility
// commands here take. The selector is pasted between single quotes, so it must not contain one
// itself.
std::int64_t node_of(const browser::AgentPage& page, const std::string& selector) {
  const Json found = request(page, "Runtime.evaluate", {{"expression", "document.querySelector('" + selector + "')"}});
  const std::string id = object_of(found, "result");
  const Json node = request(page, "DOM.describeNode", {{"objectId", id}});
  (void)cdp::cdp_send(*page.connection, page.session, "Runtime.releaseObject", {{"objectId", id}});
  return node.value("node", Json::object()).value("backendNodeId", std::int64_t{0});
}

// The stillness check's traffic: the position is asked for twice, six commands in all. The replies
// are dropped, as only their time counts here.
void point(const browser::AgentPage& page, std::int64_t node) {
  for (int i = 0; i < 2; ++i) {
    request(page, "DOM.scrollIntoViewIfNeeded", {{"backendNodeId", node}});
    request(page, "DOM.getContentQuads", {{"backendNodeId", node}});
    request(page, "Page.getLayoutMetrics", Json::object());
    // Only between the two passes: a second pause would lengthen the raw side and flatter the
    // tool's ratio.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void settle(const browser::AgentPage& page) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // With awaitPromise the reply comes only once the script's promise has settled, so the page's
  // own waiting is part of the measured time.
  request(page, "Runtime.evaluate", {{"expression", page::quiet_script()}, {"awaitPromise", true}, {"returnByValue", true}});
}

// One accessibility capture before the press and one after it frame the action. Each request waits
// for its reply before the next goes out, so the round trips add up.
void raw_click(const browser::AgentPage& page) {
  request(page, "Accessibility.getFullAXTree", Json::object());
  const std::int64_t node = node_of(page, "#b");
  request(page, "Accessibility.getPartialAXTree", {{"backendNodeId", node}, {"fetchRelatives", false}});
  // The functions passed to call have next to no body: they cost a page function's round trips
  // without its work in the page.
  call(page, node, "function() { return this.isConnected; }");
  point(page, node);
  // A fixed point, not one worked out from the quads just asked for, so it does not follow a
  // change to the layout of list_page.
  request(page, "DOM.getNodeForLocation", {{"x", 40}, {"y", 20}, {"ignorePointerEventsNone", true}});
  call(page, node, "function() { return null; }");
  for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
    request(page, "Input.dispatchMouseEvent",
            {{"type", type}, {"x", 40}, {"y", 20}, {"button", "left"}, {"buttons", 0}, {"clickCount", 1}});
  }
  call(page, node, "function() { return []; }");
  settle(page);
  request(page, "Accessibility.getFullAXTree", Json::object());
}

// The captures and the settling happen once for the whole form, the rest once per field. The fixed
// pauses alone come to 10 x 50 ms in point and 50 ms in settle, 550 ms a run.
void raw_fill(const browser::AgentPage& page) {
  request(page, "Accessibility.getFullAXTree", Json::object());
  for (int i = 0; i < kFields; ++i) {
    const std::int64_t node = node_of(page, "#f" + std::to_string(i));
    request(page, "Accessibility.getPartialAXTree", {{"backendNodeId", node}, {"fetchRelatives", false}});
    call(page, node, "function() { return true; }");
    call(page, node, "function() { return {}; }");
    request(page, "DOM.describeNode", {{"backendNodeId", node}});
    call(page, node, "function() { return this.isConnected; }");
    call(page, node, "function() { return true; }");
    point(page, node);
    request(page, "DOM.focus", {{"backendNodeId", node}});
    // Selecting the old text makes the insertion replace it. Without this, the second run would
    // append to the "value 3" already in f3.
    call(page, node, "function() { this.select(); }");
    request(page, "Input.insertText", {{"text", "value " + std::to_string(i)}});
  }
  settle(page);
  request(page, "Accessibility.getFullAXTree", Json::object());
}

template <class Fn>
double median_ms(Fn&& fn) {
  std::vector<double> times;
  // The interrupt is looked at between runs only: a run under way finishes, and the median then
  // rests on fewer times.
  for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
    const Clock::time_point start = Clock::now();
    fn();
    times.push_back(timed_run::ms(Clock::now() - start));
  }
  return timed_run::median(std::move(times));
}

// The two captures of one action: the baseline (the stored index forgotten
// first, as after a navigation) and the changes.
double tree_ms(const browser::AgentPage& page) {
  std::vector<double> times;
  for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
    {
      // The lock ends with this block, so the reset is not timed and the captures run without
      // holding it. The agent must be in the registry, as at() throws otherwise.
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      for (browser::TabRecord& tab : reg.agents.at(page.agent).tabs) tab.snapshot_generation.reset();
    }
    const Clock::time_point start = Clock::now();
    // Nothing acts on the page between the two calls, so the time is that of capturing and
    // comparing an unchanged page.
    tools::change_baseline(page);
    (void)tools::page_changes(page);
    times.push_back(timed_run::ms(Clock::now() - start));
  }
  return timed_run::median(std::move(times));
}

// Accessibility.getFullAXTree twice, bare, and the count of its nodes.
double bare_tree_ms(const browser::AgentPage& page, std::size_t& nodes) {
  const double ms = median_ms([&] {
    request(page, "Accessibility.getFullAXTree", Json::object());
    // The count is taken inside the timed function, so copying the array out of the reply is timed
    // too. `nodes` keeps the last run's count.
    nodes = request(page, "Accessibility.getFullAXTree", Json::object()).value("nodes", Json::array()).size();
  });
  return ms;
}

void line(const char* what, double ms) { std::printf("  %-58s %9.3f ms\n", what, ms); }

// Measures click and the small tree on the first page, then the large tree, then fill, moving one
// tab from page to page. It returns 1 when the browser or a page is not there; a missed target
// shows only in the printed verdict and still returns 0.
int run() {
  if (!daemon_side::browser_here_or_say()) return 1;
  // Declared before the server and the daemon, so it is destroyed after them: the daemon goes
  // first, while its home directory and the page server still exist.
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const auto opened = daemon.agent_on_page_or_say(home.path(), "element", server.url("/small.html"));
  if (!opened) return 1;
  std::optional<browser::AgentPage> page = daemon.page(*opened);
  if (!page) {
    std::fprintf(stderr, "no page\n");
    return 1;
  }
  std::printf("== browser element actions: in process, one page and connection, medians of %d runs\n", kRuns);
  const double click = median_ms([&] { (void)tools::click_on_page(*page, "#b", false); });
  const double click_raw = median_ms([&] { raw_click(*page); });
  line("tools::click_on_page", click);
  line("its commands sent raw", click_raw);
  std::printf("  click ratio %.2f x  (target <= %.2f)  %s\n", click / click_raw, kClickTarget,
              harness::verdict(click / click_raw <= kClickTarget));

  std::size_t small_nodes = 0, large_nodes = 0;
  // Both small-page measures have to come before go, which takes the tab away from that page.
  const double small_bare = bare_tree_ms(*page, small_nodes);
  const double small = tree_ms(*page);
  // Opens the path in the same tab, waits for it to load and only then takes the page anew, so
  // that later measures use the connection and session of that moment. Any step that fails gives
  // false.
  auto go = [&](const char* path) {
    if (!daemon.open(*opened, server.url(path)) || !daemon.wait_loaded(*opened, server.url(path))) return false;
    page = daemon.page(*opened);
    return page.has_value();
  };
  if (!go("/large.html")) {
    std::fprintf(stderr, "the large page did not open\n");
    return 1;
  }
  const double large_bare = bare_tree_ms(*page, large_nodes);
  const double large = tree_ms(*page);
  std::printf("  %-58s %9.3f ms\n", ("an action's two captures, " + std::to_string(small_nodes) + " nodes").c_str(), small);
  std::printf("  %-58s %9.3f ms\n", ("the same, " + std::to_string(large_nodes) + " nodes").c_str(), large);
  // The small page is its own reference, hence the constant 1.0. With 2 ms here and 18 ms on the
  // large page the next line shows 9.00 x, the growth of the bare command to hold against the tree
  // ratio.
  std::printf("  %-58s %9.3f ms  (%.2f x)\n", "  two bare getFullAXTree, small page", small_bare, 1.0);
  std::printf("  %-58s %9.3f ms  (%.2f x)\n", "  two bare getFullAXTree, large page", large_bare, large_bare / small_bare);
  std::printf("  tree ratio %.2f x  (target <= %.2f)  %s\n", large / small, kTreeTarget,
              harness::verdict(large / small <= kTreeTarget));

  if (!go("/form.html")) {
    std::fprintf(stderr, "the form did not open\n");
    return 1;
  }
  vorod::DaemonState& state = *daemon.state();
  tools::FillRequest fill;
  fill.project = home.path();
  // The same selectors and texts as in raw_fill: "#f3" gets "value 3" on both sides.
  for (int i = 0; i < kFields; ++i) fill.fields.push_back({"#f" + std::to_string(i), "value " + std::to_string(i)});
  const double filled = median_ms([&] { (void)tools::fill_on_page(state, *page, fill); });
  const double filled_raw = median_ms([&] { raw_fill(*page); });
  line("tools::fill_on_page of 10 fields", filled);
  line("its commands sent raw", filled_raw);
  std::printf("  fill ratio %.2f x  (target <= %.2f)  %s\n", filled / filled_raw, kFillTarget,
              harness::verdict(filled / filled_raw <= kFillTarget));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before all else: in the holder's process neither the bench nor its interrupt handling
  // may start.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  return run();
}
