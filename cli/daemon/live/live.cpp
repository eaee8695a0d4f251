#include "cli/daemon/live/live.h"

#include <algorithm>
#include <chrono>

#include "cli/daemon/runtime/broadcast.h"
#include "core/pixels/pixels.h"
#include "core/proto/server_msg.h"

namespace vorod::live {
namespace {

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

constexpr float kWindowWidth = 1280, kWindowHeight = 800;

}  // namespace

std::optional<Pushed> push_frame(LiveViewers& viewers, const proto::LiveTarget& target, std::span<const std::uint8_t> jpeg,
                                 std::uint16_t width, std::uint16_t height, float css_width, float css_height) {
  const bool anyone = std::any_of(viewers.viewers.begin(), viewers.viewers.end(),
                                  [](const LiveViewer& v) { return v.ready(); });
  if (!anyone) return std::nullopt;
  const std::uint32_t seq = ++viewers.seq;
  proto::ServerMsg::LiveFrame frame{target, seq, wire::Bytes(jpeg.begin(), jpeg.end()), width, height, css_width,
                                    css_height};
  std::optional<SharedFrame> shared = encode_shared(proto::ServerMsg{std::move(frame)});
  if (!shared) return std::nullopt;
  const std::uint64_t sent_at = now_ms();
  Pushed out{seq, {}};
  for (LiveViewer& v : viewers.viewers) {
    if (!v.ready() || !v.queue.send(*shared)) continue;
    v.in_flight = true;
    v.seq = seq;
    v.sent_at = sent_at;
    out.clients.push_back(v.client);
  }
  if (out.clients.empty()) return std::nullopt;
  return out;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> jpeg_size(std::span<const std::uint8_t> jpeg) {
  const std::optional<pixels::Size> size =
      pixels::jpeg_size(std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  if (!size) return std::nullopt;
  return std::pair{size->width, size->height};
}

std::optional<Pushed> push_jpeg(LiveViewers& viewers, const proto::LiveTarget& target, std::span<const std::uint8_t> jpeg,
                                float css_width, float css_height) {
  const auto size = jpeg_size(jpeg).value_or(std::pair<std::uint16_t, std::uint16_t>{0, 0});
  return push_frame(viewers, target, jpeg, size.first, size.second, css_width, css_height);
}

bool acknowledge(LiveViewer& viewer, std::uint32_t seq) {
  const bool stalled = viewer.stalled();
  viewer.misses = 0;
  if (stalled || (viewer.in_flight && viewer.seq == seq)) viewer.in_flight = false;
  return stalled;
}

bool release_late(LiveViewers& viewers, std::uint64_t now_ms) {
  bool freed = false;
  for (LiveViewer& v : viewers.viewers) {
    if (!v.in_flight || now_ms < v.sent_at || now_ms - v.sent_at < kAckTimeoutMs) continue;
    v.in_flight = false;
    if (v.misses < 255) ++v.misses;
    freed = true;
  }
  return freed;
}

void resend_window_frame(WindowLive& window, const proto::SessionId& target_id) {
  if (!window.pending) return;
  const bool anyone = std::any_of(window.viewers.viewers.begin(), window.viewers.viewers.end(),
                                  [](const LiveViewer& v) { return v.ready(); });
  if (!anyone || !window.last) return;
  const bool known = window.points_width > 0 && window.points_height > 0;
  const float width = known ? window.points_width : kWindowWidth;
  const float height = known ? window.points_height : kWindowHeight;
  if (push_frame(window.viewers, proto::LiveTarget{proto::LiveTarget::Window{target_id}}, *window.last, window.width,
                 window.height, width, height)) {
    window.pending = false;
  }
}

}  // namespace vorod::live
