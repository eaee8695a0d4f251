// Reading pages, in process, against real Chromium:
//   shot     voro_browser_screenshot of a 1280 × 800 page (the tool's whole
//            work: measuring, the capture, the folder, the answer), beside
//            Page.captureScreenshot alone with the same clip, quality and
//            scale on the same tab, each started just after one of the
//            page's frames. Target: within 1.3 times, at the median.
//   masked   The same tool on a page with three filled password fields
//            (hidden as discs before the capture, shown again after),
//            beside the same bare capture. Target: within 2 times.
//   reopen   A desktop Electron app (the test fixture beside a
//            resources/app.asar, running chromium as its child) quit and
//            opened again with a DevTools port until the port is known,
//            beside quitting the same app bare (SIGTERM and a blocking wait)
//            and starting it cold with the port until the same line: a
//            reopening must wait for the app to quit. Target: within 2 times.
// The browsers' holder is this program run as "browser_readings
// browser-hold"; every browser, holder and app it starts ends before it exits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/browser/apps/reopen.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/procs/procfs.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "core/runner.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;
using test_support::HttpServer;

constexpr double kShotTarget = 1.3;
constexpr double kMaskedTarget = 2.0;
constexpr double kReopenTarget = 2.0;
constexpr int kShots = 15;
constexpr int kReopens = 5;

HttpServer::Response serve(const HttpServer::Request& request) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  std::string body = "<!doctype html><title>Readings</title><style>body{margin:0;font:16px sans-serif}"
                     "section{height:180px;background:linear-gradient(#fafafa,#ddd)}</style><h1>Readings</h1>";
  for (int i = 0; i < 4; ++i) body += "<section><p>Row " + std::to_string(i) + "</p></section>";
  if (request.target.starts_with("/fields")) {
    for (int i = 0; i < 3; ++i) {
      body += "<label>Password " + std::to_string(i) + " <input type=password value=\"secret" + std::to_string(i) +
              "\"></label>";
    }
  }
  r.body = body;
  return r;
}

// Waits for the page's next animation frame. A capture waits for a frame
// of its own, so how long it takes hangs on where in the frame it starts:
// each leg starts at the same point, just after one.
Status next_frame(const browser::AgentPage& page) {
  Json ask = Json::object();
  ask["expression"] = "new Promise(r => requestAnimationFrame(() => r(0)))";
  ask["awaitPromise"] = true;
  Result<Json> got = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", ask, std::chrono::seconds(10));
  if (!got) return std::move(got).error();
  return {};
}

// The capture the tool makes, sent bare: the viewport at the tool's scale.
Result<double> bare_capture(const browser::AgentPage& page) {
  Result<Json> metrics = cdp::cdp_request(page.connection, page.session, "Page.getLayoutMetrics", Json::object(),
                                          std::chrono::seconds(10));
  if (!metrics) return std::move(metrics).error();
  const Json view = metrics->value("cssVisualViewport", Json::object());
  const double w = view.value("clientWidth", 1280.0), h = view.value("clientHeight", 800.0);
  if (Status framed = next_frame(page); !framed) return framed.error();
  const Clock::time_point start = Clock::now();
  Result<std::string> shot =
      page::capture_screenshot(page, page::CaptureClip{0, 0, w, h}, 70, false, std::min(1280.0 / w, 1.0) / 2);
  if (!shot) return std::move(shot).error();
  return timed_run::ms(Clock::now() - start);
}

Result<std::pair<double, double>> shots(daemon_side::Daemon& daemon, const proto::SessionId& id) {
  std::optional<browser::AgentPage> page = daemon.page(id);
  if (!page) return Error("no page");
  std::vector<double> ours, bare;
  for (int i = 0; i < kShots && !harness::interrupted(); ++i) {
    if (Status framed = next_frame(*page); !framed) return framed.error();
    const Clock::time_point start = Clock::now();
    Result<proto::BrowserOutput> got = tools::screenshot(*daemon.state(), id, std::nullopt, false);
    if (!got) return std::move(got).error();
    ours.push_back(timed_run::ms(Clock::now() - start));
    Result<double> floor = bare_capture(*page);
    if (!floor) return std::move(floor).error();
    bare.push_back(*floor);
  }
  return std::pair{timed_run::median(std::move(ours)), timed_run::median(std::move(bare))};
}

// The fixture app copied beside resources/app.asar.
fs::path electron_app(const fs::path& dir) {
  fs::create_directories(dir / "Notes/resources");
  FILE* asar = std::fopen((dir / "Notes/resources/app.asar").c_str(), "w");
  if (asar) std::fclose(asar);
  const fs::path exe = dir / "Notes/notes";
  std::error_code ec;
  fs::copy_file(VORO_FAKE_ELECTRON_APP, exe, fs::copy_options::overwrite_existing, ec);
  fs::permissions(exe, fs::perms::owner_all, ec);
  return exe;
}

// Ends the app's whole session and waits until it is gone.
void end_app(pid_t pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGTERM);
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  while (::kill(pid, 0) == 0 && Clock::now() < deadline) {
    std::optional<std::vector<std::string>> f = procs::stat_fields(pid);
    if (f && !f->empty() && (*f)[0] == "Z") break;
    ::usleep(10000);
  }
  if (::kill(pid, 0) == 0) ::kill(-pid, SIGKILL);
}

runner::Command app_command(const fs::path& exe, const fs::path& profile, std::vector<std::string> args) {
  runner::Command c;
  c.program = exe.string();
  c.args = std::move(args);
  c.env = runner::Env{{"PATH", "/usr/bin:/bin"}, {"FAKE_APP_PROFILE", profile.string()}};
  if (const char* chrome = std::getenv("VORO_CHROME")) c.env->emplace_back("VORO_CHROME", chrome);
  c.new_session = true;
  return c;
}

// A cold start with the port, until its DevTools line: the time, and the pid.
Result<std::pair<double, pid_t>> cold_start(const fs::path& exe, const fs::path& profile,
                                            std::vector<runner::Child>& children) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe failed");
  runner::SpawnOptions options;
  options.err_fd = fds[1];
  const Clock::time_point start = Clock::now();
  Result<runner::Child> child = runner::spawn(app_command(exe, profile, {"--remote-debugging-port=0"}), options);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return std::move(child).error();
  }
  std::string seen;
  bool found = false;
  while (!found && Clock::now() - start < std::chrono::seconds(30)) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while (!found && (nl = seen.find('\n')) != std::string::npos) {
      found = electron::devtools_line(std::string_view(seen).substr(0, nl)).has_value();
      seen.erase(0, nl + 1);
    }
  }
  const double ms = timed_run::ms(Clock::now() - start);
  ::close(fds[0]);  // chromium ignores SIGPIPE on its standard error
  const pid_t pid = child->pid();
  children.push_back(std::move(*child));
  if (!found) return Error("the app gave no DevTools line");
  return std::pair{ms, pid};
}

// The reopening beside its floor, medians of each.
struct Reopens {
  double ours = 0;
  double quit = 0;  // of the floor: the app quit on SIGTERM, until its process ended
  double cold = 0;  // of the floor: the app started cold until its DevTools line
};

// A reopening must quit the app before it starts it again (its profile and
// its windows are the old process's until then), so the floor is the same
// app quit bare (SIGTERM, then a blocking wait for its end) and then started
// cold with the port, straight after, as the reopening starts it.
Result<Reopens> reopens(const fs::path& dir) {
  const fs::path exe = electron_app(dir);
  const fs::path profile = dir / "profile";
  std::vector<runner::Child> children;
  std::vector<double> ours, quit, cold;
  Status outcome;
  for (int i = 0; i < kReopens && !harness::interrupted(); ++i) {
    Result<std::pair<double, pid_t>> first = cold_start(exe, profile, children);
    if (!first) {
      outcome = std::move(first).error();
      break;
    }
    runner::Child& quitting = children.back();
    const Clock::time_point quit_start = Clock::now();
    ::kill(first->second, SIGTERM);
    (void)quitting.wait();
    quit.push_back(timed_run::ms(Clock::now() - quit_start));
    Result<std::pair<double, pid_t>> fresh = cold_start(exe, profile, children);
    ::kill(-first->second, SIGKILL);  // what of the quit app's session is left
    if (!fresh) {
      outcome = std::move(fresh).error();
      break;
    }
    cold.push_back(fresh->first);
    const Clock::time_point start = Clock::now();
    Result<pid_t> again = electron::reopen_electron_app(fresh->second, "Notes", dir / "window-app.log");
    if (!again) {
      end_app(fresh->second);
      outcome = std::move(again).error();
      break;
    }
    ours.push_back(timed_run::ms(Clock::now() - start));
    ::kill(-fresh->second, SIGKILL);
    end_app(*again);
  }
  if (!outcome) return outcome.error();
  if (ours.empty()) return Error("interrupted");
  return Reopens{timed_run::median(std::move(ours)), timed_run::median(std::move(quit)),
                 timed_run::median(std::move(cold))};
}

int run() {
  if (!browser::find_browser_binary()) {
    std::fprintf(stderr, "%s\n", browser::missing_browser_text().c_str());
    return 1;
  }
  test_support::TempHome home;
  HttpServer server(serve);
  int code = 0;
  {
    daemon_side::Daemon daemon;
    std::printf("== browser readings: in process, %d screenshots each, %d reopenings\n", kShots, kReopens);
    Result<proto::SessionId> plain = daemon.agent_on_page(home.path(), "plain", server.url("/plain.html"));
    Result<proto::SessionId> fields = daemon.agent_on_page(home.path(), "fields", server.url("/fields.html"));
    if (!plain || !fields) {
      std::fprintf(stderr, "%s\n", (!plain ? plain : fields).error().text().c_str());
      return 1;
    }
    Result<std::pair<double, double>> shot = shots(daemon, *plain);
    Result<std::pair<double, double>> masked = shots(daemon, *fields);
    if (!shot || !masked) {
      std::fprintf(stderr, "shot: %s\n", (!shot ? shot : masked).error().text().c_str());
      return 1;
    }
    std::printf("  %-58s %9.3f ms\n", "voro_browser_screenshot of a 1280x800 page", shot->first);
    std::printf("  %-58s %9.3f ms\n", "Page.captureScreenshot alone, same clip and scale", shot->second);
    const double shot_ratio = shot->first / shot->second;
    std::printf("  shot ratio %.2f x  (target <= %.2f)  %s\n", shot_ratio, kShotTarget,
                harness::verdict(shot_ratio <= kShotTarget));
    std::printf("  %-58s %9.3f ms\n", "the same with three filled password fields hidden", masked->first);
    std::printf("  %-58s %9.3f ms\n", "Page.captureScreenshot alone on that page", masked->second);
    const double masked_ratio = masked->first / masked->second;
    std::printf("  masked ratio %.2f x  (target <= %.2f)  %s\n", masked_ratio, kMaskedTarget,
                harness::verdict(masked_ratio <= kMaskedTarget));
  }
  Result<Reopens> reopened = reopens(home.path() / "apps");
  if (!reopened) {
    std::fprintf(stderr, "reopen: %s\n", reopened.error().text().c_str());
    return 1;
  }
  const double floor = reopened->quit + reopened->cold;
  std::printf("  %-58s %9.3f ms\n", "an Electron app quit and reopened with a DevTools port", reopened->ours);
  std::printf("  %-58s %9.3f ms\n", "the same app quit bare, then started cold with the port", floor);
  std::printf("  %-58s %9.3f ms\n", "of the floor: the quit, SIGTERM until the app ended", reopened->quit);
  std::printf("  %-58s %9.3f ms\n", "of the floor: the cold start until its DevTools line", reopened->cold);
  std::printf("  (over the cold start alone, which leaves out the quit: %.2f x)\n", reopened->ours / reopened->cold);
  const double reopen_ratio = reopened->ours / floor;
  std::printf("  reopen ratio %.2f x  (target <= %.2f)  %s\n", reopen_ratio, kReopenTarget,
              harness::verdict(reopen_ratio <= kReopenTarget));
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon starts each browser's holder as this program run so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  const int code = run();
  // The visited-domains flusher waits on a static condition variable for
  // ever; exiting through the static destructors would wait on it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
