/*
 * Takes a duel screen from nothing to a prepared browser page, using two threads that meet in the
 * registry's table. The opening thread gets the web app running, makes a browser context, records
 * its id on the screen and creates the tab. The attach event finds the screen by that id and
 * starts the setup thread, which prepares the page and sets attached, the flag the opening thread
 * waits for. Replies to commands are awaited without the registry lock, which guards the changes
 * to a screen. A failed opening ends in one cleanup that leaves the screen ready for another
 * attempt.
 */
#include "cli/daemon/browser/duel/open.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/duel/events.h"
#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/services/web.h"
#include "core/browser_binary.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/times.h"

namespace duel {
namespace {

using Json = nlohmann::ordered_json;
using i18n::tr;

constexpr std::size_t kSetupStack = 256 * 1024;
// Bounds each reply separately, so a preparation of several commands can take longer than this in
// all.
constexpr auto kCommandLimit = std::chrono::seconds(10);
constexpr auto kReadyLimit = std::chrono::seconds(10);
constexpr int kAppWait = 30;

// Gives an empty string when `object` is no object, the key is absent or its value is no string;
// callers treat empty as missing.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Call with the registry lock held: the counter is a plain increment, and waiters such as
// wait_screen_attached reread the table once they get the lock.
void wake(browser::Registry& reg) {
  ++reg.sequence;
  reg.changed.notify_all();
}

// True as soon as the screen is prepared or gone; false when the limit
// passes first. Sleeps on the registry's change signal.
bool wait_screen_attached(const proto::SessionId& id) {
  browser::Registry& reg = browser::registry();
  const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  std::unique_lock<std::mutex> lock(reg.mu);
  for (;;) {
    // Looked up again in each round, because waiting releases the lock and the screen may be
    // erased meanwhile.
    Table& t = table(reg);
    auto it = t.screens.find(id);
    if (it == t.screens.end() || it->second.attached) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Waits for the shorter of the time left and 100 ms: with 3 s left it wakes after 100 ms at
    // the latest, with 40 ms left after 40 ms.
    reg.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                             std::chrono::milliseconds(100)));
  }
}

// The screen after a failed open: closed (missing without a browser
// program), without context, target or session, the error as its notice,
// and no longer opening. Both change under one hold of the lock, so a
// viewer told of the closed screen who follows it again starts a new open.
void fail_open(const proto::SessionId& id, const Error& error) {
  vorod::log("the duel did not open the screen of " + id.text().substr(0, 8) + ": " + error.text());
  const bool have_browser = browser::find_browser_binary().has_value();
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  set_notice(reg, id, error.text());
  Table& t = table(reg);
  auto it = t.screens.find(id);
  if (it == t.screens.end()) {
    wake(reg);
    return;
  }
  DuelScreen& screen = it->second;
  // The lookup uses the key and generation recorded with the context, so the dispose command goes
  // only to the browser that made it.
  browser::BrowserEntry* found = browser::find_browser(reg, screen.browser, screen.browser_generation);
  if (found && screen.context_id) {
    (void)cdp::cdp_send(*found->connection, "", "Target.disposeBrowserContext",
                        Json{{"browserContextId", *screen.context_id}});
  }
  screen.phase = have_browser ? proto::LivePhase::Closed : proto::LivePhase::Missing;
  screen.opening = false;
  screen.changed = true;
  screen.starting = false;
  screen.attached = false;
  screen.context_id.reset();
  screen.target_id.reset();
  // The index entry goes first, while the session id that names it is still known.
  if (screen.session_id) t.sessions.erase(*screen.session_id);
  screen.session_id.reset();
  wake(reg);
}

// Body of the opening thread. On success `opening` is cleared only after the page is prepared, so
// a viewer who joins before that does not start a second opening.
void open_thread(const vorod::StateHandle& state, const proto::SessionId& id) {
  if (Status opened = open_screen(*state, id); !opened) {
    fail_open(id, opened.error());
    return;
  }
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  Table& t = table(reg);
  if (auto it = t.screens.find(id); it != t.screens.end()) {
    it->second.opening = false;
    it->second.changed = true;
  }
  wake(reg);
}

// What the setup thread needs, copied while the lock is held, because the screen may be closed or
// reopened before the thread gets to it. The shared pointer keeps the connection alive, and
// `waiting` says that the page is paused until told to run.
struct SetupJob {
  std::shared_ptr<cdp::Connection> connection;
  std::string session;
  std::string target;
  proto::SessionId screen;
  proto::Emulation emulation;
  bool waiting = false;
};

// Prepares the page without the lock, since that waits for replies, and then takes the lock to
// publish the result. A page that failed to prepare is closed even when its screen is already
// gone.
void setup_thread(const SetupJob& job) {
  Status prepared = prepare_screen(job.connection, job.session, job.emulation, job.waiting);
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (!prepared) {
    vorod::log("the duel screen did not prepare: " + prepared.error().text());
    (void)cdp::cdp_send(*job.connection, "", "Target.closeTarget", Json{{"targetId", job.target}});
  }
  Table& t = table(reg);
  // Only the screen that still has this session takes the result; one that failed or was reopened
  // meanwhile has no session or another one, and a late setup must not mark it live.
  if (auto it = t.screens.find(job.screen); it != t.screens.end() && it->second.session_id == job.session) {
    it->second.attached = prepared.ok();
    it->second.phase = prepared ? proto::LivePhase::Live : proto::LivePhase::Closed;
    it->second.changed = true;
    // Its page may have loaded before its events were followed.
    if (prepared) read_title(job.connection, job.screen, job.session);
  }
  // The screen can stream only now that it is both live and attached, so the screencasts are
  // brought in line here.
  sync_all_screencasts(reg, times::now_ms());
  wake(reg);
}

}  // namespace

// Must be called without the registry lock, because a thread that fails to start runs fail_open
// right here, and that takes the lock.
void start_open(const vorod::StateHandle& state, const proto::SessionId& id) {
  Status started = vorod::start_detached("duel-open", [state, id] { open_thread(state, id); });
  if (!started) fail_open(id, started.error());
}

// Holds the lock only to read and to record, never while waiting for the app or the browser. The
// screen can therefore disappear between steps and is looked up again each time; an error returned
// here is cleaned up by fail_open.
Status open_screen(vorod::DaemonState& state, const proto::SessionId& id) {
  std::filesystem::path folder, project;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = table(reg).screens.find(id);
    if (it == table(reg).screens.end()) return Error(tr("The screen is gone"));
    it->second.starting = true;
    it->second.changed = true;
    folder = it->second.folder;
    project = it->second.project;
  }
  Result<std::optional<std::string>> app = services::ensure_web(state, folder, std::nullopt, kAppWait);
  if (!app) return std::move(app).error();
  // A result without a value is no failure of the call but means that there is no known way to
  // start the app, so the user is told where to give the command.
  if (!*app) return Error(tr("I do not know how to start this worktree's app: give the command in .voro/dev."));
  // Trailing slashes are cut because the route brings its own: an origin ending in "//" joined
  // with the default route "/" ends in exactly one slash.
  std::string origin = **app;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();

  Result<browser::OpenBrowser> browser = browser::open_browser(project);
  if (!browser) return std::move(browser).error();
  Result<Json> made = cdp::cdp_request(browser->connection, "", "Target.createBrowserContext",
                                       Json{{"disposeOnDetach", true}}, kCommandLimit);
  if (!made) return std::move(made).error();
  const std::string context = text_of(*made, "browserContextId");
  if (context.empty()) return Error(tr("The browser did not open a context"));
  // Nothing is ever downloaded from a duel screen.
  (void)cdp::cdp_send(*browser->connection, "", "Browser.setDownloadBehavior",
                      Json{{"behavior", "deny"}, {"browserContextId", context}});

  std::string address;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    Table& t = table(reg);
    auto it = t.screens.find(id);
    if (it == t.screens.end()) {
      // Closed meanwhile: there is nothing left to open.
      (void)cdp::cdp_send(*browser->connection, "", "Target.disposeBrowserContext",
                          Json{{"browserContextId", context}});
      return {};
    }
    const DuelState* duel = duel_of_screen(t, it->second);
    // Must be recorded before the tab is created: on_attached recognizes the tab by this context,
    // and fail_open can only dispose a context it finds here.
    it->second.context_id = context;
    it->second.browser = browser->key;
    it->second.browser_generation = browser->generation;
    it->second.origin = origin;
    it->second.starting = false;
    it->second.changed = true;
    address = origin + (duel ? duel->route : std::string("/"));
  }
  Json target = Json::object();
  target["url"] = address;
  target["browserContextId"] = context;
  target["newWindow"] = true;
  if (Result<Json> opened = cdp::cdp_request(browser->connection, "", "Target.createTarget", target, kCommandLimit);
      !opened)
    return std::move(opened).error();
  // Also passes when the screen was closed meanwhile, which counts as success. A setup that failed
  // leaves attached unset, so the wait runs to its limit and fail_open then disposes the context.
  if (!wait_screen_attached(id)) return Error(tr("The page did not become ready"));
  return {};
}

// Turns the shared page emulation into commands in the same order, changing only the scale: a
// device with scale 3 is sent with 1, its other metrics untouched.
std::vector<input::Command> emulation_commands(const cdp::Connection& connection, const proto::Emulation& from,
                                               const proto::Emulation& to) {
  std::vector<input::Command> out;
  for (Json& command : cdp::apply_emulation(connection.user_agent(), from, to)) {
    std::string method = command["method"].get<std::string>();
    Json params = std::move(command["params"]);
    // Duel screens are rendered at scale 1, whatever device the emulation names.
    if (method == "Emulation.setDeviceMetricsOverride") params["deviceScaleFactor"] = 1;
    out.push_back({std::move(method), std::move(params)});
  }
  return out;
}

Status prepare_screen(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                      const proto::Emulation& emulation, bool waiting) {
  std::vector<input::Command> steps;
  steps.push_back({"Page.enable", Json::object()});
  steps.push_back({"Emulation.setFocusEmulationEnabled", Json{{"enabled", true}}});
  Json pattern = Json::object();
  pattern["urlPattern"] = "*";
  pattern["resourceType"] = "Document";
  pattern["requestStage"] = "Request";
  steps.push_back({"Fetch.enable", Json{{"patterns", Json::array({pattern})}}});
  // A new page has no emulation: all of the duel's is applied, its size included.
  proto::Emulation none;
  // Starting from 0 by 0 makes the default size a change as well, so a size command is sent for
  // it.
  none.viewport = std::make_tuple(std::uint16_t{0}, std::uint16_t{0}, false);
  proto::Emulation wanted = emulation;
  // The same fallback as in viewport_of, so the size reported to viewers is the size the page
  // gets.
  if (!wanted.viewport) wanted.viewport = std::make_tuple(kWidth, kHeight, false);
  for (input::Command& c : emulation_commands(*connection, none, wanted)) steps.push_back(std::move(c));
  std::vector<cdp::ReplySlot> slots;
  // All commands are sent before the first reply is awaited, so the setup does not pay a round
  // trip for each. Slots and steps share their index, which lets an error name its method.
  for (const input::Command& c : steps) slots.push_back(cdp::cdp_call(connection, session, c.method, c.params));
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Result<Json> done = cdp::cdp_reply_within(slots[i], kCommandLimit);
    // The one error passed over is that of a locale override already in place; any other ends the
    // setup.
    if (!done && !cdp::locale_override_taken(steps[i].method, done.error())) {
      return std::move(done).error().context(steps[i].method);
    }
  }
  // Comes last, so that a paused page makes its first document request with interception and
  // emulation already in force.
  if (waiting) {
    Result<Json> ran =
        cdp::cdp_request(connection, session, "Runtime.runIfWaitingForDebugger", Json::object(), kCommandLimit);
    if (!ran) return std::move(ran).error();
  }
  return {};
}

// False means that the target belongs to no duel screen. It runs under the registry lock, so it
// only records the page and leaves the preparation, which waits and takes the lock itself, to a
// thread.
bool on_attached(browser::Registry& reg, const std::string& key, std::uint32_t generation, const Json& params) {
  Table* t = table_if_any(reg);
  if (!t) return false;
  const Json info = params.value("targetInfo", Json::object());
  const std::string context = text_of(info, "browserContextId");
  const std::string session = text_of(params, "sessionId");
  if (context.empty() || session.empty()) return false;
  for (auto& [id, screen] : t->screens) {
    // A screen without a context never matches, since an empty optional differs from any string.
    if (screen.browser != key || screen.browser_generation != generation || screen.context_id != context) continue;
    browser::BrowserEntry* found = browser::find_browser(reg, key, generation);
    if (!found) return true;
    const bool waiting = params.value("waitingForDebugger", false);
    if (text_of(info, "type") != "page" || (screen.session_id && *screen.session_id != session)) {
      // Not the screen's page (a worker, a second window): it only must not stay paused.
      if (waiting) (void)cdp::cdp_send(*found->connection, session, "Runtime.runIfWaitingForDebugger", Json::object());
      return true;
    }
    screen.target_id = text_of(info, "targetId");
    screen.session_id = session;
    screen.url = text_of(info, "url");
    screen.title = text_of(info, "title");
    screen.attached = false;
    screen.changed = true;
    // Lets later events of this session be traced back to their screen; fail_open and close_screen
    // remove the entry.
    t->sessions[session] = id;
    const DuelState* duel = duel_of_screen(*t, screen);
    SetupJob job{found->connection, session, *screen.target_id, id, duel ? duel->emulation : proto::Emulation{},
                 waiting};
    Status started = vorod::start_detached("duel-setup", [job] { setup_thread(job); }, kSetupStack);
    if (!started) vorod::log("the duel screen did not prepare: " + started.error().text());
    return true;
  }
  return false;
}

}  // namespace duel
