// The request guard's cost, in process, against real Chromium:
//   xhr   200 XHRs one after the other from a page of an outside site (its
//         tab wide: every call paused and let through by the guard), beside
//         the same calls of the same page in a bare browser (started by the
//         same holder with the same flags) whose bare DevTools client enables
//         the same request patterns and continues each paused request as soon
//         as it reads it. Target: within 1.5 times, at the median of the
//         rounds. The pause itself is the guard's to make: a wide tab pauses
//         every XHR and fetch, since a pattern cannot tell a GET from the POST
//         that must be judged, so the round trip of each paused request
//         through the holder belongs to the floor. The old floor, the guard's
//         page with its interception off, is shown beside it with its ratio.
//   eval  voro_browser_eval of 1+1 on a page of this computer (narrowing,
//         script, answer), beside its three bare DevTools exchanges (block
//         list, evaluation, block list) on the same page. Target: within 1.3
//         times, at the median.
//   mcp   against a real daemon (the built voro): voro_browser_snapshot of
//         a page of this computer called through `voro mcp` by a session's
//         agent, beside the same snapshot as the BrowserCall a client sends
//         the daemon plus what the tool server must do for any call: the
//         call's line crossing to the server's process and back (the same
//         line echoed by cat on pipes), and a `voro mcp-call` child of its
//         own program started for the call, with what the child does for
//         every gateway call (its watcher thread, a connection of its own to
//         the daemon, the gateway's call and its answer), here for a tool
//         the gateway refuses at once. The old floor, a child that refuses
//         its call without the daemon and the BrowserCall, is shown beside
//         it with its ratio. Target: within 1.3 times, at the median.
// Outside hosts resolve to 127.0.0.1 (--host-resolver-rules). The browsers'
// holder is this program run as "browser_guard browser-hold"; every browser
// and holder it starts ends before it exits.
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <poll.h>
#include <signal.h>

#include "bench/browser_engine/daemon_side.h"
#include "bench/browser_guard/through_mcp.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/launch.h"
#include "cli/daemon/browser/tools/eval.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

constexpr double kXhrTarget = 1.5;
constexpr double kEvalTarget = 1.3;
constexpr double kMcpTarget = 1.3;
constexpr int kRounds = 7;
constexpr int kEvals = 40;

HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = request.target.starts_with("/ping") ? "ok" : "<!doctype html><title>Guard</title><p>guard</p>";
  return r;
}

const char* const kCalls =
    "(async () => { const t = performance.now(); for (let i = 0; i < 200; i++) { await new Promise(done => {"
    " const x = new XMLHttpRequest(); x.onloadend = done; x.open('GET', '/ping?' + i); x.send(); }); }"
    " return performance.now() - t; })()";

constexpr auto kCallLimit = std::chrono::seconds(60);

// The page's own measure of its 200 calls, in ms.
Result<double> run_calls(const std::shared_ptr<cdp::Connection>& connection, const std::string& session) {
  Json params = Json::object();
  params["expression"] = kCalls;
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  Result<Json> got = cdp::cdp_request(connection, session, "Runtime.evaluate", params, kCallLimit);
  if (!got) return std::move(got).error();
  const Json value = got->value("result", Json::object()).value("value", Json());
  if (!value.is_number()) return Error("the page answered " + got->dump());
  return value.get<double>();
}

// A headless Chromium of the daemon's holder and flags, one tab on `url`,
// with a bare client that lets every request the page patterns pause go on
// at once, from its reader.
class BareBrowser {
 public:
  ~BareBrowser() {
    if (connection_) cdp::cdp_shutdown(*connection_);
    if (holder_ > 0) ::kill(holder_, SIGTERM);
    // The holder asks its browser to end, and kills its group after a while.
    for (int i = 0; i < 160 && pid_ > 0 && ::kill(pid_, 0) == 0; ++i) ::poll(nullptr, 0, 50);
    if (pid_ > 0 && ::kill(pid_, 0) == 0) ::kill(-pid_, SIGKILL);
    if (holder_ > 0 && ::kill(holder_, 0) == 0) ::kill(holder_, SIGKILL);
  }

  Status start(const std::filesystem::path& project, const std::string& url) {
    Result<browser::Launched> launched = browser::launch_project_browser(project);
    if (!launched) return std::move(launched).error().context("the bare browser");
    pid_ = static_cast<pid_t>(launched->pid);
    holder_ = static_cast<pid_t>(launched->holder_pid);
    Result<std::shared_ptr<cdp::Connection>> wrapped = cdp::cdp_wrap_socket(std::move(launched->connection));
    if (!wrapped) return std::move(wrapped).error();
    connection_ = *wrapped;
    connection_->start_ids_at(2);
    cdp::Connection* raw = connection_.get();
    VORO_TRY_STATUS(cdp::cdp_start_reader(
        connection_, "bare-reader", [raw](std::string_view method, std::string_view session, const Json& params) {
          if (method != "Fetch.requestPaused") return;
          Json go = Json::object();
          go["requestId"] = params.value("requestId", "");
          (void)cdp::cdp_send(*raw, session, "Fetch.continueRequest", go);
        }));
    Result<Json> made = cdp::cdp_request(connection_, "", "Target.createTarget", Json{{"url", "about:blank"}}, kCallLimit);
    if (!made) return std::move(made).error();
    Result<Json> attached = cdp::cdp_request(connection_, "", "Target.attachToTarget",
                                             Json{{"targetId", made->value("targetId", "")}, {"flatten", true}},
                                             kCallLimit);
    if (!attached) return std::move(attached).error();
    session_ = attached->value("sessionId", "");
    // What an agent's page follows besides the pauses: its requests.
    Json network = Json::object();
    network["maxTotalBufferSize"] = 8388608;
    network["maxResourceBufferSize"] = 1048576;
    network["maxPostDataSize"] = 4096;
    VORO_TRY_STATUS(cdp::cdp_request(connection_, session_, "Network.enable", network, kCallLimit));
    VORO_TRY_STATUS(intercept(true));
    VORO_TRY_STATUS(cdp::cdp_request(connection_, session_, "Page.navigate", Json{{"url", url}}, kCallLimit));
    Result<Clock::time_point> loaded = harness::poll_until(
        "the bare browser's page loading", std::chrono::milliseconds(20), kCallLimit, [&]() -> Result<bool> {
          Result<Json> got = cdp::cdp_request(connection_, session_, "Runtime.evaluate",
                                              Json{{"expression", "location.href + ' ' + document.readyState"},
                                                   {"returnByValue", true}},
                                              kCallLimit);
          if (!got) return std::move(got).error();
          return (*got)["result"].value("value", "") == url + " complete";
        });
    if (!loaded) return std::move(loaded).error();
    return {};
  }

  // The wide tab's patterns on, or no interception.
  Status intercept(bool on) {
    Result<Json> done = on ? cdp::cdp_request(connection_, session_, "Fetch.enable", guard::page_patterns(true, false),
                                              kCallLimit)
                           : cdp::cdp_request(connection_, session_, "Fetch.disable", Json::object(), kCallLimit);
    if (!done) return std::move(done).error();
    return {};
  }

  Result<double> calls() { return run_calls(connection_, session_); }

 private:
  pid_t pid_ = 0;
  pid_t holder_ = 0;
  std::shared_ptr<cdp::Connection> connection_;
  std::string session_;
};

struct XhrFigures {
  double guarded = 0;  // through the guard
  double off = 0;      // the guard's page with its interception off
  double bare = 0;     // the bare client's, the same patterns
};

Result<XhrFigures> xhrs(daemon_side::Daemon& daemon, const proto::SessionId& id, const std::filesystem::path& project,
                        const std::string& url) {
  std::optional<browser::AgentPage> page = daemon.page(id);
  if (!page) return Error("no page");
  BareBrowser bare;
  VORO_TRY_STATUS(bare.start(project, url));
  const auto fetch = [&](const char* method, const Json& params) {
    return cdp::cdp_request(page->connection, page->session, method, params, std::chrono::seconds(10));
  };
  std::vector<double> guarded, off, bared;
  for (int round = 0; round < kRounds && !harness::interrupted(); ++round) {
    VORO_TRY_STATUS(fetch("Fetch.enable", guard::page_patterns(true, false)));
    Result<double> on = run_calls(page->connection, page->session);
    if (!on) return std::move(on).error();
    guarded.push_back(*on);
    Result<double> floor = bare.calls();
    if (!floor) return std::move(floor).error().context("the bare browser");
    bared.push_back(*floor);
    VORO_TRY_STATUS(fetch("Fetch.disable", Json::object()));
    Result<double> without = run_calls(page->connection, page->session);
    if (!without) return std::move(without).error();
    off.push_back(*without);
  }
  VORO_TRY_STATUS(fetch("Fetch.enable", guard::page_patterns(true, false)));
  return XhrFigures{timed_run::median(std::move(guarded)), timed_run::median(std::move(off)),
                    timed_run::median(std::move(bared))};
}

Result<std::pair<double, double>> evals(daemon_side::Daemon& daemon, const proto::SessionId& id) {
  std::optional<browser::AgentPage> page = daemon.page(id);
  if (!page) return Error("no page");
  std::vector<double> ours, bare;
  Json evaluate = Json::object();
  evaluate["expression"] = "1+1";
  evaluate["returnByValue"] = true;
  evaluate["awaitPromise"] = true;
  evaluate["userGesture"] = true;
  evaluate["timeout"] = 10000;
  Json none = Json::object();
  none["urlPatterns"] = Json::array();
  const Json narrowing = guard::narrowing_params({"127.0.0.1", "localhost"});
  for (int i = 0; i < kEvals && !harness::interrupted(); ++i) {
    Clock::time_point start = Clock::now();
    Result<std::string> got = tools::eval_action(*daemon.state(), id, "1+1");
    if (!got) return std::move(got).error();
    ours.push_back(timed_run::ms(Clock::now() - start));
    start = Clock::now();
    VORO_TRY_STATUS(cdp::cdp_request(page->connection, page->session, "Network.setBlockedURLs", narrowing,
                                     std::chrono::seconds(10)));
    VORO_TRY_STATUS(cdp::cdp_request(page->connection, page->session, "Runtime.evaluate", evaluate,
                                     std::chrono::seconds(10)));
    VORO_TRY_STATUS(cdp::cdp_request(page->connection, page->session, "Network.setBlockedURLs", none,
                                     std::chrono::seconds(10)));
    bare.push_back(timed_run::ms(Clock::now() - start));
  }
  return std::pair{timed_run::median(std::move(ours)), timed_run::median(std::move(bare))};
}

int run() {
  if (!browser::find_browser_binary()) {
    std::fprintf(stderr, "%s\n", browser::missing_browser_text().c_str());
    return 1;
  }
  ::setenv("VORO_CHROME_ARGS", "--host-resolver-rules=MAP *.test 127.0.0.1", 1);
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const std::string outside = "http://shop.test:" + std::to_string(server.port()) + "/guard.html";
  Result<proto::SessionId> wide = daemon.agent_on_page(home.path(), "guard", outside);
  if (!wide) {
    std::fprintf(stderr, "%s\n", wide.error().text().c_str());
    return 1;
  }
  std::printf("== browser guard: in process, %d rounds of 200 XHRs, %d evals\n", kRounds, kEvals);
  const std::filesystem::path bare_project = home.path() / "bare";
  std::filesystem::create_directories(bare_project);
  Result<XhrFigures> calls = xhrs(daemon, *wide, bare_project, outside);
  if (!calls) {
    std::fprintf(stderr, "xhr: %s\n", calls.error().text().c_str());
    return 1;
  }
  std::printf("  %-58s %9.3f ms\n", "200 XHRs of an outside page, through the guard", calls->guarded);
  std::printf("  %-58s %9.3f ms\n", "the same, each pause let go by a bare client", calls->bare);
  std::printf("  %-58s %9.3f ms\n", "(old floor: the guard's page with its interception off)", calls->off);
  std::printf("  (old floor's ratio %.2f x)\n", calls->guarded / calls->off);
  const double xhr_ratio = calls->guarded / calls->bare;
  std::printf("  xhr ratio %.2f x  (target <= %.2f)  %s\n", xhr_ratio, kXhrTarget,
              harness::verdict(xhr_ratio <= kXhrTarget));
  Result<proto::SessionId> local = daemon.agent_on_page(home.path(), "local", server.url("/guard.html"));
  if (!local) {
    std::fprintf(stderr, "%s\n", local.error().text().c_str());
    return 1;
  }
  Result<std::pair<double, double>> ran = evals(daemon, *local);
  if (!ran) {
    std::fprintf(stderr, "eval: %s\n", ran.error().text().c_str());
    return 1;
  }
  std::printf("  %-58s %9.3f ms\n", "voro_browser_eval of 1+1, with its narrowing", ran->first);
  std::printf("  %-58s %9.3f ms\n", "its three bare DevTools exchanges", ran->second);
  const double eval_ratio = ran->first / ran->second;
  std::printf("  eval ratio %.2f x  (target <= %.2f)  %s\n", eval_ratio, kEvalTarget,
              harness::verdict(eval_ratio <= kEvalTarget));
  daemon.end_everything();
  Result<browser_guard::McpFigures> mcp = browser_guard::through_mcp(server.url("/guard.html"));
  if (!mcp) {
    std::fprintf(stderr, "mcp: %s\n", mcp.error().text().c_str());
    return 1;
  }
  std::printf("  %-58s %9.3f ms\n", "(the BrowserCall alone)", mcp->call);
  std::printf("  %-58s %9.3f ms\n", "voro_browser_snapshot through voro mcp", mcp->via_mcp);
  std::printf("  %-58s %9.3f ms\n", "the line through cat + an unknown tool's call in a child", mcp->floor);
  std::printf("  %-58s\n", "  + the snapshot as a BrowserCall");
  std::printf("  %-58s %9.3f ms\n", "(old floor: a refused call's child + the BrowserCall)", mcp->old_floor);
  std::printf("  (old floor's ratio %.2f x)\n", mcp->via_mcp / mcp->old_floor);
  const double mcp_ratio = mcp->via_mcp / mcp->floor;
  std::printf("  mcp ratio %.2f x  (target <= %.2f)  %s\n", mcp_ratio, kMcpTarget,
              harness::verdict(mcp_ratio <= kMcpTarget));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon starts each browser's holder as this program run so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  const int code = run();  // every browser and holder ended with the daemon side
  // The visited-domains flusher waits on a static condition variable for
  // ever; exiting through the static destructors would wait on it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
