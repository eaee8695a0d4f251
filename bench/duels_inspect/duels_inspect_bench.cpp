// Source maps as the inspect tool reads them, and pointing, medians of
// several runs measured in this run:
//   first lookup   in a map of about 10 MB (parse and look up) beside the
//                  same in a map of about 1 MB. Target: at most 12 times.
//   cached lookup  in a parsed map beside std::upper_bound over the same
//                  segments. Target: within 3 times.
//   point          point::point_at on 8 elements of a page in a real
//                  headless Chromium, in process, beside the point script
//                  and 8 captures sent by a bare client on the same
//                  connection. Target: within 1.3 times.
//   mirrored click a click on one screen of a duel of two worktrees' apps
//                  until the other screen's page saw it, beside the same
//                  click sent straight to that page. Target: within 2 times.
// The browsers' holder is this program run as "duels_inspect_bench
// browser-hold"; every browser and holder it starts ends before it exits.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/browser_engine/daemon_side.h"
#include "bench/duels_inspect/mirror_leg.h"
#include "bench/harness.h"
#include "cli/browser_hold.h"
#include "cli/daemon/browser/devtools/inspect.h"
#include "cli/daemon/browser/point/point.h"
#include "core/browser_binary.h"
#include "core/cdp/connection.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_home.h"
#include "bench/timed_run.h"
#include "tests/support/vlq.h"
#include "core/sourcemap/sourcemap.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGrowthTarget = 12.0;
constexpr double kLookupTarget = 3.0;
constexpr double kPointTarget = 1.3;

// A minified bundle's map: a few very long generated lines, as bundlers
// leave them, of `segments` segments in all over 300 sources.
std::string make_map(int lines, int segments) {
  std::mt19937 random(7);
  nlohmann::json map;
  map["version"] = 3;
  std::vector<std::string> sources;
  for (int i = 0; i < 300; ++i) sources.push_back("webpack:///./src/components/Part" + std::to_string(i) + ".tsx");
  map["sources"] = sources;
  std::string mappings;
  std::int64_t source = 0, line = 0, column = 0;
  const int per_line = segments / lines;
  for (int l = 0; l < lines; ++l) {
    if (l > 0) mappings += ';';
    for (int s = 0; s < per_line; ++s) {
      if (s > 0) mappings += ',';
      mappings += test_support::vlq(1 + static_cast<std::int64_t>(random() % 30));
      const std::int64_t next_source = static_cast<std::int64_t>(random() % 300);
      mappings += test_support::vlq(next_source - source);
      source = next_source;
      const std::int64_t next_line = static_cast<std::int64_t>(random() % 2000);
      mappings += test_support::vlq(next_line - line);
      line = next_line;
      const std::int64_t next_column = static_cast<std::int64_t>(random() % 100);
      mappings += test_support::vlq(next_column - column);
      column = next_column;
    }
  }
  map["mappings"] = mappings;
  return map.dump();
}

using OJson = nlohmann::ordered_json;

// Eight cards in a grid, each with a heading and a button.
test_support::HttpServer::Response cards_page(const test_support::HttpServer::Request&) {
  std::string body = "<!doctype html><title>Cards</title><style>body{margin:0}.c{position:absolute;width:140px;"
                     "height:90px;border:1px solid #ccc;background:#f6f6f6}</style>";
  for (int i = 0; i < 8; ++i) {
    body += "<div class=c style='left:" + std::to_string(20 + (i % 4) * 160) + "px;top:" + std::to_string(20 + (i / 4) * 110) +
            "px'><h3>Card " + std::to_string(i) + "</h3><button>Buy " + std::to_string(i) + "</button></div>";
  }
  test_support::HttpServer::Response r;
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  r.body = body;
  return r;
}

// The point script and one capture per element it returned, sent raw.
bool bare_point(const browser::AgentPage& page, const std::string& area) {
  const std::string expression = std::string("(") + point::POINT_JS + ")(" + area + ", " + devtools::INSPECT_JS + ", 8)";
  Result<OJson> found = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate",
                                         OJson{{"expression", expression}, {"returnByValue", true}}, std::chrono::seconds(30));
  if (!found) return false;
  const OJson list = found->value("result", OJson::object()).value("value", OJson());
  if (!list.is_array() || list.size() != 8) return false;
  for (const OJson& e : list) {
    const OJson crop = e.value("crop", OJson());
    if (!crop.is_array() || crop.size() != 4) return false;
    const double w = crop[2].get<double>(), h = crop[3].get<double>();
    OJson params{{"format", "jpeg"}, {"quality", 80},
                 {"clip", {{"x", crop[0]}, {"y", crop[1]}, {"width", w}, {"height", h},
                           {"scale", std::min(640.0 / std::max(w, h), 2.0) * 0.5}}}};
    if (!cdp::cdp_request(page.connection, page.session, "Page.captureScreenshot", params, std::chrono::seconds(30))) {
      return false;
    }
  }
  return true;
}

// The pointing leg; false when the browser or the page failed.
bool point_leg(int runs) {
  if (!browser::find_browser_binary()) {
    std::printf("  %-48s %s\n", "pointing", "not measured: no Chromium here (MISS)");
    return false;
  }
  test_support::TempHome home;
  test_support::HttpServer server(cards_page);
  daemon_side::Daemon daemon;
  Result<proto::SessionId> agent = daemon.agent_on_page(home.path(), "point", server.url("/cards"));
  std::optional<browser::AgentPage> page = agent ? daemon.page(*agent) : std::nullopt;
  if (!page) {
    std::fprintf(stderr, "duels_inspect_bench: the page did not open%s\n",
                 agent ? "" : (": " + agent.error().text()).c_str());
    return false;
  }
  const point::Area area{point::Area::Rect{0, 0, 700, 260}};
  const std::string box = point::area_box(area).dump();
  bool ok = true;
  const double pointed = timed_run::median_ms(runs, [&] {
    Result<std::vector<point::Chip>> chips = point::point_at(*daemon.state(), *agent, area);
    ok = ok && chips && chips->size() == 8;
  });
  const double bare = timed_run::median_ms(runs, [&] { ok = bare_point(*page, box) && ok; });
  if (!ok) {
    std::fprintf(stderr, "duels_inspect_bench: pointing did not find the 8 cards\n");
    return false;
  }
  std::printf("  %-48s %9.3f ms\n", "point script and 8 captures, bare (median)", bare);
  std::printf("  %-48s %9.3f ms  %.2fx <= %.1fx  %s\n", "point::point_at on 8 elements (median)", pointed,
              pointed / bare, kPointTarget, harness::verdict(pointed / bare <= kPointTarget));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "browser-hold") return browser_hold::main(0, nullptr);
  harness::catch_interrupts();
  int runs = 7;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "duels_inspect_bench [--runs N]")) {
    return 2;
  }
  // Freed memory stays with the process for both sizes alike (see the
  // source-map bench): the larger map must not alone pay for fresh pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string small = make_map(4, 110'000);
  const std::string big = make_map(40, 1'100'000);
  bool ok = true;
  std::uint64_t sink = 0;
  const double first_small = timed_run::median_ms(runs, [&] {
    Result<sourcemap::SourceMap> map = sourcemap::parse(small);
    ok = ok && map;
    if (map) sink += map->lookup(1, 48211).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0}).second;
  });
  const double first_big = timed_run::median_ms(runs, [&] {
    Result<sourcemap::SourceMap> map = sourcemap::parse(big);
    ok = ok && map;
    if (map) sink += map->lookup(21, 48211).value_or(std::pair<std::uint32_t, std::uint32_t>{0, 0}).second;
  });
  Result<sourcemap::SourceMap> parsed = sourcemap::parse(big);
  if (!ok || !parsed) {
    std::fprintf(stderr, "duels_inspect_bench: the maps did not parse\n");
    return 1;
  }
  // The same positions through the map and through a bare search.
  std::mt19937 random(3);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wanted;
  for (int i = 0; i < 200'000; ++i) {
    const auto line = static_cast<std::uint32_t>(random() % parsed->lines.size());
    const auto& list = parsed->lines[line];
    wanted.emplace_back(line, static_cast<std::uint32_t>(random() % (list.back().generated_column + 1)));
  }
  const double cached = timed_run::median_ms(runs, [&] {
    for (const auto& [line, column] : wanted) {
      if (auto hit = parsed->lookup(line, column)) sink += hit->second;
    }
  });
  std::vector<std::vector<std::uint32_t>> columns;
  for (const auto& list : parsed->lines) {
    std::vector<std::uint32_t> c;
    for (const sourcemap::Mapping& m : list) c.push_back(static_cast<std::uint32_t>(m.generated_column));
    columns.push_back(std::move(c));
  }
  const double bare = timed_run::median_ms(runs, [&] {
    for (const auto& [line, column] : wanted) {
      const std::vector<std::uint32_t>& c = columns[line];
      auto after = std::upper_bound(c.begin(), c.end(), column);
      if (after != c.begin()) sink += parsed->lines[line][static_cast<std::size_t>(after - c.begin() - 1)].source_line;
    }
  });
  const double growth = first_big / first_small;
  const double lookup_ratio = cached / bare;
  std::printf("== source maps of the inspect tool (%.1f MB and %.1f MB; checksum %llu)\n",
              static_cast<double>(small.size()) / 1e6, static_cast<double>(big.size()) / 1e6,
              static_cast<unsigned long long>(sink % 1000));
  std::printf("  %-48s %9.3f ms\n", "first lookup, the small map (median)", first_small);
  std::printf("  %-48s %9.3f ms  %.2fx <= %.1fx  %s\n", "first lookup, ten times the map (median)", first_big, growth,
              kGrowthTarget, harness::verdict(growth <= kGrowthTarget));
  std::printf("  %-48s %9.3f ms\n", "std::upper_bound, 200000 positions (median)", bare);
  std::printf("  %-48s %9.3f ms  %.2fx <= %.1fx  %s\n", "cached lookups, the same positions (median)", cached,
              lookup_ratio, kLookupTarget, harness::verdict(lookup_ratio <= kLookupTarget));
  std::printf("== pointing at 8 elements, in process, one page and connection\n");
  const bool pointed = point_leg(runs);
  std::printf("== a click mirrored by a duel of two screens, in process\n");
  const bool mirrored = mirror_leg::run(std::max(runs, 15));
  return pointed && mirrored ? 0 : 1;
}
