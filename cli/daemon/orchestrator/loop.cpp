/*
 * Two endless loops fill and empty the projects' inboxes. crew_loop takes session events, and
 * on_crew_event turns them into texts stored through update; run_loop calls pass, which takes the
 * inbox of each due project and hands it to a turn on a thread of its own. That thread wakes
 * run_loop when the turn ends, so whatever came in meanwhile is looked at without delay. The two
 * loops share no data but the stored state, where a set thinking_since keeps due from starting a
 * second turn for the project.
 */
#include "cli/daemon/orchestrator/loop.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/orchestrator/turn.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/channel.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "core/times.h"

namespace orchestrator {
namespace {

using WakeChannel = Channel<bool>;
using CrewChannel = Channel<CrewEvent>;

struct Slots {
  std::mutex mu;
  std::shared_ptr<WakeChannel> wake;  // guarded by mu; set once
  std::shared_ptr<CrewChannel> crew;  // guarded by mu; set once
};

// Allocated once and never freed, so the detached threads can still use the mutex and the channels
// while the process exits.
Slots& slots() {
  static Slots* s = new Slots();
  return *s;
}

std::shared_ptr<WakeChannel> wake_slot() {
  std::lock_guard<std::mutex> lock(slots().mu);
  return slots().wake;
}

std::string label(const proto::SessionInfo& info) {
  return "\"" + info.display_name() + "\" (" + info.id.short_id() + ")";
}

// Searches backwards and passes over a TurnDone without a message instead of stopping there.
std::optional<std::string> last_answer(const std::vector<proto::ActivityEntry>& activity) {
  for (auto it = activity.rbegin(); it != activity.rend(); ++it) {
    if (auto* done = it->kind.get_if<proto::ActivityKind::TurnDone>(); done && done->message) return done->message;
  }
  return std::nullopt;
}

// These texts are read by the Orchestrator's agent, never shown: English.
std::optional<std::string> crew_text(const proto::SessionInfo& info, const std::vector<proto::ActivityEntry>& activity,
                                     const CrewEvent& event) {
  // The variant has two alternatives, so once the text case has returned, the std::get below finds
  // a NoticeKind.
  if (const auto* text = std::get_if<std::string>(&event.what)) return "About " + label(info) + ": " + *text;
  switch (std::get<proto::NoticeKind>(event.what)) {
    case proto::NoticeKind::Done: {
      std::optional<std::string> answer = last_answer(activity);
      std::string preview = answer ? proto::preview(*answer, 300) : std::string();
      // No answer at all and an answer whose preview comes out empty end in the same sentence.
      if (preview.empty()) preview = "No text answer.";
      return label(info) + " finished its turn. " + preview;
    }
    case proto::NoticeKind::NeedsInput:
      return label(info) + " stopped waiting for the user: " + info.attention.value_or("a question on screen");
    case proto::NoticeKind::Error: return label(info) + " hit an error and stopped.";
    case proto::NoticeKind::CheckFailed: return "The project check failed after the work of " + label(info) + ".";
    // Other notices give no text, and on_crew_event then leaves the inbox alone.
    default: return std::nullopt;
  }
}

// Runs the turn on a thread of its own and wakes the loop once it ended;
// false when the thread cannot be made.
bool start_turn_thread(const vorod::StateHandle& daemon, const TurnStart& start) {
  // Captured by copy: start refers to a local of pass, which goes on to the next project while
  // this thread runs.
  return static_cast<bool>(vorod::start_detached("orchestrator-turn", [daemon, start] {
    turn_thread(daemon, start);
    orchestrator::wake();
  }));
}

void run_loop(vorod::StateHandle daemon, std::shared_ptr<WakeChannel> wake) {
  // A wake and a timeout lead to the same pass. The timeout matters because post_event and
  // on_crew_event do not wake the loop, and an event becomes due merely by growing old.
  for (;;) {
    (void)wake->recv_for(std::chrono::seconds(1));
    pass(daemon.get(), times::now_ms(), [&](const TurnStart& start) { return start_turn_thread(daemon, start); });
  }
}

void crew_loop(vorod::StateHandle daemon, std::shared_ptr<CrewChannel> crew) {
  while (std::optional<CrewEvent> event = crew->recv()) on_crew_event(*daemon, *event);
}

}  // namespace

bool due(const proto::OrchestratorState& state, std::uint64_t now) {
  // Comes first, so even a waiting user does not start a second turn beside a running one.
  if (state.thinking_since) return false;
  // A waiting user needs no event: the project is due at once, even with an empty inbox.
  if (state.user_waiting) return true;
  if (state.inbox.empty()) return false;
  std::uint64_t oldest = state.inbox.front().at;
  for (const proto::OrchestratorEvent& e : state.inbox) oldest = std::min(oldest, e.at);
  // With oldest = 1000, a now of 15999 is too early and 16000 is due. The first comparison
  // protects the unsigned subtraction: if the clock went back to 500, the difference would wrap
  // round to a huge number and pass for a long wait.
  return now >= oldest && now - oldest >= kEventWaitMs;
}

void start(const vorod::StateHandle& daemon) {
  std::shared_ptr<CrewChannel> crew;
  std::shared_ptr<WakeChannel> wake;
  {
    std::lock_guard<std::mutex> lock(slots().mu);
    // The local pointers are set only by the call that fills the slots. On a later call they stay
    // null, and the null tests below skip both threads.
    if (!slots().crew) crew = slots().crew = std::make_shared<CrewChannel>();
    if (!slots().wake) wake = slots().wake = std::make_shared<WakeChannel>();
  }
  if (crew && !vorod::start_detached("crew", [daemon, crew] { crew_loop(daemon, crew); })) {
    vorod::log("could not start the crew thread");
  }
  if (wake && !vorod::start_detached("orchestrator", [daemon, wake] { run_loop(daemon, wake); })) {
    vorod::log("could not start the orchestrator thread");
  }
}

void wake() {
  if (std::shared_ptr<WakeChannel> w = wake_slot()) w->send(true);
}

// Copies the pointer under the lock and sends after releasing it, so the slot mutex is not held
// during the send.
void send_crew(CrewEvent event) {
  std::shared_ptr<CrewChannel> crew;
  {
    std::lock_guard<std::mutex> lock(slots().mu);
    crew = slots().crew;
  }
  if (crew) crew->send(std::move(event));
}

proto::RunOutcome post_event(vorod::DaemonState& daemon, const std::filesystem::path& project, std::string_view text,
                             bool skip_duplicate) {
  proto::RunOutcome outcome = proto::RunOutcome::Started{};
  update(&daemon, project, [&](proto::OrchestratorState& state) {
    if (state.thinking_since) outcome = proto::RunOutcome::Queued{};
    // push_event runs whatever skip_duplicate says; the flag only decides whether a refused text
    // is reported. This check comes last, so Skipped replaces Queued when a turn is running.
    if (!push_event(state, text, times::now_ms()) && skip_duplicate) outcome = proto::RunOutcome::Skipped{};
  });
  return outcome;
}

void on_crew_event(vorod::DaemonState& daemon, const CrewEvent& event) {
  vorod::SessionHandle s = vorod::session(daemon, event.session);
  if (!s) return;
  proto::SessionInfo info;
  std::vector<proto::ActivityEntry> activity;
  {
    // Copies what is needed and releases the session before update takes the Orchestrator lock, so
    // the two locks are never held together here.
    vorod::Session::Guard core = s->lock();
    info = core->info;
    activity.assign(core->activity.begin(), core->activity.end());
  }
  if (!info.orchestrated) return;
  std::optional<std::string> text = crew_text(info, activity, event);
  if (!text) return;
  update(&daemon, info.project, [&](proto::OrchestratorState& state) { push_event(state, *text, times::now_ms()); });
}

void pass(vorod::DaemonState* daemon, std::uint64_t now, const std::function<bool(const TurnStart&)>& run) {
  for (const std::filesystem::path& project :
       projects_where([now](const proto::OrchestratorState& s) { return due(s, now); })) {
    std::optional<TurnStart> start;
    update(daemon, project, [&](proto::OrchestratorState& state) {
      // The project list was gathered under an earlier hold of the lock. The state may have
      // changed since, so the test is repeated before the inbox is taken.
      if (!due(state, now)) return;
      // The old last_turn_at goes into start before it is overwritten below; session_view later
      // uses it to find what the user typed since that turn.
      start = TurnStart{project, std::move(state.inbox), state.last_turn_at};
      // A moved-from vector has no promised content, so it is emptied explicitly.
      state.inbox.clear();
      state.last_turn_at = now;
      state.thinking_since = now;
      state.user_waiting = false;
    });
    // run is called after update has returned, with the Orchestrator lock free, so a turn can use
    // the store itself. An empty start means the second test found the project no longer due.
    if (!start || run(*start)) continue;
    // Never left thinking with no turn behind it.
    update(daemon, project, [](proto::OrchestratorState& state) {
      state.thinking_since.reset();
      state.last_error = i18n::tr("The Orchestrator's turn could not start.");
    });
  }
}

}  // namespace orchestrator
