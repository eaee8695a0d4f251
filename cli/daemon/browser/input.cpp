/*
 * Carries what the user does in the live view to the agent's browser. Input enters at
 * handle_client_browser_request, where requests on the browser itself branch off first and the
 * rest is judged under the registry lock. Work that waits for the browser's answer, such as page
 * commands and files, then moves to a detached thread, while pointer, keys and text are sent at
 * once without waiting. Functions that need the registry copy connections, sessions and targets
 * out under its lock and send only after releasing it.
 */
#include "cli/daemon/browser/input.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/address.h"
#include "cli/daemon/browser/control.h"
#include "cli/daemon/browser/flows/recording.h"
#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/history.h"
#include "cli/daemon/browser/states/card.h"
#include "cli/daemon/browser/login_calls.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/state.h"
#include "cli/daemon/browser/tools/actions.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/session/session.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/cdp/input.h"
#include "core/i18n.h"
#include "core/proto/server_msg.h"
#include "core/times.h"

namespace browser {
namespace {

using cdp::Json;
using In = proto::LiveInput;

// Bounds the two answers that page commands wait for: the history, and the selection to copy.
constexpr auto kHistoryLimit = std::chrono::seconds(30);

// The agent's page: its active one, else one made under the agent's handle.
Result<AgentPage> ensured(vorod::DaemonState& state, const proto::SessionId& id) {
  // An existing page is returned without the action lock, so the user can go to an address while
  // an action of the agent is running. Only making a page waits for that lock.
  if (std::optional<AgentPage> page = active_page_locked(id)) return *page;
  Result<vorod::SessionHandle> found = vorod::require_session(vorod::session(state, id), id);
  if (!found) return std::move(found).error();
  const proto::SessionInfo info = (*found)->info();
  // A session without a project gets its handle under its working directory instead.
  std::shared_ptr<AgentHandle> handle = agent_handle(id, info.project.empty() ? info.cwd : info.project);
  // Held until ensure_page returns, so that no action of the agent runs while its page is being
  // made.
  std::lock_guard<std::mutex> acting(handle->action_lock);
  return ensure_page(state, id);
}

// Marks the start of a navigation the user caused. It takes the registry lock itself, so a caller
// must not hold it, as std::mutex cannot be locked twice by one thread. An agent without an entry
// is left alone. History steps pass no address, so they set the time but do not reach
// guard::user_typed.
void stamp(const proto::SessionId& id, const std::string& typed = "") {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  it->second.nav_started_ms = times::now_ms();
  // An address the user typed in the live view is the user's own visit.
  if (!typed.empty()) guard::user_typed(it->second, typed);
}

// The page comes first, because stamp does nothing for an agent that has no entry yet. The stamp
// comes before the send, so it is already in place when the browser starts to navigate. The
// address recorded and the address sent are the same normalized text. Success means the command
// was handed over, not that the page loaded.
Status navigate(vorod::DaemonState& state, const proto::SessionId& id, const std::string& typed) {
  const std::string url = normalize_url(typed);
  Result<AgentPage> page = ensured(state, id);
  if (!page) return std::move(page).error();
  stamp(id, url);
  Json params = Json::object();
  params["url"] = url;
  (void)cdp::cdp_send(*page->connection, page->session, "Page.navigate", params);
  return {};
}

// Back is step -1 and forward is step 1. The history is read first because
// Page.navigateToHistoryEntry takes an entry's id, not a distance. With no page, or no entry in
// that direction, nothing happens and the result is still success.
Status step_history(const proto::SessionId& id, int step) {
  std::optional<AgentPage> page = active_page_locked(id);
  if (!page) return {};
  Result<NavigationHistory> history = read_history(page->connection, page->session, kHistoryLimit);
  if (!history) return std::move(history).error();
  const HistoryEntry* entry = history->at_step(step);
  // An entry whose id could not be read cannot be named to the browser, so it is treated like a
  // missing one.
  if (!entry || !entry->id) return {};
  stamp(id);
  Json params = Json::object();
  params["entryId"] = *entry->id;
  (void)cdp::cdp_send(*page->connection, page->session, "Page.navigateToHistoryEntry", params);
  return {};
}

// With an active page this is a plain reload. Without one, a page is made and the reload ends
// there, as a page just made needs no second load.
Status reload(vorod::DaemonState& state, const proto::SessionId& id) {
  if (std::optional<AgentPage> page = active_page_locked(id)) {
    (void)cdp::cdp_send(*page->connection, page->session, "Page.reload", Json::object());
    return {};
  }
  Result<AgentPage> page = ensured(state, id);
  if (!page) return std::move(page).error();
  return {};
}

// The selected part of the focused text field's value, else the page's
// selection as text.
constexpr const char* kSelectionScript =
    "(() => {\n  const e = document.activeElement;\n  if (e && typeof e.selectionStart === 'number' && typeof "
    "e.value === 'string') return e.value.slice(e.selectionStart, e.selectionEnd);\n  return String(getSelection());"
    "\n})()";

// The selection goes to the client that asked, and nobody else; with `cut`
// it then leaves the page. Nothing selected: nothing is sent.
Status copy(const proto::SessionId& id, const vorod::FrameSender& reply, bool cut) {
  std::optional<AgentPage> page = active_page_locked(id);
  if (!page) return {};
  Json params = Json::object();
  params["expression"] = kSelectionScript;
  params["returnByValue"] = true;
  Result<Json> got = cdp::cdp_request(page->connection, page->session, "Runtime.evaluate", params, kHistoryLimit);
  if (!got) return std::move(got).error();
  const Json& result = (*got)["result"];
  if (!result.is_object() || !result["value"].is_string() || result["value"].get_ref<const std::string&>().empty()) {
    return {};
  }
  if (std::optional<vorod::SharedFrame> frame =
          vorod::encode_shared(proto::ServerMsg::Clipboard{result["value"].get<std::string>()})) {
    (void)reply.send(std::move(*frame));  // a client that has gone is no one to tell
  }
  if (cut) {
    Json erase = Json::object();
    // The delete goes through the page's own editing, so it covers both places the selection
    // script reads: a text field and an editable part of the document.
    erase["expression"] = "document.execCommand('delete')";
    erase["userGesture"] = true;
    (void)cdp::cdp_send(*page->connection, page->session, "Runtime.evaluate", erase);
  }
  return {};
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

Status open(vorod::DaemonState& state, const proto::SessionId& id, const std::optional<std::string>& typed) {
  // No address, or one of spaces only, opens about:blank. Anything else is normalized as in
  // navigate.
  const std::string url = !typed || blank(*typed) ? std::string("about:blank") : normalize_url(*typed);
  // A browser has to exist before a tab can be added to it. The page returned here is used for its
  // error alone; the new tab comes from open_tab.
  Result<AgentPage> page = ensured(state, id);
  if (!page) return std::move(page).error();
  stamp(id, url);
  Result<std::uint32_t> tab = open_tab(state, id, url);
  if (!tab) return std::move(tab).error();
  return {};
}

}  // namespace

bool takes_input(const proto::LiveInput& input) {
  // This list and the branches of page_command must stay in step: a kind listed here but not
  // handled there would be sent to a worker and do nothing.
  return input.is<In::Navigate>() || input.is<In::Back>() || input.is<In::Forward>() || input.is<In::Reload>() ||
         input.is<In::Copy>() || input.is<In::Cut>() || input.is<In::Open>();
}

// Navigate, reload and open make a page when the agent has none. Back, forward, copy and cut need
// one that exists, and without it they do nothing and report success.
Status page_command(vorod::DaemonState& state, const proto::SessionId& id, const proto::LiveInput& input,
                    const vorod::FrameSender& reply) {
  if (auto* m = input.get_if<In::Navigate>()) return navigate(state, id, m->url);
  if (input.is<In::Back>()) return step_history(id, -1);
  if (input.is<In::Forward>()) return step_history(id, 1);
  if (input.is<In::Reload>()) return reload(state, id);
  if (input.is<In::Copy>() || input.is<In::Cut>()) return copy(id, reply, input.is<In::Cut>());
  if (auto* m = input.get_if<In::Open>()) return open(state, id, m->url);
  return {};
}

void apply_live_input(vorod::StateHandle state, vorod::FrameSender reply, const proto::SessionId& id,
                      const proto::LiveInput& input) {
  if (Status done = page_command(*state, id, input, reply); !done) vorod::log("browser: " + done.error().text());
}

void reopen_parked(vorod::StateHandle state, const proto::SessionId& id, const std::filesystem::path& project) {
  std::shared_ptr<AgentHandle> handle = agent_handle(id, project);
  std::lock_guard<std::mutex> acting(handle->action_lock);
  Result<AgentPage> page = ensure_page(*state, id);
  if (!page) vorod::log("could not reopen the browser of agent " + id.short_id() + ": " + page.error().text());
}

}  // namespace browser

// ---- The live view's input

namespace browser {
namespace {

constexpr std::size_t kWorkStack = 512 * 1024;
// Applies to each of the two requests in files, so handing files over can take about 10 seconds in
// the worst case.
constexpr auto kSelectionLimit = std::chrono::seconds(5);

// Starts a body on its own thread and returns at once. The body outlives the caller, so it must
// own what it uses: callers capture copies, not references. If the thread cannot be started, that
// is logged and the input is lost.
void run_on(const char* name, std::function<void()> body) {
  Status started = vorod::start_detached(name, std::move(body), kWorkStack);
  if (!started) vorod::log("browser: " + started.error().text());
}

// Does not wait for an answer and drops the result of the send, so input for a page that has just
// gone disappears without a log line.
void send(const AgentPage& page, const char* method, const Json& params) {
  (void)cdp::cdp_send(*page.connection, page.session, method, params);
}

const char* mouse_type(proto::MouseKind kind) {
  switch (kind) {
    case proto::MouseKind::Pressed: return "mousePressed";
    case proto::MouseKind::Released: return "mouseReleased";
    case proto::MouseKind::Moved: return "mouseMoved";
  }
  // Reached only by a value outside the enum, which then counts as mere movement.
  return "mouseMoved";
}

const char* button_name(proto::MouseButton button) {
  switch (button) {
    case proto::MouseButton::None: return "none";
    case proto::MouseButton::Left: return "left";
    case proto::MouseButton::Middle: return "middle";
    case proto::MouseButton::Right: return "right";
  }
  return "none";
}

void mouse(const AgentPage& page, const In::Mouse& m) {
  Json params = Json::object();
  params["type"] = mouse_type(m.kind);
  params["x"] = m.x;
  params["y"] = m.y;
  params["button"] = button_name(m.button);
  params["buttons"] = m.buttons;
  params["clickCount"] = m.click_count;
  params["modifiers"] = m.modifiers;
  send(page, "Input.dispatchMouseEvent", params);
  // Only the release of the left button counts as a click to record; presses, moves and other
  // buttons are just forwarded. click_started is called here, before the thread starts, so that it
  // comes ahead of record_click whatever the thread's timing.
  if (m.kind == proto::MouseKind::Released && m.button == proto::MouseButton::Left) {
    // Copied out because m refers to the caller's input, which may be gone when the worker runs.
    const float x = m.x, y = m.y;
    control::click_started(page);
    run_on("browser-input", [page, x, y] { control::record_click(page, x, y); });
  }
}

void wheel(const AgentPage& page, const In::Wheel& w) {
  Json params = Json::object();
  // The browser takes a wheel turn as a mouse event of its own type, which is why this shares its
  // method with mouse.
  params["type"] = "mouseWheel";
  params["x"] = w.x;
  params["y"] = w.y;
  params["deltaX"] = w.delta_x;
  params["deltaY"] = w.delta_y;
  params["modifiers"] = w.modifiers;
  send(page, "Input.dispatchMouseEvent", params);
}

void key(const vorod::StateHandle& state, const AgentPage& page, const In::Key& k) {
  const bool typing = control::types_text(k);
  // Comes before the key is sent, so that whatever it does is done when the character reaches the
  // page.
  if (typing) control::before_typing(state, page);
  Json params = Json::object();
  // The release is tested first, so a key going up is keyUp whether or not it types. A press that
  // types is keyDown and carries its text below; any other press is rawKeyDown, which inserts no
  // character.
  params["type"] = !k.down ? "keyUp" : typing ? "keyDown" : "rawKeyDown";
  params["key"] = k.key;
  params["code"] = k.code;
  params["windowsVirtualKeyCode"] = k.key_code;
  params["modifiers"] = k.modifiers;
  if (typing) {
    // Dereferenced without a check, so types_text may be true only for keys that key_text has a
    // value for. Keep the two in agreement.
    const std::string text = *control::key_text(k);
    params["text"] = text;
    params["unmodifiedText"] = text;
  }
  // Editing commands go with the press alone; sent with the release as well, they would go out
  // twice for one stroke.
  if (k.down && !k.commands.empty()) params["commands"] = k.commands;
  send(page, "Input.dispatchKeyEvent", params);
}

void text(const vorod::StateHandle& state, const AgentPage& page, const std::string& typed) {
  control::before_typing(state, page);
  bool force = false;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    // Reads the flag and clears it under one lock, so a forced entry holds for a single text input
    // and the next one starts from false.
    if (it != reg.agents.end()) force = std::exchange(it->second.force_text, false);
  }
  // One text can become several commands; they are sent in the order type_text gives them.
  for (const input::Command& c : input::type_text(typed, force)) send(page, c.method.c_str(), c.params);
}

void compose(const AgentPage& page, const In::Compose& c) {
  Json params = Json::object();
  params["text"] = c.text;
  params["selectionStart"] = c.selection_start;
  params["selectionEnd"] = c.selection_end;
  send(page, "Input.imeSetComposition", params);
}

// An unknown tab, or the one already active, returns early with nothing logged or published.
// Otherwise the registry is changed first and the browser is told after the lock is released.
void select_tab(const vorod::StateHandle& state, const proto::SessionId& id, std::uint32_t tab) {
  std::optional<std::pair<std::shared_ptr<cdp::Connection>, std::string>> activate;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    AgentEntry& agent = it->second;
    const TabRecord* found = find_tab(agent, tab);
    if (!found || agent.active == tab) return;
    agent.active = tab;
    (void)control::log_user_action(agent, "switched tabs");
    // The target is copied because found points into the registry and must not be used after the
    // lock. If the browser is gone, the choice is still stored and published, and only the message
    // to the browser is left out.
    if (BrowserEntry* b = find_browser(reg, agent.key, agent.generation)) activate.emplace(b->connection, found->target);
    touch(reg, agent);
  }
  if (activate) {
    // Target commands are for the browser as a whole, not for one page, hence the empty session in
    // the send.
    Json params = Json::object();
    params["targetId"] = activate->second;
    (void)cdp::cdp_send(*activate->first, "", "Target.activateTarget", params);
  }
  publish_agent(*state, id);
}

// Only asks the browser to close the tab. The tab's record is not touched here, and the active tab
// stays as it is.
void close_tab(const proto::SessionId& id, std::uint32_t tab) {
  std::optional<std::pair<std::shared_ptr<cdp::Connection>, std::string>> close;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    const TabRecord* found = find_tab(it->second, tab);
    BrowserEntry* b = find_browser(reg, it->second.key, it->second.generation);
    // Checked before the log entry, so a close that cannot be sent leaves no trace in the user's
    // actions.
    if (!found || !b) return;
    (void)control::log_user_action(it->second, "closed a tab");
    close.emplace(b->connection, found->target);
  }
  Json params = Json::object();
  params["targetId"] = close->second;
  (void)cdp::cdp_send(*close->first, "", "Target.closeTarget", params);
}

void dialog(const AgentPage& page, const In::Dialog& d) {
  Json params = Json::object();
  params["accept"] = d.accept;
  // Sent only when the user gave a text, which keeps an empty answer to a prompt apart from no
  // answer at all.
  if (d.text) params["promptText"] = *d.text;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) {
      (void)control::log_user_action(it->second, d.accept ? "accepted a dialog" : "dismissed a dialog");
    }
  }
  send(page, "Page.handleJavaScriptDialog", params);
}

// Hands the files to the file field that opened the chooser: the focused one.
Status files(const AgentPage& page, const In::Files& f) {
  Json params = Json::object();
  // Evaluated without returnByValue, because DOM.setFileInputFiles needs a handle to the element
  // (its objectId), not a copy of its value.
  params["expression"] = "document.activeElement";
  Result<Json> got = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params, kSelectionLimit);
  if (!got) return std::move(got).error();
  const Json& object = (*got)["result"];
  if (!object.is_object() || !object["objectId"].is_string()) return Error("no file field has the focus");
  Json set = Json::object();
  Json paths = Json::array();
  for (const std::filesystem::path& p : f.paths) paths.push_back(p.string());
  set["files"] = std::move(paths);
  set["objectId"] = object["objectId"];
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) (void)control::log_user_action(it->second, "chose files");
  }
  Result<Json> done = cdp::cdp_request(page.connection, page.session, "DOM.setFileInputFiles", set, kSelectionLimit);
  if (!done) return std::move(done).error();
  return {};
}

void emulate(const vorod::StateHandle& state, const proto::SessionId& id, const proto::Emulation& wanted) {
  std::vector<std::pair<std::shared_ptr<cdp::Connection>, std::string>> tabs;
  proto::Emulation before;
  Json base;
  std::string key;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return;
    AgentEntry& agent = it->second;
    // apply_emulation is given both the old and the new settings, so the old ones have to be
    // copied before they are overwritten.
    before = agent.emulation;
    agent.emulation = wanted;
    key = agent.key;
    if (BrowserEntry* b = find_browser(reg, agent.key, agent.generation)) {
      base = b->connection->user_agent();
      for (const TabRecord& tab : agent.tabs) {
        // A tab without a session has nothing to address a command to and is skipped. The shared
        // pointers keep the connection alive for the sends after the lock. With no browser the
        // list stays empty, and the new settings are stored all the same.
        if (!tab.session.empty()) tabs.emplace_back(b->connection, tab.session);
      }
    }
    touch(reg, agent);
  }
  for (const auto& [connection, session] : tabs) {
    // The commands are worked out once for each tab from the same three values, so every listed
    // tab gets the same ones.
    for (const Json& c : cdp::apply_emulation(base, before, wanted)) {
      (void)cdp::cdp_send(*connection, session, c["method"].get<std::string>(), c["params"]);
    }
  }
  save_state(key);
  publish_agent(*state, id);
}

bool blank_text(const std::optional<std::string>& text) {
  // No text and a text of spaces count the same, so a login name of spaces is taken as none given.
  return !text || text->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

}  // namespace

// The order of the branches matters. Requests on the browser itself return before on_live_input is
// reached, so taking over or giving back is not judged as input into the page.
void handle_client_browser_request(const vorod::StateHandle& state, const vorod::FrameSender& reply,
                                   const proto::SessionId& id, const proto::LiveInput& input, bool from_phone) {
  const proto::ControlFrom from = from_phone ? proto::ControlFrom::Phone : proto::ControlFrom::Mac;
  // The user's requests on the browser itself.
  if (input.is<In::TakeOver>()) return control::take_over(state, id, from, true);
  if (input.is<In::Stay>()) return control::keep(state, id, times::now_ms());
  if (auto* m = input.get_if<In::GiveBack>()) {
    // Without a login name, control is given back right here. With one, the whole job goes to a
    // worker thread, since a login is involved.
    if (blank_text(m->login)) return control::give_back(state, id, m->note);
    // The texts are copied out of the input, which belongs to the caller and may be gone before
    // the worker reads them.
    std::string login = *m->login;
    std::optional<std::string> note = m->note;
    return run_on("browser-login", [state, id, login = std::move(login), note = std::move(note)] {
      logins::save_then_give_back_task(state, id, login, note);
    });
  }
  if (auto* m = input.get_if<In::Emulate>()) return emulate(state, id, m->emulation);
  if (auto* m = input.get_if<In::SaveLogin>()) {
    std::string name = m->name;
    const bool share = m->share;
    return run_on("browser-login", [state, id, name = std::move(name), share] { logins::save_task(state, id, name, share); });
  }
  if (auto* m = input.get_if<In::SwitchLogin>()) {
    std::optional<std::string> login = m->login;
    return run_on("browser-login", [state, id, login = std::move(login)] { logins::switch_task(state, id, login); });
  }
  if (auto* m = input.get_if<In::Unseal>()) return control::unseal(state, id, m->origin);
  // The states of the agent's page, captured for the user.
  if (input.is<In::CaptureStates>()) return states::start_gallery_for_app(state, id);
  // A flow being recorded: started, noted, saved and discarded.
  if (input.is<In::RecordFlow>()) {
    return run_on("browser-flow", [state, id, from_phone] { flows::record_flow(state, id, from_phone); });
  }
  if (auto* m = input.get_if<In::FlowNote>()) {
    {
      Registry& reg = registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      // A note for an agent without an entry is dropped.
      if (auto it = reg.agents.find(id); it != reg.agents.end()) flows::add_note(it->second, m->text);
    }
    // The braces above end the lock first: publish_agent is called without the registry lock here,
    // as in its other calls in this file.
    return publish_agent(*state, id);
  }
  if (auto* m = input.get_if<In::SaveFlow>()) {
    In::SaveFlow save = *m;
    return run_on("browser-flow", [state, id, save = std::move(save)] {
      flows::save_in_background(state, id, save.name, save.description, save.login);
    });
  }
  if (input.is<In::DiscardRecording>()) {
    return run_on("browser-flow", [state, id] { flows::discard_recording(state, id); });
  }
  if (input.index() >= 24 && input.index() <= 28) return;
  if (input.is<In::Button>()) return;

  // Input into the page: judged first, under the registry's lock.
  control::Verdict verdict = control::Verdict::Pass;
  std::optional<AgentPage> page;
  bool changed = false;  // a countdown the input stopped
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      // Only a flag that goes from unset to set during this call is news. Without the comparison,
      // a flag set earlier would publish the agent again on every pointer move.
      const bool before = it->second.changed;
      verdict = control::on_live_input(it->second, input, times::now_ms());
      changed = !before && it->second.changed;
      // An address the user opens is a flow's own step, not where a click led.
      if (input.is<In::Navigate>() || input.is<In::Open>()) flows::mark_open(it->second);
      // Looked up in the same hold of the lock as the verdict, so the input goes to the page that
      // was active when it was judged.
      page = active_page(reg, id);
    } else if (!takes_input(input)) {
      return;  // no browser yet: only an address opens one
    }
  }
  if (changed) publish_agent(*state, id);
  // TakeOverDrop takes the browser over and swallows the input, TakeOverPass takes it over and
  // lets the input through, Drop swallows it without a takeover, and Pass goes straight on. The
  // takeover comes before the input is sent.
  if (verdict == control::Verdict::TakeOverDrop || verdict == control::Verdict::TakeOverPass) {
    control::take_over(state, id, from, true);
  }
  if (verdict == control::Verdict::TakeOverDrop || verdict == control::Verdict::Drop) return;

  // Page commands can wait for an answer, up to 30 seconds for the history, so they leave the
  // calling thread here.
  if (takes_input(input)) {
    proto::LiveInput copy = input;
    return run_on("browser-input",
                  [state, reply, id, copy = std::move(copy)] { apply_live_input(state, reply, id, copy); });
  }
  // Both tab commands look the agent up by id themselves, so they stand before the page check and
  // still work when there is no active page.
  if (auto* m = input.get_if<In::SelectTab>()) return select_tab(state, id, m->id);
  if (auto* m = input.get_if<In::CloseTab>()) return close_tab(id, m->id);
  if (!page) return;  // no page to act on: dropped
  // From here on input is sent from the calling thread, which keeps the order it came in: a press
  // reaches the connection before its release.
  if (auto* m = input.get_if<In::Mouse>()) return mouse(*page, *m);
  if (auto* m = input.get_if<In::Wheel>()) return wheel(*page, *m);
  if (auto* m = input.get_if<In::Key>()) return key(state, *page, *m);
  if (auto* m = input.get_if<In::Text>()) return text(state, *page, m->text);
  if (auto* m = input.get_if<In::Compose>()) return compose(*page, *m);
  if (auto* m = input.get_if<In::Dialog>()) return dialog(*page, *m);
  if (input.is<In::StopLoading>()) return send(*page, "Page.stopLoading", Json::object());
  if (auto* m = input.get_if<In::Files>()) {
    // files waits for two answers from the browser, so it gets a worker and its own copies of the
    // page and the paths.
    const AgentPage p = *page;
    In::Files f = *m;
    return run_on("browser-input", [p, f = std::move(f)] {
      if (Status done = files(p, f); !done) vorod::log("browser: " + done.error().text());
    });
  }
}

}  // namespace browser

namespace browser {

proto::Outcome<proto::BrowserOutput> run_call(const vorod::StateHandle& state, const proto::SessionId& id,
                                              const proto::BrowserCall& call) {
  using Out = proto::Outcome<proto::BrowserOutput>;
  Result<proto::BrowserOutput> out = run_browser_actions(state, id, call);
  // The caller gets a failure as text only; the error object ends here.
  if (!out) return Out::failure(out.error().text());
  return Out::success(std::move(*out));
}

}  // namespace browser
