/*
 * Runs one round over the duel screens and takes the still pictures that round asks for. tick()
 * does its bookkeeping under the registry's lock: unwatched screens go first, then pending leader
 * routes are carried over, then upkeep() fills a list of messages and a list of still jobs. Both
 * lists are worked off after the lock is released, the stills on a detached thread.
 * capture_still() therefore takes the lock again and looks its screen up by id, since the screen
 * may be gone or live by then.
 */
#include "cli/daemon/browser/duel/tick.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/duel/commands.h"
#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/detached.h"
#include "core/base64.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"
#include "core/proto/server_msg.h"

namespace duel {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kStillStack = 256 * 1024;
constexpr std::uint64_t kSettleMs = 400;     // redirects settle before the others follow
constexpr std::uint64_t kPendingMs = 2999;   // a pending mirror is dropped after this
constexpr auto kStillLimit = std::chrono::seconds(10);

// Gives 0 when `at` lies after `now`: 100 and 150 give 0, where plain unsigned subtraction would
// wrap to a huge age and pass the time limits below.
std::uint64_t since(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// Ids are gathered first because extracting a node inside the loop would invalidate the iterator
// standing on it. The screen leaves the map before close_screen() runs, as that function expects.
void close_unwatched(browser::Registry& reg, Table& t, std::uint64_t now) {
  std::vector<proto::SessionId> gone;
  for (const auto& [id, screen] : t.screens) {
    if (screen.unwatched_since && since(now, *screen.unwatched_since) >= kUnwatchedMs) gone.push_back(id);
  }
  for (const proto::SessionId& id : gone) {
    auto node = t.screens.extract(id);
    close_screen(reg, std::move(node.mapped()));
  }
}

// The screens' upkeep: stills due, live states changed, screencasts in line.
void upkeep(browser::Registry& reg, Table& t, std::uint64_t now, std::vector<proto::ServerMsg>& out,
            std::vector<StillJob>& stills) {
  for (auto& [id, screen] : t.screens) {
    browser::BrowserEntry* found = browser::find_browser(reg, screen.browser, screen.browser_generation);
    const DuelState* duel = duel_of_screen(t, screen);
    // Loading ends by time alone and sets no flag, so it is noticed here: a page that started at
    // 1000 stops counting as loading at 6000, and a screencast that then differs from what
    // streams() allows marks the screen changed.
    if (screen.navigated_at && since(now, *screen.navigated_at) >= kLoadingMs &&
        screen.screencast.stream.has_value() != streams(screen, now, false)) {
      screen.changed = true;
    }
    vorod::live::release_late(screen.screencast.viewers, now);
    const bool watched = !screen.screencast.viewers.viewers.empty();
    if (screen.parked && screen.attached && watched && screen.still_at && *screen.still_at <= now && found &&
        screen.session_id) {
      // A due time is used once; if it stayed set, the next round would queue the same still
      // again.
      screen.still_at.reset();
      StillJob job;
      job.session = *screen.session_id;
      job.browser = found->connection;
      job.screen = id;
      for (const vorod::live::LiveViewer& v : screen.screencast.viewers.viewers) {
        job.viewer_width = std::max(job.viewer_width, v.max_width);
        job.viewer_height = std::max(job.viewer_height, v.max_height);
      }
      const proto::Emulation none;
      std::tie(job.width, job.height) = viewport_of(duel ? duel->emulation : none);
      if (duel && duel->emulation.viewport) job.mobile = std::get<2>(*duel->emulation.viewport);
      stills.push_back(std::move(job));
    }
    // The screencast is brought in line below this point too, so whatever alters a condition of
    // streams() must set `changed` to take effect.
    if (!screen.changed) continue;
    screen.changed = false;
    proto::LiveState view = screen_view(screen, duel ? &duel->emulation : nullptr, now);
    if (!screen.last_sent || !(*screen.last_sent == view)) {
      screen.last_sent = view;
      out.push_back(proto::ServerMsg{proto::ServerMsg::LiveState{proto::LiveTarget::Duel{id}, std::move(view)}});
    }
    browser::live::set_screencast(screen.screencast, found ? found->connection.get() : nullptr,
                                  streams(screen, now) ? screen.session_id : std::nullopt);
  }
}

}  // namespace

void mirror_routes(browser::Registry& reg, std::uint64_t now) {
  Table& t = table(reg);
  for (auto& [key, duel] : t.duels) {
    // With mirror_since at 1000 the route is first looked at from 1400 on and counts as stale from
    // 4000 on. A stale mirror still gets this one round before its flag is cleared.
    if (!duel.mirror_pending || !duel.leader || since(now, duel.mirror_since) < kSettleMs) continue;
    const bool stale = since(now, duel.mirror_since) > kPendingMs;
    auto leader = t.screens.find(*duel.leader);
    std::optional<std::string> route;
    if (leader != t.screens.end() && !loading(leader->second, now) && leader->second.origin) {
      route = route_under(leader->second.url, *leader->second.origin);
    }
    if (!route) {
      if (stale) duel.mirror_pending = false;
      continue;
    }
    bool unfinished = false;
    for (auto& [id, screen] : t.screens) {
      if (screen.duel != key || id == *duel.leader) continue;
      if (!screen.origin || !screen.session_id || !screen.attached || screen.phase != proto::LivePhase::Live ||
          !guard::is_on_this_machine(screen.url)) {
        continue;
      }
      if (route_under(screen.url, *screen.origin) == route) continue;
      // A follower already under way is given kLoadingMs before it is sent again, and keeps the
      // mirror pending meanwhile; an idle one is sent at once and does not.
      if (screen.navigated_at) {
        unfinished = true;
        if (since(now, *screen.navigated_at) < kLoadingMs) continue;
      }
      browser::BrowserEntry* found = browser::find_browser(reg, screen.browser, screen.browser_generation);
      if (!found) continue;
      (void)cdp::cdp_send(*found->connection, *screen.session_id, "Page.navigate",
                          Json{{"url", *screen.origin + *route}});
      screen.navigated_at = now;
    }
    duel.route = *route;
    duel.mirror_pending = unfinished && !stale;
  }
}

// Takes the tighter of the two ratios: a 1280x800 page for 640x600 gives 0.5 and 0.75, so 0.5 and
// a picture of 640x400. A zero side is left out, which avoids a division by zero.
double still_scale(const StillJob& job) {
  double scale = 1;
  if (job.width) scale = std::min(scale, static_cast<double>(job.viewer_width) / job.width);
  if (job.height) scale = std::min(scale, static_cast<double>(job.viewer_height) / job.height);
  return scale;
}

void capture_still(const StillJob& job) {
  Json clip = Json::object();
  clip["x"] = 0;
  clip["y"] = 0;
  clip["width"] = job.width;
  clip["height"] = job.height;
  clip["scale"] = still_scale(job);
  Json ask = Json::object();
  ask["format"] = "jpeg";
  ask["quality"] = 50;
  ask["optimizeForSpeed"] = true;
  ask["clip"] = std::move(clip);
  // Waits up to kStillLimit, so the registry's lock must not be held here; a failed or empty
  // picture leaves the former one in place.
  Result<Json> shot = cdp::cdp_request(job.browser, job.session, "Page.captureScreenshot", ask, kStillLimit);
  if (!shot || !shot->is_object() || !(*shot)["data"].is_string()) return;
  Result<std::string> jpeg = base64::decode((*shot)["data"].get<std::string>());
  if (!jpeg || jpeg->empty()) return;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  Table& t = table(reg);
  auto it = t.screens.find(job.screen);
  // A still that comes after the screen went live again is not shown.
  if (it == t.screens.end() || !it->second.parked) return;
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(jpeg->begin(), jpeg->end());
  // The size passed on is the duel's viewport, not the scaled picture's: a still taken at 0.5 of
  // 1280x800 goes out as 1280 and 800.
  it->second.screencast.last = {bytes, static_cast<float>(job.width), static_cast<float>(job.height)};
  (void)vorod::live::push_jpeg(it->second.screencast.viewers, proto::LiveTarget::Duel{job.screen}, *bytes,
                               static_cast<float>(job.width), static_cast<float>(job.height));
}

void tick(vorod::DaemonState& state, std::uint64_t now) {
  std::vector<proto::ServerMsg> out;
  std::vector<StillJob> stills;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    Table* t = table_if_any(reg);
    if (!t) return;
    close_unwatched(reg, *t, now);
    mirror_routes(reg, now);
    upkeep(reg, *t, now, out, stills);
  }
  for (const proto::ServerMsg& msg : out) browser::broadcast_live(state, msg);
  if (stills.empty()) return;
  // One thread takes the stills in turn, so a slow one delays those behind it.
  Status started = vorod::start_detached(
      "duel-still", [stills = std::move(stills)] {
        for (const StillJob& job : stills) capture_still(job);
      },
      kStillStack);
  (void)started;  // the next due still makes new jobs
}

}  // namespace duel
