/*
 * Runs the visual audit on one background thread and keeps the per-session turn table. A message
 * passed to send goes through the queue to handle, which photographs the pages at a turn start,
 * passes a turn end to the after input, or erases a session's record. Three separate mutexes guard
 * the inputs, the queue pointer and the table, and the probe runs with none of them held. The turn
 * start therefore takes the table lock twice, once to reset the entry and once to store the
 * pictures.
 */
#include "cli/daemon/visual/worker.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/session/session.h"
#include "core/channel.h"
#include "core/times.h"

namespace vorod::visual {
namespace {

constexpr std::size_t kMaxPages = 3;

struct Queued {
  std::weak_ptr<DaemonState> state;
  VisualAuditMsg msg;
};

std::mutex inputs_mu;
std::optional<Inputs> inputs_;  // guarded by inputs_mu; the daemon's own until set

// Returns a copy, so the functions in it are called without inputs_mu held, and a concurrent
// set_inputs does not pull them away from a running turn.
Inputs current_inputs() {
  std::lock_guard<std::mutex> lock(inputs_mu);
  if (!inputs_) inputs_ = daemon_inputs();
  return *inputs_;
}

std::mutex queue_mu;
std::shared_ptr<Channel<Queued>> queue;  // guarded by queue_mu; made on first use

void turn_started(DaemonState& state, const TurnStarted& m) {
  SessionHandle s = session(state, m.session);
  if (!s) return;
  const proto::SessionInfo info = s->info();
  const Inputs in = current_inputs();
  std::vector<Tab> tabs = in.tabs ? in.tabs(m.session) : std::vector<Tab>{};
  std::vector<std::string> sealed = in.sealed ? in.sealed(m.session) : std::vector<std::string>{};
  std::vector<std::string> pages = choose_pages(tabs, in, sealed, std::nullopt);
  // The project's own page is asked for only when no tab qualified.
  if (pages.empty() && in.fallback) pages = choose_pages({}, in, {}, in.fallback(info));

  std::optional<Snapshot> before;
  {
    std::lock_guard<std::mutex> lock(turns_mu());
    TurnSnapshots& entry = turns()[m.session];
    entry.folder = info.project.string();
    entry.started_at = times::now_ms();
    // Cleared ahead of every return below, so a turn without pages or with a failed probe does not
    // keep the previous turn's pictures.
    entry.before.reset();
    if (pages.empty()) return;
    const std::optional<Snapshot>& after = entry.after;
    // Each page chosen now must be among the old ones, but not the reverse: an `after` of pages A
    // and B serves a turn that wants only A.
    bool reusable = after && after->tree == m.tree && after->folder == entry.folder && !after->pages.empty() &&
                    std::all_of(pages.begin(), pages.end(), [&](const std::string& p) {
                      return std::find(after->pages.begin(), after->pages.end(), p) != after->pages.end();
                    });
    // The last turn's end pictures still show the project as it is.
    if (reusable) {
      entry.before = *after;
      return;
    }
  }
  if (!in.probe) return;
  Result<std::vector<Screen>> screens = in.probe(state, m.session, pages);
  if (!screens) {
    log("visual audit of " + m.session.short_id() + ": the before did not come out: " + screens.error().text());
    return;
  }
  if (screens->empty()) return;
  before = Snapshot{info.project.string(), pages, std::move(*screens), m.tree};
  std::lock_guard<std::mutex> lock(turns_mu());
  // Looked up with find, not operator[], so a record erased during the probe is not brought back.
  if (auto it = turns().find(m.session); it != turns().end()) it->second.before = std::move(before);
}

}  // namespace

void set_inputs(Inputs inputs) {
  std::lock_guard<std::mutex> lock(inputs_mu);
  inputs_ = std::move(inputs);
}

void reset_inputs() {
  std::lock_guard<std::mutex> lock(inputs_mu);
  inputs_.reset();
}

Inputs inputs() { return current_inputs(); }

std::vector<std::string> choose_pages(const std::vector<Tab>& tabs, const Inputs& inputs,
                                      const std::vector<std::string>& sealed,
                                      const std::optional<std::string>& fallback) {
  std::vector<Tab> ordered = tabs;
  // The stable sort moves active tabs to the front and keeps the browser's order otherwise.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Tab& a, const Tab& b) { return a.active && !b.active; });
  std::vector<std::string> pages;
  for (const Tab& tab : ordered) {
    // Cut before the repeat check, so the same page open at #a and at #b counts once.
    std::string url = tab.url.substr(0, tab.url.find('#'));
    if (url.size() < 4 || !url.starts_with("http")) continue;
    if (!inputs.on_this_machine || !inputs.on_this_machine(url)) continue;
    if (inputs.origin && std::find(sealed.begin(), sealed.end(), inputs.origin(url)) != sealed.end()) continue;
    if (std::find(pages.begin(), pages.end(), url) != pages.end()) continue;
    pages.push_back(url);
  }
  if (pages.empty() && fallback) {
    std::string url = *fallback;
    while (!url.empty() && url.back() == '/') url.pop_back();
    pages.push_back(url + "/");
  }
  if (pages.size() > kMaxPages) pages.resize(kMaxPages);
  return pages;
}

std::mutex& turns_mu() {
  static std::mutex mu;
  return mu;
}

std::map<proto::SessionId, TurnSnapshots>& turns() {
  static std::map<proto::SessionId, TurnSnapshots> map;
  return map;
}

bool has_record(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(turns_mu());
  return turns().contains(session);
}

bool has_before(const proto::SessionId& session) {
  std::lock_guard<std::mutex> lock(turns_mu());
  auto it = turns().find(session);
  return it != turns().end() && it->second.before.has_value();
}

void handle(DaemonState& state, const VisualAuditMsg& msg) {
  if (auto* m = std::get_if<TurnStarted>(&msg)) return turn_started(state, *m);
  if (auto* m = std::get_if<TurnEnded>(&msg)) {
    Inputs in = current_inputs();
    if (in.after) in.after(state, *m);
    return;
  }
  const auto& forget = std::get<Forget>(msg);
  {
    std::lock_guard<std::mutex> lock(turns_mu());
    turns().erase(forget.session);
  }
  Inputs in = current_inputs();
  if (in.forget_entry) in.forget_entry(forget.session);
}

void send(const std::weak_ptr<DaemonState>& state, VisualAuditMsg msg) {
  std::shared_ptr<Channel<Queued>> q;
  {
    std::lock_guard<std::mutex> lock(queue_mu);
    if (!queue) {
      queue = std::make_shared<Channel<Queued>>();
      // The thread owns a share of the channel and is never joined; it ends when recv returns
      // none.
      std::thread([q = queue] {
        pthread_setname_np(pthread_self(), "visual-audit");
        while (std::optional<Queued> item = q->recv()) {
          // Queued messages hold the state weakly: once the daemon state is gone, its remaining
          // messages are dropped instead of keeping it alive.
          if (StateHandle s = item->state.lock()) handle(*s, item->msg);
        }
      }).detach();
    }
    q = queue;
  }
  q->send(Queued{state, std::move(msg)});
}

}  // namespace vorod::visual
