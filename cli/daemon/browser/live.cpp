/*
 * Keeps the browser's screencast of an agent's active tab in step with the viewers who follow it,
 * and passes frames and acknowledgements to the pacing code. Joining, leaving and changes of tab
 * go through follow or sync into set_screencast, which compares what is wanted with the recorded
 * stream and starts, moves, restarts or stops the cast. Frames enter at on_screencast_frame and
 * viewers' replies at acknowledge. check_late lists the sharp stills that are due, and
 * send_sharp_still captures them. The views share the registry's lock, which callers hold, except
 * for send_sharp_still, which takes it itself.
 */
#include "cli/daemon/browser/live.h"

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/screencast.h"
#include "cli/daemon/browser/tools/screenshot.h"
#include "core/cdp/connection.h"
#include "core/proto/live_target.h"
#include "core/times.h"

namespace browser::live {
namespace {

using Json = nlohmann::ordered_json;

// These bound the cast's size in set_screencast: a largest request of 200×100 becomes 320×200, and
// a width of 5000 becomes 4096.
constexpr std::uint16_t kMinWidth = 320, kMinHeight = 200, kMaxSide = 4096;
// The page's size without an emulated viewport, and the sharp still's quality.
constexpr std::uint32_t kViewportWidth = 1280, kViewportHeight = 800;
constexpr std::uint8_t kSharpQuality = 90;

// Map entries stay where they are, so a pointer from view_of holds until follow erases that entry;
// it must not be kept past the lock.
std::map<proto::SessionId, LiveView>& views() {
  static auto* all = new std::map<proto::SessionId, LiveView>();  // used by detached threads until exit
  return *all;
}

void send(cdp::Connection& connection, const std::string& session, const char* method, const Json& params) {
  (void)cdp::cdp_send(connection, session, method, params);
}

void stop(cdp::Connection& connection, const std::string& session) {
  send(connection, session, "Page.stopScreencast", Json::object());
}

// The agent's running browser connection; lock held.
cdp::Connection* connection_of(Registry& reg, const proto::SessionId& id) {
  // Null when the agent is unknown or has no matching browser entry. The pointer is borrowed from
  // that entry, so it is for use under the same lock.
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return nullptr;
  BrowserEntry* browser = find_browser(reg, it->second.key, it->second.generation);
  return browser ? browser->connection.get() : nullptr;
}

// A viewer that left owes nothing: the held frame goes once nobody owes it.
void drop_owing(LiveView& view, cdp::Connection* connection, vorod::ConnectionId client) {
  // Number 0 marks a frame that went to no viewer, so an empty owing list says nothing about it.
  // Releasing it here would end the pause; set_screencast restarts such a cast once a viewer can
  // take frames.
  if (!view.held_ack || view.held_ack->seq == 0) return;
  std::erase(view.held_ack->owing, client);
  if (!view.held_ack->owing.empty()) return;
  // The number is copied first because the reset destroys the held record, and ack_frame then sees
  // a view that holds nothing.
  const std::int64_t frame = view.held_ack->frame;
  view.held_ack.reset();
  screencast::ack_frame(view, connection, frame, times::now_ms());
}

}  // namespace

// Level 2 without economy keeps level 1's quality of 55 and asks for every second frame instead.
// Under economy every frame is asked for, at quality 50 on level 0 and 40 on any higher level.
Json screencast_params(std::uint16_t width, std::uint16_t height, std::uint8_t level, bool economy) {
  int quality = 70, every = 1;
  if (economy) {
    quality = level == 0 ? 50 : 40;
  } else if (level == 1) {
    quality = 55;
  } else if (level >= 2) {
    quality = 55;
    every = 2;
  }
  Json p = Json::object();
  p["format"] = "jpeg";
  p["quality"] = quality;
  p["maxWidth"] = width;
  p["maxHeight"] = height;
  p["everyNthFrame"] = every;
  // With one frame in flight, holding back an acknowledgement also holds back the next frame,
  // which is what lets held_ack pause the cast.
  p["maxFramesInFlight"] = 1;
  p["sendLastFrame"] = true;
  return p;
}

void restart_screencast(cdp::Connection& connection, const std::string& session, std::uint16_t width,
                        std::uint16_t height, std::uint8_t level, bool economy) {
  stop(connection, session);
  send(connection, session, "Page.startScreencast", screencast_params(width, height, level, economy));
}

void set_screencast(LiveView& view, cdp::Connection* connection, const std::optional<std::string>& session) {
  std::uint16_t width = 0, height = 0;
  // Width and height are maximised separately, so viewers asking for 800×600 and 600×900 share a
  // cast bounded by 800×900.
  for (const vorod::live::LiveViewer& v : view.viewers.viewers) {
    width = std::max(width, v.max_width);
    height = std::max(height, v.max_height);
  }
  width = std::clamp<std::uint16_t>(width, kMinWidth, kMaxSide);
  height = std::clamp<std::uint16_t>(height, kMinHeight, kMaxSide);
  const bool ready = std::any_of(view.viewers.viewers.begin(), view.viewers.viewers.end(),
                                 [](const vorod::live::LiveViewer& v) { return !v.stalled(); });
  // The viewers are tested here because the clamp turns an empty list's 0×0 into a valid-looking
  // 320×200.
  const bool target = connection && session && !view.viewers.viewers.empty();
  if (!target) {
    // Without a connection there is nobody to send the stop to, and the stream is just forgotten.
    // The held frame and the hash go with it, so a later cast does not inherit them.
    if (view.stream && connection) stop(*connection, view.stream->session);
    view.stream.reset();
    view.held_ack.reset();
    view.last_hash.reset();
    return;
  }
  if (view.stream && view.stream->session == *session) {
    Stream& s = *view.stream;
    const bool paused = view.held_ack && view.held_ack->seq == 0;
    // An unchanged size returns early, so repeated calls from sync cost the browser nothing. The
    // exception is a paused cast with a viewer that is not stalled, which needs the restart to
    // move again.
    if (s.width == width && s.height == height && !(ready && paused)) return;
    // A new size, or a viewer that can take frames joined a paused cast.
    s.width = width;
    // The size is stored before the restart, which is handed just the view and the connection.
    s.height = height;
    screencast::restart(view, connection);
    return;
  }
  // The active tab changed, so the old session's cast is stopped before its record is overwritten
  // below; afterwards its session name would be lost.
  if (view.stream) stop(*connection, view.stream->session);
  send(*connection, *session, "Page.startScreencast", screencast_params(width, height, 0, view.economy));
  Stream fresh;
  fresh.session = *session;
  fresh.width = width;
  fresh.height = height;
  fresh.economy = view.economy;
  fresh.throttle = view.economy;
  view.stream = std::move(fresh);
  view.held_ack.reset();
  view.last_hash.reset();
  // No viewer owes a frame of the old cast any more, so a mark left from it must not keep a viewer
  // from getting the new cast's frames.
  for (vorod::live::LiveViewer& v : view.viewers.viewers) v.in_flight = false;
}

LiveView* view_of(const proto::SessionId& id) {
  auto it = views().find(id);
  return it == views().end() ? nullptr : &it->second;
}

bool watched(const proto::SessionId& id) {
  const LiveView* view = view_of(id);
  return view && !view->viewers.viewers.empty();
}

void sync(Registry& reg, AgentEntry& agent) {
  LiveView* view = view_of(agent.id);
  if (!view) return;
  // A missing browser gives a null connection, and the cast is merely forgotten. A browser whose
  // active tab is not ready gives a connection without a session, and the cast is stopped by
  // command.
  BrowserEntry* browser = agent.context ? find_browser(reg, agent.key, agent.generation) : nullptr;
  std::optional<std::string> session;
  if (browser) {
    const TabRecord* tab = find_tab(agent, agent.active);
    if (tab && tab->prepared && !tab->crashed && !tab->session.empty()) session = tab->session;
  }
  set_screencast(*view, browser ? browser->connection.get() : nullptr, session);
}

void on_screencast_frame(Registry& reg, AgentEntry& agent, const std::string& session, const Json& params,
                         std::optional<std::string> jpeg, std::uint64_t now_ms) {
  BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
  if (!browser) return;
  cdp::Connection* connection = browser->connection.get();
  // In this event sessionId is the frame's number to acknowledge, not the DevTools session held in
  // `session`. The key is checked first because operator[] on a const object requires it to exist.
  const Json& number = params.contains("sessionId") ? params["sessionId"] : Json();
  const std::int64_t frame = number.is_number_integer() ? number.get<std::int64_t>() : 0;
  LiveView* view = view_of(agent.id);
  // The browser waits for an acknowledgement even of a frame that cannot be shown, so it gets one
  // at once and the cast goes on.
  if (!view || !jpeg) return screencast::ack_now(connection, session, frame);
  const Json& metadata = params.contains("metadata") && params["metadata"].is_object() ? params["metadata"] : Json();
  auto size = [&](const char* key) {
    const Json& v = metadata.is_object() && metadata.contains(key) ? metadata[key] : Json();
    return v.is_number() ? v.get<float>() : 0.0f;
  };
  screencast::receive_frame(*view, connection, agent.id, session, frame, size("deviceWidth"), size("deviceHeight"),
                            std::move(*jpeg), now_ms);
}

void follow(Registry& reg, const proto::SessionId& id, vorod::ConnectionId client, const vorod::FrameSender& queue,
            bool on, std::uint16_t width, std::uint16_t height) {
  LiveView& view = views()[id];
  // Removing the client first makes a second follow replace its entry, with the new size and
  // queue, instead of adding a duplicate.
  std::erase_if(view.viewers.viewers, [&](const vorod::live::LiveViewer& v) { return v.client == client; });
  drop_owing(view, connection_of(reg, id), client);
  if (on) {
    vorod::live::LiveViewer viewer;
    viewer.queue = queue;
    viewer.client = client;
    viewer.max_width = width;
    viewer.max_height = height;
    // The last frame at once, to the new viewer only.
    if (view.last.jpeg) {
      // A list of one keeps the picture from the other viewers. The sequence number is carried in
      // and back out so that numbering continues across both lists, and the viewer is copied back
      // with whatever state the push left on it.
      vorod::live::LiveViewers one;
      one.seq = view.viewers.seq;
      one.viewers.push_back(viewer);
      (void)vorod::live::push_jpeg(one, proto::LiveTarget::Browser{id}, *view.last.jpeg, view.last.css_width,
                                   view.last.css_height);
      view.viewers.seq = one.seq;
      viewer = one.viewers.front();
    }
    view.viewers.viewers.push_back(std::move(viewer));
  }
  auto agent = reg.agents.find(id);
  if (agent != reg.agents.end()) {
    sync(reg, agent->second);
  } else {
    set_screencast(view, nullptr, std::nullopt);
  }
  // The erase ends the life of `view`, so it has to come last. set_screencast drops the stream
  // when no viewers are left, so the last one leaving removes the view and its last picture.
  if (view.viewers.viewers.empty() && !view.stream) views().erase(id);
}

void acknowledge(Registry& reg, const proto::SessionId& id, vorod::ConnectionId client, std::uint32_t seq,
                 std::uint64_t now_ms) {
  if (LiveView* view = view_of(id)) screencast::viewer_ack(*view, connection_of(reg, id), client, seq, now_ms);
}

void forget_connection(Registry& reg, vorod::ConnectionId client) {
  // The ids are copied out first because follow can erase a view, which would invalidate the
  // loop's iterator and the key it refers to.
  std::vector<proto::SessionId> followed;
  for (const auto& [id, view] : views()) {
    if (std::any_of(view.viewers.viewers.begin(), view.viewers.viewers.end(),
                    [&](const vorod::live::LiveViewer& v) { return v.client == client; })) {
      followed.push_back(id);
    }
  }
  for (const proto::SessionId& id : followed) follow(reg, id, client, vorod::FrameSender(), false, 0, 0);
}

std::vector<SharpStill> check_late(Registry& reg, std::uint64_t now_ms) {
  std::vector<SharpStill> stills;
  for (auto& [id, view] : views()) {
    auto agent = reg.agents.find(id);
    BrowserEntry* browser = agent == reg.agents.end() ? nullptr
                                                      : find_browser(reg, agent->second.key, agent->second.generation);
    cdp::Connection* connection = browser ? browser->connection.get() : nullptr;
    // upkeep stands first in the condition so that it runs for every view, including those without
    // a browser or stream.
    if (!screencast::upkeep(view, connection, now_ms) || !browser || !view.stream) continue;
    const Stream& s = *view.stream;
    // The still shares ownership of the connection, so it can be used after the lock is released.
    // send_sharp_still must be called without the lock, since it locks the same non-recursive
    // mutex.
    stills.push_back(SharpStill{browser->connection, s.session, id, s.width, s.height});
  }
  return stills;
}

void send_sharp_still(const SharpStill& still) {
  std::uint32_t width = kViewportWidth, height = kViewportHeight;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(still.agent);
    if (it == reg.agents.end()) return;
    if (it->second.emulation.viewport) {
      width = std::get<0>(*it->second.emulation.viewport);
      height = std::get<1>(*it->second.emulation.viewport);
    }
  }
  AgentPage page;
  page.connection = still.connection;
  page.session = still.session;
  page.agent = still.agent;
  // The viewers' size bounds the picture, as it bounds the cast's frames.
  double scale = 1.0;
  if (width > 0 && height > 0 && still.width > 0 && still.height > 0) {
    // The tighter side decides and nothing is enlarged: a 1280×800 page for viewers of 640×600
    // gives min(1, 0.5, 0.75) = 0.5, a 640×400 picture.
    scale = std::min({1.0, static_cast<double>(still.width) / width, static_cast<double>(still.height) / height});
  }
  Result<std::string> jpeg = page::capture_screenshot(
      page, {0, 0, static_cast<double>(width), static_cast<double>(height)}, kSharpQuality, false, scale);
  if (!jpeg) return;
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  // The view is looked up afresh because it may have been erased while the capture ran without the
  // lock.
  LiveView* view = view_of(still.agent);
  // A cast moved to another page (or stopped) meanwhile: the still is stale.
  if (!view || !view->stream || view->stream->session != still.session) return;
  view->last.jpeg = std::make_shared<const std::vector<std::uint8_t>>(jpeg->begin(), jpeg->end());
  // These are the page's unscaled dimensions, not the size of the scaled picture.
  view->last.css_width = static_cast<float>(width);
  view->last.css_height = static_cast<float>(height);
  (void)vorod::live::push_jpeg(view->viewers, proto::LiveTarget::Browser{still.agent}, *view->last.jpeg,
                               view->last.css_width, view->last.css_height);
}

}  // namespace browser::live
