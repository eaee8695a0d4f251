// The cost of the agents' page events, in process, without a browser:
//   route  a recorded stream of 6,000 DevTools events of one tab (console
//          lines, requests with their responses and ends, loads) parsed and
//          routed into the tab's record, beside the same lines only parsed.
//          Target: within 1.5 times, at the median of the rounds' ratios.
//   tick   one round of the browser tick's agents' step (live views tended,
//          pages' progress, every agent's live state built) over 200 agents
//          with 4 tabs each, beside the same over 20. Target: at most 12
//          times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/periodic.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr double kRouteTarget = 1.5;
constexpr double kTickTarget = 12.0;
constexpr int kRounds = 9;
constexpr int kEvents = 6000;
constexpr int kRepeats = 20;

// The recorded stream: what a page of a dev server sends while it loads and
// works, as the reader hands each message's text over.
std::vector<std::string> recorded_stream() {
  std::vector<std::string> lines;
  int request = 0;
  while (static_cast<int>(lines.size()) < kEvents) {
    const std::string id = "R" + std::to_string(++request);
    const double at = request * 0.01;
    lines.push_back(Json{{"method", "Network.requestWillBeSent"},
                         {"sessionId", "S-bench"},
                         {"params",
                          {{"requestId", id},
                           {"type", request % 3 ? "Fetch" : "Script"},
                           {"frameId", "F1"},
                           {"timestamp", at},
                           {"request", {{"url", "http://127.0.0.1:5173/api/items?page=" + std::to_string(request)},
                                        {"method", "GET"},
                                        {"headers", {{"Accept", "application/json"}}}}}}}}
                        .dump());
    const int status = request % 17 == 0 ? 404 : 200;
    lines.push_back(Json{{"method", "Network.responseReceived"},
                         {"sessionId", "S-bench"},
                         {"params",
                          {{"requestId", id},
                           {"timestamp", at + 0.004},
                           {"type", "Fetch"},
                           {"response", {{"status", status}, {"mimeType", "application/json"},
                                         {"headers", {{"Content-Type", "application/json"}}}}}}}}
                        .dump());
    lines.push_back(Json{{"method", "Network.loadingFinished"},
                         {"sessionId", "S-bench"},
                         {"params", {{"requestId", id}, {"timestamp", at + 0.005}, {"encodedDataLength", 1834}}}}
                        .dump());
    if (request % 4 == 0) {
      lines.push_back(Json{{"method", "Runtime.consoleAPICalled"},
                           {"sessionId", "S-bench"},
                           {"params",
                            {{"type", request % 8 ? "log" : "error"},
                             {"args", Json::array({Json{{"type", "string"}, {"value", "rendered list " + id}}})},
                             {"stackTrace",
                              {{"callFrames", Json::array({Json{{"url", "http://127.0.0.1:5173/src/List.tsx"},
                                                                {"functionName", "render"},
                                                                {"lineNumber", 41},
                                                                {"columnNumber", 7}}})}}}}}}
                          .dump());
    }
    if (request % 50 == 0) {
      for (const char* name : {"DOMContentLoaded", "load", "networkIdle"}) {
        lines.push_back(Json{{"method", "Page.lifecycleEvent"},
                             {"sessionId", "S-bench"},
                             {"params", {{"frameId", "F1"}, {"name", name}, {"timestamp", at}}}}
                            .dump());
      }
    }
  }
  return lines;
}

proto::SessionId numbered(int n) {
  proto::SessionId id;
  id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
  id.bytes[15] = static_cast<std::uint8_t>(n);
  return id;
}

// `n` agents with 4 tabs each, in the registry (lock held).
void add_agents(browser::Registry& reg, int n) {
  for (int i = 0; i < n; ++i) {
    browser::AgentEntry& agent = browser::agent_entry(reg, numbered(i + 1), "/tmp/bench-events");
    agent.phase = proto::LivePhase::Live;
    for (std::uint32_t t = 1; t <= 4; ++t) {
      browser::TabRecord tab;
      tab.id = t;
      tab.url = "http://127.0.0.1:5173/page/" + std::to_string(t);
      tab.title = "Page " + std::to_string(t);
      tab.progress = 90;
      agent.tabs.push_back(std::move(tab));
    }
    agent.active = 1;
  }
}

void clear_agents(browser::Registry& reg) {
  reg.agents.clear();
  reg.pages.clear();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One round of the agents' step with every agent changed.
double tick_round(int agents) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (auto& [id, agent] : reg.agents) {
    agent.changed = true;
    agent.last_sent.reset();
  }
  std::size_t built = 0;
  Clock::duration spent{};
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    // Every agent's page moved since the last round (outside the measure):
    // each state is built, compared and kept.
    for (auto& [id, agent] : reg.agents) {
      agent.tabs.front().progress = 90;
      agent.tabs.front().title = "Page " + std::to_string(repeat);
    }
    const Clock::time_point start = Clock::now();
    browser::upkeep_agents(reg, 1'000'000 + 10'000 * static_cast<std::uint64_t>(repeat));
    for (auto& [id, agent] : reg.agents) {
      if (!agent.changed) continue;
      agent.changed = false;
      proto::LiveState view = browser::agent_view(agent);
      if (!browser::view_changed(agent, view)) continue;
      ++built;
    }
    spent += Clock::now() - start;
  }
  const double took = harness::seconds(spent) / kRepeats;
  built /= kRepeats;
  if (built != static_cast<std::size_t>(agents)) std::fprintf(stderr, "built %zu of %d\n", built, agents);
  return took;
}

}  // namespace

int main() {
  const std::vector<std::string> lines = recorded_stream();
  std::size_t parsed_members = 0;

  // The stream's tab.
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    browser::AgentEntry& agent = browser::agent_entry(reg, numbered(1000), "/tmp/bench-events");
    browser::TabRecord tab;
    tab.id = 1;
    tab.target = "F1";
    tab.session = "S-bench";
    tab.url = "http://127.0.0.1:5173/";
    agent.tabs.push_back(std::move(tab));
    agent.active = 1;
    reg.pages["S-bench"] = browser::PageRef{agent.id, 1};
  }
  std::vector<double> parse_only, routed, ratios;
  for (int round = 0; round < kRounds; ++round) {
    Clock::time_point start = Clock::now();
    for (const std::string& line : lines) {
      const Json message = Json::parse(line);
      parsed_members += message.size();
    }
    parse_only.push_back(harness::seconds(Clock::now() - start));
    start = Clock::now();
    for (const std::string& line : lines) {
      const Json message = Json::parse(line);
      const Json& params = message["params"];
      browser::page_events::route("", 0, message["method"].get_ref<const std::string&>(),
                                  message["sessionId"].get_ref<const std::string&>(), params);
    }
    routed.push_back(harness::seconds(Clock::now() - start));
    ratios.push_back(routed.back() / parse_only.back());
  }
  // Judged within each round: the machine's speed moves between rounds by
  // more than the margin.
  const double parse_median = median(parse_only), route_median = median(routed);
  const double route_ratio = median(ratios);
  std::printf("route   %d events: parsed %.2f ms, parsed and routed %.2f ms (%zu members)\n", kEvents,
              parse_median * 1000, route_median * 1000, parsed_members / kRounds);
  std::printf("  route ratio %6.2f x  (target <= %.2f)  %s\n", route_ratio, kRouteTarget,
              harness::verdict(route_ratio <= kRouteTarget));

  std::vector<double> few, many;
  for (int round = 0; round < kRounds; ++round) {
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      clear_agents(reg);
      add_agents(reg, 20);
    }
    few.push_back(tick_round(20));
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      clear_agents(reg);
      add_agents(reg, 200);
    }
    many.push_back(tick_round(200));
  }
  const double few_median = median(few), many_median = median(many);
  const double tick_ratio = many_median / few_median;
  std::printf("tick    20 agents %.3f ms, 200 agents %.3f ms\n", few_median * 1000, many_median * 1000);
  std::printf("  tick ratio %6.2f x  (target <= %.2f)  %s\n", tick_ratio, kTickTarget,
              harness::verdict(tick_ratio <= kTickTarget));
  return 0;
}
