// cli/daemon/window/table.h: the desktop windows lent to agents: one slot per
// agent that ever touched them, in one table behind one mutex. Every change
// marks the slot dirty; the tick turns dirty slots into WindowState events.
// No helper call, DevTools call or sleep happens under the table lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "cli/daemon/live/live.h"
#include "core/proto/ids.h"
#include "core/proto/live.h"
#include "core/proto/window.h"
#include "core/window/helpers.h"

namespace windows {

// An element an agent may point at: where the helper found it.
struct WindowElement {
  std::string key;  // the element's key in the tree it was seen in
  std::string role;
  std::string label;
  float x = 0, y = 0, w = 0, h = 0;
};
using WindowRefs = window::RefMap<WindowElement>;

// A running frame stream: told to stop through its flag and by SIGTERM to
// its helper process; never joined.
struct Stream {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> pid = std::make_shared<std::atomic<int>>(0);
  std::uint16_t width = 0, height = 0;
};

struct Slot {
  std::optional<window::WindowInfo> window;
  std::optional<proto::LiveNote> action;
  std::optional<window::WindowAsk> asked;
  std::optional<window::WindowState> last_state;
  WindowRefs refs = WindowRefs::make('w');
  std::shared_ptr<std::mutex> action_lock = std::make_shared<std::mutex>();
  std::optional<Stream> stream;
  // The followers of the window's picture and its newest frame.
  vorod::live::WindowLive live;
  bool frame_ready = false;
  bool taken = false;
  bool busy = false;
  bool visible = false;
  bool dirty = true;
  window::WindowDrive drive = window::WindowDrive::Native;
  proto::LivePhase phase = proto::LivePhase::Empty;
};

struct Table {
  std::unordered_map<proto::SessionId, Slot> slots;
  std::unordered_set<proto::SessionId> gone;
  Slot throwaway;
  window::WindowAccess access;
  bool stream_allowed = true;
  std::uint32_t changes = 0;
};

// The table, locked for as long as the guard lives.
class Locked {
 public:
  Locked();
  Table* operator->() { return table_; }
  Table& operator*() { return *table_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Table* table_;
};
Locked table();

// The agent's slot, made fresh when missing; a gone agent gets the throwaway
// slot, reset, so nothing written for it is kept.
Slot& slot(Table& table, const proto::SessionId& agent);
// A copy of the agent's granted window; never makes a slot.
std::optional<window::WindowInfo> granted(const proto::SessionId& agent);
// The agent whose slot holds the window `id`, other than `skip`.
std::optional<proto::SessionId> holder_of(const Table& table, std::uint32_t id,
                                          const std::optional<proto::SessionId>& skip = std::nullopt);
// Sets the note the user's panel shows of what happened last.
void note(const proto::SessionId& agent, const std::string& text);
std::shared_ptr<std::mutex> action_lock(const proto::SessionId& agent);
void begin_action(const proto::SessionId& agent);
void end_action(const proto::SessionId& agent);
WindowRefs take_refs(const proto::SessionId& agent);
void put_refs(const proto::SessionId& agent, WindowRefs refs);
// Bit 0 screen, bit 8 accessibility, bit 16 checked.
void set_access(std::uint32_t flags);
std::uint32_t access_flags(const window::WindowAccess& access);
window::WindowState state_of(const Slot& slot, const window::WindowAccess& access);
// Sets the stop flag of the slot's stream and ends its helper process.
void stop_stream(Slot& slot);
// Whether screen capture may run (granted, or not checked yet). The caller
// holds the table lock.
bool stream_allowed();

}  // namespace windows
