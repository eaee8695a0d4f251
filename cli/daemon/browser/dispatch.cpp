// The agents' browsers' arms: the user's input into an agent's browser
// through its live view, and the projects' browser settings.
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "cli/daemon/browser/duel/mirror.h"
#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/input.h"
#include "cli/daemon/browser/live.h"
#include "cli/daemon/browser/point/dispatch.h"
#include "core/times.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/settings.h"
#include "cli/daemon/browser/tools/page_reading.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/devices/stream.h"
#include "cli/daemon/devices/tools/live_input.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/dispatch_arms.h"
#include "cli/daemon/visual/enabled.h"
#include "core/i18n.h"
#include "core/logins/store.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"

namespace vorod {
namespace {

constexpr std::size_t kCallStack = 512 * 1024;

// The input is acted on at once, or handed to a thread of its own where it
// waits for the browser; nothing is answered.
Status live_input(const RequestContext& r, const proto::ClientMsg::LiveInput& m) {
  browser::handle_client_browser_request(r.state, r.reply, m.target.session(), m.input, r.client_kind == 4);
  return {};
}

// An agent's browser action runs on its own thread: it may wait at the gate
// for as long as the user holds the browser. The user's app reading an
// agent's console or requests peeks, outside the agent's action frame.
Status browser_call(const RequestContext& r, const proto::ClientMsg::BrowserCall& m) {
  StateHandle state = r.state;
  FrameSender to = r.reply;
  const std::uint64_t req = m.request;
  const proto::SessionId id = m.agent;
  proto::BrowserCall call = m.call;
  // The user's own app peeks at the agent's console and requests.
  const bool peek = r.client_kind == 0 && r.who.counts_as_user();
  Status started = start_detached(
      peek ? "browser-peek" : "browser-call",
      [state, to, req, id, peek, call = std::move(call)] {
        if (!peek) {
          reply(to, proto::ServerMsg::BrowserResult{req, browser::run_call(state, id, call)});
          return;
        }
        Result<proto::BrowserOutput> out = tools::peek_call(state, id, call);
        using Out = proto::Outcome<proto::BrowserOutput>;
        reply(to, proto::ServerMsg::BrowserResult{req, out ? Out::success(std::move(*out)) : Out::failure(out.error().text())});
      },
      kCallStack);
  if (!started) return started;
  return {};
}

// A viewer follows (or stops following) the agent's page: it gets the
// agent's state at once, and the last frame when there is one. A browser
// parked to spare memory opens again for the one who looks at it.
Status live_open(const RequestContext& r, const proto::ClientMsg::LiveOpen& m) {
  const proto::SessionId id = m.target.session();
  std::optional<std::filesystem::path> unpark;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (m.follow) {
      auto it = reg.agents.find(id);
      browser::AgentEntry none;
      none.id = id;
      proto::LiveState state = browser::agent_view(it != reg.agents.end() ? it->second : none);
      reply(r.reply, proto::ServerMsg::LiveState{m.target, std::move(state)});
      if (it != reg.agents.end() && it->second.phase == proto::LivePhase::Parked) unpark = it->second.project;
    }
    browser::live::follow(reg, id, r.connection, r.reply, m.follow, m.width, m.height);
  }
  if (unpark) {
    StateHandle state = r.state;
    (void)start_detached("browser-unpark",
                         [state, id, project = *unpark] { browser::reopen_parked(state, id, project); });
  }
  return {};
}

Status live_ack(const RequestContext& r, const proto::ClientMsg::LiveAck& m) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  browser::live::acknowledge(reg, m.target.session(), r.connection, m.seq, times::now_ms());
  return {};
}

// Without a change the caller gets the list; a change applied goes, as the
// new list, to every client that follows events (and nothing else to the
// caller).
Status browser_settings(const RequestContext& r, const proto::ClientMsg::BrowserSettings& m) {
  if (!m.change) {
    reply(r.reply, proto::ServerMsg::BrowserSettings{browser::settings_overview(*r.state)});
    return {};
  }
  // set_enabled sends every client the settings again.
  if (const auto* visual = m.change->get_if<proto::BrowserChange::VisualAudit>()) {
    return visual::set_enabled(r.state.get(), m.project, visual->on);
  }
  if (Status changed = browser::change_settings(*r.state, m.project, *m.change); !changed) return changed;
  broadcast(*r.state, proto::ServerMsg::BrowserSettings{browser::settings_overview(*r.state)}, true);
  return {};
}

}  // namespace

std::optional<Status> dispatch_browser(const RequestContext& r, const proto::ClientMsg& msg) {
  if (auto* m = msg.get_if<proto::ClientMsg::LiveInput>(); m && m->target.is<proto::LiveTarget::Browser>()) {
    return live_input(r, *m);
  }
  if (auto* m = msg.get_if<proto::ClientMsg::LiveOpen>(); m && m->target.is<proto::LiveTarget::Browser>()) {
    return live_open(r, *m);
  }
  if (auto* m = msg.get_if<proto::ClientMsg::LiveAck>(); m && m->target.is<proto::LiveTarget::Browser>()) {
    return live_ack(r, *m);
  }
  // A duel screen: followed, acknowledged and acted on by the duel alone.
  if (auto* m = msg.get_if<proto::ClientMsg::LiveOpen>(); m && m->target.is<proto::LiveTarget::Duel>()) {
    if (m->follow) {
      duel::open_duel_screen(r.state, m->target.session(), r.connection, r.reply, m->width, m->height);
    } else {
      duel::leave_duel_screen(m->target.session(), r.connection);
    }
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::LiveAck>(); m && m->target.is<proto::LiveTarget::Duel>()) {
    duel::viewer_ack(m->target.session(), r.connection, m->seq);
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::LiveInput>(); m && m->target.is<proto::LiveTarget::Duel>()) {
    duel::handle_input(m->target.session(), m->input);
    return Status{};
  }
  // A device screen is followed by the device runtime.
  if (auto* m = msg.get_if<proto::ClientMsg::LiveOpen>(); m && m->target.is<proto::LiveTarget::Device>()) {
    devices::follow(r.state, r.connection, r.reply, m->target.session(), m->follow, m->width, m->height);
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::LiveAck>(); m && m->target.is<proto::LiveTarget::Device>()) {
    devices::acknowledge(m->target.session(), r.connection, m->seq);
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::LiveInput>(); m && m->target.is<proto::LiveTarget::Device>()) {
    live_input::to_device(r.state, m->target.session(), m->input);
    return Status{};
  }
  if (auto* m = msg.get_if<proto::ClientMsg::BrowserCall>()) return browser_call(r, *m);
  if (auto* m = msg.get_if<proto::ClientMsg::BrowserSettings>()) return browser_settings(r, *m);
  // Pointing at page elements and sending them to an agent.
  if (std::optional<Status> done = point::dispatch(r, msg)) return done;
  return std::nullopt;
}

}  // namespace vorod
