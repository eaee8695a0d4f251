// The spin watch's periodic step over 50 watched sessions whose trackers each
// hold 64 failing attempts (three failures each, the latest a minute back,
// so every attempt is weighed and none is announced): the work the chat
// reader's thread does every 2.1 s under the spin table's lock.
// Target: under 1 ms a tick.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/daemon/session/session.h"
#include "cli/daemon/spin/spin.h"
#include "core/times.h"
#include "tests/support/temp_home.h"

namespace {

constexpr int kSessions = 50;
constexpr int kAttempts = 64;
constexpr std::uint64_t kMinute = 60000;

chat::ChatItem failed_make(int target, int call, std::uint64_t at) {
  chat::ToolCall tool;
  tool.id = "t" + std::to_string(target) + "-" + std::to_string(call);
  tool.name = "Bash";
  tool.view = chat::ToolView{chat::ToolView::Command{"make target" + std::to_string(target), std::nullopt}};
  tool.result = chat::ToolResult{false,
                                 "cc -c src/unit" + std::to_string(target) +
                                     ".c\nsrc/unit.c:12:3: error: expected ';' before '}' token\nmake: *** [Makefile:4: "
                                     "target] Error 1\n",
                                 std::nullopt, std::nullopt, std::nullopt};
  return chat::ChatItem{"tool:" + tool.id, at, chat::ChatKind{chat::ChatKind::Tool{tool}}};
}

struct Watched {
  test_support::TempHome home;
  std::shared_ptr<vorod::DaemonState> state = std::make_shared<vorod::DaemonState>();

  Watched() {
    const std::uint64_t now = times::now_ms();
    for (int s = 0; s < kSessions; ++s) {
      proto::SessionInfo info;
      info.id = proto::SessionId::random();
      info.agent.kind = proto::AgentKind::Claude;
      info.status = proto::Status::Working;
      info.cwd = home.path();
      vorod::insert_session(*state, std::make_shared<vorod::Session>(info));
      std::vector<chat::ChatItem> items;
      for (int a = 0; a < kAttempts; ++a) {
        for (int call = 0; call < 3; ++call) items.push_back(failed_make(a, call, now - (3 - call) * kMinute));
      }
      vorod::spin::observe(*state, info.id, items, false);
    }
  }
};

void BM_spin_tick(benchmark::State& bench) {
  static Watched watched;
  for (auto _ : bench) vorod::spin::tick(*watched.state);
}
BENCHMARK(BM_spin_tick)->Unit(benchmark::kMicrosecond);

}  // namespace
