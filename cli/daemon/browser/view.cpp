#include "cli/daemon/browser/view.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "cli/daemon/browser/flows/recording.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/runtime/broadcast.h"
#include "core/digest.h"
#include "core/proto/server_msg.h"
#include "core/wire.h"

namespace browser {
namespace {

constexpr std::uint16_t kDefaultWidth = 1280;
constexpr std::uint16_t kDefaultHeight = 800;

std::mutex daemon_mu;
std::weak_ptr<vorod::DaemonState> daemon;  // guarded by daemon_mu

// The agent's view when it differs from the last one sent (which it then
// becomes); lock held.
std::optional<proto::ServerMsg> fresh_view(Registry& reg, AgentEntry& agent) {
  agent.changed = false;
  // The screencast follows the active tab and its readiness.
  live::sync(reg, agent);
  proto::LiveState view = agent_view(agent);
  if (!view_changed(agent, view)) return std::nullopt;
  return proto::ServerMsg{proto::ServerMsg::LiveState{proto::LiveTarget::Browser{agent.id}, std::move(view)}};
}

}  // namespace

proto::LiveState agent_view(const AgentEntry& agent) {
  proto::LiveState view;
  view.phase = agent.phase;
  view.tabs.reserve(agent.tabs.size());
  for (const TabRecord& tab : agent.tabs) {
    if (!is_capture(tab)) view.tabs.push_back({tab.id, tab.url, tab.title});
  }
  if (view.tabs.empty() &&
      (agent.phase == proto::LivePhase::Parked || agent.phase == proto::LivePhase::Closed)) {
    for (const SavedTab& tab : agent.saved_tabs) view.tabs.push_back({tab.id, tab.url, tab.title});
  }
  view.active = agent.active;
  if (const TabRecord* tab = find_tab(agent, agent.active)) {
    view.progress = tab->progress;
    view.errors = tab->document_errors;
    view.failed = tab->failed_requests;
    view.file_chooser = tab->file_chooser.has_value();
    view.can_back = tab->can_back;
    view.can_forward = tab->can_forward;
    view.dialog = tab->dialog;
  }
  if (agent.emulation.viewport) {
    view.width = std::get<0>(*agent.emulation.viewport);
    view.height = std::get<1>(*agent.emulation.viewport);
  } else {
    view.width = kDefaultWidth;
    view.height = kDefaultHeight;
  }
  view.control = agent.control;
  if (auto* person = view.control.get_if<proto::Control::Person>()) person->waiting = agent.waiters > 0;
  view.emulation = agent.emulation;
  view.login = agent.login;
  view.notice = agent.notice;
  view.action = agent.task;
  view.pointer = agent.pointer;
  view.recording = flows::recording_view(agent);
  return view;
}

bool view_changed(AgentEntry& agent, const proto::LiveState& view) {
  // A digest of the view's wire form rather than a copy of the view: the
  // tick compares every changed agent's view, and with many agents a whole
  // copy (its tabs' texts apart on the heap) is that many cache misses more.
  // The wire form is what the clients receive, so two views they would tell
  // apart have different bytes, and SHA-256 leaves no page a way to make
  // two of them meet on purpose.
  const Result<wire::Bytes> bytes = wire::encode(view);
  if (!bytes) {
    agent.last_sent.reset();  // nothing to compare the next one with: send it
    return true;
  }
  const std::string sum = digest::sha256(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  ViewDigest d{};
  std::memcpy(d.data(), sum.data(), d.size());
  if (agent.last_sent == d) return false;
  agent.last_sent = d;
  return true;
}

void send_views(const vorod::FrameSender& out) {
  std::vector<proto::ServerMsg> views;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (const auto& [id, agent] : reg.agents) {
      if (agent.phase == proto::LivePhase::Empty) continue;
      views.push_back(proto::ServerMsg{proto::ServerMsg::LiveState{proto::LiveTarget::Browser{id}, agent_view(agent)}});
    }
  }
  // Queued after the lock: the queue is the client's, never waited on.
  for (const proto::ServerMsg& msg : views) (void)vorod::reply(out, msg);
}

void broadcast_live(vorod::DaemonState& state, const proto::ServerMsg& msg) {
  (void)vorod::broadcast_to_kinds(state, {0, 4}, msg);
}

void publish_agent(vorod::DaemonState& state, const proto::SessionId& id) {
  std::optional<proto::ServerMsg> msg;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    msg = fresh_view(reg, it->second);
  }
  if (msg) broadcast_live(state, *msg);
}

void publish_changed(vorod::DaemonState& state) {
  std::vector<proto::ServerMsg> out;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (auto& [id, agent] : reg.agents) {
      if (!agent.changed) continue;
      if (std::optional<proto::ServerMsg> msg = fresh_view(reg, agent)) out.push_back(std::move(*msg));
    }
  }
  for (const proto::ServerMsg& msg : out) broadcast_live(state, msg);
}

void set_daemon(const vorod::StateHandle& state) {
  std::lock_guard<std::mutex> lock(daemon_mu);
  daemon = state;
}

vorod::StateHandle current_daemon() {
  std::lock_guard<std::mutex> lock(daemon_mu);
  return daemon.lock();
}

void publish_changed() {
  vorod::StateHandle state;
  {
    std::lock_guard<std::mutex> lock(daemon_mu);
    state = daemon.lock();
  }
  if (state) publish_changed(*state);
}

}  // namespace browser
