// bench/menubar: what following the daemon costs the tray app.
//
// 1. Applying 10,000 Changed frames (decoding each and updating the shared
//    list of 200 sessions under its lock) beside decoding them alone: at
//    most 1.5x, so keeping the copy costs little beside reading it.
// 2. Building the menu of 2,000 sessions beside building that of 200: at
//    most 12x, so the rebuild grows with the sessions and no faster.
//
// Medians of --runs runs (15 by default), the two legs of the first row taken
// in turn; PASS or MISS per row.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/proto/server_msg.h"
#include "core/times.h"
#include "core/wire.h"
#include "menubar/app/menu.h"
#include "menubar/app/shared.h"

namespace {

using proto::SessionInfo;

SessionInfo session(std::size_t i, std::uint64_t now) {
  SessionInfo s;
  s.id.bytes[13] = static_cast<std::uint8_t>(i >> 16);
  s.id.bytes[14] = static_cast<std::uint8_t>(i >> 8);
  s.id.bytes[15] = static_cast<std::uint8_t>(i);
  s.agent.kind = i % 3 == 0 ? proto::AgentKind::Codex : proto::AgentKind::Claude;
  s.project = "/home/user/work/project-" + std::to_string(i % 40);
  s.cwd = s.project;
  s.name = "task " + std::to_string(i);
  s.prompt = "Fix the failing checkout test and explain what was wrong with the totals";
  s.last_message = "Reading the test output and the order totals module before changing anything.";
  switch (i % 4) {
    case 0: s.status = proto::Status::Working; break;
    case 1: s.status = proto::Status::NeedsInput, s.attention = "Allow the edit of totals.py?"; break;
    case 2: s.status = proto::Status::Idle, s.unread = true; break;
    default: s.status = proto::Status::Idle; break;
  }
  s.status_since = now - 60'000 * (i % 50);
  return s;
}

std::vector<wire::Bytes> frames(std::uint64_t now) {
  std::vector<wire::Bytes> out;
  for (std::size_t i = 0; i < 10'000; ++i) {
    SessionInfo s = session(i % 200, now);
    s.status_since = now - i;
    Result<wire::Bytes> bytes = wire::encode(proto::ServerMsg(proto::ServerMsg::Changed{s}));
    if (!bytes) std::abort();
    out.push_back(std::move(*bytes));
  }
  return out;
}

void decode_all(const std::vector<wire::Bytes>& payloads) {
  std::size_t n = 0;
  for (const wire::Bytes& p : payloads) n += wire::decode<proto::ServerMsg>(p).ok();
  if (n != payloads.size()) std::abort();
}

void apply_all(const std::vector<wire::Bytes>& payloads) {
  mac::Shared shared;
  mac::CmdChannel commands;
  for (const wire::Bytes& p : payloads) {
    Result<proto::ServerMsg> msg = wire::decode<proto::ServerMsg>(p);
    if (!msg) std::abort();
    std::lock_guard<std::mutex> lock(shared.mu);
    mac::apply(shared, *msg, platform::Clock::now(), commands);
  }
  if (shared.sessions.size() != 200 || shared.changes != payloads.size()) std::abort();
}

double rebuild(std::size_t count, std::uint64_t now, int runs) {
  mac::Snapshot snap;
  snap.connected = true;
  for (std::size_t i = 0; i < count; ++i) snap.sessions.push_back(session(i, now));
  return harness::median_seconds(runs, [&] {
    mac::Built built = mac::rebuild(snap, now);
    if (built.rows.size() != 14) std::abort();
  });
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 15;
  if (!harness::parse_flags(argc, argv, {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 3); }}},
                            "menubar_bench [--runs N]")) {
    return 2;
  }
  const std::uint64_t now = times::now_ms();
  const std::vector<wire::Bytes> payloads = frames(now);
  std::printf("menubar: following the daemon (medians of %d runs)\n", runs);
  // The two legs in turn, so that a change in the machine's speed meets both.
  const harness::Medians applied =
      harness::alternating_medians(runs, [&] { apply_all(payloads); }, [&] { decode_all(payloads); });
  harness::time_row("applying 10,000 Changed frames vs decoding them", applied.ours, applied.floor, 1.5);
  const double small = rebuild(200, now, runs);
  harness::time_row("rebuilding the menu of 2,000 sessions vs of 200", rebuild(2000, now, runs), small, 12.0);
  return 0;
}
