/*
 * Keeps the table of duels and their screens, and decides from the viewers which screens stream
 * pictures. A joining viewer creates the screen if needed and starts its opening; joining and
 * leaving both re-rank the watched screens of the duel, and those beyond the limit are parked.
 * Whether a screen streams follows from its recorded state, and syncing passes that decision on to
 * the screencast, so state changes come first and the sync after. Functions that take the registry
 * or the table expect its lock to be held, while those called for a client's request take it
 * themselves.
 */
#include "cli/daemon/browser/duel/screens.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/duel/open.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/session/session.h"
#include "core/browser_binary.h"
#include "core/paths.h"
#include "core/cdp/connection.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace duel {
namespace {

using Json = nlohmann::ordered_json;

// How long ago `at` was; 0 when the clock went back.
std::uint64_t since(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// Screens nobody watches take no place in the live limit.
bool watched(const DuelScreen& screen) { return !screen.screencast.viewers.viewers.empty(); }

}  // namespace

// The duels are part of the registry: one table beside it, guarded by its lock.
Table& table(browser::Registry& reg) {
  static Table* tables = new Table();  // never destroyed: reader threads may use it at exit
  (void)reg;
  return *tables;
}

// Null as long as there are no screens, so callers can leave early when no duel is open.
Table* table_if_any(browser::Registry& reg) {
  Table& t = table(reg);
  return t.screens.empty() ? nullptr : &t;
}

// Empty for an unknown agent and until open_screen has recorded the app's origin; a later failed
// opening does not clear it.
std::optional<std::string> screen_base(browser::Registry& reg, const proto::SessionId& agent) {
  const Table* t = table_if_any(reg);
  if (!t) return std::nullopt;
  auto it = t->screens.find(agent);
  return it == t->screens.end() ? std::nullopt : it->second.origin;
}

// The pointer goes into the table and is good only under the lock. Callers handle null by falling
// back to the route "/" or the default emulation.
DuelState* duel_of_screen(Table& t, const DuelScreen& screen) {
  auto it = t.duels.find(screen.duel);
  return it == t.duels.end() ? nullptr : &it->second;
}

std::pair<std::uint16_t, std::uint16_t> viewport_of(const proto::Emulation& emulation) {
  if (!emulation.viewport) return {kWidth, kHeight};
  return {std::get<0>(*emulation.viewport), std::get<1>(*emulation.viewport)};
}

// Judged by time alone: the state ends by itself kLoadingMs after the navigation. If the clock
// went back, the age counts as 0 and the page as just navigated.
bool loading(const DuelScreen& screen, std::uint64_t now) {
  return screen.navigated_at && since(now, *screen.navigated_at) < kLoadingMs;
}

// A parked, starting or unprepared screen sends no pictures. With `with_loading` set, a page still
// within its loading time is held back too.
bool streams(const DuelScreen& screen, std::uint64_t now, bool with_loading) {
  return screen.session_id && screen.phase == proto::LivePhase::Live && screen.attached && !screen.parked &&
         !screen.starting && !(with_loading && loading(screen, now));
}

// Builds what a viewer is told, without changing the screen. Parked is derived here and replaces
// only Live, so a closed or missing screen keeps its own phase even with the parked flag set.
// Progress is not measured: it is 70 while loading and 0 otherwise. A null emulation gives the
// default size.
proto::LiveState screen_view(const DuelScreen& screen, const proto::Emulation* emulation, std::uint64_t now) {
  proto::LiveState view;
  view.phase = screen.phase == proto::LivePhase::Live && screen.parked ? proto::LivePhase::Parked : screen.phase;
  if (!screen.url.empty()) view.tabs.push_back(proto::LiveTab{1, screen.url, screen.title});
  view.active = 1;
  const bool busy_loading = loading(screen, now);
  view.progress = busy_loading ? 70 : 0;
  const proto::Emulation none;
  const auto [width, height] = viewport_of(emulation ? *emulation : none);
  view.width = width;
  view.height = height;
  view.control = proto::Control::Agent{};
  view.busy = busy_loading || screen.starting;
  if (emulation) view.emulation = *emulation;
  if (screen.notice && !screen.notice->text.empty()) view.notice = screen.notice;
  return view;
}

void set_notice(browser::Registry& reg, const proto::SessionId& id, std::string text) {
  Table& t = table(reg);
  // Numbers are shared by all screens and used up even when the screen is gone, so a repeated text
  // still arrives as a new notice.
  const std::uint32_t seq = ++t.notices;
  auto it = t.screens.find(id);
  if (it == t.screens.end()) return;
  it->second.notice = proto::LiveNote{seq, std::move(text), std::nullopt};
  it->second.changed = true;
}

// Can be called after any change, as it works out the wanted state afresh. A browser that is gone
// gives a null connection, and a screen that should not stream gives no session.
void sync_screencast(browser::Registry& reg, const proto::SessionId& id, std::uint64_t now) {
  Table& t = table(reg);
  auto it = t.screens.find(id);
  if (it == t.screens.end()) return;
  DuelScreen& screen = it->second;
  browser::BrowserEntry* found = browser::find_browser(reg, screen.browser, screen.browser_generation);
  cdp::Connection* connection = found ? found->connection.get() : nullptr;
  const bool cast = streams(screen, now);
  browser::live::set_screencast(screen.screencast, connection, cast ? screen.session_id : std::nullopt);
}

void sync_all_screencasts(browser::Registry& reg, std::uint64_t now) {
  // The ids are copied first, so the loop does not walk the map while each screen is looked up and
  // changed.
  std::vector<proto::SessionId> ids;
  for (const auto& [id, screen] : table(reg).screens) ids.push_back(id);
  for (const proto::SessionId& id : ids) sync_screencast(reg, id, now);
}

// Keeps the kLiveScreens screens watched longest live and parks the rest. With a limit of 2 and
// watch orders 3, 7 and 9, the screen with 9 is parked; when the one with 3 loses its last viewer,
// 9 moves to the second place and is live again. Unwatched screens are not ranked and keep their
// flag.
void limit_live(Table& t, const std::string& duel_key, std::uint64_t now) {
  std::vector<std::pair<std::uint64_t, proto::SessionId>> order;
  for (const auto& [id, screen] : t.screens) {
    if (screen.duel == duel_key && watched(screen)) order.emplace_back(screen.watch_order, id);
  }
  std::sort(order.begin(), order.end());
  for (std::size_t i = 0; i < order.size(); ++i) {
    DuelScreen& screen = t.screens.at(order[i].second);
    const bool park = i >= kLiveScreens;
    // An unchanged screen is left alone, so repeated calls neither mark it changed nor move its
    // still_at.
    if (screen.parked == park) continue;
    screen.parked = park;
    screen.changed = true;
    if (park) screen.still_at = now;
  }
}

// The caller must have taken the screen out of the table before: an entry still there would count
// as another screen of the duel and keep the duel's state from being erased.
void close_screen(browser::Registry& reg, DuelScreen&& screen) {
  Table& t = table(reg);
  if (screen.session_id) t.sessions.erase(*screen.session_id);
  browser::BrowserEntry* found = browser::find_browser(reg, screen.browser, screen.browser_generation);
  if (found && screen.context_id) {
    (void)cdp::cdp_send(*found->connection, "", "Target.disposeBrowserContext",
                        Json{{"browserContextId", *screen.context_id}});
  }
  const bool others = std::any_of(t.screens.begin(), t.screens.end(),
                                  [&](const auto& entry) { return entry.second.duel == screen.duel; });
  if (!others) t.duels.erase(screen.duel);
}

// Adds the client as a viewer, or updates its size when it already is one. A session that is
// unknown or belongs to no group is ignored without an answer.
void open_duel_screen(const vorod::StateHandle& state, const proto::SessionId& id, vorod::ConnectionId client,
                      const vorod::FrameSender& queue, std::uint16_t width, std::uint16_t height) {
  vorod::SessionHandle session = vorod::session(*state, id);
  if (!session) return;
  const proto::SessionInfo info = session->info();
  if (!info.group || info.group->id.empty()) return;
  const bool have_browser = browser::find_browser_binary().has_value();
  const std::uint64_t now = times::now_ms();
  bool start_opening = false;
  std::optional<proto::ServerMsg> first;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    Table& t = table(reg);
    // Does nothing for a duel that exists, so a later screen joins with the route and emulation
    // already chosen.
    t.duels.try_emplace(info.group->id);
    auto [it, made] = t.screens.try_emplace(id);
    DuelScreen& screen = it->second;
    if (made) {
      // Set only when the entry is new. A session without a project uses its working folder, which
      // then also determines the browser key.
      screen.duel = info.group->id;
      screen.project = info.project.empty() ? info.cwd : info.project;
      screen.browser = paths::project_key(screen.project);
      screen.folder = info.cwd;
    }
    auto& viewers = screen.screencast.viewers.viewers;
    // Taken before the client's old entry is removed: a sole viewer who calls again, say with a
    // new size, keeps the screen's place in the watch order instead of moving to the end.
    const bool had_viewer = !viewers.empty();
    std::erase_if(viewers, [&](const vorod::live::LiveViewer& v) { return v.client == client; });
    vorod::live::LiveViewer viewer;
    viewer.queue = queue;
    viewer.client = client;
    viewer.max_width = width;
    viewer.max_height = height;
    viewers.push_back(std::move(viewer));
    if (!had_viewer) screen.watch_order = ++t.watch_order;
    screen.unwatched_since.reset();
    using P = proto::LivePhase;
    if (!have_browser) {
      screen.phase = P::Missing;
    } else if ((screen.phase == P::Empty || screen.phase == P::Crashed || screen.phase == P::Closed ||
                screen.phase == P::Missing) && !screen.opening) {
      // Phase and flag are set under the same lock as the check, so of two viewers arriving
      // together only the first starts an opening.
      screen.phase = P::Starting;
      screen.opening = true;
      start_opening = true;
    }
    screen.still_at = now;
    screen.changed = true;
    // Runs before the view is built, so the first message already says whether this screen is
    // parked.
    limit_live(t, screen.duel, now);
    DuelState* duel = duel_of_screen(t, screen);
    first = proto::ServerMsg{proto::ServerMsg::LiveState{proto::LiveTarget::Duel{id},
                                                         screen_view(screen, duel ? &duel->emulation : nullptr, now)}};
    const std::string key = screen.duel;
    std::vector<proto::SessionId> same;
    for (const auto& [other, s] : t.screens) {
      if (s.duel == key) same.push_back(other);
    }
    // The new viewer may have changed which screens of the duel are parked, so all of them are
    // synced, not just this one.
    for (const proto::SessionId& other : same) sync_screencast(reg, other, now);
  }
  if (first) (void)vorod::reply(queue, *first);
  // Left until the lock is released, because a failed start takes the same lock in fail_open.
  if (start_opening) start_open(state, id);
}

// Only the last viewer's leaving starts the unwatched time, which open_duel_screen clears; it also
// frees a live place for a parked screen of the duel.
void leave_duel_screen(const proto::SessionId& id, vorod::ConnectionId client) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  Table& t = table(reg);
  auto it = t.screens.find(id);
  if (it == t.screens.end()) return;
  const std::uint64_t now = times::now_ms();
  auto& viewers = it->second.screencast.viewers.viewers;
  std::erase_if(viewers, [&](const vorod::live::LiveViewer& v) { return v.client == client; });
  if (viewers.empty()) it->second.unwatched_since = now;
  limit_live(t, it->second.duel, now);
  sync_screencast(reg, id, now);
}

void viewer_ack(const proto::SessionId& id, vorod::ConnectionId client, std::uint32_t seq) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  Table& t = table(reg);
  auto it = t.screens.find(id);
  if (it == t.screens.end()) return;
  browser::live::LiveView& view = it->second.screencast;
  for (vorod::live::LiveViewer& v : view.viewers.viewers) {
    // The order matters: other clients' entries are skipped before anything is acknowledged, and
    // the acknowledgement counts even when there is no picture yet to send again.
    if (v.client != client || !vorod::live::acknowledge(v, seq) || !view.last.jpeg) continue;
    // A viewer that was stalled gets the newest picture again.
    (void)vorod::live::push_jpeg(view.viewers, proto::LiveTarget::Duel{id}, *view.last.jpeg, view.last.css_width,
                                 view.last.css_height);
  }
}

// Removes a client that is gone from every screen it watched; the caller holds the lock.
void forget_connection(browser::Registry& reg, vorod::ConnectionId client, std::uint64_t now) {
  Table& t = table(reg);
  std::vector<std::string> duels;
  for (auto& [id, screen] : t.screens) {
    auto& viewers = screen.screencast.viewers.viewers;
    const std::size_t before = viewers.size();
    std::erase_if(viewers, [&](const vorod::live::LiveViewer& v) { return v.client == client; });
    if (viewers.size() == before) continue;
    if (viewers.empty()) screen.unwatched_since = now;
    duels.push_back(screen.duel);
  }
  // Ranked only after the client is out of all screens, or one it alone watched could still hold a
  // live place. A duel listed twice does no harm, as the second pass finds nothing to change.
  for (const std::string& key : duels) limit_live(t, key, now);
}

}  // namespace duel
