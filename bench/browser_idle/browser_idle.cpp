// An agent's page left idle, beside a bare headless Chromium showing the
// same page, both in the same run and over the same windows (medians of
// several):
//   memory   the unique memory (USS: private pages) of the agent's browser's
//            process tree, beside the bare browser's. Target: within 1.1
//            times. The renderers of each are counted and shown.
//   cpu      the processor time the agent's browser's tree uses over 10 s,
//            beside the bare browser's over the same 10 s. Target: within
//            2 times.
// The agent's browser is the daemon's own, in this process, with the
// daemon's browser tick running every 200 ms as its ticker runs it, and no
// live view following the page. The bare browser is started by the same
// holder with the same flags (browser::browser_args), its first tab taken to
// the page over DevTools, and nothing more asked of it.
// The browsers' holder is this program run as "browser_idle browser-hold".
// Every browser and holder it starts ends before it exits.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/daemon_side.h"
#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/launch.h"
#include "cli/daemon/browser/periodic.h"
#include "core/cdp/connection.h"
#include "core/times.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using cdp::Json;
using test_support::HttpServer;

constexpr double kMemoryTarget = 1.1;
constexpr double kCpuTarget = 2.0;
constexpr auto kWindow = std::chrono::seconds(10);
// After the load, before the first window: what follows a load (the
// page's late work, the daemon's reads of the new page) is no idle time.
constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kCallLimit = std::chrono::seconds(30);
constexpr auto kEndGrace = std::chrono::seconds(8);

HttpServer::Response serve(const HttpServer::Request&) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  std::string items;
  for (int i = 0; i < 40; ++i) items += "<li><button>Item " + std::to_string(i) + "</button> note</li>";
  r.body = "<!doctype html><html><head><link rel=icon href=data:,><title>Shopping list</title></head><body>"
           "<h1>Shopping list</h1><ul>" + items + "</ul></body></html>";
  return r;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process and every process below it.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = read_all(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After ") " come the state and the parent's pid.
    const pid_t parent = static_cast<pid_t>(std::atol(stat.c_str() + std::min(stat.size(), close + 4)));
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (pid_t child : children[out[i]]) out.push_back(child);
  }
  return out;
}

// The private pages (Private_Clean and Private_Dirty of smaps_rollup) of
// the tree, in KiB.
std::uint64_t uss_kib(const std::vector<pid_t>& pids) {
  std::uint64_t sum = 0;
  for (pid_t pid : pids) {
    const std::string text = read_all("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string_view key : {"Private_Clean:", "Private_Dirty:"}) {
      const std::size_t at = text.find(key);
      if (at != std::string::npos) sum += std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
    }
  }
  return sum;
}

// The processor time every thread of the tree has used, in ns
// (/proc/<pid>/task/<tid>/schedstat: finer than the clock ticks of stat).
std::uint64_t cpu_ns(const std::vector<pid_t>& pids) {
  std::uint64_t sum = 0;
  for (pid_t pid : pids) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      sum += std::strtoull(read_all(task.path() / "schedstat").c_str(), nullptr, 10);
    }
  }
  return sum;
}

int renderers(const std::vector<pid_t>& pids) {
  int count = 0;
  for (pid_t pid : pids) {
    if (read_all("/proc/" + std::to_string(pid) + "/cmdline").find("--type=renderer") != std::string::npos) ++count;
  }
  return count;
}

// A headless Chromium started by the holder with the daemon's flags, its
// first tab taken to a page, then left alone.
class BareBrowser {
 public:
  ~BareBrowser() { end(); }

  Status start(const fs::path& project, const std::string& url) {
    Result<browser::Launched> launched = browser::launch_project_browser(project);
    if (!launched) return std::move(launched).error().context("the bare browser");
    pid_ = static_cast<pid_t>(launched->pid);
    holder_ = static_cast<pid_t>(launched->holder_pid);
    Result<std::shared_ptr<cdp::Connection>> wrapped = cdp::cdp_wrap_socket(std::move(launched->connection));
    if (!wrapped) return std::move(wrapped).error();
    connection_ = *wrapped;
    connection_->start_ids_at(2);
    VORO_TRY_STATUS(cdp::cdp_start_reader(connection_, "bare-reader", [](std::string_view, std::string_view, const Json&) {}));
    Result<Json> targets = cdp::cdp_request(connection_, "", "Target.getTargets", Json::object(), kCallLimit);
    if (!targets) return std::move(targets).error();
    std::string target;
    for (const Json& info : targets->value("targetInfos", Json::array())) {
      if (info.value("type", "") == "page") target = info.value("targetId", "");
    }
    // A browser started without a window has no tab: one is made, as the
    // daemon makes its agents' tabs.
    if (target.empty()) {
      Result<Json> made = cdp::cdp_request(connection_, "", "Target.createTarget", Json{{"url", "about:blank"}}, kCallLimit);
      if (!made) return std::move(made).error();
      target = made->value("targetId", "");
    }
    if (target.empty()) return Error("the bare browser has no tab");
    Result<Json> attached = cdp::cdp_request(connection_, "", "Target.attachToTarget",
                                             Json{{"targetId", target}, {"flatten", true}}, kCallLimit);
    if (!attached) return std::move(attached).error();
    const std::string session = attached->value("sessionId", "");
    VORO_TRY_STATUS(cdp::cdp_request(connection_, session, "Page.navigate", Json{{"url", url}}, kCallLimit));
    Result<Clock::time_point> loaded = harness::poll_until(
        "the bare browser's page loading", std::chrono::milliseconds(50), std::chrono::seconds(60), [&]() -> Result<bool> {
          Result<Json> got = cdp::cdp_request(connection_, session, "Runtime.evaluate",
                                              Json{{"expression", "location.href + ' ' + document.readyState"},
                                                   {"returnByValue", true}},
                                              kCallLimit);
          if (!got) return std::move(got).error();
          return (*got)["result"].value("value", "") == url + " complete";
        });
    if (!loaded) return std::move(loaded).error();
    // What stays is the connection, as the daemon's stays: nothing followed.
    (void)cdp::cdp_request(connection_, "", "Target.detachFromTarget", Json{{"sessionId", session}}, kCallLimit);
    return {};
  }

  pid_t pid() const { return pid_; }

  void end() {
    if (connection_) cdp::cdp_shutdown(*connection_);
    connection_.reset();
    if (holder_ > 0) ::kill(holder_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + kEndGrace;
    while (pid_ > 0 && ::kill(pid_, 0) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (pid_ > 0 && ::kill(pid_, 0) == 0) ::kill(-pid_, SIGKILL);
    if (holder_ > 0 && ::kill(holder_, 0) == 0) ::kill(holder_, SIGKILL);
    pid_ = holder_ = 0;
  }

 private:
  pid_t pid_ = 0;
  pid_t holder_ = 0;
  std::shared_ptr<cdp::Connection> connection_;
};

// The daemon's ticker: the browser tick every 200 ms until stopped.
class Ticker {
 public:
  explicit Ticker(vorod::StateHandle state)
      : thread_([this, state = std::move(state)] {
          std::uint64_t round = 0;
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            browser::browser_tick(*state, times::now_ms(), ++round);
          }
        }) {}
  ~Ticker() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int run(int windows) {
  if (!daemon_side::browser_here_or_say()) return 1;
  test_support::TempHome home;
  HttpServer server(serve);
  const std::string url = server.url("/list.html");
  daemon_side::Daemon daemon;
  std::optional<proto::SessionId> id = daemon.agent_on_page_or_say(home.path(), "shop", url);
  if (!id) return 1;
  const pid_t agent_pid = static_cast<pid_t>(daemon.browser_pid(home.path() / "shop"));
  BareBrowser bare;
  const fs::path bare_project = home.path() / "bare";
  fs::create_directories(bare_project);
  if (Status started = bare.start(bare_project, url); !started) {
    std::fprintf(stderr, "%s\n", started.error().text().c_str());
    return 1;
  }
  Ticker ticker(daemon.state());
  std::printf("== browser idle: one local page left alone, medians of %d windows of %lld s\n", windows,
              static_cast<long long>(kWindow.count()));
  std::this_thread::sleep_for(kSettle);
  std::vector<double> uss_agent, uss_bare, cpu_agent, cpu_bare;
  int renderers_agent = 0, renderers_bare = 0;
  for (int w = 0; w < windows && !harness::interrupted(); ++w) {
    const std::vector<pid_t> agent_tree = tree(agent_pid), bare_tree = tree(bare.pid());
    const std::uint64_t agent_before = cpu_ns(agent_tree), bare_before = cpu_ns(bare_tree);
    for (auto until = Clock::now() + kWindow; Clock::now() < until && !harness::interrupted();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A process that started meanwhile counts from its start.
    const std::vector<pid_t> agent_after = tree(agent_pid), bare_after = tree(bare.pid());
    cpu_agent.push_back(static_cast<double>(cpu_ns(agent_after) - std::min(cpu_ns(agent_after), agent_before)) / 1e9);
    cpu_bare.push_back(static_cast<double>(cpu_ns(bare_after) - std::min(cpu_ns(bare_after), bare_before)) / 1e9);
    uss_agent.push_back(static_cast<double>(uss_kib(agent_after)) / 1024.0);
    uss_bare.push_back(static_cast<double>(uss_kib(bare_after)) / 1024.0);
    renderers_agent = renderers(agent_after);
    renderers_bare = renderers(bare_after);
  }
  if (harness::interrupted()) return 1;
  const double mem_a = timed_run::median(uss_agent), mem_b = timed_run::median(uss_bare);
  const double cpu_a = timed_run::median(cpu_agent), cpu_b = timed_run::median(cpu_bare);
  std::printf("  %-58s %9.1f MiB  (%d renderers)\n", "the agent's browser, unique memory", mem_a, renderers_agent);
  std::printf("  %-58s %9.1f MiB  (%d renderers)\n", "a bare headless Chromium on the same page", mem_b,
              renderers_bare);
  const double mem_ratio = mem_a / mem_b;
  std::printf("  memory ratio %.2f x  (target <= %.2f)  %s\n", mem_ratio, kMemoryTarget,
              harness::verdict(mem_ratio <= kMemoryTarget));
  std::printf("  %-58s %9.3f s\n", "the agent's browser, processor time over the window", cpu_a);
  std::printf("  %-58s %9.3f s\n", "the bare browser, over the same window", cpu_b);
  // A bare browser that used no time at all would make any ratio endless:
  // its floor is one millisecond.
  const double cpu_ratio = cpu_a / std::max(cpu_b, 0.001);
  std::printf("  cpu ratio %.2f x  (target <= %.2f)  %s\n", cpu_ratio, kCpuTarget,
              harness::verdict(cpu_ratio <= kCpuTarget));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The daemon starts each browser's holder as this program run so.
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  int windows = 3;
  if (!harness::parse_flags(argc, argv, {{"--windows", [&](const std::string& v) { windows = harness::at_least(v, 1); }}},
                            "browser_idle [--windows N]")) {
    return 2;
  }
  return run(windows);
}
