// The agents' browser engine against its floors, each measured in the same
// run (medians), with the ratio and its target:
//
//   open      An agent's first page with its project's browser not running:
//             from the live view's Open input (what `voro-dev browser input
//             <id> '{"Open":{"url":...}}'` asks a daemon for) until the
//             agent's tab shows the address and stopped loading, as its live
//             view says. Floor: `chromium --headless --dump-dom` of the same
//             page, the same program the daemon finds, the daemon's fixed
//             flags that apply to it and a fresh profile, like each
//             measured start. Target: 1.5 times the floor.
//   evaluate  Runtime.evaluate("1") on an agent's page through the daemon's
//             DevTools client (cdp::cdp_request on the page's session), each
//             call timed. Floor: the same call from a bare client written
//             straight on the holder's socket, attached to the same target
//             with Target.attachToTarget (flatten), whose reader thread hands
//             each reply to the waiting call (a lock and a condition): the
//             daemon's connection serves all its callers through one reader
//             thread, so each reply wakes the reader, then its caller. The
//             old floor, the same client reading on the caller's thread, is
//             shown beside it with its ratio. The holder serves one
//             connection at a time, so they take turns: the daemon's calls,
//             a daemon exit that leaves the browser, the two bare clients
//             (in turn first), the browser taken over again, and so on.
//             Target: 1.2 times.
//   adopt     A daemon that starts again taking over a running browser with
//             ten agents, each with its context and a tab (browser.json as
//             the exit wrote it, then browser::adopt_saved), until every
//             agent has its page set up again. Floor: the cold start of the
//             same: the browser launched and the ten agents' contexts and
//             tabs opened, the agents asking at once. Target: 0.25 times.
//
// The daemon's part runs in this process, on a daemon state holding the
// agents' sessions (no program runs in them): the browser code is the
// daemon's own, and what is timed is its work, without a client's request
// and a watcher's round trips on top. This program stands in for `voro` as
// the browsers' holder ("browser_engine browser-hold" runs voro's holder).
// A daemon's exit is played by writing the browsers' state, closing their
// connections (the holder sees what it sees when a daemon exits) and
// emptying the registry; its start by the daemon's own start step.
//
// Every browser, holder and floor run this program starts ends before it
// exits, also on Ctrl-C or SIGTERM.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/bare_devtools.h"
#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/launch.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "core/json.h"
#include "core/paths.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using cdp::Json;
using test_support::HttpServer;

constexpr double kOpenTarget = 1.5;
constexpr double kEvaluateTarget = 1.2;
constexpr double kAdoptTarget = 0.25;
constexpr auto kCallLimit = std::chrono::seconds(10);
constexpr int kWarmCalls = 50;

const char* const kTitle = "Bench page";

// A page of some substance: styles, a script that runs at load and a few
// hundred elements, all in one document.
std::string page_html() {
  std::string html = std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>") + kTitle +
                     "</title><style>body{font-family:sans-serif;margin:2em}li{padding:2px}"
                     ".odd{background:#eee}</style></head><body><h1>Orders</h1><ul>";
  for (int i = 0; i < 300; ++i) {
    html += "<li class=\"" + std::string(i % 2 ? "odd" : "even") + "\">Order " + std::to_string(1000 + i) +
            " <a href=\"/order/" + std::to_string(i) + "\">details</a></li>";
  }
  html += "</ul><script>document.body.dataset.items = document.querySelectorAll('li').length;</script>"
          "</body></html>";
  return html;
}

HttpServer::Response serve(const HttpServer::Request& request) {
  static const std::string html = page_html();
  HttpServer::Response r;
  if (request.target != "/page.html") {
    r.status = 404;
    return r;
  }
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = html;
  return r;
}

struct Options {
  int runs = 5;
  int rounds = 5;
  int calls = 500;
  int agents = 10;
};

// Where the bench's own messages go: standard error as it was before the
// daemon's log took it over.
FILE* g_out_err = stderr;

void fail(const std::string& what) { std::fprintf(g_out_err, "browser_engine: %s\n", what.c_str()); }

// The floor of a start: the browser's program with the daemon's fixed flags
// that apply to a one-shot run (all but its DevTools pipe and its start
// without a window, which a run that shows the page needs), a fresh
// profile, then --dump-dom of the page.
std::vector<std::string> dump_dom_argv(const fs::path& program, const fs::path& profile, const std::string& url) {
  std::vector<std::string> argv = {program.string()};
  for (std::string& arg : browser::browser_args(profile, ::geteuid() == 0, browser::extra_browser_args())) {
    if (arg != "--remote-debugging-pipe" && arg != "--no-startup-window") argv.push_back(std::move(arg));
  }
  argv.push_back("--dump-dom");
  argv.push_back(url);
  return argv;
}

Result<double> dump_dom_ms(const fs::path& program, const fs::path& profile, const std::string& url) {
  Result<timed_run::Run> run = timed_run::run_once(dump_dom_argv(program, profile, url));
  if (!run) return std::move(run).error().context("chromium --dump-dom");
  if (run->out.find(std::string("<title>") + kTitle + "</title>") == std::string::npos) {
    return Error("chromium --dump-dom did not show the page");
  }
  return timed_run::ms(run->took);
}

// The page's load state and title, asked after the timing: what the live
// view said must be what the page is.
Status check_loaded(daemon_side::Daemon& daemon, const proto::SessionId& id) {
  std::optional<browser::AgentPage> page = daemon.page(id);
  if (!page) return Error("the agent has no page");
  Json params = Json::object();
  params["expression"] = "document.readyState + ' ' + document.title";
  params["returnByValue"] = true;
  Result<Json> got = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate", params, kCallLimit);
  if (!got) return std::move(got).error();
  const std::string seen = (*got)["result"].value("value", "");
  if (seen != std::string("complete ") + kTitle) return Error("the page said it loaded but is \"" + seen + "\"");
  return {};
}

struct Pair {
  double voro = 0;
  double floor = 0;
  double old_floor = 0;  // evaluate: the bare client on one thread
};

Result<Pair> measure_open(daemon_side::Daemon& daemon, const HttpServer& server, const fs::path& program,
                          const fs::path& home, int runs) {
  const std::string url = server.url("/page.html");
  // The first start of the program after a while reads it from the disk;
  // neither side pays for that.
  if (Result<double> warm = dump_dom_ms(program, home / "floor-warm", url); !warm) return std::move(warm).error();
  std::vector<double> voro, floor;
  for (int r = 0; r < runs && !harness::interrupted(); ++r) {
    const auto one_floor = [&]() -> Status {
      Result<double> took = dump_dom_ms(program, home / ("floor-" + std::to_string(r)), url);
      if (!took) return std::move(took).error();
      floor.push_back(*took);
      return {};
    };
    const auto one_voro = [&]() -> Status {
      const fs::path project = home / ("open-" + std::to_string(r));
      fs::create_directories(project);
      const proto::SessionId id = daemon.add_agent(project, "open");
      const Clock::time_point start = Clock::now();
      VORO_TRY_STATUS(daemon.open(id, url));
      Result<Clock::time_point> loaded = daemon.wait_loaded(id, url);
      if (!loaded) return std::move(loaded).error();
      voro.push_back(timed_run::ms(*loaded - start));
      VORO_TRY_STATUS(check_loaded(daemon, id));
      daemon.end_browsers();
      return {};
    };
    // Turn about, so neither side always follows the other's exit.
    Status first = r % 2 ? one_voro() : one_floor();
    if (!first) return std::move(first).error();
    Status second = r % 2 ? one_floor() : one_voro();
    if (!second) return std::move(second).error();
  }
  if (harness::interrupted()) return Error("interrupted");
  return Pair{timed_run::median(voro), timed_run::median(floor)};
}

// `calls` timed calls of `one` after kWarmCalls untimed ones, each call's
// time in ms added to `times`.
template <class Call>
Status time_calls(int calls, std::vector<double>& times, Call one) {
  for (int i = 0; i < kWarmCalls + calls; ++i) {
    const Clock::time_point start = Clock::now();
    VORO_TRY_STATUS(one());
    if (i >= kWarmCalls) times.push_back(timed_run::ms(Clock::now() - start));
  }
  return {};
}

Status voro_calls(const browser::AgentPage& page, int calls, std::vector<double>& times) {
  Json params = Json::object();
  params["expression"] = "1";
  return time_calls(calls, times, [&]() -> Status {
    Result<Json> got = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params, kCallLimit);
    if (!got) return std::move(got).error();
    if ((*got)["result"].value("value", 0) != 1) return Error("Runtime.evaluate gave " + json::dump(*got, json::Layout::Compact));
    return {};
  });
}

// The bare client's calls on a connection of their own: read on the
// caller's thread, or `handed` on by a reader thread.
Status bare_calls(const fs::path& socket, const std::string& target, int calls, bool handed,
                  std::vector<double>& times) {
  Result<bare_devtools::Client> client = bare_devtools::Client::dial(socket);
  if (!client) return std::move(client).error();
  Json attach = Json::object();
  attach["targetId"] = target;
  attach["flatten"] = true;
  Result<std::string> attached = client->call("", "Target.attachToTarget", json::dump(attach, json::Layout::Compact));
  if (!attached) return std::move(attached).error();
  const Json reply = json::parse(*attached).value_or(Json());
  const std::string session = reply.is_object() ? reply["result"].value("sessionId", "") : "";
  if (session.empty()) return Error("Target.attachToTarget gave " + *attached);
  const auto leg = [&](auto& through) -> Status {
    VORO_TRY_STATUS(time_calls(calls, times, [&]() -> Status {
      Result<std::string> got = through.call(session, "Runtime.evaluate", R"({"expression":"1"})");
      if (!got) return std::move(got).error();
      if (got->find("\"value\":1") == std::string::npos) return Error("Runtime.evaluate gave " + *got);
      return {};
    }));
    Json detach = Json::object();
    detach["sessionId"] = session;
    Result<std::string> detached = through.call("", "Target.detachFromTarget", json::dump(detach, json::Layout::Compact));
    if (!detached) return std::move(detached).error();
    return {};
  };
  if (!handed) return leg(*client);
  bare_devtools::Handed through(*client);
  return leg(through);
}

Result<Pair> measure_evaluate(daemon_side::Daemon& daemon, const HttpServer& server, const fs::path& home,
                              const Options& o) {
  const fs::path project = home / "evaluate";
  fs::create_directories(project);
  const proto::SessionId id = daemon.add_agent(project, "evaluate");
  const std::string url = server.url("/page.html");
  VORO_TRY_STATUS(daemon.open(id, url));
  if (Result<Clock::time_point> loaded = daemon.wait_loaded(id, url); !loaded) return std::move(loaded).error();
  const std::string target = daemon.target_of(id);
  std::vector<double> voro, floor, single;
  for (int r = 0; r < o.rounds && !harness::interrupted(); ++r) {
    std::optional<browser::AgentPage> page = daemon.page(id);
    if (!page) return Error("the agent has no page");
    VORO_TRY_STATUS(voro_calls(*page, o.calls, voro));
    page.reset();
    VORO_TRY_STATUS(daemon.leave_browsers());
    // The two bare legs, in turn first.
    for (const bool handed : {r % 2 == 0, r % 2 != 0}) {
      VORO_TRY_STATUS(bare_calls(paths::browser_socket(project), target, o.calls, handed, handed ? floor : single)
                          .context("the bare client"));
    }
    daemon.adopt();
    VORO_TRY_STATUS(daemon.wait_pages({id}));
  }
  daemon.end_browsers();
  if (harness::interrupted()) return Error("interrupted");
  return Pair{timed_run::median(voro), timed_run::median(floor), timed_run::median(single)};
}

Result<Pair> measure_adopt(daemon_side::Daemon& daemon, const fs::path& home, const Options& o) {
  std::vector<double> adopt, cold;
  for (int r = 0; r < o.runs && !harness::interrupted(); ++r) {
    const fs::path project = home / ("agents-" + std::to_string(r));
    fs::create_directories(project);
    std::vector<proto::SessionId> ids;
    for (int i = 0; i < o.agents; ++i) ids.push_back(daemon.add_agent(project, "agent-" + std::to_string(i)));
    const Clock::time_point start = Clock::now();
    VORO_TRY_STATUS(daemon.ensure_pages(ids));
    cold.push_back(timed_run::ms(Clock::now() - start));
    const std::uint32_t pid = daemon.browser_pid(project);
    VORO_TRY_STATUS(daemon.leave_browsers());
    const Clock::time_point again = Clock::now();
    daemon.adopt();
    VORO_TRY_STATUS(daemon.wait_pages(ids).context("after adopting the browser"));
    adopt.push_back(timed_run::ms(Clock::now() - again));
    if (pid == 0 || daemon.browser_pid(project) != pid) return Error("the running browser was not the one taken over");
    daemon.end_browsers();
  }
  if (harness::interrupted()) return Error("interrupted");
  return Pair{timed_run::median(adopt), timed_run::median(cold)};
}

void print_ratio(const char* name, double ratio, double target) {
  std::printf("  %s ratio %.2f x  (target <= %.2f)  %s\n", name, ratio, target, harness::verdict(ratio <= target));
}

// The last lines of the daemon's log, for a failure's report; none after an
// interrupt, which is no failure of the daemon.
std::string log_tail(const fs::path& log) {
  if (harness::interrupted()) return "";
  std::ifstream in(log, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // After the 21st line feed from the end: the last 20 lines.
  std::size_t from = text.size();
  for (int feeds = 0; from > 0; --from) {
    if (text[from - 1] == '\n' && ++feeds > 20) break;
  }
  return "\nthe daemon's log ends:\n" + text.substr(from);
}

int run(const Options& o) {
  std::optional<fs::path> found = browser::find_browser_binary();
  if (!found) {
    fail(browser::missing_browser_text());
    return 1;
  }
  std::error_code ec;
  const fs::path program = fs::absolute(*found, ec);
  test_support::TempHome home;
  // The daemon's log lines go to a file beside its other files.
  const fs::path log = home.path() / "bench.log";
  const int saved_err = ::dup(2);
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (saved_err >= 0 && log_fd >= 0) {
    g_out_err = ::fdopen(saved_err, "w");
    ::dup2(log_fd, 2);
    ::close(log_fd);
  }
  HttpServer server(serve);
  daemon_side::Daemon daemon;

  std::printf("== browser engine: %s, in process (median of %d runs; %d rounds of %d calls)\n", program.c_str(),
              o.runs, o.rounds, o.calls);
  std::fflush(stdout);
  Result<Pair> open = measure_open(daemon, server, program, home.path(), o.runs);
  if (!open) {
    fail("open: " + open.error().text() + log_tail(log));
    return 1;
  }
  std::printf("  %-58s %9.1f ms\n", "open a page from cold, until it loaded", open->voro);
  std::printf("  %-58s %9.1f ms\n", "chromium --headless --dump-dom of the same page", open->floor);
  print_ratio("open", open->voro / open->floor, kOpenTarget);
  std::fflush(stdout);

  Result<Pair> evaluate = measure_evaluate(daemon, server, home.path(), o);
  if (!evaluate) {
    fail("evaluate: " + evaluate.error().text() + log_tail(log));
    return 1;
  }
  std::printf("  %-58s %9.3f ms\n", "Runtime.evaluate(\"1\") through the daemon's client (per call)", evaluate->voro);
  std::printf("  %-58s %9.3f ms\n", "the same from a bare client whose reader hands each reply on", evaluate->floor);
  std::printf("  %-58s %9.3f ms\n", "(old floor: the bare client reading on the caller's thread)", evaluate->old_floor);
  std::printf("  (old floor's ratio %.2f x)\n", evaluate->voro / evaluate->old_floor);
  print_ratio("evaluate", evaluate->voro / evaluate->floor, kEvaluateTarget);
  std::fflush(stdout);

  Result<Pair> adopt = measure_adopt(daemon, home.path(), o);
  if (!adopt) {
    fail("adopt: " + adopt.error().text() + log_tail(log));
    return 1;
  }
  const std::string agents = std::to_string(o.agents) + " agents";
  std::printf("  %-58s %9.1f ms\n", ("a daemon starting again takes over a browser of " + agents).c_str(), adopt->voro);
  std::printf("  %-58s %9.1f ms\n", ("cold start: the browser, then " + agents + "' contexts and tabs").c_str(),
              adopt->floor);
  print_ratio("adopt", adopt->voro / adopt->floor, kAdoptTarget);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon starts each browser's holder as this program run so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  Options o;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { o.runs = harness::at_least(v, 1); }},
                             {"--rounds", [&](const std::string& v) { o.rounds = harness::at_least(v, 1); }},
                             {"--calls", [&](const std::string& v) { o.calls = harness::at_least(v, 1); }},
                             {"--agents", [&](const std::string& v) { o.agents = harness::at_least(v, 1); }}},
                            "browser_engine [--runs N] [--rounds N] [--calls N] [--agents N]")) {
    return 2;
  }
  harness::catch_interrupts();
  return run(o);
}
