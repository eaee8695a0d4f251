/*
 * Blocks a caller until an agent's page has calmed down after an action, judging by the counters
 * and flags of the tab's record in the shared registry. The wait loops hold the registry's mutex,
 * test their condition, then let a Phase block on the clock; the mutex is released while it
 * blocks, so agents and tabs are looked up afresh on each pass. DevTools commands are sent and
 * awaited without that mutex, so that the registry can be updated meanwhile. For wait_settled the
 * caller has to take page_marks before it acts, since a navigation is recognised by the
 * difference.
 */
#include "cli/daemon/browser/settle.h"

#include <algorithm>

#include "cli/daemon/browser/tools/focused_field.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"

namespace page {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using Duration = std::chrono::steady_clock::duration;

// The longest single block: a change that wakes nobody is noticed after 100 ms at most.
constexpr milliseconds kStep{100};
constexpr std::chrono::seconds kHeldMost{605};
constexpr milliseconds kReplySlice{25};

// `lock` must hold the registry's mutex, the one its condition variable is used with. A spurious
// wake-up does no harm, as the loops test their condition again.
class RealClock final : public WaitClock {
 public:
  WaitTime now() override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, WaitTime until) override {
    browser::registry().changed.wait_until(lock, until);
  }
};

// The caller must hold the registry's mutex, and the pointer is good only until it is released:
// the agent may be erased after that.
browser::AgentEntry* agent_of(browser::Registry& reg, const browser::AgentPage& page) {
  auto it = reg.agents.find(page.agent);
  return it == reg.agents.end() ? nullptr : &it->second;
}

browser::TabRecord* tab_of(browser::Registry& reg, const browser::AgentPage& page) {
  browser::AgentEntry* agent = agent_of(reg, page);
  return agent ? browser::find_tab(*agent, page.tab) : nullptr;
}

// The agent's main tab: the one it shows, whichever tab the handle names;
// but a capture tab, never the shown one, is watched itself.
browser::TabRecord* navigated_tab(browser::Registry& reg, const browser::AgentPage& page) {
  browser::AgentEntry* agent = agent_of(reg, page);
  if (!agent) return nullptr;
  browser::TabRecord* own = browser::find_tab(*agent, page.tab);
  // A handle whose own tab is gone also falls through to the active tab.
  if (own && browser::is_capture(*own)) return own;
  return browser::find_tab(*agent, agent->active);
}

bool person_holds(const browser::AgentEntry& agent) { return agent.control.is<proto::Control::Person>(); }

// One phase of a wait: a limit from its (re)start on the wait's clock.
struct Phase {
  WaitClock& clock;
  WaitTime start;
  // Not constant: pause_if_held cuts it down to the time that was left.
  Duration limit;

  Phase(WaitClock& c, Duration l) : clock(c), start(c.now()), limit(l) {}

  // One waiting step: blocks for the time left, at most 100 ms; false when
  // the phase's time is spent.
  bool step(std::unique_lock<std::mutex>& lock) {
    // With a limit of 250 ms and no early wake-up, the steps end at 100, 200 and 250 ms, and the
    // fourth call returns false. The lock is released during a step, so pointers into the registry
    // must not be used after it.
    const WaitTime now = clock.now();
    const WaitTime deadline = start + limit;
    if (now >= deadline) return false;
    clock.wait_until(lock, std::min(deadline, now + Duration(kStep)));
    return true;
  }

  // While a site of the agent waits for the user's decision, the phase's
  // clock stops: it keeps the time it had left and starts again with it
  // once the site is let go or the agent is gone. After 605 s of waiting it
  // goes on anyway, and no longer stops for that site. True when it paused.
  bool pause_if_held(std::unique_lock<std::mutex>& lock, browser::Registry& reg, const browser::AgentPage& page) {
    const browser::AgentEntry* agent = agent_of(reg, page);
    if (gave_up || !agent || !agent->held_site) return false;
    // A phase of 1 s that is held after 400 ms keeps 600 ms: however long the pause lasts, it then
    // restarts from now with a limit of 600 ms.
    const Duration spent = clock.now() - start;
    const Duration left = spent < limit ? limit - spent : Duration::zero();
    // The pause is timed by a phase of its own, so waiting for the user costs the outer phase
    // nothing.
    Phase pause(clock, Duration(kHeldMost));
    for (;;) {
      // Looked up on each pass, because the step below releases the lock and the agent may be gone
      // afterwards.
      agent = agent_of(reg, page);
      if (!agent || !agent->held_site) break;
      if (!pause.step(lock)) {
        gave_up = true;
        break;
      }
    }
    start = clock.now();
    limit = left;
    // The callers begin their loop again on true, since the agent they had looked up may no longer
    // exist.
    return true;
  }

  // Once set it stays set for this phase; the next phase of the same wait starts with its own and
  // can pause again.
  bool gave_up = false;
};

}  // namespace

WaitClock& real_clock() {
  static RealClock clock;
  return clock;
}

// Read under one lock, so the address and the counters belong to the same moment.
std::optional<PageMarks> page_marks(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  const browser::TabRecord* tab = tab_of(reg, page);
  if (!tab) return std::nullopt;
  return PageMarks{tab->url, tab->requested_navigations, tab->started_loads, tab->generation};
}

bool wait_loaded(const browser::AgentPage& page, std::uint32_t generation_before, std::string url_before,
                 std::chrono::seconds limit, WaitClock& clock) {
  browser::Registry& reg = browser::registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  Phase phase(clock, limit);
  for (;;) {
    if (browser::AgentEntry* agent = agent_of(reg, page)) {
      // Tested before the pause, so a takeover ends the wait even while a site is held.
      if (person_holds(*agent)) return false;
      if (phase.pause_if_held(lock, reg, page)) continue;
      if (const browser::TabRecord* tab = browser::find_tab(*agent, page.tab)) {
        if (tab->dialog || tab->crashed) return true;
        // A new document or a changed address counts once loading is over. With generation 4
        // before, a tab at 5 that is still loading keeps the wait going. A change of address
        // within the document is enough too.
        if ((tab->generation > generation_before || tab->url != url_before) && !tab->loading) return true;
      }
    }
    if (!phase.step(lock)) return false;
  }
}

// Three phases follow one another, each with its own limit: 50 ms for a sign of navigation, 1 s
// for its load to start, 15 s for the load. Without pauses that is at most about 16 s, and an
// action that navigates nowhere costs about 50 ms.
void wait_settled(const browser::AgentPage& page, const PageMarks& marks, WaitClock& clock) {
  browser::Registry& reg = browser::registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  // Did the action start a navigation? A change of address alone stays
  // within the document.
  for (Phase phase(clock, milliseconds(50));;) {
    if (const browser::TabRecord* tab = tab_of(reg, page)) {
      // The counters are tested before the address: a real navigation may have changed the address
      // as well, and the next test would then end the wait before the load.
      if (tab->requested_navigations != marks.requested || tab->started_loads != marks.started) break;
      if (tab->url != marks.url || tab->dialog || tab->crashed) return;
    }
    if (!phase.step(lock)) return;
  }
  // Has the requested navigation begun?
  for (Phase phase(clock, std::chrono::seconds(1));;) {
    browser::AgentEntry* agent = agent_of(reg, page);
    if (agent && person_holds(*agent)) return;
    if (phase.pause_if_held(lock, reg, page)) continue;
    if (const browser::TabRecord* tab = agent ? browser::find_tab(*agent, page.tab) : nullptr) {
      // A dialog or crash leaves this loop too, and the load phase then returns on its first pass
      // unless the user took over or a site is held.
      if (tab->started_loads != marks.started || tab->url != marks.url || tab->dialog || tab->crashed) break;
    }
    if (!phase.step(lock)) return;
  }
  // Its load.
  for (Phase phase(clock, std::chrono::seconds(15));;) {
    browser::AgentEntry* agent = agent_of(reg, page);
    if (agent && person_holds(*agent)) return;
    if (phase.pause_if_held(lock, reg, page)) continue;
    if (const browser::TabRecord* tab = agent ? browser::find_tab(*agent, page.tab) : nullptr) {
      if (!tab->loading || tab->dialog || tab->crashed) return;
    }
    if (!phase.step(lock)) return;
  }
}

void wait_network_quiet(const browser::AgentPage& page, milliseconds limit, WaitClock& clock) {
  browser::Registry& reg = browser::registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  for (Phase phase(clock, limit);;) {
    // The condition is tested before time is, so even a limit of zero notices a network that is
    // already quiet.
    browser::AgentEntry* agent = agent_of(reg, page);
    if (agent && person_holds(*agent)) return;
    if (phase.pause_if_held(lock, reg, page)) continue;
    if (const browser::TabRecord* tab = agent ? browser::find_tab(*agent, page.tab) : nullptr) {
      if (tab->requests_in_flight == 0 || tab->dialog) return;
    }
    if (!phase.step(lock)) return;
  }
}

// Each change restarts the 150 ms timer: changes at 0, 100 and 200 ms resolve the promise at 350
// ms. `end` may name `o` and `cap` before they are declared because it runs from timers, after the
// whole script has been executed.
std::string quiet_script() {
  return "new Promise(done => { let t; const end = () => { o.disconnect(); clearTimeout(t); clearTimeout(cap); "
         "done(true); }; const o = new MutationObserver(() => { clearTimeout(t); t = setTimeout(end, 150); }); "
         "o.observe(document, { subtree: true, childList: true, attributes: true, characterData: true }); "
         "t = setTimeout(end, 150); const cap = setTimeout(end, 1500); })";
}

void wait_quiet(const browser::AgentPage& page, WaitClock& clock) {
  const WaitTime start = clock.now();
  // Without an isolated world the document part is skipped and the network part alone decides.
  if (Result<std::int64_t> world = browser::isolated_world(page)) {
    Json params = Json::object();
    params["expression"] = quiet_script();
    params["contextId"] = *world;
    // The reply comes only when the promise resolves, so its arrival is the signal that the
    // document is quiet.
    params["awaitPromise"] = true;
    params["returnByValue"] = true;
    // The limit lies above the script's own 1500 ms, so a responsive page ends the wait itself.
    // After an error the world is forgotten; an early end because of a dialog is no error and
    // keeps it.
    if (!cdp_wait_reply(page, "Runtime.evaluate", params, milliseconds(2500))) browser::forget_isolated_world(page);
  }
  const auto spent = std::chrono::duration_cast<milliseconds>(clock.now() - start);
  // Both parts share 1500 ms: after 400 ms on the document, 1100 ms remain for the network. After
  // 1700 ms the limit is zero, which still allows one look.
  wait_network_quiet(page, spent < milliseconds(1500) ? milliseconds(1500) - spent : milliseconds(0), clock);
}

Result<std::optional<Json>> cdp_wait_reply(const browser::AgentPage& page, std::string_view method, const Json& params,
                                           std::chrono::nanoseconds limit) {
  if (!page.connection) return Error("the browser closed");
  cdp::ReplySlot slot = cdp::cdp_call(page.connection, page.session, method, params);
  // Timed by the steady clock itself, not by a WaitClock, since the reply comes from a real
  // connection.
  WaitTime deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<Duration>(limit);
  browser::Registry& reg = browser::registry();
  for (;;) {
    const WaitTime now = std::chrono::steady_clock::now();
    if (std::optional<Result<Json>> reply = slot.wait_until(std::min(deadline, now + Duration(kReplySlice)))) {
      if (*reply) return std::optional<Json>(std::move(**reply));
      if (reply->error().code() == cdp::kClosed) return Error("the browser closed");
      return Error(std::string(method) + ": " + reply->error().text());
    }
    {
      // Taken briefly between slices, never while waiting for the reply.
      std::lock_guard<std::mutex> lock(reg.mu);
      browser::AgentEntry* agent = agent_of(reg, page);
      const browser::TabRecord* tab = agent ? browser::find_tab(*agent, page.tab) : nullptr;
      // An open dialog blocks the page's scripts, so the reply may not come until somebody answers
      // it.
      if (!tab || tab->dialog) return std::optional<Json>();
      // Must come before the deadline test below: each slice that sees the site held moves the
      // deadline, so the command is not given up while the user decides.
      if (agent->held_site) deadline = std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return Error(std::string(method) + ": the browser did not respond");
    }
  }
}

Status navigate_and_settle(const browser::AgentPage& page, const std::string& url, std::chrono::nanoseconds limit,
                           WaitClock& clock) {
  const WaitTime start = clock.now();
  const Duration whole = std::chrono::duration_cast<Duration>(limit);
  browser::Registry& reg = browser::registry();
  std::uint32_t before = 0;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    // Noted before the command is sent; otherwise a document that commits quickly would already be
    // counted and the wait would look for yet another one.
    if (const browser::TabRecord* tab = navigated_tab(reg, page)) before = tab->generation;
  }
  Json params = Json::object();
  params["url"] = url;
  Result<std::optional<Json>> reply = cdp_wait_reply(page, "Page.navigate", params, limit);
  if (!reply) return reply.error();
  if (*reply) {
    // DevTools reports a failed load, such as an unknown host, inside a successful reply. With no
    // reply, because of a dialog or a closed tab, this check is skipped and the wait below
    // decides.
    auto error = (*reply)->find("errorText");
    if (error != (*reply)->end() && error->is_string() && !error->get<std::string>().empty()) {
      return Error(::tools::display_url(url) + " did not open: " + error->get<std::string>());
    }
  }
  bool dialog = false;
  {
    std::unique_lock<std::mutex> lock(reg.mu);
    Phase phase(clock, whole);
    // Counted from the start of the whole call, so the time spent on the command is taken from the
    // same limit.
    phase.start = start;
    for (;;) {
      if (const browser::TabRecord* tab = navigated_tab(reg, page)) {
        if (tab->dialog || (tab->generation > before && !tab->loading)) break;
      }
      // A load that outlasts the limit is not an error: the page is used as far as it got.
      if (!phase.step(lock)) break;
    }
    // Looked up again after the wait, and the flag is copied out so that the dialog can be
    // answered without the lock.
    const browser::TabRecord* tab = navigated_tab(reg, page);
    dialog = tab && tab->dialog;
  }
  if (dialog) {
    Json decline = Json::object();
    decline["accept"] = false;
    (void)cdp::cdp_request(page.connection, page.session, "Page.handleJavaScriptDialog", decline,
                           std::chrono::seconds(30));
  }
  const Duration spent = clock.now() - start;
  const Duration left = spent < whole ? whole - spent : Duration::zero();
  // Waits for the fonts for 1500 ms at most, then 300 ms more. The call gets the time left, but at
  // least 100 ms, and its result is ignored, so slow fonts do not fail the navigation.
  Json fonts = Json::object();
  fonts["expression"] =
      "Promise.race([document.fonts.ready, new Promise(r => setTimeout(r, 1500))])"
      ".then(() => new Promise(r => setTimeout(r, 300)))";
  fonts["awaitPromise"] = true;
  (void)cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", fonts,
                         std::max(left, Duration(milliseconds(100))));
  return {};
}

Status wait_frames(const browser::AgentPage& page, const std::string& url, std::chrono::nanoseconds limit,
                   WaitClock& clock) {
  const WaitTime start = clock.now();
  if (Status opened = navigate_and_settle(page, url, limit, clock); !opened) return opened;
  browser::Registry& reg = browser::registry();
  std::unique_lock<std::mutex> lock(reg.mu);
  Phase phase(clock, std::chrono::duration_cast<Duration>(limit));
  // Both parts share one limit: with 10 s given and 7 s spent on opening the page, 3 s remain for
  // the network. Running out of time still counts as success.
  phase.start = start;
  for (;;) {
    if (const browser::TabRecord* tab = navigated_tab(reg, page); tab && tab->requests_in_flight == 0) break;
    if (!phase.step(lock)) break;
  }
  return {};
}

}  // namespace page
