// The road of a project event to the extensions: the channel, the router
// "plugin-events", the queues of at most 64 and the delivery threads.
//
// Locks: the channel's (one send or receive), the extension table's (the
// router's pick) and the queue table's (one append or removal). None is
// held with another, nor while a host works on an event.
#include "cli/daemon/extensions/events.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/extensions/panels.h"
#include "cli/daemon/gateway/extensions.h"
#include "cli/daemon/plugins/table.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/channel.h"
#include "core/permission/scope.h"
#include "core/plugin/records.h"
#include "core/procs.h"
#include "core/proto/session.h"

namespace plugins {
namespace {

namespace fs = std::filesystem;

constexpr int kEventSeconds = 10;

struct EventSlot {
  Channel<plugin::Event> channel;
  std::atomic<bool> routed{false};  // the router took the receiving side
  std::mutex state_mu;
  vorod::StateHandle state;  // guarded by state_mu: the daemon the router serves
};

EventSlot& event_slot() {
  static EventSlot* slot = new EventSlot();  // never destroyed: publishers may outlive main
  return *slot;
}

// One event waiting for one extension, with its project as a path for the
// panels drawn after it.
struct QueuedEvent {
  plugin::EventData data;
  fs::path project;
};

struct EventQueue {
  std::deque<QueuedEvent> waiting;  // at most kEventQueueLimit
  bool running = false;             // a delivery thread owns the draining
};

struct EventQueues {
  std::mutex mu;
  std::map<std::string, EventQueue> by_id;  // guarded by mu; entries stay until exit
};

EventQueues& event_queues() {
  static EventQueues* queues = new EventQueues();
  return *queues;
}

bool names_topic(const std::vector<std::string>& names, std::string_view topic) {
  return std::find(names.begin(), names.end(), topic) != names.end();
}

void deliver_events(const vorod::StateHandle& state, const std::string& id);

// Hands the extension's queue to a new delivery thread; when none can start
// the events stay queued for the next routed one to try again.
void start_delivery(const vorod::StateHandle& state, const std::string& id) {
  Status started = vorod::start_detached("plugin-" + id, [state, id] { deliver_events(state, id); });
  if (started) return;
  {
    EventQueues& q = event_queues();
    std::lock_guard<std::mutex> lock(q.mu);
    q.by_id[id].running = false;
  }
  vorod::log("extension " + id + ": could not start the thread for its events: " + started.error().text());
}

void deliver_events(const vorod::StateHandle& state, const std::string& id) {
  for (;;) {
    QueuedEvent next;
    {
      EventQueues& q = event_queues();
      std::lock_guard<std::mutex> lock(q.mu);
      auto found = q.by_id.find(id);
      if (found == q.by_id.end()) return;
      if (found->second.waiting.empty()) {
        found->second.running = false;
        return;
      }
      next = std::move(found->second.waiting.front());
      found->second.waiting.pop_front();
    }
    const std::optional<plugin::Topic> topic = plugin::topic_named(next.data.topic);
    const unsigned char kind = topic ? static_cast<unsigned char>(*topic) : kAllPanels;
    std::vector<proto::SessionId> agents;
    for (const plugin::Agent& agent : next.data.agents) {
      if (std::optional<proto::SessionId> sid = proto::SessionId::parse(agent.id)) agents.push_back(*sid);
    }
    nlohmann::ordered_json event;
    if (!proto::to_json(next.data, event)) event = nullptr;
    Result<nlohmann::ordered_json> answer =
        gateway::call_extension(state, id, "voro/event", nlohmann::ordered_json{{"event", event}}, kEventSeconds);
    if (!answer) {
      vorod::log("extension " + id + ": " + next.data.topic + " failed: " + answer.error().text());
      continue;
    }
    refresh_panels(state, id, kind, agents, next.project);
  }
}

void route_event(const vorod::StateHandle& state, plugin::Event event) {
  QueuedEvent made;
  for (const proto::SessionId& sid : event.agents) {
    vorod::SessionHandle session = vorod::session(*state, sid);
    if (!session) continue;
    const proto::SessionInfo info = session->info();
    if (event.project.empty()) event.project = info.project;
    made.data.agents.push_back(agent_of(info));
  }
  made.project = event.project;
  made.data.topic = std::string(plugin::topic_name(event.topic));
  made.data.at = event.at;
  made.data.project = text::lossy_utf8(event.project.string());
  made.data.detail = event.detail;

  // Only a topic the manifest names and the user granted; only where the
  // extension is turned on.
  std::vector<std::string> picked;
  const std::optional<std::string> folder = event.project.string();
  read_locked([&](const std::vector<InstalledPlugin>& all) {
    for (const InstalledPlugin& e : all) {
      if (!names_topic(e.manifest.events, made.data.topic)) continue;
      if (!names_topic(e.record.granted.events, made.data.topic)) continue;
      if (!permission::path_allowed(server_record(e), folder, std::nullopt)) continue;
      picked.push_back(e.record.id);
    }
  });

  for (const std::string& id : picked) {
    bool start = false;
    bool dropped = false;
    {
      EventQueues& q = event_queues();
      std::lock_guard<std::mutex> lock(q.mu);
      EventQueue& queue = q.by_id[id];
      if (queue.waiting.size() >= kEventQueueLimit) {
        queue.waiting.pop_front();
        dropped = true;
      }
      queue.waiting.push_back(made);
      if (!queue.running) {
        queue.running = true;
        start = true;
      }
    }
    if (dropped) vorod::log("extension " + id + ": event queue full; the oldest was dropped");
    if (start) start_delivery(state, id);
  }
}

}  // namespace

void emit(plugin::Event event) { (void)event_slot().channel.send(std::move(event)); }

void start_event_router(const vorod::StateHandle& state) {
  EventSlot& slot = event_slot();
  {
    std::lock_guard<std::mutex> lock(slot.state_mu);
    slot.state = state;
  }
  if (slot.routed.exchange(true)) return;
  Status started = vorod::start_detached("plugin-events", [&slot] {
    while (std::optional<plugin::Event> event = slot.channel.recv()) {
      vorod::StateHandle serving;
      {
        std::lock_guard<std::mutex> lock(slot.state_mu);
        serving = slot.state;
      }
      if (serving) route_event(serving, std::move(*event));
    }
  });
  if (!started) {
    slot.routed = false;
    vorod::log("extensions: could not start the event router: " + started.error().text());
  }
}

std::size_t queued_events(const std::string& id) {
  EventQueues& q = event_queues();
  std::lock_guard<std::mutex> lock(q.mu);
  auto found = q.by_id.find(id);
  return found == q.by_id.end() ? 0 : found->second.waiting.size();
}

bool delivering(const std::string& id) {
  EventQueues& q = event_queues();
  std::lock_guard<std::mutex> lock(q.mu);
  auto found = q.by_id.find(id);
  return found != q.by_id.end() && found->second.running;
}

}  // namespace plugins
