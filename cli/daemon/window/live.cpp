/*
 * Streams pictures of granted windows to the clients that watch them and sends out changes of
 * window state. Watching, acknowledging or leaving changes a slot's viewers, and restream then
 * starts, keeps or stops the one stream that the slot's viewers share. The stream's own thread
 * runs the helper, reads its frames and stores each new one in the slot, from where push hands it
 * on. The slots are shared and used under the table lock; tick goes over them to catch late
 * viewers, changed permissions and unsent states.
 */
#include "cli/daemon/window/live.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/window/helper.h"
#include "cli/daemon/window/table.h"
#include "core/ai/helper.h"
#include "core/proto/server_msg.h"
#include "core/runner.h"
#include "core/times.h"

namespace windows {
namespace {

using vorod::live::LiveViewer;

constexpr int kFps = 8;
// 16 shifted left by 20 is 16777216 bytes. The length comes from the pipe, so the limit also
// bounds what is allocated for one frame.
constexpr std::uint32_t kMaxFrame = 16u << 20;  // a longer one ends the run
constexpr int kFailuresAllowed = 3;

// A stalled viewer does not count as a reason to keep a stream running.
bool healthy(const LiveViewer& v) { return !v.stalled(); }

// Gives the newest picture to every ready follower, when one is waiting.
void push(Slot& s, const proto::SessionId& agent) {
  if (!s.live.last) return;
  // Moves the mark over once per picture, so later calls without a new one do not set pending
  // again.
  if (s.frame_ready) {
    s.live.pending = true;
    s.frame_ready = false;
  }
  if (s.window) {
    s.live.points_width = s.window->frame[2];
    s.live.points_height = s.window->frame[3];
  }
  vorod::live::resend_window_frame(s.live, agent);
}

// Reads exactly `n` bytes; false at the end of the stream or on an error.
bool read_exact(int fd, std::uint8_t* out, std::size_t n) {
  // A read from a pipe may return fewer bytes than asked, so it goes on until n is used up. A
  // signal (EINTR) just repeats the read.
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got > 0) {
      out += got;
      n -= static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// Stores a new frame in the agent's slot, when the stream is still its own.
void store_frame(const proto::SessionId& agent, const std::shared_ptr<std::atomic<bool>>& stop,
                 std::shared_ptr<const wire::Bytes> jpeg) {
  // Measured before the lock is taken, to keep the time under it short.
  const std::optional<std::pair<std::uint16_t, std::uint16_t>> size = vorod::live::jpeg_size(*jpeg);
  Locked t = table();
  auto it = t->slots.find(agent);
  if (it == t->slots.end()) return;
  Slot& s = it->second;
  // The stop flag's address identifies the stream. After a restart the slot holds another flag, so
  // a late frame from the old thread is dropped instead of replacing a newer picture.
  if (!s.stream || s.stream->stop != stop) return;
  s.live.last = std::move(jpeg);
  s.live.width = size ? size->first : 0;
  s.live.height = size ? size->second : 0;
  s.frame_ready = true;
  push(s, agent);
}

// The helper's stream of one window: each frame a 4-byte big-endian length
// and a JPEG. Restarted a second after it ended on its own; given up after
// three failed runs (a run ends in failure, but one that gave frames forgives
// the ones before it).
void stream_body(proto::SessionId agent, std::uint32_t window, std::uint16_t width, std::uint16_t height,
                 Stream handle) {
  const std::optional<std::filesystem::path> program = ai::helper_path();
  if (!program) return;
  int failures = 0;
  while (!handle.stop->load()) {
    runner::Command command;
    command.program = program->string();
    command.args = {"window", "stream", "--window", std::to_string(window), "--max-w", std::to_string(width),
                    "--max-h", std::to_string(height), "--fps", std::to_string(kFps)};
    runner::SpawnOptions options;
    options.out = runner::Stdio::Pipe;
    Result<runner::Child> child = runner::spawn(command, options);
    if (!child) {
      vorod::log("window: the stream did not open: " + child.error().text());
      return;
    }
    handle.pid->store(child->pid());
    // Stopped between the spawn and the store: nobody else will end it.
    if (handle.stop->load()) child->kill(SIGTERM);
    const int out = child->take_stdout();
    // The pipe is closed before the wait. If reading ended early on a bad length, the helper could
    // otherwise block on a full pipe and the wait would not return.
    const bool framed = read_window_frames(out, [&](std::shared_ptr<const wire::Bytes> jpeg) {
      store_frame(agent, handle.stop, std::move(jpeg));
    }) > 0;
    ::close(out);
    (void)child->wait();
    // Once waited for, the process id may be reused by the system, so it must not stay where a
    // stop could signal it.
    handle.pid->store(0);
    if (handle.stop->load()) return;
    // A run with frames sets the count to 1, not 0, because it too ended. Fail, fail, frames,
    // fail, fail counts 1, 2, 1, 2, 3 and gives up at the last one.
    failures = framed ? 1 : failures + 1;
    if (failures >= kFailuresAllowed) {
      vorod::log("window: the stream of " + agent.short_id() + " stopped responding");
      return;
    }
    // The second is slept in ten slices of 100 ms, so a stop is noticed within about a tenth of a
    // second.
    for (int i = 0; i < 10 && !handle.stop->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// Reads until the stream ends, a length is 0 or too large, or a frame is cut short. The count
// includes repeated pictures that are not passed on, so a still window counts as a working run.
std::size_t read_window_frames(int fd, const std::function<void(std::shared_ptr<const wire::Bytes>)>& frame) {
  std::size_t count = 0;
  std::vector<std::uint8_t> previous;
  while (true) {
    std::uint8_t head[4];
    if (!read_exact(fd, head, 4)) break;
    // Big-endian: the bytes 0, 0, 1, 44 give 256 + 44 = 300.
    const std::uint32_t n = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 | std::uint32_t(head[2]) << 8 |
                            std::uint32_t(head[3]);
    if (n == 0 || n > kMaxFrame) break;
    auto bytes = std::make_shared<wire::Bytes>(n);
    if (!read_exact(fd, bytes->data(), n)) break;
    ++count;
    // This form of std::equal compares the lengths too. The first frame cannot match, as previous
    // is empty and n is at least 1.
    if (std::equal(bytes->begin(), bytes->end(), previous.begin(), previous.end())) continue;
    previous.assign(bytes->begin(), bytes->end());
    frame(std::move(bytes));
  }
  return count;
}

// Brings the stream in line with the slot and can be called after any change to it. The caller
// holds the table lock.
void restream(Slot& s, const proto::SessionId& agent) {
  const bool someone =
      std::any_of(s.live.viewers.viewers.begin(), s.live.viewers.viewers.end(), [](const LiveViewer& v) {
        return healthy(v);
      });
  const bool wanted = s.window && s.phase == proto::LivePhase::Live && someone && stream_allowed();
  if (!wanted) {
    stop_stream(s);
    return;
  }
  // The largest width and height are taken separately: viewers of 800x600 and 640x900 give
  // 800x900. A side for which all give 0 falls back to 1280 or 800.
  std::uint16_t w = 0, h = 0;
  for (const LiveViewer& v : s.live.viewers.viewers) {
    w = std::max(w, v.max_width);
    h = std::max(h, v.max_height);
  }
  if (w == 0) w = 1280;
  if (h == 0) h = 800;
  // A stream of the right size is left alone, so a further viewer that fits does not interrupt it.
  if (s.stream && s.stream->width == w && s.stream->height == h) return;
  stop_stream(s);
  Stream handle;
  handle.width = w;
  handle.height = h;
  const std::uint32_t window = s.window->id;
  // The thread gets a copy of the handle that shares the stop flag and pid with the slot's. It may
  // run before s.stream is set below, but store_frame waits for the table lock held here, so the
  // first frame finds its stream in place.
  Status started = vorod::start_detached("window-stream", [agent, window, w, h, handle] {
    stream_body(agent, window, w, h, handle);
  });
  if (!started) {
    vorod::log("window: " + started.error().text());
    return;
  }
  s.stream = handle;
}

void watch(const vorod::FrameSender& reply, vorod::ConnectionId connection, const proto::SessionId& agent, bool open,
           std::uint16_t max_width, std::uint16_t max_height) {
  std::optional<window::WindowState> state;
  {
    Locked t = table();
    Slot& s = slot(*t, agent);
    // The connection's former entry goes first, so opening again replaces it with the new sizes
    // instead of adding a second viewer. With open false this removal is all that happens to the
    // list.
    std::erase_if(s.live.viewers.viewers, [&](const LiveViewer& v) { return v.client == connection; });
    if (open) {
      LiveViewer v;
      v.queue = reply;
      v.client = connection;
      v.max_width = max_width;
      v.max_height = max_height;
      s.live.viewers.viewers.push_back(std::move(v));
      state = state_of(s, t->access);
      s.last_state = *state;
      // Marks the stored picture as new, so the viewer gets it without waiting for the window to
      // change.
      if (s.live.last) s.frame_ready = true;
    }
    restream(s, agent);
    push(s, agent);
  }
  // Sent after the lock is released. last_state already holds this state, so tick does not send it
  // again unless it changes.
  if (state) vorod::reply(reply, proto::ServerMsg::WindowState{agent, std::move(*state)});
  if (open) {
    // Runs on its own thread because the helper may take up to 10 seconds to answer.
    Status started = vorod::start_detached("window-access", [] { refresh_access(); });
    if (!started) vorod::log("window: " + started.error().text());
  }
}

void ack(vorod::ConnectionId connection, const proto::SessionId& agent, std::uint32_t seq) {
  Locked t = table();
  auto it = t->slots.find(agent);
  if (it == t->slots.end()) return;
  Slot& s = it->second;
  for (LiveViewer& v : s.live.viewers.viewers) {
    if (v.client != connection) continue;
    if (vorod::live::acknowledge(v, seq)) {
      if (s.live.last) s.frame_ready = true;
      // The acknowledgement can change whether a healthy viewer remains, so the need for a stream
      // is worked out again.
      restream(s, agent);
    }
    push(s, agent);
    return;
  }
}

// Goes through all slots, since one connection may watch several agents. When the last healthy
// viewer left, restream ends the stream.
void drop_viewer(vorod::ConnectionId connection) {
  Locked t = table();
  for (auto& [agent, s] : t->slots) {
    const std::size_t before = s.live.viewers.viewers.size();
    std::erase_if(s.live.viewers.viewers, [&](const LiveViewer& v) { return v.client == connection; });
    if (s.live.viewers.viewers.size() != before) restream(s, agent);
  }
}

// State changes are gathered under the lock and broadcast after it is released.
void tick(vorod::DaemonState& state) {
  std::vector<proto::ServerMsg> events;
  {
    Locked t = table();
    const std::uint64_t now = times::now_ms();
    for (auto& [agent, s] : t->slots) {
      vorod::live::release_late(s.live.viewers, now);
      const bool someone = std::any_of(s.live.viewers.viewers.begin(), s.live.viewers.viewers.end(),
                                       [](const LiveViewer& v) { return healthy(v); });
      if (s.phase == proto::LivePhase::Live && someone && s.window) {
        // Acts when the stream and the permission disagree: one is allowed but absent, or present
        // but no longer allowed.
        if (bool(s.stream) != t->stream_allowed) restream(s, agent);
      } else if (s.stream) {
        restream(s, agent);
      }
      push(s, agent);
      if (!s.dirty) continue;
      s.dirty = false;
      window::WindowState now_state = state_of(s, t->access);
      if (s.last_state && *s.last_state == now_state) continue;
      // A slot with nothing to show is not announced. Once a state was sent, last_state is set, so
      // a return to empty is reported too.
      const bool worth = s.window || s.asked || s.visible || s.phase != proto::LivePhase::Empty || s.last_state;
      if (!worth) continue;
      s.last_state = now_state;
      events.push_back(proto::ServerMsg::WindowState{agent, std::move(now_state)});
    }
  }
  for (const proto::ServerMsg& e : events) vorod::broadcast_to_kind0(state, e);
}

}  // namespace windows
