// cli/daemon/live/live.h: the shared core of live pictures: the followers of
// one target (an agent's browser page, device screen, app window or duel
// side), the pushing of one JPEG to them, and the reading of a JPEG's size.
//
// Flow control: every follower has at most one picture in flight and gets the
// next only after it acknowledged that one, so a slow follower receives fewer
// pictures rather than late ones. A follower that misses four
// acknowledgements in a row is stalled until it acknowledges again.
//
// The target's owner (browser manager, device runtime, window table, duels)
// keeps the LiveViewers in its own record and calls everything here with its
// own lock held; queuing a frame only hands shared bytes to a connection's
// writer thread, so nothing here waits on a client.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cli/daemon/runtime/state.h"
#include "core/proto/live_target.h"

namespace vorod::live {

// Missed acknowledgements in a row that stall a follower.
inline constexpr std::uint8_t kStalledMisses = 4;
// A picture unacknowledged this long counts as missed.
inline constexpr std::uint64_t kAckTimeoutMs = 500;

struct LiveViewer {
  bool in_flight = false;    // a picture is queued and not acknowledged
  std::uint32_t seq = 0;     // that picture's number
  std::uint64_t sent_at = 0; // when it was queued, Unix ms
  FrameSender queue;
  ConnectionId client = 0;
  std::uint16_t max_width = 0;
  std::uint16_t max_height = 0;
  std::uint8_t misses = 0;  // saturates at 255

  bool stalled() const { return misses >= kStalledMisses; }
  bool ready() const { return !in_flight && !stalled(); }
};

struct LiveViewers {
  std::vector<LiveViewer> viewers;
  std::uint32_t seq = 0;  // raised by one before each picture that goes out
};

struct Pushed {
  std::uint32_t seq = 0;
  std::vector<ConnectionId> clients;  // who received it, in list order
  bool operator==(const Pushed&) const = default;
};

// Sends one picture to every ready follower, encoded once and shared. None
// (and the counter unchanged) when nobody received it. A follower whose
// connection is gone keeps its state: its owner removes it.
std::optional<Pushed> push_frame(LiveViewers& viewers, const proto::LiveTarget& target, std::span<const std::uint8_t> jpeg,
                                 std::uint16_t width, std::uint16_t height, float css_width, float css_height);

// The pixel size in the JPEG's start-of-frame segment (any coding); none when
// the segments cannot be walked to one.
std::optional<std::pair<std::uint16_t, std::uint16_t>> jpeg_size(std::span<const std::uint8_t> jpeg);

// jpeg_size, then push_frame; a picture whose size cannot be read goes out
// as 0 × 0.
std::optional<Pushed> push_jpeg(LiveViewers& viewers, const proto::LiveTarget& target, std::span<const std::uint8_t> jpeg,
                                float css_width, float css_height);

// A follower's acknowledgement of picture `seq`. Its misses start again; a
// follower that was not stalled frees its slot only for the picture in
// flight, a stalled one whatever the number. True when it was stalled: the
// owner then gives it the newest picture again.
bool acknowledge(LiveViewer& viewer, std::uint32_t seq);

// The owner's tick: frees every picture in flight for kAckTimeoutMs or more
// and counts the miss. True when any follower was freed.
bool release_late(LiveViewers& viewers, std::uint64_t now_ms);

// The live record of one app window, as far as re-sending needs it.
struct WindowLive {
  LiveViewers viewers;
  SharedFrame last;  // the last picture's JPEG bytes, when there is one
  std::uint16_t width = 0, height = 0;  // its pixel size
  float points_width = 0, points_height = 0;  // the window's size; 0 when unknown
  bool pending = false;  // the last picture still waits for a ready follower
};

// Gives a window's pending last picture to its followers once one is ready;
// the surface is the window's size in points, else 1280 × 800.
void resend_window_frame(WindowLive& window, const proto::SessionId& target_id);

}  // namespace vorod::live
