// An operation's steps through the daemon's runner, in process, against a
// station (a fake daemon on the fleet machine's socket) that answers every
// command at once, with a thousand operations already in operations.json.
// A step costs what its station call and its save cost, and little more:
// the target is a step within 1.5 times one RunOnStation round trip (connect,
// hand-shake, command, result) plus one whole save of operations.json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/daemon/asks/operation_questions.h"
#include "cli/daemon/operations/operations.h"
#include "cli/daemon/operations/stations.h"
#include "cli/daemon/runtime/state.h"
#include "core/operation/file.h"
#include "core/paths.h"
#include "core/postos/postos.h"
#include "core/proto/client_msg.h"
#include "core/proto/operation.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_daemon.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;
using operation::Operation;
using proto::ClientMsg;
using proto::ServerMsg;

constexpr double kStepTarget = 1.5;  // times a round trip plus a save

operation::Step step(int n) {
  operation::Step s;
  s.title = "Step " + std::to_string(n);
  s.posto = "web";
  s.action = operation::StepAction::Run{"./deploy.sh part " + std::to_string(n)};
  s.undo = "./deploy.sh undo " + std::to_string(n);
  return s;
}

Operation operation_of(const std::filesystem::path& project, int steps) {
  Operation op;
  op.project = project;
  op.title = "Deploy";
  for (int i = 1; i <= steps; ++i) op.steps.push_back(step(i));
  return op;
}

// `count` finished operations of `steps` steps, as a busy machine's file holds them.
std::vector<Operation> history(const std::filesystem::path& project, int count, int steps) {
  std::vector<Operation> ops;
  for (int i = 0; i < count; ++i) {
    Operation op = operation_of(project, steps);
    op.id = "op" + std::to_string(100000 + i);
    op.by = "you";
    op.created_at = 1'800'000'000'000 + static_cast<std::uint64_t>(i);
    op.ended_at = op.created_at + 60'000;
    op.state = operation::OpState::Done{};
    for (operation::Step& s : op.steps) {
      s.state = operation::StepState::Done;
      s.output = "ran " + s.title;
      s.started_at = op.created_at;
      s.ended_at = op.created_at + 1000;
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

}  // namespace

int main(int argc, char** argv) {
  int steps = 40;
  int runs = 5;
  int existing = 1000;
  if (!harness::parse_flags(argc, argv,
                            {{"--steps", [&](const std::string& v) { steps = harness::at_least(v, 1); }},
                             {"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }},
                             {"--existing", [&](const std::string& v) { existing = harness::at_least(v, 0); }}},
                            "operations_bench [--steps N] [--runs N] [--existing N]")) {
    return 2;
  }
  test_support::TempHome home;
  // The go questions asked here are nobody's to see.
  test_support::ScopedEnv quiet("VORO_NO_NOTIFY", "1");
  const std::filesystem::path project = home.path() / "shop";
  std::filesystem::create_directories(project);
  std::ofstream(postos::stations_path())
      << nlohmann::json::array({{{"project", project.string()},
                                 {"postos", nlohmann::json::array({{{"name", "web"}, {"machine", "m1"}, {"path", "/srv/web"}}})}}})
             .dump();
  test_support::FakeDaemon station(paths::remote_machine("m1"));
  station.respond<ClientMsg::RunOnStation>([](const ClientMsg::RunOnStation& m) {
    postos::RunOutput out{0, "ran " + m.command, "", false, "rule"};
    return std::vector<ServerMsg>{ServerMsg::RunResult{m.request, proto::Outcome<postos::RunOutput>::success(out)}};
  });
  const std::vector<Operation> before = history(project, existing, 3);
  if (Status saved = operation::save(before); !saved) {
    std::fprintf(stderr, "operations_bench: %s\n", saved.error().text().c_str());
    return 1;
  }

  // What one step cannot do without: one command at the station and one
  // save of the list as it stands after the last run, one after the other
  // (a save's flush slows the next connection down, so they are timed as
  // a pair), and each alone.
  Operation probe = operation_of(project, 1);
  probe.title = "Probe";
  std::vector<Operation> full = before;
  for (Operation& op : history(project, runs, steps)) full.push_back(std::move(op));
  const std::filesystem::path aside = home.path() / "probe.json";
  bool probe_ok = true;
  auto one_command = [&] { probe_ok = operations::run_at_station(probe, "web", "true").ok && probe_ok; };
  auto one_save = [&] { (void)operation::save(full, aside); };
  const double round_trip = timed_run::median_ms(51, one_command);
  const double save = timed_run::median_ms(21, one_save);
  const double pair = timed_run::median_ms(21, [&] {
    one_command();
    one_save();
  });
  if (!probe_ok) {
    std::fprintf(stderr, "operations_bench: the station did not answer\n");
    return 1;
  }

  // The desktop app follows, so every change also builds and queues the
  // whole list for it; a thread stands for its connection's writer.
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  auto app_queue = std::make_shared<vorod::FrameQueue>();
  {
    vorod::ClientEntry app;
    app.queue = vorod::FrameSender(app_queue);
    app.follows = true;
    app.kind = 0;
    std::lock_guard<std::mutex> lock(state->clients_mu);
    state->clients.emplace(1, std::move(app));
  }
  std::size_t app_frames = 0;
  std::thread app_writer([&] {
    while (app_queue->recv()) ++app_frames;
  });
  std::vector<double> per_step;
  for (int r = 0; r < runs; ++r) {
    Result<std::string> id = operations::create(state, operation_of(project, steps), "you", true);
    if (!id) {
      std::fprintf(stderr, "operations_bench: %s\n", id.error().text().c_str());
      return 1;
    }
    // The draft's thread asks for the go, which is left unanswered: the run
    // here does not wait for it.
    const std::string go = asks::operation_question_id(*id, "go");
    while (!asks::waited_on(go)) std::this_thread::yield();
    const auto start = Clock::now();
    operations::run_operation(state, *id, 0);
    per_step.push_back(timed_run::ms(Clock::now() - start) / steps);
    std::optional<Operation> done = operations::get(*id);
    if (!done || !done->state.is<operation::OpState::Done>()) {
      std::fprintf(stderr, "operations_bench: %s did not end done\n", id->c_str());
      return 1;
    }
  }

  {
    std::lock_guard<std::mutex> lock(state->clients_mu);
    state->clients.clear();
  }
  app_queue->close();
  app_writer.join();
  if (app_frames < static_cast<std::size_t>(runs * steps)) {
    std::fprintf(stderr, "operations_bench: the app got %zu lists for %d steps\n", app_frames, runs * steps);
    return 1;
  }

  const double step_ms = timed_run::median(per_step);
  const double bound = kStepTarget * pair;
  std::printf("== operations (%d steps of one command, %d operations in the file, the app following)\n", steps, existing);
  std::printf("  %-52s %9.3f ms\n", "one RunOnStation round trip (median)", round_trip);
  std::printf("  %-52s %9.3f ms\n", "one operations.json save (median)", save);
  std::printf("  %-52s %9.3f ms\n", "the two, one after the other (median)", pair);
  std::printf("  %-52s %9.3f ms  <= %.3f ms  %s\n", "one step of an operation (median of runs)", step_ms, bound,
              harness::verdict(step_ms <= bound));
  return 0;
}
