// The snapshot an Orchestrator turn reads, for a large project: 100 sessions,
// 500 chat messages, 60 waiting events and 60 board posts. With argument 1
// each session has a long last request, last answer and typed texts, so the
// sessions alone pass the limit and the snapshot is its first 18,750
// characters; with 0 they are short and the oldest dated lines are dropped
// to fit 25,000 bytes. Target: under 5 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/orchestrator/records.h"
#include "core/orchestrator/snapshot.h"

namespace {

constexpr std::uint64_t kNow = 1'800'000'000'000;

std::string words(std::size_t n, std::size_t seed) {
  static const char* kWords[] = {"the", "login", "form", "checks", "coupon", "order", "tests", "pass", "branch", "api"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += i % 17 == 0 ? "\n" : " ";
    out += kWords[(seed + i * 7) % 10];
  }
  return out;
}

void BM_orchestrator_snapshot(benchmark::State& state) {
  std::vector<orchestrator::SessionView> sessions(100);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    orchestrator::SessionView& v = sessions[i];
    v.info.id = proto::SessionId::random();
    v.info.name = "Session " + std::to_string(i);
    v.info.agent.args = {"--model", "sonnet", "--effort", "medium"};
    v.info.status = i % 3 ? proto::Status::Working : proto::Status::Idle;
    v.info.orchestrated = i % 2 == 0;
    if (state.range(0) == 0) continue;
    v.last_request = words(80, i);
    v.last_answer = words(120, i + 1);
    v.typed = {words(20, i + 2), words(30, i + 3)};
  }
  proto::OrchestratorState orch;
  for (std::uint64_t i = 0; i < 500; ++i) {
    orchestrator::push_message(orch, i % 2 ? proto::Speaker::User : proto::Speaker::Orchestrator, words(40, i),
                               kNow - (500 - i) * 1000);
  }
  for (std::uint64_t i = 0; i < 60; ++i) orch.plan.push_back({words(6, i), proto::StepState::Doing, sessions[i].info.id});
  std::vector<proto::OrchestratorEvent> events;
  for (std::uint64_t i = 0; i < 60; ++i) events.push_back({kNow - (60 - i) * 900, words(25, i)});
  std::vector<proto::BoardPost> board;
  for (std::uint64_t i = 0; i < 60; ++i) board.push_back({kNow - (60 - i) * 950, std::nullopt, "Session 1", words(90, i)});
  const std::vector<proto::AgentKind> installed = {proto::AgentKind::Claude, proto::AgentKind::Codex};
  const std::vector<proto::ProviderLimits> limits(2);
  const std::filesystem::path project = "/home/ana/shop";

  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = orchestrator::snapshot(orchestrator::SnapshotInput{
        sessions, project, orch, events, board, installed, limits, kNow - 60'000, 4, kNow});
    bytes = text.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_orchestrator_snapshot)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
