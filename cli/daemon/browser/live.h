// cli/daemon/browser/live.h: following an agent's page live. Each agent's
// browser has one LiveView: the clients that follow it (each with the size
// it asked for) and the browser's screencast of the tab they see. The
// screencast runs while someone follows and the agent has a set-up active
// tab; it moves with the active tab and restarts when the size the viewers
// need changes. The pace of the frames is screencast.h's.
//
// Everything here runs under the registry's lock, which guards the views as
// well; commands go to the browser without waiting for replies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/daemon/browser/registry.h"
#include "cli/daemon/live/live.h"

namespace browser::live {

// The browser's screencast of one tab.
struct Stream {
  std::string session;  // the tab's DevTools session
  // The largest size the viewers asked for, clamped to 320–4096 × 200–4096.
  std::uint16_t width = 0, height = 0;
  std::uint8_t level = 0;     // 0 full quality; 1, 2 lighter
  bool economy = false;       // as it was at the start
  bool throttle = false;      // acknowledgements at most once per 150 ms; economy at the start
  bool sharp_sent = true;     // a sharp still was asked for since the last frame (none before the first)
  // Since when the viewers' acknowledgements come late (over 50 ms), or in
  // time; 0 for neither. 1 s late lowers the quality a level, 3 s in time
  // raises it again.
  std::uint64_t slow_since = 0;
  std::uint64_t fast_since = 0;
  std::optional<std::int64_t> deferred_ack;  // a frame the throttle keeps waiting
  std::optional<std::uint64_t> last_ack_at;  // when the browser last got an acknowledgement
  std::uint64_t frames = 0, bytes = 0;
  std::optional<std::uint64_t> last_frame_ms;  // when the last frame came
};

// A frame acknowledgement the browser waits for and does not get yet.
struct HeldAck {
  std::string session;
  std::int64_t frame = 0;                     // the browser's number of the frame
  std::vector<vorod::ConnectionId> owing;     // viewers that still have to acknowledge it
  std::optional<std::uint64_t> first_ack_at;  // when the first of them did
  std::uint64_t since = 0;                    // when it was held
  // The number it went to the viewers under; 0 when it went to nobody
  // because every viewer fell behind (the cast then pauses).
  std::uint32_t seq = 0;
};

struct LastFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
  float css_width = 0, css_height = 0;
};

struct LiveView {
  std::optional<std::uint64_t> last_hash;  // of the last frame passed on under economy
  std::optional<Stream> stream;            // none: idle
  std::optional<HeldAck> held_ack;
  vorod::live::LiveViewers viewers;
  bool economy = false;  // the start flag: a lighter cast without repeated frames
  LastFrame last;
};

// The parameters of Page.startScreencast for a size, level and economy.
nlohmann::ordered_json screencast_params(std::uint16_t width, std::uint16_t height, std::uint8_t level, bool economy);

// Keeps the screencast in line with `view`: started on `session` (the tab to
// show) when a connection is given and someone follows, restarted on a new
// size, moved to another tab, stopped when nobody follows or there is
// nothing to show.
void set_screencast(LiveView& view, cdp::Connection* connection, const std::optional<std::string>& session);

// Page.stopScreencast, then Page.startScreencast with screencast_params.
void restart_screencast(cdp::Connection& connection, const std::string& session, std::uint16_t width,
                        std::uint16_t height, std::uint8_t level, bool economy);

// The agent's view, when anyone ever followed it; lock held.
LiveView* view_of(const proto::SessionId& id);

// Whether anyone follows the agent's page now; lock held.
bool watched(const proto::SessionId& id);

// set_screencast for the agent as it now stands: its running browser and
// its active tab when that is set up; lock held.
void sync(Registry& reg, AgentEntry& agent);

// A Page.screencastFrame of the agent's tab `session` with its picture
// (none when its data was missing or not base64: acknowledged at once and
// never shown), paced by screencast::receive_frame; lock held.
void on_screencast_frame(Registry& reg, AgentEntry& agent, const std::string& session,
                         const nlohmann::ordered_json& params, std::optional<std::string> jpeg,
                         std::uint64_t now_ms);

// Adds (or, with on false, removes) the viewer `client` of agent `id`;
// lock held. A new viewer is given the last frame at once when it is ready.
void follow(Registry& reg, const proto::SessionId& id, vorod::ConnectionId client, const vorod::FrameSender& queue,
            bool on, std::uint16_t width, std::uint16_t height);

// A viewer's acknowledgement of frame `seq` at `now_ms`; lock held.
void acknowledge(Registry& reg, const proto::SessionId& id, vorod::ConnectionId client, std::uint32_t seq,
                 std::uint64_t now_ms);

// Removes the viewers of a connection that ended; lock held.
void forget_connection(Registry& reg, vorod::ConnectionId client);

// A sharp still due for an agent's view: the page's session on its browser
// and the largest size its viewers asked for.
struct SharpStill {
  std::shared_ptr<cdp::Connection> connection;
  std::string session;
  proto::SessionId agent;
  std::uint16_t width = 0, height = 0;
};

// The per-round upkeep of every view at `now_ms` (screencast::upkeep): the
// sharp stills that became due; lock held.
std::vector<SharpStill> check_late(Registry& reg, std::uint64_t now_ms);

// Captures the sharp still at full quality and gives it to the view's free
// viewers as a live frame, while the view still casts the same page. Takes
// the registry's lock only after the capture; a failed capture sends
// nothing.
void send_sharp_still(const SharpStill& still);

}  // namespace browser::live
