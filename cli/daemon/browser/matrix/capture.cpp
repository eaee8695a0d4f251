/*
 * Gives a tab the look of a device of a chosen width and measures its visible area, and opens a
 * hidden extra tab in an agent's context to capture from. open_hidden_tab() creates the tab, puts
 * its number right and waits until it is set up; the CaptureTab it returns closes the tab when
 * destroyed. Agent and tab records are guarded by the registry mutex, the set of capture targets
 * by a mutex of its own, and the code here takes the two one after the other, not nested.
 */
#include "cli/daemon/browser/matrix/capture.h"

#include <chrono>
#include <cmath>
#include <map>
#include <set>

#include "core/keyed_locks.h"
#include "cli/daemon/runtime/log.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace page {
namespace {

using Json = nlohmann::ordered_json;
constexpr auto kReply = std::chrono::seconds(30);

// For settings whose failure should not stop the emulation; it still waits for the reply, so the
// next command is sent after it.
void ignore(const browser::AgentPage& tab, const char* method, const Json& params) {
  (void)cdp::cdp_request(tab.connection, tab.session, method, params, kReply);
}

double number_or(const Json& object, const char* key, double fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

Device device_for(std::uint16_t width) {
  switch (width) {
    case 375: return {812, true};
    case 768: return {1024, true};
    case 1280: return {800, false};
    case 1920: return {1080, false};
    default: break;
  }
  // Other widths below 1000 count as mobile and get a tall page: 400 gives 866. From 1000 up the
  // page is wide: 1600 gives 1000. The clamp matters at the ends, as a width of 80 would give 173
  // and gets 200.
  const bool mobile = width < 1000;
  const float h = std::round(float(width) * (mobile ? 2.165f : 0.625f));
  return {std::uint16_t(std::clamp(h, 200.0f, 3840.0f)), mobile};
}

Result<std::uint16_t> emulate_width(const browser::AgentPage& tab, std::uint16_t width, const Json& base,
                                    const std::optional<std::string>& locale, proto::Theme theme) {
  const Device d = device_for(width);
  Json metrics = Json::object();
  metrics["width"] = width;
  metrics["height"] = d.height;
  metrics["deviceScaleFactor"] = 1;
  metrics["mobile"] = d.mobile;
  metrics["screenWidth"] = width;
  metrics["screenHeight"] = d.height;
  // The one setting whose failure is returned, because the height given back is true only if this
  // size was applied.
  Result<Json> done = cdp::cdp_request(tab.connection, tab.session, "Emulation.setDeviceMetricsOverride", metrics, kReply);
  if (!done) return std::move(done).error();
  Json touch = Json::object();
  touch["enabled"] = d.mobile;
  if (d.mobile) touch["maxTouchPoints"] = 5;
  ignore(tab, "Emulation.setTouchEmulationEnabled", touch);
  Json bars = Json::object();
  bars["hidden"] = d.mobile;
  ignore(tab, "Emulation.setScrollbarsHidden", bars);
  if (base.is_object() && base.contains("userAgent")) {
    ignore(tab, "Emulation.setUserAgentOverride", cdp::user_agent_override(base, width, d.height, d.mobile, locale));
  }
  Json media = Json::object();
  media["features"] = cdp::media_features(2, theme);
  ignore(tab, "Emulation.setEmulatedMedia", media);
  return d.height;
}

Viewport visual_viewport(const browser::AgentPage& tab, double width, double height) {
  Json paint = Json::object();
  // Waits for two animation frames so that a changed size has been laid out and painted before
  // measuring; a page that gives no frames holds this up for about one second.
  paint["expression"] = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))";
  paint["awaitPromise"] = true;
  (void)cdp::cdp_request(tab.connection, tab.session, "Runtime.evaluate", paint, std::chrono::seconds(1));
  Result<Json> metrics = cdp::cdp_request(tab.connection, tab.session, "Page.getLayoutMetrics", Json::object(), kReply);
  if (!metrics) return {0, 0, width, height};
  const Json visual = metrics->value("cssVisualViewport", Json::object());
  Viewport v;
  v.x = number_or(visual, "pageX", 0);
  v.y = number_or(visual, "pageY", 0);
  const double w = number_or(visual, "clientWidth", 0), h = number_or(visual, "clientHeight", 0);
  // A missing or zero size would make an empty capture area, so the caller's size stands in for
  // it.
  v.width = w > 0 ? w : width;
  v.height = h > 0 ? h : height;
  return v;
}

}  // namespace page

namespace browser {
namespace {

std::mutex& locks_mu() {
  static std::mutex mu;
  return mu;
}

std::set<std::string>& capture_targets() {  // guarded by locks_mu()
  static std::set<std::string> targets;
  return targets;
}

// Gives the capture tab of `target` the capture tab's number, and a tab
// taken for it by mistake while it was being made a number of its own; lock
// held.
void settle_capture_number(Registry& reg, AgentEntry& agent, const std::string& target) {
  // The session map stores the tab's number as well, so both must change together.
  const auto renumber = [&](TabRecord& tab, std::uint32_t number) {
    if (!tab.session.empty()) reg.pages[tab.session] = PageRef{agent.id, number};
    tab.id = number;
    touch(reg, agent);
  };
  // A wrong holder gives up the capture number first, so that no two tabs have it when the second
  // loop hands it to `target`.
  for (TabRecord& tab : agent.tabs) {
    if (is_capture(tab) && tab.target != target) {
      const bool shown = agent.active == kCaptureTab || agent.active == 0;
      renumber(tab, agent.next_tab++);
      if (shown) agent.active = tab.id;
    }
  }
  for (TabRecord& tab : agent.tabs) {
    if (tab.target == target && !is_capture(tab)) {
      const bool shown = agent.active == tab.id;
      renumber(tab, kCaptureTab);
      if (!shown) continue;
      // The capture tab must not stay the agent's active one: the last ordinary tab takes over, or
      // 0 when there is none.
      agent.active = 0;
      for (const TabRecord& other : agent.tabs) {
        if (!is_capture(other)) agent.active = other.id;
      }
    }
  }
  reg.changed.notify_all();
}

constexpr auto kCommandLimit = std::chrono::seconds(10);
constexpr auto kReady = std::chrono::seconds(10);

}  // namespace

std::shared_ptr<std::mutex> capture_lock(const std::string& key) {
  // A key nobody captures for keeps no lock.
  static KeyedLocks<std::string>* locks = new KeyedLocks<std::string>();  // never destroyed
  return locks->of(key);
}

bool is_capture_target(const std::string& target) {
  std::lock_guard<std::mutex> lock(locks_mu());
  return capture_targets().contains(target);
}

CaptureTab::~CaptureTab() {
  // An empty target owns nothing, so nothing is closed.
  if (target_.empty()) return;
  cdp::Json params = cdp::Json::object();
  params["targetId"] = target_;
  if (page_.connection) (void)cdp::cdp_request(page_.connection, "", "Target.closeTarget", params, kCommandLimit);
  // The tab's record goes with the browser's detach event; without a browser
  // to tell it, it goes here.
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(page_.agent); it != reg.agents.end()) {
      auto& tabs = it->second.tabs;
      for (auto t = tabs.begin(); t != tabs.end(); ++t) {
        if (t->target != target_) continue;
        if (!t->session.empty()) reg.pages.erase(t->session);
        tabs.erase(t);
        touch(reg, it->second);
        break;
      }
    }
  }
  // The target leaves the set last, so it still counts as a capture tab while it is being closed.
  std::lock_guard<std::mutex> lock(locks_mu());
  capture_targets().erase(target_);
}

Result<CaptureTab> open_hidden_tab(const proto::SessionId& id) {
  Registry& reg = registry();
  std::shared_ptr<cdp::Connection> connection;
  std::string context;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || !it->second.context) return Error(i18n::tr("the agent has no browser context"));
    BrowserEntry* browser = find_browser(reg, it->second.key, it->second.generation);
    if (!browser) return Error(i18n::tr("the browser closed"));
    connection = browser->connection;
    context = *it->second.context;
  }
  cdp::Json params = cdp::Json::object();
  params["url"] = "about:blank";
  params["browserContextId"] = context;
  // A window of its own: a background tab paints no frames to capture, and
  // the agent's tab stays the shown one of its window.
  params["newWindow"] = true;
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    // Raised before the request and lowered after the reply, so the agent's record shows that a
    // capture tab is on its way for that whole time.
    if (auto it = reg.agents.find(id); it != reg.agents.end()) ++it->second.captures_opening;
  }
  Result<cdp::Json> made = cdp::cdp_request(connection, "", "Target.createTarget", params, kCommandLimit);
  const std::string target = made ? made->value("targetId", "") : "";
  if (made) {
    std::lock_guard<std::mutex> lock(locks_mu());
    capture_targets().insert(target);
  }
  {
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(id); it != reg.agents.end()) {
      AgentEntry& agent = it->second;
      if (agent.captures_opening > 0) --agent.captures_opening;
      if (made) settle_capture_number(reg, agent, target);
    }
  }
  if (!made) return std::move(made).error();
  // From here the tab is closed on every path.
  CaptureTab tab(AgentPage{connection, "", id, 0}, target);
  std::unique_lock<std::mutex> lock(reg.mu);
  std::optional<AgentPage> page;
  // Ends early without a page when the agent or its context is gone, or the tab failed or crashed;
  // `page` is what tells these from success.
  const bool ready = reg.changed.wait_for(lock, kReady, [&] {
    auto it = reg.agents.find(id);
    if (it == reg.agents.end() || !it->second.context) return true;
    for (const TabRecord& t : it->second.tabs) {
      if (t.target != target) continue;
      if (t.setup_failed || t.crashed) return true;
      if (!t.prepared) return false;
      page = AgentPage{connection, t.session, id, t.id};
      return true;
    }
    return false;
  });
  // Released before the returns below, because the destructor of `tab`, run on failure, locks the
  // same mutex.
  lock.unlock();
  if (!ready || !page) return Error(i18n::tr("the page did not become ready"));
  // Hands the duty to close over to the returned object, which carries the real session and tab
  // number; otherwise the tab would be closed on return.
  tab.release();
  return CaptureTab(*page, target);
}

}  // namespace browser
