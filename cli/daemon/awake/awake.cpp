#include "cli/daemon/awake/awake.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/daemon/agenda/agenda.h"
#include "cli/daemon/awake/platform.h"
#include "cli/daemon/awake/policy.h"
#include "cli/daemon/orchestrator/store.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/request.h"
#include "cli/daemon/runtime/settings.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/tasks/queue.h"
#include "core/awake/saved.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace awake {
namespace {

struct Service {
  std::mutex update_mu;  // held for one whole update
  std::mutex driver_mu;
  std::optional<Driver> driver;  // guarded by driver_mu; none before start
  // Set once at start, before the first update; the platform is safe to
  // call from any thread.
  std::unique_ptr<Platform> platform;
};

// Never destroyed: the platform's thread may still use it while the process ends.
Service& service() {
  static Service* s = new Service;
  return *s;
}

// The paired phones are not kept by this daemon yet: no phone counts as
// paired, so the grace period is the short one.
bool phone_paired() { return false; }

Inputs gather(vorod::DaemonState& state) {
  Inputs in;
  in.now = times::now_ms();
  const std::vector<vorod::SessionHandle> handles = vorod::sessions(state);
  in.sessions.reserve(handles.size());
  // Only the few fields the update reads, each session's under its lock.
  for (const vorod::SessionHandle& s : handles) in.sessions.push_back(s->lock()->info);
  in.orchestrators = orchestrator::projects_where([](const auto&) { return true; });
  in.queue = tasks::queue_snapshot();
  in.routines = agenda::routines_snapshot();
  in.phone_paired = phone_paired();
  in.phone_seen = state.phone_seen_ms.load();
  return in;
}

void save(Driver& driver) {
  if (Status saved = save_saved(paths::awake_path(), driver.saved); !saved) {
    vorod::log(saved.error().text());
    save_failed(driver);
  }
}

void send_notices(vorod::DaemonState& state, const std::vector<Notice>& notices) {
  if (notices.empty()) return;
  for (const Notice& n : notices) vorod::log(n.title + ": " + n.body);
  if (!settings::flag("notifications", true)) return;
  for (const Notice& n : notices) {
    const proto::ServerMsg msg = proto::ServerMsg::AwakeNotice{n.title, n.body};
    (void)vorod::broadcast_to_kinds(state, {4}, msg);
    bool shown = vorod::broadcast_to_kinds(state, {0}, msg);
    if (!shown) shown = vorod::broadcast_to_kinds(state, {5}, msg);
    // The daemon has no notification of its own: a notice no app took stays
    // in the log, whatever VORO_NO_NOTIFY says.
    if (!shown) (void)std::getenv("VORO_NO_NOTIFY");
  }
}

PlatformEvents events_for(const vorod::StateHandle& state) {
  PlatformEvents events;
  events.readings = [](const Readings& r) {
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.driver_mu);
    if (s.driver) note_readings(*s.driver, r, times::now_ms());
  };
  events.sleeping = [] {
    Service& s = service();
    std::lock_guard<std::mutex> lock(s.driver_mu);
    if (!s.driver) return;
    note_sleep(*s.driver, times::now_ms());
    save(*s.driver);
  };
  // The wake is handled by the next update; one runs now rather than at
  // the next tick, on a thread of its own (the update asks the platform).
  std::weak_ptr<vorod::DaemonState> weak = state;
  events.woke = [weak] {
    std::thread([weak] {
      if (vorod::StateHandle held = weak.lock()) update(*held, std::nullopt);
    }).detach();
  };
  return events;
}

// Queues the state on the apps that follow it (kinds 0, 4 and 5) but the
// requester, which has it as its answer.
void publish(vorod::DaemonState& state, const AwakeState& awake, const vorod::RequestContext* requester) {
  std::optional<vorod::SharedFrame> frame = vorod::encode_shared(proto::ServerMsg::Awake{awake});
  if (!frame) return;
  if (requester) requester->reply.send(*frame);
  std::lock_guard<std::mutex> lock(state.clients_mu);
  for (const auto& [id, entry] : state.clients) {
    if (requester && id == requester->connection) continue;
    if (entry.follows && (entry.kind == 0 || entry.kind == 4 || entry.kind == 5)) (void)entry.queue.send(*frame);
  }
}

}  // namespace

void start(const vorod::StateHandle& state) {
  Service& s = service();
  std::optional<Saved> saved;
  Result<std::optional<Saved>> loaded = load_saved(paths::awake_path());
  if (!loaded) {
    vorod::log(loaded.error().text() + "; Keep awake goes back to the default");
  } else {
    saved = std::move(*loaded);
  }
  std::string why;
  std::unique_ptr<Platform> platform = start_platform(events_for(state), why);
  if (!why.empty()) vorod::log("keep-awake: " + why + "; the computer is not held awake");
  {
    std::lock_guard<std::mutex> lock(s.driver_mu);
    s.platform = std::move(platform);
    s.driver = make_driver(saved.value_or(Saved{}), times::now_ms());
  }
  update(*state, std::nullopt);
}

void update(vorod::DaemonState& state, const std::optional<AwakeChange>& change, const vorod::RequestContext* requester) {
  Service& s = service();
  std::lock_guard<std::mutex> whole(s.update_mu);
  Inputs in = gather(state);
  std::optional<Readings> readings;
  if (change && change->is<AwakeChange::Recheck>() && s.platform) {
    in.others = s.platform->others();
    readings = s.platform->read();
  }
  const Assessment facts = assess(in);
  Outcome out;
  {
    std::lock_guard<std::mutex> lock(s.driver_mu);
    if (!s.driver) return;
    if (readings) note_readings(*s.driver, *readings, in.now);
    out = step(*s.driver, facts, change);
    if (out.save) save(*s.driver);
  }
  // The platform keeps what it holds: the same request again changes nothing.
  if (s.platform) s.platform->hold(out.hold);
  if (change || out.changed) publish(state, out.state, requester);
  send_notices(state, out.notices);
}

std::optional<AwakeState> current_state() {
  Service& s = service();
  std::lock_guard<std::mutex> lock(s.driver_mu);
  if (!s.driver) return std::nullopt;
  return s.driver->last_state;
}

void stop() {
  Service& s = service();
  std::lock_guard<std::mutex> lock(s.driver_mu);
  if (s.platform) s.platform->release_all();
}

}  // namespace awake
