// cli/daemon/browser/screencast.h: the pace of an agent's live view. The
// browser sends one JPEG frame at a time and waits for its acknowledgement
// before the next; the frame goes to the viewers that are free, and the
// browser gets its acknowledgement only once they took it (all of them, or
// 100 ms after the first, or 500 ms after it came), so the slowest viewer
// sets the pace instead of filling queues. A viewer that missed four frames
// in a row fell behind: once every viewer has, the cast pauses, and the
// first acknowledgement of such a viewer restarts it. Late answers for 1 s
// lower the quality a level (at most two), answers in time for 3 s raise it
// again. With the economy switch the browser is acknowledged at most once per
// 150 ms and a frame identical to the last one is dropped; a view at a
// reduced quality that stayed still for 300 ms asks for one sharp still.
//
// Every function runs under the registry's lock (which guards the views) and
// takes the time from its caller; commands go to the browser without
// waiting for replies. A null connection (the browser is gone) sends
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/daemon/browser/live.h"

namespace browser::screencast {

// Acknowledgements at most this often while the throttle is on.
inline constexpr std::uint64_t kThrottleMs = 150;
// A held frame waits this long after the first viewer took it, and at most
// kHeldMs in all.
inline constexpr std::uint64_t kAfterFirstAckMs = 100;
inline constexpr std::uint64_t kHeldMs = 500;
// A picture still this long at a reduced quality asks for a sharp still.
inline constexpr std::uint64_t kStillMs = 300;

// Page.screencastFrameAck for `frame` on `session`, at once.
void ack_now(cdp::Connection* connection, const std::string& session, std::int64_t frame);

// Acknowledges `frame` of the running cast, subject to the throttle: within
// 150 ms of the last acknowledgement the frame waits as the deferred one
// (an older deferred frame is acknowledged at once instead); else it goes
// now.
void ack_frame(live::LiveView& view, cdp::Connection* connection, std::int64_t frame, std::uint64_t now_ms);

// A decoded frame of the agent's tab `session`: dropped and acknowledged when
// it is not of the running cast, or identical to the last one under the
// economy switch; else kept as the last frame, sent once to every free
// viewer and held until they took it (acknowledged through the throttle when
// nobody took it; held with nobody waiting when every viewer fell behind).
void receive_frame(live::LiveView& view, cdp::Connection* connection, const proto::SessionId& agent,
                   const std::string& session, std::int64_t frame, float css_width, float css_height,
                   std::string jpeg, std::uint64_t now_ms);

// The per-round upkeep: frames unacknowledged for 500 ms become misses, a held
// frame waits no longer than its time, a deferred acknowledgement goes once
// its 150 ms passed. True, once per still picture, when a sharp still is due.
bool upkeep(live::LiveView& view, cdp::Connection* connection, std::uint64_t now_ms);

// The viewer `client` acknowledged frame `seq`. One that had fallen behind
// restarts the cast; otherwise a matching answer frees the viewer, lets the
// held frame go once nobody owes it, and moves the quality level.
void viewer_ack(live::LiveView& view, cdp::Connection* connection, vorod::ConnectionId client, std::uint32_t seq,
                std::uint64_t now_ms);

// Stops and starts the running cast at its size, level and economy, with no
// frame held (a held one is acknowledged first, so the browser never waits
// for it) and every viewer free.
void restart(live::LiveView& view, cdp::Connection* connection);

// A stable 64-bit hash of a picture (FNV-1a over its length and bytes), for
// telling a repeated frame from a new one.
std::uint64_t picture_hash(std::string_view jpeg);

}  // namespace browser::screencast
