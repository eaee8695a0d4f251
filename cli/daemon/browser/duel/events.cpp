/*
 * Updates the duel's screen records from DevTools events and sends back the replies that paused
 * requests, dialogs and screencast frames wait for. An event is matched to its screen through the
 * table's sessions map, so the handlers for closed targets and browsers must erase from that map
 * whatever they drop from a record. Handlers work on the registry under its lock; only the title
 * reading leaves it, on a thread that takes the lock again to store its result. Records are marked
 * changed whenever something a viewer sees has moved.
 */
#include "cli/daemon/browser/duel/events.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/duel/screens.h"
#include "cli/daemon/browser/history.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/runtime/detached.h"
#include "core/base64.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace duel {
namespace {

using Json = nlohmann::ordered_json;
using i18n::tr;

constexpr std::size_t kTitleStack = 128 * 1024;

// A missing key, a value of another type or a non-object all give an empty string, so an
// incomplete event does not throw here.
std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

float number_of(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<float>() : 0.0f;
}

// Reads the page's title (its own, else its history's) and stores it when the screen
// still shows the same page.
void title_thread(const std::shared_ptr<cdp::Connection>& connection, const proto::SessionId& id,
                  const std::string& session) {
  // Runs without the registry lock, because this request and the next may each wait up to five
  // seconds.
  Result<browser::NavigationHistory> history = browser::read_history(connection, session, std::chrono::seconds(5));
  if (!history) return;
  const browser::HistoryEntry* entry = history->at_step(0);
  if (!entry) return;
  std::string title = entry->title;
  // The browser learns a new title from the page a little after the page
  // stopped loading; the page's own is current.
  Result<Json> own = cdp::cdp_request(connection, session, "Runtime.evaluate",
                                      Json{{"expression", "document.title"}, {"returnByValue", true}},
                                      std::chrono::seconds(5));
  // The indexing adds a null "result" when the answer has none, so the object test fails and the
  // history's title stays.
  if (own && own->is_object() && (*own)["result"].is_object()) {
    if (std::string text = text_of((*own)["result"], "value"); !text.empty()) title = std::move(text);
  }
  if (title.empty()) return;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  Table& t = table(reg);
  auto it = t.screens.find(id);
  // The lock was free during the requests, so the screen may have been removed or given another
  // session meanwhile; a title from the old session is then dropped.
  if (it == t.screens.end() || it->second.session_id != session) return;
  it->second.title = title;
  it->second.changed = true;
}

void read_title_later(const std::shared_ptr<cdp::Connection>& connection, const proto::SessionId& id,
                      std::string_view session) {
  // The session is copied into a string because the caller's view may not outlive the event, while
  // the thread does.
  Status started = vorod::start_detached(
      "duel-title", [connection, id, session = std::string(session)] { title_thread(connection, id, session); },
      kTitleStack);
  (void)started;  // the next load tries again
}

// A navigation of the screen's page to `url`: the leader's own navigation is
// carried to the other screens.
void navigated(Table& t, const proto::SessionId& id, DuelScreen& screen, std::string url, std::uint64_t now) {
  screen.url = std::move(url);
  screen.changed = true;
  DuelState* duel = duel_of_screen(t, screen);
  // Only the leader's navigation counts. The other screens navigate as a result of mirroring, and
  // marking those too would send their addresses back round the duel.
  if (!duel || duel->leader != id) return;
  duel->mirror_pending = true;
  // Set again by each navigation of the leader, so after a chain of redirects or route changes it
  // holds the time of the last one.
  duel->mirror_since = now;
}

// A frame of the screen's screencast goes to its ready viewers; the browser
// gets its acknowledgement at once, each viewer paces itself.
void frame(DuelScreen& screen, const proto::SessionId& id, cdp::Connection& connection, std::string_view session,
           const Json& params) {
  // In this event "sessionId" is the number of the frame, not the DevTools session in `session`.
  // It has to go back in the acknowledgement, or the browser stops sending frames.
  const Json& number = params["sessionId"];
  const std::int64_t seq = number.is_number_integer() ? number.get<std::int64_t>() : 0;
  const Json meta = params.value("metadata", Json::object());
  Result<std::string> jpeg = base64::decode(text_of(params, "data"));
  // A picture that is empty or cannot be decoded is skipped, yet still acknowledged below, so one
  // bad frame does not stall the stream.
  if (jpeg && !jpeg->empty()) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(jpeg->begin(), jpeg->end());
    screen.screencast.last = {bytes, number_of(meta, "deviceWidth"), number_of(meta, "deviceHeight")};
    (void)vorod::live::push_jpeg(screen.screencast.viewers, proto::LiveTarget::Duel{id}, *bytes,
                                 screen.screencast.last.css_width, screen.screencast.last.css_height);
  }
  (void)cdp::cdp_send(connection, session, "Page.screencastFrameAck", Json{{"sessionId", seq}});
}

}  // namespace

void read_title(const std::shared_ptr<cdp::Connection>& connection, const proto::SessionId& screen_id,
                std::string_view session) {
  read_title_later(connection, screen_id, session);
}

// The pointer leads into the table's own map: use it under the lock, and not after the session's
// entry is erased.
const proto::SessionId* screen_of_session(browser::Registry& reg, std::string_view session) {
  Table* t = table_if_any(reg);
  if (!t) return nullptr;
  auto it = t->sessions.find(std::string(session));
  return it == t->sessions.end() ? nullptr : &it->second;
}

void on_screen_event(browser::Registry& reg, const proto::SessionId& screen_id, std::uint64_t now,
                     std::string_view method, std::string_view session, const Json& params, const std::string& key,
                     std::uint32_t generation) {
  Table& t = table(reg);
  auto it = t.screens.find(screen_id);
  browser::BrowserEntry* found = browser::find_browser(reg, key, generation);
  // Events can arrive after the screen was removed or its browser replaced; without both records
  // there is nothing to update or answer.
  if (it == t.screens.end() || !found) return;
  DuelScreen& screen = it->second;
  cdp::Connection& connection = *found->connection;
  const std::optional<std::string> target = screen.target_id;
  // In Chromium a page's top frame has the same id as its target, which tells the page's own
  // events from those of its iframes.
  const bool own_frame = target && text_of(params, "frameId") == *target;
  // A paused request hangs until it is failed or continued, so both paths below must send one of
  // the two.
  if (method == "Fetch.requestPaused") {
    const std::string request = text_of(params, "requestId");
    const std::string url = text_of(params.value("request", Json::object()), "url");
    if (own_frame && !guard::is_on_this_machine(url)) {
      // Aborted, not BlockedByClient: a blocked navigation would replace the
      // app with the browser's error page; an aborted one leaves it shown.
      (void)cdp::cdp_send(connection, session, "Fetch.failRequest",
                          Json{{"requestId", request}, {"errorReason", "Aborted"}});
      set_notice(reg, screen_id, tr("The duel only shows this Mac's app: that link leaves it."));
      return;
    }
    (void)cdp::cdp_send(connection, session, "Fetch.continueRequest", Json{{"requestId", request}});
    return;
  }
  if (method == "Page.frameNavigated") {
    // This event nests its frame instead of giving a "frameId", so own_frame does not help here;
    // the top frame is the one without a parent.
    const Json frame_info = params.value("frame", Json::object());
    const bool main = !frame_info.contains("parentId") || frame_info["parentId"].is_null();
    if (main && frame_info.contains("url")) navigated(t, screen_id, screen, text_of(frame_info, "url"), now);
    return;
  }
  if (method == "Page.navigatedWithinDocument") {
    if (!own_frame || !params.contains("url")) return;
    navigated(t, screen_id, screen, text_of(params, "url"), now);
    // A fragment or history change loads no new document, so the title is read here instead of
    // waiting for a load to stop.
    read_title_later(found->connection, screen_id, session);
    return;
  }
  if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
    if (!own_frame) return;
    const bool started = method == "Page.frameStartedLoading";
    // navigated_at holds a time only while the page loads. It is updated before sync_screencast is
    // called, so that call sees the new state.
    if (started) {
      screen.navigated_at = now;
    } else {
      screen.navigated_at.reset();
    }
    screen.changed = true;
    sync_screencast(reg, screen_id, now);
    if (!started) read_title_later(found->connection, screen_id, session);
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    const std::string kind = text_of(params, "type");
    // A page stands still until its dialog is answered. Accepting "alert" just closes it and
    // accepting "beforeunload" lets the page be left; a "confirm" is dismissed, so the page gets
    // false, and the user is told.
    const bool accept = kind == "beforeunload" || kind == "alert";
    (void)cdp::cdp_send(connection, session, "Page.handleJavaScriptDialog", Json{{"accept", accept}});
    if (!accept) set_notice(reg, screen_id, tr("The duel refused a %{kind}() from this screen.", {{"kind", kind}}));
    return;
  }
  if (method == "Page.screencastFrame") frame(screen, screen_id, connection, session, params);
}

void on_target_gone(browser::Registry& reg, const std::string& key, std::uint32_t generation, std::string_view method,
                    const Json& params) {
  Table* t = table_if_any(reg);
  if (!t) return;
  const std::string target = text_of(params, "targetId");
  for (auto& [id, screen] : t->screens) {
    if (screen.browser != key || screen.browser_generation != generation || screen.target_id != target) continue;
    // Another DevTools session may have been attached to the same target; its detaching says
    // nothing about the session this screen uses.
    if (method == "Target.detachedFromTarget" && screen.session_id != text_of(params, "sessionId")) return;
    screen.phase = method == "Target.targetCrashed" ? proto::LivePhase::Crashed : proto::LivePhase::Closed;
    screen.attached = false;
    screen.navigated_at.reset();
    screen.changed = true;
    // A crashed target still exists, so its screen keeps session and target ids. For the other
    // events they are forgotten, with the map entry erased first because its key is read from
    // session_id.
    if (method != "Target.targetCrashed") {
      if (screen.session_id) t->sessions.erase(*screen.session_id);
      screen.session_id.reset();
      screen.target_id.reset();
    }
    browser::live::set_screencast(screen.screencast, nullptr, std::nullopt);
    return;
  }
}

void on_browser_closed(browser::Registry& reg, const std::string& key, std::uint32_t generation) {
  Table* t = table_if_any(reg);
  if (!t) return;
  for (auto& [id, screen] : t->screens) {
    // The generation keeps a late notice about an earlier browser from closing screens that now
    // run in its successor under the same key. The loop does not stop at a match, since several
    // screens can share one browser.
    if (screen.browser != key || screen.browser_generation != generation) continue;
    if (screen.session_id) t->sessions.erase(*screen.session_id);
    screen.session_id.reset();
    screen.target_id.reset();
    // Browser contexts end with the browser, so this id goes too, unlike when a single target
    // closes.
    screen.context_id.reset();
    screen.attached = false;
    screen.phase = proto::LivePhase::Closed;
    screen.changed = true;
    browser::live::set_screencast(screen.screencast, nullptr, std::nullopt);
  }
}

}  // namespace duel
