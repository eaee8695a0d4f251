/*
 * Carries out the user's requests about one agent's window and answers with a reply or a
 * translated error sentence. handle_call turns away agents that no longer exist, marks the slot
 * visible, then hands each kind of request to a helper or settles it in place. The shared state is
 * the agent's Slot behind table(); its lock is taken in short blocks and let go before listing
 * windows, acting on one or waiting for an app. When a slot gets another window, its stream,
 * frame, live state and refs are reset together, so nothing of the old window passes for the new
 * one.
 */
#include "cli/daemon/window/calls.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "cli/daemon/browser/apps/apps.h"
#include "cli/daemon/browser/apps/reopen.h"

#include "cli/daemon/gateway/generation.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "cli/daemon/window/grants.h"
#include "cli/daemon/window/helper.h"
#include "cli/daemon/window/live.h"
#include "cli/daemon/window/table.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/window/helpers.h"

namespace windows {
namespace {

using i18n::tr;
using Answer = std::variant<window::WindowReply, std::string>;

window::WindowReply done(std::string sentence) { return window::WindowReply::Done{std::move(sentence)}; }

// The unsigned char parameter matters: std::tolower is undefined for negative values, which bytes
// of non-ASCII titles can be where char is signed.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// On success the answer is an empty Done that only means "go on": callers test for the string
// alternative and then read `out`. The access flags are refreshed on the way, so each listing also
// updates what is known of the permissions.
Answer listed(const HelperResult<Listed>& r, Listed& out) {
  if (const auto* f = std::get_if<WindowFailure>(&r)) return f->user_text();
  out = std::get<Listed>(r);
  set_access(access_flags(out.access));
  return done("");
}

Answer list(const Listed& l) {
  window::WindowReply::Windows reply;
  {
    // The table is held only while holders are looked up; the sorting below works on the local
    // copy.
    Locked t = table();
    for (const window::WindowInfo& w : l.windows) reply.list.push_back({w, holder_of(*t, w.id)});
  }
  // Sorted by app, then title, ignoring case: "notes" comes before "Terminal", though by plain
  // bytes the capital T would go first. Windows equal in both keep the order they were listed in.
  std::stable_sort(reply.list.begin(), reply.list.end(), [](const window::Pickable& a, const window::Pickable& b) {
    const std::string aa = lower(a.window.app), ba = lower(b.window.app);
    if (aa != ba) return aa < ba;
    return lower(a.window.title) < lower(b.window.title);
  });
  reply.access = l.access;
  return window::WindowReply{std::move(reply)};
}

// The id is judged against the listing just taken, so a window closed since the user saw the list
// is refused before the slot is touched.
Answer grant(vorod::DaemonState& state, const proto::SessionId& agent, const Listed& l, std::uint32_t id) {
  auto found = std::find_if(l.windows.begin(), l.windows.end(), [&](const window::WindowInfo& w) { return w.id == id; });
  if (found == l.windows.end()) return tr("That window is no longer on screen.");
  if (!window::grantable(found->bundle)) return tr("Windows of %{app} cannot be granted to an agent.", {{"app", found->app}});
  const std::string name = window::label(*found);
  {
    Locked t = table();
    // The holder is looked up under the same lock that writes the slot below. Letting go in
    // between would allow two grants at once to give one window to two agents.
    if (std::optional<proto::SessionId> other = holder_of(*t, id, agent)) {
      vorod::SessionHandle held = vorod::session(state, *other);
      const std::string who = held ? held->info().display_name() : other->short_id();
      return tr("That window is already with %{who}; revoke it there first.", {{"who", who}});
    }
    Slot& s = slot(*t, agent);
    stop_stream(s);
    s.drive = drive_of(*found);
    s.window = *found;
    s.phase = proto::LivePhase::Live;
    s.taken = false;
    s.asked.reset();
    s.frame_ready = false;
    s.live.last.reset();
    s.live.pending = false;
    // Fresh refs drop the @wN names handed out for the earlier window, which must not point at
    // elements of this one.
    s.refs = WindowRefs::make('w');
    s.dirty = true;
    save_grants(*t);
  }
  vorod::log("window: " + name + " granted to " + agent.short_id());
  note(agent, tr("received the window %{name}", {{"name", name}}));
  (void)gateway::bump_generation();
  return done(tr("%{name} granted to the agent", {{"name", name}}));
}

// Works on a slot without a window too: the fields are reset and the same sentence comes back, but
// only a window really taken away is logged and bumps the generation.
Answer revoke(const proto::SessionId& agent) {
  std::optional<window::WindowInfo> old;
  {
    Locked t = table();
    Slot& s = slot(*t, agent);
    old = std::move(s.window);
    // Moving from an optional leaves it engaged with a moved-from value, so the reset is what
    // makes the slot empty.
    s.window.reset();
    stop_stream(s);
    s.drive = window::WindowDrive::Native;
    s.phase = proto::LivePhase::Empty;
    s.taken = false;
    s.frame_ready = false;
    s.live.last.reset();
    s.live.pending = false;
    s.refs = WindowRefs::make('w');
    s.dirty = true;
    save_grants(*t);
  }
  if (old) {
    vorod::log("window: " + window::label(*old) + " revoked from " + agent.short_id());
    (void)gateway::bump_generation();
  }
  return done(tr("the window is no longer with the agent"));
}

Answer take_over(const proto::SessionId& agent) {
  std::optional<window::WindowInfo> w;
  {
    Locked t = table();
    Slot& s = slot(*t, agent);
    s.dirty = true;
    // Set before the window is raised, so that an agent action checking the slot in the meantime
    // already finds it taken.
    s.taken = true;
    w = s.window;
  }
  if (!w) return tr("This agent has no window.");
  HelperResult<std::string> raised = act(*w, Json{{"do", "raise"}});
  // A failed raise does not undo the takeover: the failure is only passed to permission_lost, and
  // the user still gets the window.
  if (const auto* f = std::get_if<WindowFailure>(&raised)) permission_lost(*f);
  return done(tr("you have the window; the agent waits"));
}

// Reopens the granted window's app with a DevTools port, so that its page
// is read from the inside; the grant follows the app's new window.
Answer reopen(const proto::SessionId& agent) {
  std::optional<window::WindowInfo> old = granted(agent);
  if (!old) return tr("This agent has no window.");
  if (electron::is_live(old->pid)) return done(tr("the app is already open through Voro"));
  // Held until the function returns, the wait for the new window included, so whatever else takes
  // this agent's action lock stays out while the app restarts. The shared_ptr is declared before
  // the guard and so outlives it, keeping the mutex alive until it is unlocked.
  std::shared_ptr<std::mutex> lock_of = action_lock(agent);
  std::lock_guard<std::mutex> acting(*lock_of);
  {
    Locked t = table();
    Slot& s = slot(*t, agent);
    s.busy = true;
    s.dirty = true;
  }
  Result<pid_t> reopened =
      electron::reopen_electron_app(old->pid, old->app, paths::session_dir(agent.text()) / "window-app.log");
  {
    Locked t = table();
    Slot& s = slot(*t, agent);
    // Cleared before the result is looked at, so a failed reopen does not leave the slot busy.
    s.busy = false;
    s.dirty = true;
  }
  if (!reopened) return reopened.error().text();
  vorod::log("window: " + old->app + " reopened by Voro for " + agent.short_id());

  // Its window, once it shows: the one with the old title, else the first.
  std::optional<window::WindowInfo> found;
  // The deadline is tested after each listing, so at least one is made however slow the restart
  // was; the time spent listing counts towards the 15 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (true) {
    Listed l;
    Answer read = listed(list_windows(), l);
    if (std::holds_alternative<std::string>(read)) return read;
    for (const window::WindowInfo& w : l.windows) {
      if (w.pid != *reopened) continue;
      // With the old title "Inbox" and the windows "Login", "Inbox", "Inbox", the first is taken,
      // the second replaces it and the third changes nothing. Only windows of the same listing
      // compete, since the loop ends as soon as one is found.
      if (!found || (w.title == old->title && found->title != old->title)) found = w;
    }
    if (found || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  {
    Locked t = table();
    Slot& s = slot(*t, agent);
    // The table was unlocked during the wait, so the user may have revoked the window or granted
    // another; the new window goes in only if the slot still holds the old one.
    if (found && s.window && s.window->id == old->id) {
      stop_stream(s);
      s.window = *found;
      s.phase = proto::LivePhase::Live;
      s.frame_ready = false;
      s.live.last.reset();
      s.live.pending = false;
      s.refs = WindowRefs::make('w');
      restream(s, agent);
    }
    s.dirty = true;
    s.drive = window::WindowDrive::Cdp;
    save_grants(*t);
  }
  note(agent, tr("started reading %{app} from the inside, through DevTools", {{"app", old->app}}));
  if (found) return done(tr("%{app} reopened through Voro", {{"app", old->app}}));
  return done(tr("%{app} reopened through Voro; the window returns to the panel when it shows up", {{"app", old->app}}));
}

}  // namespace

Answer handle_call(vorod::DaemonState& state, const proto::SessionId& agent, const window::WindowAction& action) {
  {
    Locked t = table();
    if (!vorod::session(state, agent) || t->gone.contains(agent)) return tr("The agent no longer exists.");
    Slot& s = slot(*t, agent);
    s.dirty = true;
    s.visible = true;
  }
  if (action.is<window::WindowAction::List>() || action.is<window::WindowAction::Grant>()) {
    // Both requests start from a fresh listing, so a grant copies the window's current title and
    // frame into the slot.
    Listed l;
    Answer read = listed(list_windows(), l);
    if (std::holds_alternative<std::string>(read)) return read;
    if (const auto* g = action.get_if<window::WindowAction::Grant>()) return grant(state, agent, l, g->window);
    return list(l);
  }
  if (action.is<window::WindowAction::Revoke>()) return revoke(agent);
  if (action.is<window::WindowAction::TakeOver>()) return take_over(agent);
  if (action.is<window::WindowAction::GiveBack>()) {
    Locked t = table();
    Slot& s = slot(*t, agent);
    s.dirty = true;
    // Only the takeover ends: the window, its stream and the refs stay as they were.
    s.taken = false;
    return done(tr("the window went back to the agent"));
  }
  if (action.is<window::WindowAction::CheckAccess>()) {
    HelperResult<window::WindowAccess> r = status();
    if (const auto* f = std::get_if<WindowFailure>(&r)) return f->user_text();
    const window::WindowAccess a = std::get<window::WindowAccess>(r);
    set_access(access_flags(a));
    // Both permissions are needed: screen without accessibility still answers that one is missing.
    return done(a.screen && a.accessibility ? tr("permissions granted") : tr("a permission is still missing"));
  }
  if (action.is<window::WindowAction::Dismiss>()) {
    Locked t = table();
    Slot& s = slot(*t, agent);
    s.dirty = true;
    s.asked.reset();
    return done(tr("request dismissed"));
  }
  // Reached by whatever no branch above took, so a new kind of action needs its own branch before
  // this line or it would restart the app.
  return reopen(agent);
}

}  // namespace windows
