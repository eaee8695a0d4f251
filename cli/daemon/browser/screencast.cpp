#include "cli/daemon/browser/screencast.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cdp/connection.h"
#include "core/proto/live_target.h"

namespace browser::screencast {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kTimelyAck = 50, kSlowFor = 1000, kFastFor = 3000;
constexpr std::uint8_t kLowestLevel = 2;

// Time from `then` to `now`; 0 when the clock went back.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// The held frame goes: nobody waits for it any more, and the browser gets
// its acknowledgement through the throttle.
void release(live::LiveView& view, cdp::Connection* connection, std::uint64_t now_ms) {
  const std::int64_t frame = view.held_ack->frame;
  view.held_ack.reset();
  ack_frame(view, connection, frame, now_ms);
}

// Moves the quality level by one acknowledgement `delay` ms after its frame
// went out: true when the level changed.
bool adjust_level(live::Stream& s, std::uint64_t delay, std::uint64_t now_ms) {
  if (delay > kTimelyAck) {
    s.fast_since = 0;
    if (s.slow_since == 0) s.slow_since = now_ms;
    if (s.level < kLowestLevel && since(now_ms, s.slow_since) >= kSlowFor) {
      ++s.level;
      s.slow_since = 0;
      return true;
    }
    return false;
  }
  s.slow_since = 0;
  if (s.fast_since == 0) s.fast_since = now_ms;
  if (s.level > 0 && since(now_ms, s.fast_since) >= kFastFor) {
    --s.level;
    s.fast_since = 0;
    return true;
  }
  return false;
}

bool all_behind(const vorod::live::LiveViewers& viewers) {
  return !viewers.viewers.empty() && std::all_of(viewers.viewers.begin(), viewers.viewers.end(),
                                                 [](const vorod::live::LiveViewer& v) { return v.stalled(); });
}

}  // namespace

void ack_now(cdp::Connection* connection, const std::string& session, std::int64_t frame) {
  if (connection) (void)cdp::cdp_send(*connection, session, "Page.screencastFrameAck", Json{{"sessionId", frame}});
}

void ack_frame(live::LiveView& view, cdp::Connection* connection, std::int64_t frame, std::uint64_t now_ms) {
  if (!view.stream) return;
  live::Stream& s = *view.stream;
  if (s.throttle && s.last_ack_at && since(now_ms, *s.last_ack_at) < kThrottleMs) {
    // The browser keeps at most one frame waiting here: an older one goes now.
    if (std::optional<std::int64_t> older = std::exchange(s.deferred_ack, frame)) {
      ack_now(connection, s.session, *older);
    }
    return;
  }
  s.last_ack_at = now_ms;
  ack_now(connection, s.session, frame);
}

std::uint64_t picture_hash(std::string_view jpeg) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ull;
  };
  const std::uint64_t size = jpeg.size();
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(size >> (8 * i)));
  for (char c : jpeg) mix(static_cast<unsigned char>(c));
  return h;
}

void receive_frame(live::LiveView& view, cdp::Connection* connection, const proto::SessionId& agent,
                   const std::string& session, std::int64_t frame, float css_width, float css_height,
                   std::string jpeg, std::uint64_t now_ms) {
  if (!view.stream || view.stream->session != session) return ack_now(connection, session, frame);
  live::Stream& s = *view.stream;
  if (view.economy) {
    const std::uint64_t hash = picture_hash(jpeg);
    if (view.last_hash == hash) return ack_frame(view, connection, frame, now_ms);
    view.last_hash = hash;
  }
  live::LastFrame last;
  last.jpeg = std::make_shared<const std::vector<std::uint8_t>>(jpeg.begin(), jpeg.end());
  last.css_width = css_width;
  last.css_height = css_height;
  view.last = last;
  // A frame still held from before goes first: the browser is never left
  // waiting for a frame whose viewers went away.
  if (view.held_ack) {
    ack_now(connection, view.held_ack->session, view.held_ack->frame);
    view.held_ack.reset();
  }
  s.last_frame_ms = now_ms;
  s.sharp_sent = false;
  ++s.frames;
  s.bytes += last.jpeg->size();
  std::optional<vorod::live::Pushed> pushed =
      vorod::live::push_jpeg(view.viewers, proto::LiveTarget::Browser{agent}, *last.jpeg, css_width, css_height);
  if (pushed) {
    for (vorod::live::LiveViewer& v : view.viewers.viewers) {
      if (v.in_flight && v.seq == pushed->seq) v.sent_at = now_ms;
    }
  }
  if (all_behind(view.viewers)) {
    // Nobody takes frames any more: the browser waits until one of them
    // answers again and the cast restarts.
    view.held_ack = live::HeldAck{session, frame, {}, std::nullopt, now_ms, 0};
    return;
  }
  if (!pushed) return ack_frame(view, connection, frame, now_ms);
  view.held_ack = live::HeldAck{session, frame, pushed->clients, std::nullopt, now_ms, pushed->seq};
}

bool upkeep(live::LiveView& view, cdp::Connection* connection, std::uint64_t now_ms) {
  (void)vorod::live::release_late(view.viewers, now_ms);
  if (!view.stream) return false;
  live::Stream& s = *view.stream;
  if (view.held_ack && !view.held_ack->owing.empty()) {
    const live::HeldAck& h = *view.held_ack;
    const bool first_long_ago = h.first_ack_at && since(now_ms, *h.first_ack_at) >= kAfterFirstAckMs;
    if (since(now_ms, h.since) >= kHeldMs || first_long_ago) release(view, connection, now_ms);
  }
  if (connection && s.deferred_ack && (!s.last_ack_at || since(now_ms, *s.last_ack_at) >= kThrottleMs)) {
    const std::int64_t frame = *s.deferred_ack;
    s.deferred_ack.reset();
    ack_frame(view, connection, frame, now_ms);
  }
  // Still for a while at a reduced quality: one sharp picture of it.
  if (s.level > 0 && !s.sharp_sent && s.last_frame_ms && since(now_ms, *s.last_frame_ms) >= kStillMs) {
    s.sharp_sent = true;
    return true;
  }
  return false;
}

void viewer_ack(live::LiveView& view, cdp::Connection* connection, vorod::ConnectionId client, std::uint32_t seq,
                std::uint64_t now_ms) {
  auto it = std::find_if(view.viewers.viewers.begin(), view.viewers.viewers.end(),
                         [&](const vorod::live::LiveViewer& v) { return v.client == client; });
  if (it == view.viewers.viewers.end()) return;
  const std::uint8_t misses = std::exchange(it->misses, 0);
  if (misses >= vorod::live::kStalledMisses) {
    // Back after falling behind: rather than replaying what it missed, the
    // cast starts again and the browser sends the page as it is now.
    it->in_flight = false;
    view.last_hash.reset();
    restart(view, connection);
    return;
  }
  if (!it->in_flight || it->seq != seq) return;
  const std::uint64_t delay = since(now_ms, it->sent_at);
  it->in_flight = false;
  if (!view.stream) return;
  if (view.held_ack && view.held_ack->seq != 0 && view.held_ack->seq == seq) {
    live::HeldAck& h = *view.held_ack;
    std::erase(h.owing, client);
    if (!h.first_ack_at) h.first_ack_at = now_ms;
    if (h.owing.empty()) release(view, connection, now_ms);
  }
  if (adjust_level(*view.stream, delay, now_ms)) restart(view, connection);
}

void restart(live::LiveView& view, cdp::Connection* connection) {
  if (!view.stream || !connection) return;
  live::Stream& s = *view.stream;
  if (view.held_ack) {
    ack_now(connection, view.held_ack->session, view.held_ack->frame);
    view.held_ack.reset();
  }
  if (s.deferred_ack) {
    ack_now(connection, s.session, *s.deferred_ack);
    s.deferred_ack.reset();
  }
  view.last_hash.reset();
  s.economy = view.economy;
  live::restart_screencast(*connection, s.session, s.width, s.height, s.level, view.economy);
}

}  // namespace browser::screencast
