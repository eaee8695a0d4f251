/*
 * Takes small pictures of agents' pages for their sessions' status, at intervals and on a worker
 * thread. start_tick_work asks due_tick_work which pages may look different, judged by comparing a
 * FrameMark with the one remembered for the last frame, and hands the list to tick_work. Each
 * capture then runs without the registry's lock and ends in set_browser_frame, which stores the
 * picture in the session. The registry's lock is released before a session is touched, so the two
 * are not nested.
 */
#include "cli/daemon/browser/live_frame.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/page_events.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/times.h"

namespace tools {

using Json = nlohmann::ordered_json;

double frame_scale(std::uint32_t width, std::uint32_t height, const std::optional<FrameBox>& box) {
  // A zero side would mean dividing by zero below, so it counts as unscaled.
  if (!box || width == 0 || height == 0) return 1.0;
  const double by_width = static_cast<double>(box->first) / (2.0 * width);
  const double by_height = static_cast<double>(box->second) / (2.0 * height);
  // The tighter side decides: in a 640×400 box, a 1280×800 page gives 640/2560 and 400/1600, both
  // 0.25, while a 390×844 page gives about 0.82 and 0.24 and uses 0.24.
  return std::min(1.0, std::min(by_width, by_height));
}

void capture_live_frame(const proto::SessionId& agent, const std::shared_ptr<cdp::Connection>& connection,
                        const std::string& session, const std::optional<FrameBox>& box) {
  std::uint32_t width = 1280, height = 800;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    // An agent that is not found does not end the call here; the size stays 1280×800 and the check
    // after the capture drops the picture.
    if (it != reg.agents.end() && it->second.emulation.viewport) {
      width = std::get<0>(*it->second.emulation.viewport);
      height = std::get<1>(*it->second.emulation.viewport);
    }
  }
  browser::AgentPage page;
  page.connection = connection;
  page.session = session;
  page.agent = agent;
  Result<std::string> jpeg =
      page::capture_screenshot(page, {0, 0, static_cast<double>(width), static_cast<double>(height)}, 85, false,
                               frame_scale(width, height, box));
  if (!jpeg) return;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(agent);
    // A context parked or closed meanwhile gets no frame.
    if (it == reg.agents.end() || !it->second.context) return;
  }
  vorod::StateHandle daemon = browser::current_daemon();
  if (!daemon) return;
  if (vorod::SessionHandle record = vorod::session(*daemon, agent)) {
    live::set_browser_frame(*record, agent, std::move(*jpeg), width, height);
  }
}

}  // namespace tools

namespace live {

void set_browser_frame(vorod::Session& record, const proto::SessionId& agent, std::string jpeg, std::uint32_t width,
                       std::uint32_t height) {
  if (record.id() != agent) return;
  vorod::Session::Guard core = record.lock();
  // The status is read under the same guard as the write below, so the session cannot end between
  // the two.
  if (core->info.status == proto::Status::Exited || core->info.status == proto::Status::Lost) return;
  // The picture goes into a newly allocated string, so a reader still holding the previous frame's
  // pointer keeps its bytes unchanged.
  core->browser_frame =
      vorod::BrowserFrame{std::make_shared<const std::string>(std::move(jpeg)), width, height, times::now_ms()};
}

}  // namespace live

namespace browser {
namespace {

constexpr std::size_t kTickStack = 256 * 1024;

// One worker at a time: a page slow to give its picture delays the next
// round's frames instead of piling threads up behind it.
std::atomic<bool> tick_running{false};

// The mark of each agent's last frame; guarded by the registry's lock.
std::map<proto::SessionId, FrameMark>& last_marks() {
  static std::map<proto::SessionId, FrameMark> marks;
  return marks;
}

}  // namespace

FrameMark frame_mark(const AgentEntry& agent, const TabRecord& tab) {
  FrameMark mark;
  mark.tab = tab.id;
  mark.generation = tab.generation;
  mark.url = tab.url;
  mark.title = tab.title;
  mark.progress = tab.progress;
  mark.loading = tab.loading;
  mark.dialog = tab.dialog.has_value();
  mark.requests = tab.request_numbers;
  mark.console = tab.console_seq;
  mark.acting = agent.acting;
  mark.last_action_ms = agent.last_action_ms;
  mark.last_input_ms = agent.last_input_ms;
  // Without an emulated device both sides stay 0, so switching to an explicit 1280×800 still
  // counts as a change. A field added to FrameMark has to be filled here too, or it compares equal
  // every time.
  if (agent.emulation.viewport) {
    mark.width = std::get<0>(*agent.emulation.viewport);
    mark.height = std::get<1>(*agent.emulation.viewport);
  }
  return mark;
}

void tick_work(std::vector<HistoryRefresh> refreshes, std::vector<FrameRequest> frames) {
  for (const HistoryRefresh& r : refreshes) page_events::refresh_history(r.connection, r.session, PageRef{r.agent, r.tab}, r.seq);
  for (const FrameRequest& f : frames) tools::capture_live_frame(f.agent, f.connection, f.session, f.box);
}

TickWork due_tick_work(vorod::DaemonState& state) {
  struct Due {
    FrameRequest frame;
    HistoryRefresh refresh;
    FrameMark mark;
  };
  // The work goes in three steps: candidates are gathered under the registry's lock, filtered by
  // session status without it, then numbered under it again. Anything read in the first step may
  // be out of date by the third.
  std::vector<Due> due;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    std::map<proto::SessionId, FrameMark>& marks = last_marks();
    // An agent gone or without a context forgets its last frame: a context
    // opened again shows its page anew.
    std::erase_if(marks, [&](const auto& entry) {
      auto it = reg.agents.find(entry.first);
      return it == reg.agents.end() || !it->second.context;
    });
    for (const auto& [id, agent] : reg.agents) {
      if (!agent.context) continue;
      const TabRecord* tab = find_tab(agent, agent.active);
      const BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
      if (!tab || !browser || tab->session.empty() || !tab->prepared) continue;
      FrameMark mark = frame_mark(agent, *tab);
      auto last = marks.find(id);
      // A page with no remembered mark is due at once. Since acting is part of the mark, the first
      // round after an action ends also differs from the stored one and gets a closing picture.
      if (!mark.acting && !live::watched(id) && last != marks.end() && last->second == mark) continue;
      // The refresh keeps sequence number 0 until the last step, once its session is known to run.
      due.push_back(Due{FrameRequest{tab->session, browser->connection, id, kFrameBox},
                        HistoryRefresh{browser->connection, id, tab->id, tab->session}, std::move(mark)});
    }
  }
  // Only agents whose session still runs get a frame; the session's lock is
  // taken after the registry's is released.
  std::erase_if(due, [&](const Due& d) {
    vorod::SessionHandle record = vorod::session(state, d.frame.agent);
    if (!record) return true;
    const proto::Status status = record->info().status;
    return status == proto::Status::Exited || status == proto::Status::Lost;
  });
  TickWork work;
  if (due.empty()) return work;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  for (Due& d : due) {
    // Storing marks after the session filter leaves the old mark in place for agents dropped
    // there. The mark dates from the first step, so a change made to the page since then still
    // shows as a difference next time.
    last_marks()[d.frame.agent] = std::move(d.mark);
    // Numbered now, among the tab's other reads: one the page's events ask
    // for later is the one that stays.
    if (auto it = reg.agents.find(d.refresh.agent); it != reg.agents.end()) {
      // The tab may have closed or changed its session while the lock was free. The refresh then
      // keeps number 0 and changes nothing, though it is still listed.
      if (TabRecord* tab = find_tab(it->second, d.refresh.tab); tab && tab->session == d.refresh.session) {
        d.refresh.seq = ++tab->refreshes;
      }
    }
    work.refreshes.push_back(std::move(d.refresh));
    work.frames.push_back(std::move(d.frame));
  }
  return work;
}

void start_tick_work(vorod::DaemonState& state, std::uint64_t round) {
  // Rounds 0, 10, 20 and so on qualify. The running worker is checked before due_tick_work because
  // that call remembers marks as if the frames were taken.
  if (round % kFrameRounds != 0 || tick_running) return;
  TickWork work = due_tick_work(state);
  if (work.frames.empty()) return;
  // The exchange claims the flag in one step, so of two callers that both passed the earlier
  // check, one goes on.
  if (tick_running.exchange(true)) return;
  // When no thread can be started this round's work is dropped.
  Status started = vorod::start_detached(
      "browser-tick",
      [work = std::move(work)]() mutable {
        tick_work(std::move(work.refreshes), std::move(work.frames));
        // The flag is cleared after the last capture, so the next worker cannot overlap this one.
        tick_running = false;
      },
      kTickStack);
  // The worker that would have cleared the flag never ran; left set, it would block every later
  // round.
  if (!started) tick_running = false;
}

}  // namespace browser
