// bench/noticed: what a round of the noticed feed and a cycle of the culprit
// finder cost at a busy desk, without git.
//
// Round: 50 idle agent sessions over 20 projects, 20 dev services with 64 new
// error lines each, 256 page errors and 60 cards (3 per project); the feed is
// on and the TODO scan is not due. The round after the scan runs under the
// feed's lock; the signals store's writer thread makes the saved record and
// writes signals.json after it, so a round pays only for handing the cards
// over. Targets at p99: under 2 ms holding the lock, under 5 ms for the whole
// round.
//
// Culprit cycle: 64 queued page errors and 20 services x 500 new output lines
// (an error block every 10 lines) in a 2,000-file project, with 50 sessions
// that touched 4,000 files each. Target at p99: under 20 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace nt = vorod::noticed;
namespace cp = vorod::culprit;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double p99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

vorod::SessionHandle add_session(vorod::DaemonState& state, const fs::path& folder, const std::string& name) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Claude;
  info.name = name;
  info.project = folder;
  info.cwd = folder;
  info.status = proto::Status::Idle;
  auto s = std::make_shared<vorod::Session>(std::move(info));
  vorod::insert_session(state, s);
  return s;
}

bool round_bench(const fs::path& root) {
  auto state = std::make_shared<vorod::DaemonState>();
  std::vector<fs::path> projects;
  for (int p = 0; p < 20; ++p) projects.push_back(root / ("p" + std::to_string(p)));
  std::vector<vorod::SessionHandle> agents;
  for (int i = 0; i < 50; ++i) agents.push_back(add_session(*state, projects[i % 20], "agent " + std::to_string(i)));
  const std::uint64_t t0 = times::now_ms();
  {
    nt::Locked l = nt::lock();
    l.state.todo_scanned = 0;  // scanned at the start of the monotonic clock: never due below
    for (int c = 0; c < 60; ++c) {
      nt::NoticedCard card;
      card.card.key = nt::card_key(projects[c % 20], intel::Source::Console, "card " + std::to_string(c));
      card.card.project = projects[c % 20];
      card.card.source = intel::Source::Console;
      card.card.title = "card " + std::to_string(c);
      card.card.first_at = card.card.last_at = t0 - 1000 + c;
      card.card.request = "request";
      card.tree = projects[c % 20];
      card.agent = agents[c % 50]->info().id;
      l.state.cards.push_back(std::move(card));
    }
  }
  std::vector<double> rounds;
  std::vector<double> held;
  int saved = 0;
  for (int run = 0; run < 200; ++run) {
    nt::RoundInput in;
    in.on = true;
    in.now = t0 + static_cast<std::uint64_t>(run) * 2000;
    in.mono = 30'000;
    in.views = vorod::culprit::session_views(*state);
    for (int s = 0; s < 20; ++s) {
      nt::ServiceSnapshot svc;
      svc.folder = projects[s];
      svc.name = "web";
      svc.command = "npm run dev";
      svc.id = proto::SessionId::random();
      svc.started_at = t0 - 600'000;
      svc.state = nt::ServiceState::Running;
      svc.slug = "p" + std::to_string(s);
      svc.project = projects[s];
      for (int e = 0; e < 64; ++e) {
        svc.new_errors.emplace_back(in.now + e * 10, "12:00:0" + std::to_string(e % 10) + " Error: request " +
                                                         std::to_string(e) + " failed");
      }
      for (int l = 0; l < 30; ++l) svc.last_lines.push_back("line " + std::to_string(l));
      in.services.push_back(std::move(svc));
    }
    for (int e = 0; e < 256; ++e) {
      in.events.push_back({"http://localhost:3000/page" + std::to_string(e % 8),
                           "Uncaught TypeError: x" + std::to_string(e % 32) + " is undefined", "app.js:1",
                           in.views[e % 50].id, in.now, static_cast<std::uint32_t>(e % 4),
                           static_cast<std::uint32_t>(run * 1000 + e)});
    }
    auto start = Clock::now();
    const nt::RoundReport report = nt::noticed_loop(*state, in);
    rounds.push_back(ms_since(start));
    held.push_back(std::chrono::duration<double, std::milli>(report.held).count());
    saved += report.saved ? 1 : 0;
  }
  // The write alone, for comparison: the writer thread does one for each burst
  // of rounds that changed the cards.
  std::vector<double> writes;
  for (int run = 0; run < 50; ++run) {
    nt::Locked l = nt::lock();
    auto start = Clock::now();
    nt::save(l.state);
    writes.push_back(ms_since(start));
  }
  std::sort(writes.begin(), writes.end());
  std::printf("signals.json write  median %.3f ms (%ju bytes; %d of %zu rounds changed it)\n", writes[writes.size() / 2],
              static_cast<std::uintmax_t>(fs::file_size(paths::signals_path())), saved, rounds.size());
  const double held_p99 = p99(held);
  const double round_p99 = p99(rounds);
  std::printf("noticed round      p99 %.3f ms holding the lock (target < 2 ms), median %.3f ms\n", held_p99,
              median(held));
  std::printf("noticed round      p99 %.3f ms in all (target < 5 ms), median %.3f ms\n",
              round_p99, median(rounds));
  return held_p99 < 2.0 && round_p99 < 5.0;
}

bool culprit_bench(const fs::path& root) {
  auto state = std::make_shared<vorod::DaemonState>();
  const fs::path project = root / "big";
  for (int f = 0; f < 2000; ++f) {
    const fs::path p = project / "src" / ("d" + std::to_string(f / 100)) / ("f" + std::to_string(f) + ".ts");
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "export const x = 1;\n";
  }
  std::vector<vorod::SessionHandle> agents;
  for (int i = 0; i < 50; ++i) {
    agents.push_back(add_session(*state, project, "agent " + std::to_string(i)));
    std::vector<std::string> files;
    for (int f = 0; f < 4000; ++f) {
      files.push_back("src/d" + std::to_string(f % 20) + "/f" + std::to_string((f * 7 + i) % 2000) + ".ts");
    }
    cp::record_touched(agents.back()->info().id, project, files, 1000 + i);
  }
  std::vector<double> cycles;
  // Enough cycles that the 99th percentile is one, not the slowest cycle.
  for (int run = 0; run < 200; ++run) {
    const std::uint64_t now = times::now_ms() + static_cast<std::uint64_t>(run) * 60'000;
    std::vector<cp::CulpritEvent> page;
    for (int e = 0; e < 64; ++e) {
      const int f = (e * 31 + run) % 2000;
      const std::string file = "src/d" + std::to_string(f / 100) + "/f" + std::to_string(f) + ".ts";
      page.push_back({"Uncaught TypeError: e" + std::to_string(e) + " is undefined",
                      {{(project / file).string(), file, std::nullopt, 3}},
                      cp::PageOrigin{true, agents[0]->info().id, "http://localhost:3000/"}, now});
    }
    std::vector<cp::ServiceBatch> batches;
    for (int s = 0; s < 20; ++s) {
      cp::ServiceBatch b{project, "web" + std::to_string(s), "npm run dev", {}};
      for (int l = 0; l < 500; ++l) {
        const int f = (s * 500 + l + run) % 2000;
        if (l % 10 == 0) {
          b.lines.push_back("TypeError: failure " + std::to_string(l) + " in src/d" + std::to_string(f / 100) + "/f" +
                            std::to_string(f) + ".ts:" + std::to_string(l + 1) + ":2");
        } else {
          b.lines.push_back("    compiled module " + std::to_string(l) + " in 12 ms");
        }
      }
      batches.push_back(std::move(b));
    }
    auto start = Clock::now();
    bool changed = false;
    for (cp::CulpritEvent& e : page) changed = cp::find_culprit(*state, std::move(e)) || changed;
    const std::vector<cp::LiveSession> live = cp::live_sessions(*state);
    for (cp::CulpritEvent& e : cp::service_events(batches, now)) {
      changed = cp::find_culprit(*state, std::move(e), &live) || changed;
    }
    cp::end_cycle(*state, now, changed);
    cycles.push_back(ms_since(start));
  }
  const double cycle_p99 = p99(cycles);
  std::printf("culprit cycle      p99 %.3f ms (target < 20 ms), median %.3f ms, slowest %.3f ms\n", cycle_p99,
              median(cycles), *std::max_element(cycles.begin(), cycles.end()));
  return cycle_p99 < 20.0;
}

}  // namespace

// With "round" or "culprit" only that part runs (for profiling one).
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  test_support::TempHome home;
  test_support::TempDir root{"voro-bench-noticed"};
  const bool round_ok = only == "culprit" || round_bench(root.path());
  const bool culprit_ok = only == "round" || culprit_bench(root.path());
  std::printf("noticed: %s\n", round_ok && culprit_ok ? "within targets" : "OUTSIDE TARGETS");
  return round_ok && culprit_ok ? 0 : 1;
}
