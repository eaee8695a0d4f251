#include "cli/daemon/browser/live.h"

#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/cdp/connection.h"
#include "core/proto/live_target.h"
#include "core/times.h"

namespace browser::live {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint16_t kMinWidth = 320, kMinHeight = 200, kMaxSide = 4096;
constexpr std::uint64_t kAfterFirstAck = 100;
constexpr std::uint64_t kTimelyAck = 50, kSlowFor = 1000, kFastFor = 3000;
constexpr std::uint8_t kLowestLevel = 2;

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

bool any_ready(const LiveView& view) {
  return std::any_of(view.viewers.viewers.begin(), view.viewers.viewers.end(),
                     [](const vorod::live::LiveViewer& v) { return v.ready(); });
}

// The agent's running browser connection; lock held.
cdp::Connection* connection_of(Registry& reg, const proto::SessionId& id) {
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return nullptr;
  BrowserEntry* browser = find_browser(reg, it->second.key, it->second.generation);
  return browser ? browser->connection.get() : nullptr;
}

// Sends the held acknowledgement once nobody owes it and a viewer can take
// the next frame.
void release_held(LiveView& view, cdp::Connection* connection) {
  if (!view.held_ack || !view.held_ack->owing.empty() || !any_ready(view)) return;
  if (connection) send(*connection, view.held_ack->session, "Page.screencastFrameAck", Json{{"sessionId", view.held_ack->frame}});
  view.held_ack.reset();
}

// Moves the quality level by one acknowledgement `delay` ms after its frame
// went out at `now_ms`: true when the level changed.
bool adjust_level(Stream& s, std::uint64_t delay, std::uint64_t now_ms) {
  if (delay > kTimelyAck) {
    s.fast_since = 0;
    if (s.slow_since == 0) s.slow_since = now_ms;
    if (s.level < kLowestLevel && now_ms >= s.slow_since + kSlowFor) {
      ++s.level;
      s.slow_since = 0;
      return true;
    }
    return false;
  }
  s.slow_since = 0;
  if (s.fast_since == 0) s.fast_since = now_ms;
  if (s.level > 0 && now_ms >= s.fast_since + kFastFor) {
    --s.level;
    s.fast_since = 0;
    return true;
  }
  return false;
}

void drop_owing(LiveView& view, vorod::ConnectionId client) {
  if (view.held_ack) std::erase(view.held_ack->owing, client);
}

}  // namespace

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
  for (const vorod::live::LiveViewer& v : view.viewers.viewers) {
    width = std::max(width, v.max_width);
    height = std::max(height, v.max_height);
  }
  width = std::clamp<std::uint16_t>(width, kMinWidth, kMaxSide);
  height = std::clamp<std::uint16_t>(height, kMinHeight, kMaxSide);
  const bool ready = std::any_of(view.viewers.viewers.begin(), view.viewers.viewers.end(),
                                 [](const vorod::live::LiveViewer& v) { return !v.stalled(); });
  view.last_hash.reset();
  const bool target = connection && session && !view.viewers.viewers.empty();
  if (!target) {
    if (view.stream && connection) stop(*connection, view.stream->session);
    view.stream.reset();
    view.held_ack.reset();
    return;
  }
  if (view.stream && view.stream->session == *session) {
    Stream& s = *view.stream;
    if (s.width == width && s.height == height) {
      if (ready && view.held_ack && view.held_ack->owing.empty()) {
        view.held_ack.reset();
        restart_screencast(*connection, s.session, width, height, s.level, view.economy);
      }
      return;
    }
    s.width = width;
    s.height = height;
    view.held_ack.reset();
    restart_screencast(*connection, s.session, width, height, s.level, view.economy);
    return;
  }
  if (view.stream) stop(*connection, view.stream->session);
  send(*connection, *session, "Page.startScreencast", screencast_params(width, height, 0, view.economy));
  Stream fresh;
  fresh.session = *session;
  fresh.width = width;
  fresh.height = height;
  fresh.economy = view.economy;
  view.stream = std::move(fresh);
  view.held_ack.reset();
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
  BrowserEntry* browser = agent.context ? find_browser(reg, agent.key, agent.generation) : nullptr;
  std::optional<std::string> session;
  if (browser) {
    const TabRecord* tab = find_tab(agent, agent.active);
    if (tab && tab->prepared && !tab->crashed && !tab->session.empty()) session = tab->session;
  }
  set_screencast(*view, browser ? browser->connection.get() : nullptr, session);
}

void on_screencast_frame(Registry& reg, AgentEntry& agent, const std::string& session, const Json& params) {
  BrowserEntry* browser = find_browser(reg, agent.key, agent.generation);
  if (!browser) return;
  cdp::Connection& connection = *browser->connection;
  const Json& number = params.contains("sessionId") ? params["sessionId"] : Json();
  const std::int64_t frame = number.is_number_integer() ? number.get<std::int64_t>() : 0;
  auto ack_now = [&] { send(connection, session, "Page.screencastFrameAck", Json{{"sessionId", frame}}); };
  LiveView* view = view_of(agent.id);
  if (!view || !view->stream || view->stream->session != session) return ack_now();
  const Json& data = params.contains("data") ? params["data"] : Json();
  Result<std::string> jpeg = data.is_string() ? base64::decode(data.get<std::string>()) : Error("no data");
  if (!jpeg) return ack_now();
  Stream& s = *view->stream;
  s.waiting_first = false;
  ++s.frames;
  s.bytes += jpeg->size();
  s.last_frame_ms = times::now_ms();
  if (view->economy) {
    const std::uint64_t hash = std::hash<std::string>()(*jpeg);
    if (view->last_hash == hash) return ack_now();
    view->last_hash = hash;
  }
  const Json metadata = params.value("metadata", Json::object());
  LastFrame last;
  last.jpeg = std::make_shared<const std::vector<std::uint8_t>>(jpeg->begin(), jpeg->end());
  last.css_width = metadata.value("deviceWidth", 0.0f);
  last.css_height = metadata.value("deviceHeight", 0.0f);
  view->last = last;
  // A frame still held from before goes first: the browser is never left
  // waiting for a frame whose viewers went away.
  if (view->held_ack) {
    send(connection, view->held_ack->session, "Page.screencastFrameAck", Json{{"sessionId", view->held_ack->frame}});
    view->held_ack.reset();
  }
  std::optional<vorod::live::Pushed> pushed = vorod::live::push_jpeg(
      view->viewers, proto::LiveTarget::Browser{agent.id}, *last.jpeg, last.css_width, last.css_height);
  view->held_ack = HeldAck{session, frame, pushed ? pushed->clients : std::vector<vorod::ConnectionId>{}};
}

void follow(Registry& reg, const proto::SessionId& id, vorod::ConnectionId client, const vorod::FrameSender& queue,
            bool on, std::uint16_t width, std::uint16_t height) {
  LiveView& view = views()[id];
  std::erase_if(view.viewers.viewers, [&](const vorod::live::LiveViewer& v) { return v.client == client; });
  drop_owing(view, client);
  if (on) {
    vorod::live::LiveViewer viewer;
    viewer.queue = queue;
    viewer.client = client;
    viewer.max_width = width;
    viewer.max_height = height;
    // The last frame at once, to the new viewer only.
    if (view.last.jpeg) {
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
  release_held(view, connection_of(reg, id));
  if (view.viewers.viewers.empty() && !view.stream) views().erase(id);
}

void acknowledge(Registry& reg, const proto::SessionId& id, vorod::ConnectionId client, std::uint32_t seq,
                 std::uint64_t now_ms) {
  LiveView* view = view_of(id);
  if (!view) return;
  auto it = std::find_if(view->viewers.viewers.begin(), view->viewers.viewers.end(),
                         [&](const vorod::live::LiveViewer& v) { return v.client == client; });
  if (it == view->viewers.viewers.end()) return;
  const bool matched = it->in_flight && it->seq == seq;
  const std::uint64_t delay = matched && now_ms > it->sent_at ? now_ms - it->sent_at : 0;
  const bool was_stalled = vorod::live::acknowledge(*it, seq);
  if (matched && view->stream && adjust_level(*view->stream, delay, now_ms)) {
    // A new quality level: the cast starts again at it, nothing held.
    view->held_ack.reset();
    for (vorod::live::LiveViewer& v : view->viewers.viewers) v.in_flight = false;
    if (cdp::Connection* connection = connection_of(reg, id)) {
      restart_screencast(*connection, view->stream->session, view->stream->width, view->stream->height,
                         view->stream->level, view->economy);
    }
    return;
  }
  if (matched || was_stalled) {
    drop_owing(*view, client);
    if (matched && view->held_ack && !view->held_ack->first_ack_at) view->held_ack->first_ack_at = now_ms;
  }
  if (was_stalled && view->last.jpeg && it->ready()) {
    // Back from a stall: the newest frame again, to whoever can take it.
    (void)vorod::live::push_jpeg(view->viewers, proto::LiveTarget::Browser{id}, *view->last.jpeg,
                                 view->last.css_width, view->last.css_height);
  }
  release_held(*view, connection_of(reg, id));
}

void forget_connection(Registry& reg, vorod::ConnectionId client) {
  std::vector<proto::SessionId> followed;
  for (const auto& [id, view] : views()) {
    if (std::any_of(view.viewers.viewers.begin(), view.viewers.viewers.end(),
                    [&](const vorod::live::LiveViewer& v) { return v.client == client; })) {
      followed.push_back(id);
    }
  }
  for (const proto::SessionId& id : followed) follow(reg, id, client, vorod::FrameSender(), false, 0, 0);
}

void check_late(Registry& reg, std::uint64_t now_ms) {
  for (auto& [id, view] : views()) {
    // One viewer took the held frame 100 ms ago: the slower ones no longer
    // hold the browser back (they get the next frame once they answer).
    if (view.held_ack && view.held_ack->first_ack_at && !view.held_ack->owing.empty() &&
        now_ms >= *view.held_ack->first_ack_at + kAfterFirstAck) {
      view.held_ack->owing.clear();
      release_held(view, connection_of(reg, id));
    }
    if (!vorod::live::release_late(view.viewers, now_ms)) continue;
    if (view.held_ack) {
      std::erase_if(view.held_ack->owing, [&](vorod::ConnectionId c) {
        return std::none_of(view.viewers.viewers.begin(), view.viewers.viewers.end(),
                            [&](const vorod::live::LiveViewer& v) { return v.client == c && v.in_flight; });
      });
    }
    release_held(view, connection_of(reg, id));
  }
}

}  // namespace browser::live
