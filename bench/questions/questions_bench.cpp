// The open questions in process: from the user's answer (the AnswerQuestion
// arm's call) to the waiting call's result text, one question at a time, and
// the ticker's sweep over a list of open questions that it leaves as it is.
// Both write questions.json to a temporary home as the daemon does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "cli/daemon/asks/asks.h"
#include "cli/daemon/session/session.h"
#include "core/ask/question.h"
#include "core/times.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kAnswerMedianTarget = 20.0;  // ms
constexpr double kSweepTarget = 1.0;          // ms

double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy. With an even count it takes the upper of the two middle values: of 200
// answers, index 100, the 101st smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// `target` is only text for the row and the verdict comes from `met`, so a changed constant needs
// its text changed at the calls too.
void line(const char* what, double value, const char* target, bool met) {
  std::printf("  %-58s %9.3f ms  %-10s %s\n", what, value, target, harness::verdict(met));
}

ask::Question question(const std::string& id, const std::optional<proto::SessionId>& session) {
  ask::Question q;
  q.id = id;
  q.session = session;
  q.text = "Ship it?";
  q.options = {{"Yes", std::nullopt, std::nullopt}, {"No", std::nullopt, std::nullopt}};
  q.asked_at = times::now_ms();
  return q;
}

// Scans under the list's mutex, because the call's thread uses the same list. An unknown id and an
// entry nobody waits on both give 0.
std::size_t waiter_count(const std::string& id) {
  asks::QuestionList& list = asks::question_list();
  std::lock_guard<std::mutex> lock(list.mu);
  for (const asks::QuestionEntry& e : list.entries) {
    if (e.question.id == id) return e.waiters.size();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each count is asked to be at least 1: without a sample the max_element calls below would
  // dereference the end of an empty vector.
  int answers = 200;
  int open = 1000;
  int runs = 200;
  if (!harness::parse_flags(argc, argv,
                            {{"--answers", [&](const std::string& v) { answers = harness::at_least(v, 1); }},
                             {"--open", [&](const std::string& v) { open = harness::at_least(v, 1); }},
                             {"--runs", [&](const std::string& v) { runs = harness::at_least(v, 1); }}},
                            "questions_bench [--answers N] [--open N] [--runs N]")) {
    return 2;
  }
  test_support::TempHome home;
  ::setenv("VORO_NO_NOTIFY", "1", 1);
  vorod::DaemonState state;
  proto::SessionInfo info;
  // One registered session, whose id the questions below carry as their asker.
  info.id = proto::SessionId::random();
  info.status = proto::Status::Working;
  info.agent.kind = proto::AgentKind::Shell;
  vorod::insert_session(state, std::make_shared<vorod::Session>(info));

  std::printf("== questions: %d answers one at a time; a sweep over %d open questions, %d runs\n", answers, open, runs);
  std::vector<double> answered;
  for (int i = 0; i < answers; ++i) {
    const std::string id = "q" + std::to_string(i);
    // Carries the moment the call's thread has its result text. That thread takes the time itself,
    // so joining it is not part of the measurement.
    std::promise<Clock::time_point> done;
    std::future<Clock::time_point> when = done.get_future();
    std::thread call([&] {
      // This call waits for the answer given below, so it needs a thread of its own.
      asks::WaitResult r = asks::post_question(state, 1, info.id, id, question(id, info.id));
      (void)ask::agent_answer(*r.question, *r.outcome, r.decided_at);
      done.set_value(Clock::now());
    });
    // The clock may start only once the call is listed as a waiter; otherwise posting the question
    // would be timed too, or the answer could come before there is a question.
    test_support::wait_until([&] { return waiter_count(id) == 1; });
    const Clock::time_point start = Clock::now();
    asks::answer_question(state, id, ask::Reply{0, std::nullopt});
    answered.push_back(ms_of(when.get() - start));
    call.join();
  }
  line("AnswerQuestion to the call's result (median)", median(answered), "< 20 ms",
       median(answered) < kAnswerMedianTarget);
  // The slowest answer has no target, so it is passed as met and cannot miss.
  line("AnswerQuestion to the call's result (slowest)", *std::max_element(answered.begin(), answered.end()), "-", true);

  {
    // The entries go straight into the list, so no question needs a waiting thread. The scope ends
    // the lock before the sweeps begin.
    asks::QuestionList& list = asks::question_list();
    std::lock_guard<std::mutex> lock(list.mu);
    for (int i = 0; i < open; ++i) {
      // Each entry gets one waiter with a connection id of its own, from 10 up, clear of the 1
      // used above.
      const std::string id = "open" + std::to_string(i);
      // A tenth of them asked by the session, so the sweep looks it up.
      list.entries.push_back({question(id, i % 10 == 0 ? std::optional(info.id) : std::nullopt), std::nullopt,
                              std::nullopt, {static_cast<vorod::ConnectionId>(i + 10)}});
    }
  }
  std::vector<double> sweeps;
  for (int run = 0; run < runs; ++run) {
    const Clock::time_point start = Clock::now();
    asks::sweep(state, times::now_ms());
    sweeps.push_back(ms_of(Clock::now() - start));
  }
  line("sweep over the open questions (median)", median(sweeps), "< 1 ms", median(sweeps) < kSweepTarget);
  line("sweep over the open questions (slowest)", *std::max_element(sweeps.begin(), sweeps.end()), "-", true);
  // A missed target shows only in its row; the exit code stays 0.
  return 0;
}
