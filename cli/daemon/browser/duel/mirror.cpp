/*
 * Spreads the user's input on one duel screen over the screens of that duel. handle_input gathers
 * those screens under the registry lock, then either opens a route or changes the emulation
 * directly, or builds a job of sessions and commands. The job is passed on only after the lock is
 * released, and a single worker thread sends it, which keeps the events in order. The focus check
 * waits for the page's reply, so it belongs to the worker and must not run under the registry
 * lock.
 */
#include "cli/daemon/browser/duel/mirror.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/duel/commands.h"
#include "cli/daemon/browser/duel/open.h"
#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/detached.h"
#include "core/browser/page_text.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"
#include "core/channel.h"
#include "core/i18n.h"
#include "core/times.h"

namespace duel {
namespace {

using Json = nlohmann::ordered_json;
using In = proto::LiveInput;
using i18n::tr;

constexpr std::size_t kMirrorStack = 256 * 1024;
// Targets are probed one after another, so two pages that do not answer hold back the worker, and
// the input queued behind, for about 800 ms.
constexpr auto kProbeLimit = std::chrono::milliseconds(400);
constexpr std::uint64_t kStillAfterInput = 800;

// Follows the focus from the top document through shadow roots and frames
// the page can read; true when it ends at a frame it cannot.
constexpr const char* kFocusProbe = R"JS((() => {
  let el = document.activeElement;
  if (!el) return false;
  for (;;) {
    if (el.shadowRoot && el.shadowRoot.activeElement) { el = el.shadowRoot.activeElement; continue; }
    if (el.tagName === "IFRAME" || el.tagName === "FRAME") {
      let doc = null;
      try { doc = el.contentDocument; } catch (e) { doc = null; }
      if (!doc) return true;
      el = doc.activeElement;
      if (!el) return false;
      continue;
    }
    return false;
  }
})())JS";

using Jobs = Channel<MirrorJob>;

std::mutex slot_mu;
std::shared_ptr<Jobs> slot;  // the worker's channel; guarded by slot_mu

void mirror_worker(const std::shared_ptr<Jobs>& jobs) {
  // A worker that ends closes its channel, so the next hand-over starts another.
  struct Closer {
    std::shared_ptr<Jobs> jobs;
    ~Closer() { jobs->close(); }
  } closer{jobs};
  while (std::optional<MirrorJob> job = jobs->recv()) {
    for (const auto& [session, check_focus] : job->targets) {
      // Skips this screen only; the others still get the input. A frame the probe cannot read
      // belongs to another origin, and keys sent now would land in it.
      if (check_focus && focus_in_hidden_frame(job->browser, session)) continue;
      for (const input::Command& c : job->commands) (void)cdp::cdp_send(*job->browser, session, c.method, c.params);
    }
  }
}

// The address is tested again for each event, so a screen standing on another site gets no
// mirrored input, even if it is the one acted on.
bool may_receive(const DuelScreen& screen) {
  return screen.attached && screen.phase == proto::LivePhase::Live && guard::is_on_this_machine(screen.url);
}

void open_route(browser::Registry& reg, Table& t, const proto::SessionId& screen_id,
                const std::vector<proto::SessionId>& sides, const std::string& text) {
  std::vector<std::string> origins;
  for (const proto::SessionId& side : sides) {
    if (std::optional<std::string> base = screen_base(reg, side)) origins.push_back(std::move(*base));
  }
  std::optional<std::string> route = entered_route(text, origins);
  if (!route) {
    set_notice(reg, screen_id, tr("The duel only opens routes of each worktree's app."));
    return;
  }
  if (DuelState* duel = duel_of_screen(t, t.screens.at(screen_id))) {
    duel->route = *route;
    duel->leader = screen_id;
    // All sides are sent to the route below, so a leader navigation still waiting to be mirrored
    // is out of date and would pull them back.
    duel->mirror_pending = false;
  }
  for (const proto::SessionId& side : sides) {
    const DuelScreen& s = t.screens.at(side);
    browser::BrowserEntry* found = browser::find_browser(reg, s.browser, s.browser_generation);
    if (!s.session_id || !s.attached || !found || !s.origin) continue;
    (void)cdp::cdp_send(*found->connection, *s.session_id, "Page.navigate", Json{{"url", *s.origin + *route}});
  }
}

void emulate(browser::Registry& reg, Table& t, const proto::SessionId& screen_id,
             const std::vector<proto::SessionId>& sides, const proto::Emulation& change) {
  DuelState* duel = duel_of_screen(t, t.screens.at(screen_id));
  if (!duel) return;
  // Copied before the merge because emulation_commands needs both the settings before and those
  // after the change.
  const proto::Emulation old = duel->emulation;
  duel->emulation = page::merge_emulation(old, change, false);
  for (const proto::SessionId& side : sides) {
    DuelScreen& s = t.screens.at(side);
    // Marked even for a side without a page, since the emulation belongs to the whole duel and not
    // to the screens that can take commands now.
    s.changed = true;
    browser::BrowserEntry* found = browser::find_browser(reg, s.browser, s.browser_generation);
    if (!s.session_id || !s.attached || !found) continue;
    for (const input::Command& c : emulation_commands(*found->connection, old, duel->emulation)) {
      (void)cdp::cdp_send(*found->connection, *s.session_id, c.method, c.params);
    }
  }
}

}  // namespace

void handle_input(const proto::SessionId& screen_id, proto::LiveInput input) {
  // Taken once, so all parked screens share one time: input at 10000 sets still_at to 10800, and
  // further leading input moves it later.
  const std::uint64_t stamp = times::now_ms() + kStillAfterInput;
  std::optional<MirrorJob> job;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    Table& t = table(reg);
    auto named = t.screens.find(screen_id);
    if (named == t.screens.end()) return;
    std::vector<proto::SessionId> sides;
    for (const auto& [id, screen] : t.screens) {
      if (screen.duel == named->second.duel) sides.push_back(id);
    }
    // Both of these return from inside the locked block, so open_route and emulate run with the
    // registry lock held and no job is built.
    if (const auto* open = input.get_if<In::Navigate>()) return open_route(reg, t, screen_id, sides, open->url);
    if (const auto* change = input.get_if<In::Emulate>()) return emulate(reg, t, screen_id, sides, change->emulation);
    Mirrored built = mirrored_commands(input);
    if (built.commands.empty()) return;
    if (leads(input)) {
      // Set before the input is sent: if the input makes the page navigate, the event handler
      // carries that navigation over only when this screen already leads.
      if (DuelState* duel = duel_of_screen(t, named->second)) duel->leader = screen_id;
      for (const proto::SessionId& side : sides) {
        if (DuelScreen& s = t.screens.at(side); s.parked) s.still_at = stamp;
      }
    }
    // The screen acted on gets the input first, then the others.
    std::vector<proto::SessionId> order{screen_id};
    for (const proto::SessionId& side : sides) {
      if (side != screen_id) order.push_back(side);
    }
    job.emplace();
    for (const proto::SessionId& side : order) {
      const DuelScreen& s = t.screens.at(side);
      if (!may_receive(s) || !s.session_id) continue;
      job->targets.emplace_back(*s.session_id, built.check_focus);
      if (!job->browser) {
        if (browser::BrowserEntry* found = browser::find_browser(reg, s.browser, s.browser_generation)) {
          job->browser = found->connection;
        }
      }
    }
    job->commands = std::move(built.commands);
  }
  // Nothing is queued when no screen may receive input or no browser was found.
  if (job->browser && !job->targets.empty()) mirror(std::move(*job));
}

void mirror(MirrorJob job) {
  // Held from the first send to the storing of a new channel, so two callers cannot each start a
  // worker and split the order of events.
  std::lock_guard<std::mutex> lock(slot_mu);
  // A copy goes first: a closed channel drops what it is given.
  if (slot && slot->send(job)) return;
  auto jobs = std::make_shared<Jobs>();
  Status started = vorod::start_detached("duel-mirror", [jobs] { mirror_worker(jobs); }, kMirrorStack);
  // The job is dropped and slot stays as it was, so the next input tries to start a worker again.
  if (!started) return;
  slot = jobs;
  (void)slot->send(std::move(job));
}

bool focus_in_hidden_frame(const std::shared_ptr<cdp::Connection>& browser, const std::string& session) {
  Json ask = Json::object();
  ask["expression"] = kFocusProbe;
  ask["returnByValue"] = true;
  Result<Json> answer = cdp::cdp_request(browser, session, "Runtime.evaluate", ask, kProbeLimit);
  // A timeout, an error or an answer that is not a boolean counts as hidden focus, so in doubt the
  // keys are withheld from that screen.
  if (!answer || !answer->is_object()) return true;
  const Json& result = (*answer)["result"];
  if (!result.is_object() || !result.contains("value") || !result["value"].is_boolean()) return true;
  return result["value"].get<bool>();
}

}  // namespace duel
