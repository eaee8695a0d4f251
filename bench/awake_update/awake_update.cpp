// bench/awake_update: what one keep-awake update costs the daemon every 5 s.
//
// 1. An update over 500 sessions (the snapshot copy, the assessment and the
//    driver's step) beside the floor of copying those 500 snapshots alone:
//    at most 2x, so weighing the work costs no more than reading it.
// 2. The same update over 5,000 sessions beside the one over 500: at most
//    12x, so the update grows with the sessions and no faster.
//
// The sessions are a realistic mix: working agents, terminals, silent ones,
// idle and finished ones, over 40 projects, each with a prompt and a plan.
// Medians of --runs runs (31 by default); PASS or MISS per row.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/awake/policy.h"
#include "core/times.h"

namespace {

using proto::SessionInfo;

std::vector<SessionInfo> sessions(std::size_t count, std::uint64_t now) {
  std::vector<SessionInfo> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    SessionInfo s;
    s.id.bytes[12] = static_cast<std::uint8_t>(i >> 24);
    s.id.bytes[13] = static_cast<std::uint8_t>(i >> 16);
    s.id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
    s.id.bytes[15] = static_cast<std::uint8_t>(i);
    s.agent.kind = i % 7 == 0 ? proto::AgentKind::Shell : i % 3 == 0 ? proto::AgentKind::Codex : proto::AgentKind::Claude;
    s.project = "/home/user/work/project-" + std::to_string(i % 40);
    s.cwd = s.project;
    s.prompt = "Fix the failing checkout test and explain what was wrong with the totals, session " + std::to_string(i);
    s.name = "task " + std::to_string(i);
    s.last_message = "Reading the test output and the order totals module before changing anything.";
    s.plan = {proto::PlanStep{}, proto::PlanStep{}, proto::PlanStep{}};
    switch (i % 5) {
      case 0:
      case 1: s.status = proto::Status::Working, s.status_since = now - 60'000, s.last_output_at = now - 1000; break;
      case 2: s.status = proto::Status::Working, s.status_since = now - 3'600'000; break;  // silent
      case 3: s.status = proto::Status::Idle, s.status_since = now - 600'000; break;
      default: s.status = proto::Status::Exited, s.status_since = now - 7'200'000; break;
    }
    s.orchestrated = i % 11 == 0;
    out.push_back(std::move(s));
  }
  return out;
}

struct Load {
  std::vector<SessionInfo> source;  // what the session records hold
  awake::Driver driver;
};

// The copy every update makes of the session records, and nothing more.
double copy_only(const Load& load, int runs) {
  return harness::median_seconds(runs, [&] {
    std::vector<SessionInfo> copy;
    copy.reserve(load.source.size());
    for (const SessionInfo& s : load.source) copy.push_back(s);
    if (copy.size() != load.source.size()) std::abort();
  });
}

double update(Load& load, std::uint64_t now, int runs) {
  return harness::median_seconds(runs, [&] {
    awake::Inputs in;
    in.now = now;
    in.sessions.reserve(load.source.size());
    for (const SessionInfo& s : load.source) in.sessions.push_back(s);
    in.orchestrators = {"/home/user/work/project-0"};
    const awake::Assessment facts = awake::assess(in);
    const awake::Outcome out = awake::step(load.driver, facts, std::nullopt);
    if (!out.state.holding) std::abort();
  });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 31;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "awake_update [--runs N]")) {
    return 2;
  }
  const std::uint64_t now = times::now_ms();
  Load small{sessions(500, now), awake::make_driver({}, now)};
  Load large{sessions(5000, now), awake::make_driver({}, now)};
  std::printf("awake_update: one keep-awake update (medians of %d runs)\n", runs);
  const double floor = copy_only(small, runs);
  const double ours = update(small, now, runs);
  harness::time_row("update over 500 sessions vs copying their snapshots", ours, floor, 2.0);
  const double big = update(large, now, runs);
  harness::time_row("update over 5,000 sessions vs over 500", big, ours, 12.0);
  return 0;
}
