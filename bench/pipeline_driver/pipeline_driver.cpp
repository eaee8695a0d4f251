// The pipelines' driver in process, with 100 running runs whose 300 agents
// (three copies each) are still at work, on a daemon state of stand-in
// sessions with full activity logs and the desktop app following:
// - a pass of the `pipelines` thread that finds nothing to do: under 1 ms;
// - the store's lock, held by anyone during those passes: under 20 µs at a time;
// - one outcome of `advance` (finishing, skipping, ending stages), without a
//   save: under 20 µs;
// - one save of the 100 runs: within 1.2 times one write_atomic_synced of
//   the bytes it wrote; shown again with the app following, where the save
//   also puts the list together for it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "bench/timed_run.h"
#include "cli/daemon/pipelines/driver.h"
#include "cli/daemon/pipelines/store.h"
#include "cli/daemon/pipelines/thread.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/paths.h"
#include "core/proto/activity.h"
#include "core/times.h"
#include "core/versioned.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pipeline::Run;
using pipeline::RunState;
using pipeline::StageState;
using pipeline::Step;
using pipeline::StepKind;
using timed_run::median;
using timed_run::quantile;

constexpr double kPassMs = 1.0;
constexpr double kHoldUs = 20.0;
constexpr double kOutcomeUs = 20.0;
constexpr double kSaveRatio = 1.2;

// The hold, in whole microseconds, that `q` of the counted holds stay under.
double hold_quantile(const std::vector<std::uint64_t>& counts, double q) {
  std::uint64_t total = 0;
  for (std::uint64_t n : counts) total += n;
  std::uint64_t seen = 0;
  for (std::size_t us = 0; us < counts.size(); ++us) {
    seen += counts[us];
    if (static_cast<double>(seen) >= q * static_cast<double>(total)) return static_cast<double>(us + 1);
  }
  return static_cast<double>(counts.size());
}

void add_counts(std::vector<std::uint64_t>& to, const std::vector<std::uint64_t>& from) {
  to.resize(std::max(to.size(), from.size()));
  for (std::size_t i = 0; i < from.size(); ++i) to[i] += from[i];
}

double us_of(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string words(const std::string& seed, std::size_t length) {
  std::string out;
  while (out.size() < length) out += seed + " ";
  return out.substr(0, length);
}

// An agent's activity as a long session has it: the ring full, a finished
// turn with its answer now and then.
std::vector<proto::ActivityEntry> long_activity(std::uint64_t now) {
  std::vector<proto::ActivityEntry> out;
  for (std::size_t i = 0; i < vorod::kActivityLimit; ++i) {
    proto::ActivityEntry e;
    e.at = now - (vorod::kActivityLimit - i) * 1000;
    if (i % 10 == 0) {
      e.kind = proto::ActivityKind::Prompt{words("add the tests for the parser", 120)};
    } else if (i % 10 == 9) {
      proto::ActivityKind::TurnDone done;
      done.message = words("Added the tests; all pass", 300);
      e.kind = done;
    } else {
      e.kind = proto::ActivityKind::Note{words("Edited src/parser.cpp", 60)};
    }
    out.push_back(std::move(e));
  }
  return out;
}

proto::SessionId add_agent(vorod::DaemonState& state, const fs::path& folder, proto::Status status,
                           std::uint32_t turns, std::uint64_t now) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = proto::AgentKind::Claude;
  info.name = "copy";
  info.cwd = info.project = folder;
  info.status = status;
  info.status_since = now;
  info.turns = turns;
  info.prompt = words("Implement the task below", 400);
  const proto::SessionId id = info.id;
  vorod::insert_session(state, std::make_shared<vorod::Session>(std::move(info), std::string_view(),
                                                                long_activity(now)));
  return id;
}

Step step_of(StepKind kind, std::uint8_t count = 0) {
  Step s;
  s.kind = kind;
  s.count = count;
  if (kind == StepKind::Tell) s.prompt = words("Run the whole test suite and fix what fails", 120);
  if (kind == StepKind::Handoff) s.agents = {proto::AgentKind::Codex};
  return s;
}

Run run_of(const std::string& id, const fs::path& project, std::vector<Step> steps, std::uint64_t now) {
  Run run;
  run.id = id;
  run.project = project;
  run.slug = "do-jeito-seguro";
  run.name = "Do jeito seguro";
  run.task = words("Add a line to the README about the new parser", 200);
  run.plan = words("1. Read the parser. 2. Add the tests. 3. Write the line.", 2000);
  run.created_at = now;
  run.steps = std::move(steps);
  run.stages.resize(run.steps.size());
  return run;
}

// A run waiting for its three copies: Implement (running), then the rest.
Run waiting_run(int n, const fs::path& project, const std::vector<proto::SessionId>& copies, std::uint64_t now) {
  Run run = run_of("w" + std::to_string(100000000 + n), project,
                   {step_of(StepKind::Implement, 3), step_of(StepKind::Pick), step_of(StepKind::Review),
                    step_of(StepKind::Check), step_of(StepKind::OpenPr), step_of(StepKind::Notify)},
                   now);
  run.stages[0].state = StageState::Running;
  run.stages[0].started_at = now;
  run.stages[0].sessions = copies;
  return run;
}

// A run whose every stage can end now: the copy finished, the review
// approved, the request answered, the check passed, no second check, the
// hand-off's taker done; then the run ends. Seven outcomes.
Run finishing_run(int n, const fs::path& project, const proto::SessionId& author, const proto::SessionId& reviewer,
                  const proto::SessionId& taker, std::uint64_t now) {
  Run run = run_of("f" + std::to_string(100000000 + n), project,
                   {step_of(StepKind::Implement, 1), step_of(StepKind::Review), step_of(StepKind::Tell),
                    step_of(StepKind::Check), step_of(StepKind::Check), step_of(StepKind::Handoff)},
                   now);
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u}) {
    run.stages[i].state = StageState::Running;
    run.stages[i].started_at = now;
  }
  run.stages[0].sessions = {author};
  run.stages[1].sessions = {reviewer};
  run.stages[1].mark = 1;
  run.stages[2].mark = 1;
  run.stages[5].sessions = {taker};
  return run;
}

bool all_waiting(const std::vector<Run>& runs) {
  return std::all_of(runs.begin(), runs.end(), [](const Run& r) {
    return r.state == RunState::Running && r.at == 0 && r.stages[0].state == StageState::Running;
  });
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 100;
  int passes = 201;
  int saves = 41;
  if (!harness::parse_flags(argc, argv,
                            {{"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }},
                             {"--passes", [&](const std::string& v) { passes = harness::at_least(v, 1); }},
                             {"--saves", [&](const std::string& v) { saves = harness::at_least(v, 1); }}},
                            "pipeline_driver [--runs N] [--passes N] [--saves N]")) {
    return 2;
  }
  test_support::TempHome home;
  // The notices of the finished runs are nobody's to see.
  test_support::ScopedEnv quiet("VORO_NO_NOTIFY", "1");
  const fs::path project = home.path() / "shop";
  fs::create_directories(project);
  const std::uint64_t now = times::now_ms();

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
  std::thread app_reader([&] {
    while (app_queue->recv()) ++app_frames;
  });

  pipelines::forget_all();
  pipelines::restore(state);
  for (int i = 0; i < runs; ++i) {
    std::vector<proto::SessionId> copies;
    for (int c = 0; c < 3; ++c) copies.push_back(add_agent(*state, project, proto::Status::Working, 1, now));
    pipelines::add_run(waiting_run(i, project, copies, now));
  }
  pipelines::flush();

  // The thread's turn as the daemon runs it; no run leaves Running here, so
  // the queue is never asked.
  const pipelines::DriverOps ops = pipelines::driver_ops(state);
  pipelines::WakeChannel wakes;
  const std::string before = read_all(paths::pipelines_path());

  std::vector<double> pass_us;
  pipelines::take_longest_lock_hold_ns();
  pipelines::take_lock_hold_counts();
  pipelines::watch_lock_holds(true);
  for (int i = 0; i < passes; ++i) {
    const auto start = Clock::now();
    pipelines::turn(wakes, ops, std::chrono::milliseconds(0));
    pass_us.push_back(us_of(Clock::now() - start));
  }
  pipelines::watch_lock_holds(false);
  const double longest_hold_us = static_cast<double>(pipelines::take_longest_lock_hold_ns()) / 1000.0;
  std::vector<std::uint64_t> holds = pipelines::take_lock_hold_counts();
  if (!all_waiting(pipelines::list_runs()) || read_all(paths::pipelines_path()) != before) {
    std::fprintf(stderr, "pipeline_driver: a pass with nothing to do changed the runs\n");
    return 1;
  }

  // One save of the hundred runs after one of them changed, beside a plain
  // synced write of the bytes it wrote, taken in turns: first the file alone
  // (no app connected), then with the app following, which also gets the list.
  const fs::path plain = home.path() / "plain.json";
  std::vector<double> save_us;
  std::vector<double> plain_us;
  std::vector<double> told_us;
  std::vector<double> told_plain_us;
  std::vector<double> save_hold_us;
  std::optional<vorod::ClientEntry> away;
  {
    std::lock_guard<std::mutex> lock(state->clients_mu);
    away = state->clients.at(1);
    state->clients.erase(1);
  }
  for (int i = 0; i < 2 * saves; ++i) {
    const bool with_app = i >= saves;
    if (i == saves) {
      std::lock_guard<std::mutex> lock(state->clients_mu);
      state->clients.emplace(1, *away);
    }
    // Whichever goes first may pay for what the disk still has to do: they
    // take turns at going first.
    const std::string bytes = read_all(paths::pipelines_path());
    auto plain_write = [&]() -> bool {
      const auto start = Clock::now();
      if (Status written = versioned::write_atomic_synced(plain, bytes); !written) {
        std::fprintf(stderr, "pipeline_driver: %s\n", written.error().text().c_str());
        return false;
      }
      (with_app ? told_plain_us : plain_us).push_back(us_of(Clock::now() - start));
      return true;
    };
    if (i % 2 == 1 && !plain_write()) return 1;
    pipelines::update_run("w" + std::to_string(100000000 + i % runs),
                          [&](Run& r) { r.stages[0].note = "copy " + std::to_string(i % 10); });
    pipelines::watch_lock_holds(true);
    const auto start = Clock::now();
    pipelines::save();
    (with_app ? told_us : save_us).push_back(us_of(Clock::now() - start));
    pipelines::watch_lock_holds(false);
    save_hold_us.push_back(static_cast<double>(pipelines::take_longest_lock_hold_ns()) / 1000.0);
    add_counts(holds, pipelines::take_lock_hold_counts());
    if (i % 2 == 0 && !plain_write()) return 1;
  }
  const std::size_t file_bytes = read_all(paths::pipelines_path()).size();

  // Outcomes: runs whose every stage can end now, each advanced alone.
  std::vector<double> outcome_us;
  std::vector<std::string> finishing;
  for (int i = 0; i < runs; ++i) {
    const proto::SessionId author = add_agent(*state, project, proto::Status::Idle, 2, now);
    const proto::SessionId reviewer = add_agent(*state, project, proto::Status::Idle, 1, now);
    const proto::SessionId taker = add_agent(*state, project, proto::Status::Idle, 1, now);
    {
      vorod::Session::Guard core = vorod::session(*state, author)->lock();
      core->info.check = proto::CheckState::Passed;
    }
    {
      vorod::SessionHandle r = vorod::session(*state, reviewer);
      vorod::Session::Guard core = r->lock();
      proto::ActivityEntry answer;
      answer.at = now;
      proto::ActivityKind::TurnDone done;
      done.message = "Approved, no remarks.";
      answer.kind = done;
      core->activity.pop_front();
      core->activity.push_back(std::move(answer));
    }
    Run run = finishing_run(i, project, author, reviewer, taker, now);
    run.subject = author;
    pipelines::add_run(std::move(run));
    finishing.push_back("f" + std::to_string(100000000 + i));
  }
  pipelines::flush();
  constexpr int kOutcomes = 7;
  // Each run that ends logs a line: into a log file, as the daemon's do.
  const int terminal = ::dup(STDERR_FILENO);
  const int log_file = ::open((home.path() / "daemon.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (terminal >= 0 && log_file >= 0) ::dup2(log_file, STDERR_FILENO);
  for (const std::string& id : finishing) {
    const auto start = Clock::now();
    pipelines::advance(state, id);
    outcome_us.push_back(us_of(Clock::now() - start) / kOutcomes);
    std::optional<Run> done = pipelines::get_run(id);
    if (!done || done->state != RunState::Done) {
      std::fprintf(stderr, "pipeline_driver: run %s did not end (state %d, at %zu)\n", id.c_str(),
                   done ? static_cast<int>(done->state) : -1, done ? done->at : 0);
      return 1;
    }
  }
  if (terminal >= 0) {
    ::dup2(terminal, STDERR_FILENO);
    ::close(terminal);
  }
  if (log_file >= 0) ::close(log_file);

  {
    std::lock_guard<std::mutex> lock(state->clients_mu);
    state->clients.clear();
  }
  app_queue->close();
  app_reader.join();
  pipelines::forget_all();

  const double pass = median(pass_us) / 1000.0;
  const double outcome = median(outcome_us);
  const double save = median(save_us);
  const double synced = median(plain_us);
  const double hold = std::max(longest_hold_us, *std::max_element(save_hold_us.begin(), save_hold_us.end()));
  // A holder the scheduler puts aside keeps the lock meanwhile: on a busy
  // machine the longest hold measures the machine. The target is read on the
  // holds but the thousandth part.
  const double hold_999 = hold_quantile(holds, 0.999);
  std::uint64_t hold_count = 0;
  std::uint64_t over = 0;
  for (std::size_t us = 0; us < holds.size(); ++us) {
    hold_count += holds[us];
    if (us >= kHoldUs) over += holds[us];
  }
  std::printf("== pipeline driver (%d running runs waiting on %d agents, %zu-byte pipelines.json, the app following)\n",
              runs, runs * 3, file_bytes);
  std::printf("  %-56s %9.3f ms  <= %.3f ms  %s\n", "a pass with nothing to do (median)", pass, kPassMs,
              harness::verdict(pass <= kPassMs));
  std::printf("  %-56s %9.3f ms\n", "the same, 99th percentile", quantile(pass_us, 0.99) / 1000.0);
  std::printf("  %-56s %9.3f us  <= %.3f us  %s\n", "the store's lock, 99.9% of its holds under", hold_999, kHoldUs,
              harness::verdict(hold_999 <= kHoldUs));
  std::printf("  %-56s %9.3f us, 99%% under %.0f us\n", "  half of its holds under", hold_quantile(holds, 0.5),
              hold_quantile(holds, 0.99));
  std::printf("  %-56s %9llu of %llu\n", "  holds of 20 us or more", static_cast<unsigned long long>(over),
              static_cast<unsigned long long>(hold_count));
  std::printf("  %-56s %9.3f us\n", "  longest in the passes", longest_hold_us);
  std::printf("  %-56s %9.3f us\n", "  longest in a save (median over the saves)", median(save_hold_us));
  std::printf("  %-56s %9.3f us\n", "  longest of all", hold);
  std::printf("  %-56s %9.3f us  <= %.3f us  %s\n", "advance, per outcome without the save (median)", outcome,
              kOutcomeUs, harness::verdict(outcome <= kOutcomeUs));
  // The disk's time for a synced write varies from one write to the next far
  // more than the save adds to it: each save is set against the plain write
  // made beside it, and the target read on the middle of those ratios.
  auto ratios = [](const std::vector<double>& saved, const std::vector<double>& plain) {
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(saved.size(), plain.size()); ++i) out.push_back(saved[i] / plain[i]);
    return median(std::move(out));
  };
  const double ratio = ratios(save_us, plain_us);
  const double told_ratio = ratios(told_us, told_plain_us);
  std::printf("  %-56s %9.3f us\n", "one write_atomic_synced of the same bytes (median)", synced);
  std::printf("  %-56s %9.3f us\n", "one save of the runs (median)", save);
  std::printf("  %-56s %9.3f     <= %.3f     %s\n", "  a save over the synced write beside it (median)", ratio,
              kSaveRatio, harness::verdict(ratio <= kSaveRatio));
  std::printf("  %-56s %9.3f us  (%.3f times the synced write beside it)\n",
              "one save with the app following (median)", median(told_us), told_ratio);
  return 0;
}
