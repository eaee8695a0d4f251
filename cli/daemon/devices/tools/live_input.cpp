/*
 * Carries live-view input to a device through one queue and one worker thread per agent. to_device
 * stamps the agent's record, finds or creates the queue and returns after pushing; Worker::run
 * takes one item at a time, feeds pointer events to the tracker and sends the resulting gestures,
 * keys and text. The worker also wakes without input, when gathered text or a tracker deadline
 * falls due. Where the map lock and a queue's lock are held together, the map lock is taken first.
 */
#include "cli/daemon/devices/tools/live_input.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "cli/daemon/devices/android.h"
#include "cli/daemon/devices/bench.h"
#include "cli/daemon/devices/ios.h"
#include "cli/daemon/devices/table.h"
#include "cli/daemon/devices/tools/act.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/times.h"

namespace live_input {
namespace {

using In = proto::LiveInput;
using device::PointerGesture;
namespace pg = device::gesture;

// Counted from the first piece of a batch, so steady typing does not keep pushing the flush back.
constexpr std::uint64_t kTextMs = 150;
// With nothing due, the worker wakes after this long and checks whether its agent still has a
// device record.
constexpr std::uint64_t kIdleMs = 60000;

struct Queued {
  In input;
  std::uint64_t at = 0;
};

// One device's queue; the thread ends once the agent has no device record.
struct Queue {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<Queued> items;  // guarded by mu
};

struct Queues {
  std::mutex mu;
  std::map<proto::SessionId, std::shared_ptr<Queue>> by_agent;  // guarded by mu
};

Queues& queues() {
  // Not destroyed at exit, because detached worker threads may still use it then.
  static Queues* q = new Queues;  // lives to the end of the process
  return *q;
}

// Moves are told apart by kind alone, so a move with a button held also counts as bare.
bool is_bare_move(const In& input) {
  const auto* m = input.get_if<In::Mouse>();
  return m && m->kind == proto::MouseKind::Moved;
}

bool agent_known(const proto::SessionId& agent) {
  devices::DeviceTable& table = devices::table();
  std::lock_guard<std::mutex> lock(table.mu);
  return devices::find(table, agent) != nullptr;
}

// Uses only the toolchain that is already cached, so input does not start a toolchain check. Empty
// when either the toolchain or a running device is missing.
std::optional<device::OnDevice> device_now(const vorod::StateHandle& daemon, const proto::SessionId& agent) {
  devices::ToolchainHandle toolchain = devices::cached_toolchain();
  if (!toolchain) return std::nullopt;
  std::optional<devices::ActiveDevice> active = devices::active_of(agent, daemon);
  if (!active) return std::nullopt;
  return device::OnDevice{std::move(*active), std::move(toolchain)};
}

// At most one line per thread: the user sees the effect, or its absence.
void report(const Status& result, bool& reported) {
  if (result || reported) return;
  reported = true;
  vorod::log("bench: the touch did not reach the device: " + result.error().text());
}

device::tools::Button button_of(proto::DeviceButton b) {
  switch (b) {
    case proto::DeviceButton::Home: return device::tools::Button::Home;
    case proto::DeviceButton::Lock: return device::tools::Button::Lock;
    case proto::DeviceButton::Assistant: return device::tools::Button::Siri;
    case proto::DeviceButton::Back: return device::tools::Button::Back;
    case proto::DeviceButton::AppSwitcher: return device::tools::Button::AppSwitch;
  }
  return device::tools::Button::Home;
}

// An iPhone gets a named preset gesture, while Android gets a key for the left and bottom edges
// and a real swipe for the other two.
Status edge_swipe(const device::OnDevice& on, device::ScreenEdge edge) {
  const float w = on.d.points.first, h = on.d.points.second;
  if (on.ios()) {
    // Indexed by the ScreenEdge value, so the order here has to follow that enum: left, right,
    // top, bottom.
    static const char* const presets[] = {"swipe-from-left-edge", "swipe-from-right-edge", "swipe-from-top-edge",
                                          "swipe-from-bottom-edge"};
    return ios::gesture(*on.t, on.d.device_id, presets[int(edge)], w, h);
  }
  switch (edge) {
    case device::ScreenEdge::Left: return android::key_event(*on.t, on.d.device_id, "KEYCODE_BACK");
    case device::ScreenEdge::Bottom: return android::key_event(*on.t, on.d.device_id, "KEYCODE_HOME");
    case device::ScreenEdge::Right:
      // Starts 2 points inside the edge and ends in the middle. On a 402 by 874 screen the right
      // edge gives (400, 437) to (201, 437) in 250 ms.
      return android::swipe(*on.t, on.d.device_id, w - 2, h / 2, w / 2, h / 2, 250, on.d.scale);
    case device::ScreenEdge::Top: return android::swipe(*on.t, on.d.device_id, w / 2, 2, w / 2, h / 2, 250, on.d.scale);
  }
  return {};
}

// State of one input thread. Apart from the shared queue, its fields are used without a lock,
// because to_device fills them before the thread starts and only run works with them afterwards.
struct Worker {
  vorod::StateHandle daemon;
  proto::SessionId agent;
  std::shared_ptr<Queue> queue;
  // The size is a starting value; run sets the real one before it handles an event.
  device::PointerTracker tracker{402, 874};
  std::string text;
  std::uint64_t text_at = 0;
  std::optional<HeldTouch> held;
  bool reported = false;

  // Time until the nearest deadline among text, hold and scroll. Text begun at 1000 is due at
  // 1150, so at 1100 this gives 50. A deadline already past gives 1, which also keeps the unsigned
  // subtraction from wrapping.
  std::uint64_t wait_ms(std::uint64_t now) const {
    std::optional<std::uint64_t> next;
    auto earliest = [&](std::optional<std::uint64_t> at) {
      if (at && (!next || *at < *next)) next = at;
    };
    if (!text.empty()) earliest(text_at + kTextMs);
    earliest(tracker.hold_deadline());
    earliest(tracker.scroll_deadline());
    if (!next) return kIdleMs;
    return *next > now ? *next - now : 1;
  }

  // The text is dropped even when typing fails, so a failure does not type the same letters again
  // later.
  void flush_text(const device::OnDevice& on) {
    if (text.empty()) return;
    report(device::type_text(on, text), reported);
    text.clear();
  }

  // Pointer events only add to gestures, which run carries out afterwards. Keys, back and buttons
  // act at once, and each first flushes the gathered text so that it reaches the device before
  // them: "abc" followed by Return is typed, then sent.
  void handle(const device::OnDevice& on, const Queued& q, std::vector<PointerGesture>& gestures) {
    const In& in = q.input;
    if (const auto* m = in.get_if<In::Mouse>()) {
      const bool primary = m->button == proto::MouseButton::Left;
      // Presses and releases of other buttons are ignored, but moves pass whatever button they
      // name.
      if (!primary && m->kind != proto::MouseKind::Moved) return;
      const device::Point at{m->x, m->y};
      const device::PointerEvent event = m->kind == proto::MouseKind::Pressed    ? device::PointerEvent{device::pointer::Press{at}}
                                         : m->kind == proto::MouseKind::Released ? device::PointerEvent{device::pointer::Release{at}}
                                                                                 : device::PointerEvent{device::pointer::Move{at}};
      for (PointerGesture& g : tracker.feed(event, q.at)) gestures.push_back(g);
    } else if (const auto* w = in.get_if<In::Wheel>()) {
      const device::PointerEvent event = device::pointer::Wheel{{w->x, w->y}, {w->delta_x, w->delta_y}};
      for (PointerGesture& g : tracker.feed(event, q.at)) gestures.push_back(g);
    } else if (const auto* k = in.get_if<In::Key>()) {
      // Only the key going down acts, because press_chord covers the whole press.
      if (!k->down) return;
      flush_text(on);
      // A key without a HID usage is dropped, though the text before it has already been flushed.
      if (!gesture::hid_usage(k->key)) return;
      report(device::press_chord(on, key_combo(k->key, k->modifiers)), reported);
    } else if (const auto* t = in.get_if<In::Text>()) {
      if (t->text.empty()) return;
      if (text.empty()) text_at = q.at;
      text += t->text;
    } else if (in.is<In::Back>()) {
      flush_text(on);
      report(on.ios() ? ios::gesture(*on.t, on.d.device_id, "swipe-from-left-edge", on.d.points.first,
                                     on.d.points.second)
                      : android::key_event(*on.t, on.d.device_id, "KEYCODE_BACK"),
             reported);
    } else if (const auto* b = in.get_if<In::Button>()) {
      flush_text(on);
      report(device::press_button(on, button_of(b->button)), reported);
    }
  }

  // Each turn waits for an item or a deadline, handles at most one item, then lets the tracker and
  // the text batch act on the time that has passed.
  void run() {
    while (true) {
      std::optional<Queued> next;
      {
        std::unique_lock<std::mutex> lock(queue->mu);
        const std::uint64_t wait = wait_ms(times::now_ms());
        // The predicate covers items pushed before the wait began as well as spurious wake-ups.
        queue->ready.wait_for(lock, std::chrono::milliseconds(wait), [&] { return !queue->items.empty(); });
        if (!queue->items.empty()) {
          next = std::move(queue->items.front());
          queue->items.pop_front();
        }
      }
      // The thread may end only when no item, text or deadline is pending, so a gesture under way
      // is not cut off.
      if (!next && text.empty() && !tracker.hold_deadline() && !tracker.scroll_deadline() && !agent_known(agent)) {
        // The agent's device is gone for good: so is this thread.
        std::lock_guard<std::mutex> lock(queues().mu);
        // With both locks held, the queue is checked again, since an item may have arrived after
        // the wait. Removing the map entry under these locks lets a later input create a new queue
        // and thread.
        std::unique_lock<std::mutex> items(queue->mu);
        if (queue->items.empty()) {
          queues().by_agent.erase(agent);
          return;
        }
        continue;
      }
      std::optional<device::OnDevice> on = device_now(daemon, agent);
      // The item just taken is dropped too, since continue skips handle.
      if (!on) {
        text.clear();  // nothing to type into
        continue;
      }
      // Set on each turn, since the agent's device and its size in points can differ from the last
      // turn.
      tracker.set_screen(on->d.points.first, on->d.points.second);
      std::vector<PointerGesture> gestures;
      if (next) handle(*on, *next, gestures);
      const std::uint64_t now = times::now_ms();
      // Asked after the new event, so a release that arrives in time is seen before the hold
      // deadline is judged.
      for (PointerGesture& g : tracker.tick(now)) gestures.push_back(g);
      for (const PointerGesture& g : gestures) report(perform_gesture(*on, g, held, times::now_ms()), reported);
      if (!text.empty() && times::now_ms() >= text_at + kTextMs) flush_text(*on);
    }
  }
};

}  // namespace

// Each modifier bit adds its key code. For 12, Command and Shift, the list becomes 227, 225.
gesture::KeyCombo key_combo(const std::string& key, std::uint8_t modifiers) {
  gesture::KeyCombo combo;
  if (modifiers & 4) combo.modifiers.push_back(227);
  if (modifiers & 2) combo.modifiers.push_back(224);
  if (modifiers & 1) combo.modifiers.push_back(226);
  if (modifiers & 8) combo.modifiers.push_back(225);
  combo.key = key;
  return combo;
}

// Keeps `held` for Android only: an iPhone gets touch down and touch up as they happen, while
// Android gets nothing at the down and one swipe in place at the up.
Status perform_gesture(const device::OnDevice& on, const PointerGesture& g, std::optional<HeldTouch>& held,
                       std::uint64_t now_ms) {
  const std::string& id = on.d.device_id;
  const float scale = on.d.scale;
  if (const auto* tap = std::get_if<pg::Tap>(&g)) {
    return on.ios() ? ios::tap(*on.t, id, tap->at.x, tap->at.y) : android::tap(*on.t, id, tap->at.x, tap->at.y, scale);
  }
  if (const auto* down = std::get_if<pg::Down>(&g)) {
    if (on.ios()) return ios::touch(*on.t, id, down->at.x, down->at.y, true);
    held = HeldTouch{down->at, now_ms};
    return {};
  }
  if (const auto* up = std::get_if<pg::Up>(&g)) {
    // The finger stays at the point where it went down; movement before the up is not replayed. An
    // up with no remembered down counts as held for 0 ms at its own point.
    if (on.ios()) return ios::touch(*on.t, id, up->at.x, up->at.y, false);
    // Android holds in place, for as long as the press was held.
    const HeldTouch from = held.value_or(HeldTouch{up->at, now_ms});
    held.reset();
    // Adds 500 ms to the time held, up to 60000 in all. Down at 10000 and up at 10700 gives 1200;
    // a clock that did not advance gives 500.
    const std::uint64_t ms = 500 + (now_ms > from.since_ms ? now_ms - from.since_ms : 0);
    return android::swipe(*on.t, id, from.at.x, from.at.y, from.at.x, from.at.y,
                          static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, 60000)), scale);
  }
  if (const auto* swipe = std::get_if<pg::Swipe>(&g)) {
    // A very quick drag is stretched to at least 50 ms.
    const auto ms = static_cast<std::uint32_t>(std::max<std::uint64_t>(swipe->ms, 50));
    return on.ios() ? ios::swipe(*on.t, id, ms, swipe->from.x, swipe->from.y, swipe->to.x, swipe->to.y)
                    : android::swipe(*on.t, id, swipe->from.x, swipe->from.y, swipe->to.x, swipe->to.y, ms, scale);
  }
  if (const auto* edge = std::get_if<pg::Edge>(&g)) return edge_swipe(on, edge->edge);
  // Takes for granted that a scroll is the one kind left. A new gesture type needs its own branch
  // above, or std::get throws here.
  const auto& scroll = std::get<pg::Scroll>(g);
  return on.ios() ? ios::swipe(*on.t, id, 250, scroll.from.x, scroll.from.y, scroll.to.x, scroll.to.y)
                  : android::swipe(*on.t, id, scroll.from.x, scroll.from.y, scroll.to.x, scroll.to.y, 250, scale);
}

void to_device(const vorod::StateHandle& daemon, const proto::SessionId& agent, const proto::LiveInput& input) {
  const std::uint64_t now = times::now_ms();
  {
    devices::DeviceTable& table = devices::table();
    std::lock_guard<std::mutex> lock(table.mu);
    devices::DeviceEntry* e = devices::find(table, agent);
    // Checked before a queue exists, so input without a device starts no thread.
    if (!e || e->device_id.empty()) return;
    e->used_at_ms = now;
    if (!is_bare_move(input)) e->user_acted_at_ms = now;
  }
  std::shared_ptr<Queue> queue;
  bool fresh = false;
  {
    Queues& q = queues();
    std::lock_guard<std::mutex> lock(q.mu);
    // Looked up and filled under one lock, so two inputs arriving together share a queue and just
    // one of them starts the thread.
    std::shared_ptr<Queue>& slot = q.by_agent[agent];
    if (!slot) {
      slot = std::make_shared<Queue>();
      fresh = true;
    }
    queue = slot;
  }
  if (fresh) {
    // The thread's lambda holds a shared pointer, which keeps the worker alive after this function
    // returns.
    auto worker = std::make_shared<Worker>();
    worker->daemon = daemon;
    worker->agent = agent;
    worker->queue = queue;
    Status started = vorod::start_detached("device-input", [worker] { worker->run(); });
    if (!started) {
      vorod::log("bench: " + started.error().text());
      std::lock_guard<std::mutex> lock(queues().mu);
      // Without this the map would keep a queue that no thread reads; removing it lets the next
      // input try again.
      queues().by_agent.erase(agent);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue->mu);
    // Carries the arrival time, so the tracker times gestures by the user's hand and not by how
    // long the device took.
    queue->items.push_back(Queued{input, now});
  }
  queue->ready.notify_one();
}

}  // namespace live_input
