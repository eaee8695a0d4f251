// cli/daemon/devices/stream.h: an agent's device screen, live: the clients
// that follow it, the stream thread that keeps its picture current, and the
// pacing of both by the followers' acknowledgements.
//
// A stream thread runs only while the device runs and at least one follower
// still acknowledges. An iPhone streams through the AXe helper's video when
// the helper is installed; otherwise, and after three failed AXe runs, the
// thread takes screen captures whenever a follower is ready for one (every
// 250 ms at most on Android, 500 ms on iOS).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/toolchain.h"
#include "cli/daemon/runtime/state.h"
#include "core/proto/ids.h"

namespace devices {

// The zoom of a screen shown at most `max_w` × `max_h` pixels: a multiple of
// 0.05 from 0.1 to 1, rounded up; 1 when no size is known.
float stream_factor(std::uint16_t max_w, std::uint16_t max_h, float points_w, float points_h, float scale);

// Starts, keeps or stops the entry's screen stream after its viewers, phase
// or emulator changed. The caller holds the table lock.
void update_android(DeviceEntry& entry, const proto::SessionId& agent);

// A closed client connection stops following every device.
void drop_viewers(vorod::ConnectionId connection);

// Stores a new picture of the agent's screen (a repeat is dropped) and offers
// it to the ready viewers.
void set_frame(const proto::SessionId& agent, std::string bytes);

// Sends the entry's pending picture to its ready viewers. The caller holds the table lock.
void offer_device_frame(DeviceEntry& entry, const proto::SessionId& agent);

// A client starts (`open`) or stops following the agent's device at
// `width` × `height` pixels: it gets the device's state at once, a parked
// device's last picture, and, while the agent has no usable device in a
// mobile project, a fresh toolchain check for the app to show.
void follow(const vorod::StateHandle& daemon, vorod::ConnectionId connection, const vorod::FrameSender& sender,
            const proto::SessionId& agent, bool open, std::uint16_t width, std::uint16_t height);

// A viewer acknowledged picture `seq`.
void acknowledge(const proto::SessionId& agent, vorod::ConnectionId connection, std::uint32_t seq);

// The tick's viewer steps for one entry: late pictures count as missed, the
// stream follows the viewers that still watch, and a pending picture goes
// out. The caller holds the table lock.
void tick_viewers(DeviceEntry& entry, const proto::SessionId& agent, std::uint64_t now_ms);

// What a stream thread is handed.
struct StreamJob {
  std::string device_id;
  ToolchainHandle toolchain;
  proto::SessionId agent;
  bool android = false;
  std::int32_t emulator_pid = 0;
  std::filesystem::path folder;
  StreamHandle handle;
  float factor = 1.0F;
};

// The body of the "device-stream" thread; returns once the stop flag is set.
void stream_device_screen(StreamJob job);

// Reads one length-prefixed picture from `fd` into `out`: false at the end
// of data, on a read error, at a length of 0 or above `limit`.
bool read_framed(int fd, std::string& out, std::uint32_t limit);

// The AXe video's "--scale" argument: two decimals.
std::string factor_text(float factor);

}  // namespace devices
