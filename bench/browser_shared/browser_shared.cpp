// The shared-browser tools, in process, on a real headless Chromium, side by
// side on one page and connection, medians of several runs:
//   keys   tools::press_keys of 20 keys into a field, beside the key events
//          it sends (Input.dispatchKeyEvent, down and up) and its other
//          commands sent raw, with the same 50 ms settle pause.
//          Target: within 1.3 times.
//   wait   tools::wait_for of a text already on the page, beside one raw
//          Runtime.evaluate of the same expression, medians of 51 runs.
//          Target: within 1.5 times.
//   login  logins::apply of a saved login of 500 cookies (100 on each of
//          five sites), beside its DevTools commands sent raw: a context,
//          the cookies, the page reopened in it and set up as the daemon
//          sets a page up, the old context gone. Target: within 1.5 times.
// The browsers' holder is this program run as "browser_shared browser-hold".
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
#include "cli/daemon/browser/guard/patterns.h"
#include "cli/daemon/browser/logins.h"
#include "cli/daemon/browser/park.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/tools/press.h"
#include "cli/daemon/browser/tools/wait.h"
#include "core/cdp/connection.h"
#include "core/cdp/input.h"
#include "core/cdp/builders.h"
#include "core/keys.h"
#include "core/logins/store.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

constexpr double kKeysTarget = 1.3;
constexpr double kWaitTarget = 1.5;
constexpr double kLoginTarget = 1.5;
constexpr int kSites = 5;
constexpr int kCookiesPerSite = 100;  // a browser keeps at most 180 a site
constexpr int kRuns = 7;
constexpr int kQuickRuns = 51;  // the wait leg takes under a millisecond: more runs steady its median
constexpr int kKeys = 20;

HttpServer::Response serve(const HttpServer::Request&) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = "<!doctype html><title>Keys</title><p>Welcome</p><label>Note <input id=n autofocus></label>";
  return r;
}

Json request(const browser::AgentPage& page, const std::string& method, const Json& params) {
  Result<Json> got = cdp::cdp_request(page.connection, page.session, method, params, std::chrono::seconds(30));
  return got ? *got : Json();
}

template <class Fn>
double median_ms(Fn&& fn, int runs = kRuns) {
  std::vector<double> times;
  for (int run = 0; run < runs && !harness::interrupted(); ++run) {
    const Clock::time_point start = Clock::now();
    fn();
    times.push_back(timed_run::ms(Clock::now() - start));
  }
  return timed_run::median(std::move(times));
}

// What press_keys sends for keys that type into a field of this machine's
// page: the baseline and report captures, the focus script and the layout
// for the pointer, per key the focused-field check and the key's two
// events, and the settle.
void raw_keys(const browser::AgentPage& page, const std::vector<input::ParsedKey>& keys) {
  request(page, "Accessibility.getFullAXTree", Json::object());
  request(page, "Runtime.evaluate", {{"expression", "document.activeElement && 1"}, {"returnByValue", true}});
  request(page, "Page.getLayoutMetrics", Json::object());
  for (const input::ParsedKey& key : keys) {
    request(page, "Runtime.evaluate", {{"expression", "document.activeElement && 1"}, {"returnByValue", true}});
    request(page, "DOM.describeNode", {{"objectId", ""}});
    for (const Json& event : input::press(key, key.modifiers, keys::mac_commands(key.key, key.modifiers))) {
      request(page, "Input.dispatchKeyEvent", event);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  request(page, "Runtime.evaluate", {{"expression", page::quiet_script()}, {"awaitPromise", true}, {"returnByValue", true}});
  request(page, "Accessibility.getFullAXTree", Json::object());
}

// 500 cookies as the browser's Storage.getCookies gives them.
logins::Jar cookie_jar() {
  logins::Jar jar;
  for (int site = 0; site < kSites; ++site) {
    for (int i = 0; i < kCookiesPerSite; ++i) {
      jar.cookies.push_back(Json{{"name", "c" + std::to_string(i)},
                                 {"value", "v" + std::to_string(site) + "-" + std::to_string(i) + std::string(24, 'x')},
                                 {"domain", "site" + std::to_string(site) + ".test"},
                                 {"path", "/"},
                                 {"expires", -1},
                                 {"size", 32},
                                 {"httpOnly", false},
                                 {"secure", false},
                                 {"session", true},
                                 {"sameSite", "Lax"},
                                 {"priority", "Medium"},
                                 {"sourceScheme", "NonSecure"},
                                 {"sourcePort", 80}});
    }
  }
  return jar;
}

// What logins::apply sends for an agent with one tab: a new context with
// the cookies, the tab opened again in it blank and set up (attached, its
// domains, the request guard, the user agent), then sent to its address, and
// the context it replaces disposed.
class RawLogin {
 public:
  RawLogin(const browser::AgentPage& page, std::string url, const logins::Jar& jar)
      : page_(page), url_(std::move(url)), cookies_(browser::cookie_params(jar.cookies)) {}
  ~RawLogin() { dispose(); }

  void apply() {
    const std::string context = browser("Target.createBrowserContext", Json::object()).value("browserContextId", "");
    browser("Storage.setCookies", {{"cookies", cookies_}, {"browserContextId", context}});
    const std::string target =
        browser("Target.createTarget", {{"url", "about:blank"}, {"browserContextId", context}}).value("targetId", "");
    const std::string session =
        browser("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).value("sessionId", "");
    const Json base = page_.connection->user_agent();
    const std::pair<const char*, Json> steps[] = {
        {"Page.enable", Json::object()},
        {"Page.setLifecycleEventsEnabled", {{"enabled", true}}},
        {"Runtime.enable", Json::object()},
        {"Log.enable", Json::object()},
        {"Inspector.enable", Json::object()},
        {"Network.enable", {{"maxTotalBufferSize", 8388608}, {"maxResourceBufferSize", 1048576},
                            {"maxPostDataSize", 4096}}},
        {"Page.setInterceptFileChooserDialog", {{"enabled", true}}},
        {"Fetch.enable", guard::page_patterns(true, false)},
        {"Emulation.setUserAgentOverride", cdp::user_agent_override(base, 1280, 800, false, std::nullopt)},
    };
    for (const auto& [method, params] : steps) {
      (void)cdp::cdp_request(page_.connection, session, method, params, std::chrono::seconds(30));
    }
    (void)cdp::cdp_send(*page_.connection, session, "Page.navigate", {{"url", url_}});
    dispose();
    context_ = context;
  }

 private:
  Json browser(const char* method, const Json& params) {
    Result<Json> got = cdp::cdp_request(page_.connection, "", method, params, std::chrono::seconds(30));
    return got && got->is_object() ? *got : Json::object();
  }
  void dispose() {
    if (!context_.empty()) browser("Target.disposeBrowserContext", {{"browserContextId", context_}});
    context_.clear();
  }

  browser::AgentPage page_;
  std::string url_;
  Json cookies_;
  std::string context_;
};

void line(const char* what, double ms) { std::printf("  %-58s %9.3f ms\n", what, ms); }

int run() {
  if (!daemon_side::browser_here_or_say()) return 1;
  test_support::TempHome home;
  HttpServer server(serve);
  daemon_side::Daemon daemon;
  const auto opened = daemon.agent_on_page_or_say(home.path(), "shared", server.url("/keys.html"));
  if (!opened) return 1;
  std::optional<browser::AgentPage> page = daemon.page(*opened);
  if (!page) {
    std::fprintf(stderr, "no page\n");
    return 1;
  }
  std::printf("== browser shared tools: in process, one page and connection, medians of %d runs\n", kRuns);
  std::vector<std::string> pieces;
  for (int i = 0; i < kKeys; ++i) pieces.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  Result<std::vector<input::ParsedKey>> keys = tools::parse_keys(pieces);
  if (!keys) return 1;
  std::string text;
  for (const std::string& p : pieces) text += (text.empty() ? "" : " ") + p;
  const double pressed = median_ms([&] { (void)tools::press_keys(*page, *keys, pieces, text); });
  const double pressed_raw = median_ms([&] { raw_keys(*page, *keys); });
  line("tools::press_keys of 20 keys", pressed);
  line("its commands sent raw", pressed_raw);
  std::printf("  keys ratio %.2f x  (target <= %.2f)  %s\n", pressed / pressed_raw, kKeysTarget,
              harness::verdict(pressed / pressed_raw <= kKeysTarget));

  const proto::WaitFor shown{proto::WaitFor::Text{{"Welcome"}}};
  const double waited = median_ms([&] { (void)tools::wait_for(shown, std::chrono::seconds(5), *page); }, kQuickRuns);
  const std::string expression = tools::wait_expression("text", {"Welcome"}, 5000);
  const double waited_raw = median_ms([&] {
    request(*page, "Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}});
  }, kQuickRuns);
  line("tools::wait_for a text already shown", waited);
  line("one raw Runtime.evaluate of its expression", waited_raw);
  std::printf("  wait ratio %.2f x  (target <= %.2f)  %s\n", waited / waited_raw, kWaitTarget,
              harness::verdict(waited / waited_raw <= kWaitTarget));

  const std::filesystem::path project = home.path() / "shared";
  const logins::Jar jar = cookie_jar();
  std::vector<std::string> sites;
  for (int site = 0; site < kSites; ++site) sites.push_back("site" + std::to_string(site) + ".test");
  if (Result<logins::Stored> stored = logins::store_login(project, "Bench", logins::Stowed{jar, {}, {}}, sites);
      !stored) {
    std::fprintf(stderr, "could not save the login: %s\n", stored.error().text().c_str());
    return 1;
  }
  const std::optional<std::string> bench_login = std::string("Bench");
  // The two sides take turns, so that a load that comes and goes meanwhile
  // weighs on both alike.
  std::vector<double> applied_ms, raw_ms;
  {
    RawLogin raw(*page, server.url("/keys.html"), jar);
    for (int run = 0; run < kRuns && !harness::interrupted(); ++run) {
      const Clock::time_point start = Clock::now();
      Status done = logins::apply(*daemon.state(), *opened, bench_login);
      applied_ms.push_back(timed_run::ms(Clock::now() - start));
      if (!done) {
        std::fprintf(stderr, "the login was not applied: %s\n", done.error().text().c_str());
        return 1;
      }
      const Clock::time_point raw_start = Clock::now();
      raw.apply();
      raw_ms.push_back(timed_run::ms(Clock::now() - raw_start));
    }
  }
  const double logged_in = timed_run::median(std::move(applied_ms));
  const double logged_in_raw = timed_run::median(std::move(raw_ms));
  page = daemon.page(*opened);
  if (!page) return 1;
  // The leg counts only when the login's cookies are in the agent's context.
  std::string context;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(*opened);
    if (it != reg.agents.end() && it->second.context) context = *it->second.context;
  }
  Result<Json> held = cdp::cdp_request(page->connection, "", "Storage.getCookies", {{"browserContextId", context}},
                                       std::chrono::seconds(30));
  const std::size_t cookies = held && held->is_object() ? held->value("cookies", Json::array()).size() : 0;
  if (cookies != jar.cookies.size()) {
    std::fprintf(stderr, "the agent's context holds %zu cookies, not %zu\n", cookies, jar.cookies.size());
    return 1;
  }
  line("logins::apply of a login of 500 cookies", logged_in);
  line("its commands sent raw", logged_in_raw);
  std::printf("  login ratio %.2f x  (target <= %.2f)  %s\n", logged_in / logged_in_raw, kLoginTarget,
              harness::verdict(logged_in / logged_in_raw <= kLoginTarget));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  return run();
}
