// The agents' browser actions through the dispatcher, in process, on a real
// headless Chromium, each side by side with its floor on the same page and
// connection (medians of several runs, the two taken in turn):
//   snapshot  a Snapshot action, beside the DevTools commands the snapshot
//             sends (Page.getLayoutMetrics, Accessibility.getFullAXTree)
//             sent bare. Target: within 1.3 times.
//   open      an Open of a local page, beside a bare Page.navigate, the
//             same wait for the load, and the reads the answer must make of
//             the opened page sent bare: its title (Runtime.evaluate of
//             document.title) and its snapshot's commands. Target: within
//             1.2 times. The navigation and load alone, and the daemon's
//             description of the opened page, are shown apart.
//   agents    four agents' Snapshot actions at once (each its own page of
//             one browser), beside the snapshot's DevTools commands sent
//             bare for the four pages at once, each page's from a thread of
//             its own. Target: within 1.5 times. The agents share their
//             project's one browser, whose main thread hands the four
//             accessibility trees out one after another (turning each into
//             the pipe's JSON, about 2.5 ms for this page's 119 KB): one
//             agent alone never waits for that, so the floor asks the same
//             browser for the same four trees at once. The old floor, one
//             agent's action alone, is shown beside it with its ratio.
// The browsers' holder is this program run as "browser_dispatch browser-hold".
// Every browser and holder it starts ends before it exits.
#include <cstdio>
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
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/tools/navigate.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

constexpr double kSnapshotTarget = 1.3;
constexpr double kOpenTarget = 1.2;
constexpr double kAgentsTarget = 1.5;
constexpr int kRuns = 15;
constexpr std::size_t kAgents = 4;

HttpServer::Response serve(const HttpServer::Request&) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  std::string items;
  for (int i = 0; i < 40; ++i) items += "<li><button>Item " + std::to_string(i) + "</button> note</li>";
  r.body = "<!doctype html><html><head><link rel=icon href=data:,><title>Shopping list</title></head><body>"
           "<h1>Shopping list</h1><ul>" + items + "</ul></body></html>";
  return r;
}

bool failed(const Result<proto::BrowserOutput>& out) {
  if (out) return false;
  std::fprintf(stderr, "%s\n", out.error().text().c_str());
  return true;
}

int run() {
  if (!browser::find_browser_binary()) {
    std::fprintf(stderr, "%s\n", browser::missing_browser_text().c_str());
    return 1;
  }
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const std::filesystem::path project = home.path() / "shop";
  std::filesystem::create_directories(project);
  std::vector<proto::SessionId> agents;
  for (std::size_t i = 0; i < kAgents; ++i) {
    const proto::SessionId id = daemon.add_agent(project, "agent" + std::to_string(i));
    const std::string url = server.url("/list.html?agent=" + std::to_string(i));
    if (Status opened = daemon.open(id, url); !opened) {
      std::fprintf(stderr, "%s\n", opened.error().text().c_str());
      return 1;
    }
    if (Result<Clock::time_point> loaded = daemon.wait_loaded(id, url); !loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
      return 1;
    }
    agents.push_back(id);
  }
  const proto::SessionId id = agents.front();
  std::optional<browser::AgentPage> page = daemon.page(id);
  if (!page) {
    std::fprintf(stderr, "no page\n");
    return 1;
  }
  const proto::BrowserCall snapshot{proto::BrowserCall::Snapshot{}};
  std::printf("== browser dispatch: in process, one local page of a list, medians of %d runs\n", kRuns);

  // A Snapshot action beside its commands sent bare.
  std::vector<double> acted, bare;
  for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
    Clock::time_point start = Clock::now();
    if (failed(browser::run_browser_action(daemon.state(), id, snapshot))) return 1;
    acted.push_back(timed_run::ms(Clock::now() - start));
    start = Clock::now();
    for (const char* method : {"Page.getLayoutMetrics", "Accessibility.getFullAXTree"}) {
      if (Result<Json> got = cdp::cdp_request(page->connection, page->session, method, Json::object(),
                                              std::chrono::seconds(60));
          !got) {
        std::fprintf(stderr, "%s\n", got.error().text().c_str());
        return 1;
      }
    }
    bare.push_back(timed_run::ms(Clock::now() - start));
  }
  const double snap_ms = timed_run::median(std::move(acted));
  const double snap_floor = timed_run::median(std::move(bare));
  std::printf("  %-58s %9.3f ms\n", "a Snapshot action", snap_ms);
  std::printf("  %-58s %9.3f ms\n", "its DevTools commands sent bare", snap_floor);
  const double snap_ratio = snap_ms / snap_floor;
  std::printf("  snapshot ratio %.2f x  (target <= %.2f)  %s\n", snap_ratio, kSnapshotTarget,
              harness::verdict(snap_ratio <= kSnapshotTarget));

  // An Open action beside a bare navigation and the same load wait.
  std::vector<double> opened, navigated, read, described;
  for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
    const std::string a = server.url("/list.html?open=" + std::to_string(run));
    Clock::time_point start = Clock::now();
    if (failed(browser::run_browser_action(daemon.state(), id, proto::BrowserCall{proto::BrowserCall::Open{a, false}}))) {
      return 1;
    }
    opened.push_back(timed_run::ms(Clock::now() - start));
    const std::string b = server.url("/list.html?bare=" + std::to_string(run));
    start = Clock::now();
    const page::LoadMark mark = page::load_mark(*page);
    if (Result<Json> sent = cdp::cdp_request(page->connection, page->session, "Page.navigate", Json{{"url", b}},
                                             std::chrono::seconds(60));
        !sent) {
      std::fprintf(stderr, "%s\n", sent.error().text().c_str());
      return 1;
    }
    if (!page::wait_loaded(*page, mark.generation, mark.url, std::chrono::seconds(60))) {
      std::fprintf(stderr, "%s did not load\n", b.c_str());
      return 1;
    }
    navigated.push_back(timed_run::ms(Clock::now() - start));
    // The answer names the page's title and shows its snapshot: the floor
    // reads them too.
    for (const char* method : {"Runtime.evaluate", "Page.getLayoutMetrics", "Accessibility.getFullAXTree"}) {
      const Json params = std::string_view(method) == "Runtime.evaluate"
                              ? Json{{"expression", "document.title"}, {"returnByValue", true}}
                              : Json::object();
      if (Result<Json> got = cdp::cdp_request(page->connection, page->session, method, params, std::chrono::seconds(60));
          !got) {
        std::fprintf(stderr, "%s\n", got.error().text().c_str());
        return 1;
      }
    }
    read.push_back(timed_run::ms(Clock::now() - start));
    // What the answer adds to the navigation: the opened page described
    // (its title and, when short, its snapshot).
    start = Clock::now();
    (void)tools::opened_text(*page, true);
    described.push_back(timed_run::ms(Clock::now() - start));
  }
  const double open_ms = timed_run::median(std::move(opened));
  const double open_floor = timed_run::median(std::move(read));
  std::printf("  %-58s %9.3f ms\n", "an Open action of a local page", open_ms);
  std::printf("  %-58s %9.3f ms\n", "Page.navigate, the load wait and the page's reads, bare", open_floor);
  std::printf("  %-58s %9.3f ms\n", "of the floor: Page.navigate and the load wait",
              timed_run::median(std::move(navigated)));
  std::printf("  %-58s %9.3f ms\n", "of the action: the opened page's description",
              timed_run::median(std::move(described)));
  const double open_ratio = open_ms / open_floor;
  std::printf("  open ratio %.2f x  (target <= %.2f)  %s\n", open_ratio, kOpenTarget,
              harness::verdict(open_ratio <= kOpenTarget));

  // Four agents' Snapshot actions at once beside their commands sent bare
  // at once (and one agent's action alone).
  std::vector<browser::AgentPage> pages;
  for (const proto::SessionId& agent : agents) {
    std::optional<browser::AgentPage> p = daemon.page(agent);
    if (!p) {
      std::fprintf(stderr, "no page\n");
      return 1;
    }
    pages.push_back(std::move(*p));
  }
  std::vector<double> alone, together, bare_together;
  for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
    Clock::time_point start = Clock::now();
    if (failed(browser::run_browser_action(daemon.state(), id, snapshot))) return 1;
    alone.push_back(timed_run::ms(Clock::now() - start));
    std::vector<Result<proto::BrowserOutput>> outs(kAgents, Error("not run"));
    std::vector<std::thread> threads;
    start = Clock::now();
    for (std::size_t i = 0; i < kAgents; ++i) {
      threads.emplace_back([&, i] { outs[i] = browser::run_browser_action(daemon.state(), agents[i], snapshot); });
    }
    for (std::thread& t : threads) t.join();
    together.push_back(timed_run::ms(Clock::now() - start));
    for (const Result<proto::BrowserOutput>& out : outs) {
      if (failed(out)) return 1;
    }
    std::vector<Status> sent(kAgents);
    threads.clear();
    start = Clock::now();
    for (std::size_t i = 0; i < kAgents; ++i) {
      threads.emplace_back([&, i] {
        for (const char* method : {"Page.getLayoutMetrics", "Accessibility.getFullAXTree"}) {
          Result<Json> got = cdp::cdp_request(pages[i].connection, pages[i].session, method, Json::object(),
                                              std::chrono::seconds(60));
          if (!got) {
            sent[i] = std::move(got).error();
            return;
          }
        }
      });
    }
    for (std::thread& t : threads) t.join();
    bare_together.push_back(timed_run::ms(Clock::now() - start));
    for (const Status& s : sent) {
      if (!s) {
        std::fprintf(stderr, "%s\n", s.error().text().c_str());
        return 1;
      }
    }
  }
  const double one_ms = timed_run::median(std::move(alone));
  const double four_ms = timed_run::median(std::move(together));
  const double four_floor = timed_run::median(std::move(bare_together));
  std::printf("  %-58s %9.3f ms\n", "four agents' Snapshot actions at once", four_ms);
  std::printf("  %-58s %9.3f ms\n", "their DevTools commands sent bare at once", four_floor);
  std::printf("  %-58s %9.3f ms\n", "(old floor: one agent's action alone)", one_ms);
  std::printf("  (old floor's ratio %.2f x)\n", four_ms / one_ms);
  const double agents_ratio = four_ms / four_floor;
  std::printf("  agents ratio %.2f x  (target <= %.2f)  %s\n", agents_ratio, kAgentsTarget,
              harness::verdict(agents_ratio <= kAgentsTarget));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon starts each browser's holder as this program run so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  return run();
}
