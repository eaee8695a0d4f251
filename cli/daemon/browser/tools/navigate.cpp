/*
 * Drives the agent's tab over the DevTools protocol and describes the page it lands on. Opening an
 * address and moving through the history follow one path: note the tab's document number and
 * address, send the navigation, wait for a load measured against that note, then compose the
 * description. The outline search just reads the page. Tab facts come from the shared registry,
 * which is locked in short blocks and released before a protocol call is made, so a slow page does
 * not hold up other users of the registry.
 */
#include "cli/daemon/browser/tools/navigate.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/address.h"
#include "cli/daemon/browser/history.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/pages.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "cli/daemon/services/web.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace page {

// Take the mark before the navigation is sent: taken later it could already describe the new
// document, and the wait for a change would have nothing to compare with. The values are copied
// under the lock, so they stay usable after the tab is gone.
LoadMark load_mark(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return {};
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  return tab ? LoadMark{tab->generation, tab->url} : LoadMark{};
}

}  // namespace page

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

// " /login\n" becomes "/login", which resolve then recognises as a path; text of blanks alone
// becomes "", which stands for the app's start page.
std::string trim_blank(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string::npos) return "";
  const std::size_t end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(start, end - start + 1);
}

constexpr int kAppWait = 60;
const char* const kNoApp = "I do not know how to start this project's app: open a URL or give the command in .voro/dev.";

// The address to open for what the agent typed, on the page it is on.
Result<std::string> resolve(vorod::DaemonState& state, const proto::SessionId& id, const browser::AgentPage& page,
                            const std::string& typed) {
  if (typed.empty()) return project_app(state, id, "");
  if (typed.front() == '/') {
    const page::LoadMark mark = page::load_mark(page);
    if (mark.url.size() >= 4 && mark.url.rfind("http", 0) == 0 && guard::is_on_this_machine(mark.url)) {
      return browser::origin(mark.url) + typed;
    }
    return project_app(state, id, typed);
  }
  return browser::normalize_url(typed);
}

// Read from the registry and not by a script, since an open dialog holds up the page's scripts. An
// unknown agent or tab counts as having no dialog.
bool dialog_open(const browser::AgentPage& page) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(page.agent);
  if (it == reg.agents.end()) return false;
  const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
  return tab && tab->dialog.has_value();
}

// Opens the address; `shown` gets its short form once it is admitted.
Result<std::string> navigate(vorod::DaemonState& state, const proto::SessionId& id, const browser::AgentPage& here,
                             const std::string& typed, bool new_tab, std::string& shown_url) {
  // The site rules need the full address, so it is resolved first. They are asked before a tab is
  // opened, so a refused address leaves no blank tab behind.
  Result<std::string> url = resolve(state, id, here, typed);
  if (!url) return url.error();
  if (std::optional<std::string> refused = guard::admit_url(state, id, *url)) return Error(*refused);
  // Filled in after admission; the returns before this point are errors, for which open_page does
  // not read it.
  shown_url = display_url(*url);
  const std::string& shown = shown_url;
  browser::AgentPage page = here;
  if (new_tab) {
    // The new tab starts blank and the address is loaded by the shared code below, so both cases
    // get the same mark, wait and error handling.
    Result<std::uint32_t> tab = browser::open_tab(state, id, "about:blank");
    if (!tab) return tab.error();
    std::optional<browser::AgentPage> opened = browser::active_page_locked(id);
    // Another tab may have become the active one, or the new one may have closed; going on would
    // navigate the wrong page.
    if (!opened || opened->tab != *tab) return Error("the tab closed");
    page = std::move(*opened);
  }
  const page::LoadMark mark = page::load_mark(page);
  Json params = Json::object();
  params["url"] = *url;
  Result<std::optional<Json>> reply = page::cdp_wait_reply(page, "Page.navigate", params, std::chrono::seconds(60));
  if (!reply) return reply.error();
  // An absent reply is no failure: the navigation was sent and is reported as under way.
  if (!*reply || (*reply)->is_null()) return "opening " + shown;
  const Json& got = **reply;
  if (!got.is_object()) return Error("could not open " + shown + ": an unreadable reply");
  // A download brings no new document, so waiting for a load would run into the time limit.
  if (got.value("isDownload", false)) return shown + " is a file to download";
  if (auto error = got.find("errorText"); error != got.end() && error->is_string() && !error->get<std::string>().empty()) {
    const std::string text = error->get<std::string>();
    // These two codes also appear when the request was stopped on the browser's side. If notes for
    // the agent's answer are waiting, the result is a plain sentence and not an error; without
    // notes the code itself is reported.
    if (text.find("ERR_BLOCKED_BY_CLIENT") != std::string::npos || text.find("ERR_ABORTED") != std::string::npos) {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      if (it != reg.agents.end() && !it->second.answer_notes.empty()) return shown + " did not open";
    }
    return Error("could not open " + shown + ": " + text);
  }
  // Running out of time is not an error: `loaded` is then false and the description says the page
  // is still loading.
  const bool loaded = page::wait_loaded(page, mark.generation, mark.url, std::chrono::seconds(60));
  // A dialog the page opened while loading holds the load, as one that came
  // before the reply does: the page is still opening.
  if (dialog_open(page)) return "opening " + shown;
  return opened_text(page, loaded);
}

}  // namespace

Result<std::string> project_app(vorod::DaemonState& state, const proto::SessionId& id, const std::string& path) {
  Result<vorod::SessionHandle> found = vorod::require_session(vorod::session(state, id), id);
  if (!found) return std::move(found).error();
  const proto::SessionInfo info = (*found)->info();
  // The session's working folder goes before its project folder, so an agent working in a
  // subfolder gets the app of that folder.
  const std::filesystem::path folder = info.cwd.empty() ? info.project : info.cwd;
  if (folder.empty()) return Error(kNoApp);
  // The outer result holds a failed start; an empty optional inside a good result means there is
  // no app to start, which gets its own text.
  Result<std::optional<std::string>> app = services::ensure_web(state, folder, id, kAppWait);
  if (!app) return std::move(app).error();
  if (!*app) return Error(kNoApp);
  // The path is joined as it is and must bring its own slash; resolve passes either "" or a text
  // that starts with one.
  return **app + (path.empty() ? std::string("/") : path);
}


std::string opened_text(const browser::AgentPage& page, bool loaded) {
  std::string url;
  std::string title;
  std::optional<std::uint16_t> status;
  bool dialog = false;
  {
    // The facts are copied out and the lock released, because the title and snapshot requests
    // below can take seconds.
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) {
      if (const browser::TabRecord* tab = browser::find_tab(it->second, page.tab)) {
        url = tab->url;
        title = tab->title;
        status = tab->http_status;
        dialog = tab->dialog.has_value();
      }
    }
  }
  // Checked before the title or the snapshot is requested, so the answer for a sealed page holds
  // its host and no page content.
  if (guard::is_sealed_page(page)) return "opened " + browser::url_host_part(url) + " (sealed)";
  // The title is asked first and read after the snapshot, so that the two
  // reads travel together; the snapshot's own first line, which names the
  // title it saw, is left out of the answer.
  cdp::ReplySlot title_asked;
  // With a dialog open, the script and the snapshot would both be held up, so the title from the
  // registry has to do.
  const bool ask_title = !dialog && page.connection;
  if (ask_title) {
    Json ask = Json::object();
    ask["expression"] = "document.title";
    ask["returnByValue"] = true;
    title_asked = cdp::cdp_call(page.connection, page.session, "Runtime.evaluate", ask);
  }
  std::optional<std::string> snap_rest;
  if (!dialog) {
    if (Result<std::string> snap = snapshot::render_text(page, false, std::nullopt)) {
      // A long snapshot is left out whole, not cut. With the first line break at byte 40, a text
      // of 1641 bytes leaves 1641 - 40 - 1 = 1600 and is kept; one byte more and it is dropped.
      const std::size_t end = snap->find('\n');
      if (end != std::string::npos && snap->size() - end - 1 <= 1600) snap_rest = snap->substr(end + 1);
    }
  }
  if (ask_title) {
    // If the title is late, failed or not a string, the one from the registry stays.
    Result<Json> got = cdp::cdp_reply_within(title_asked, std::chrono::seconds(3));
    const Json result = got && got->is_object() ? got->value("result", Json()) : Json();
    if (result.is_object()) {
      const Json value = result.value("value", Json());
      if (value.is_string()) {
        title = value.get<std::string>();
        browser::Registry& reg = browser::registry();
        std::lock_guard<std::mutex> lock(reg.mu);
        // The tab is looked up again because the lock was released meanwhile and it may have
        // closed. Storing the title also puts it into the tab list built below.
        if (auto it = reg.agents.find(page.agent); it != reg.agents.end()) {
          if (browser::TabRecord* tab = browser::find_tab(it->second, page.tab)) tab->title = title;
        }
      }
    }
  }
  std::string text = "opened " + display_url(url) + " — " + title_text(title);
  // The status belongs to an HTTP response, so it is not shown beside an address such as
  // about:blank.
  if (status && url.rfind("http", 0) == 0) text += " (" + std::to_string(*status) + ")";
  if (!loaded) text += " — still loading";
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end() && it->second.tabs.size() >= 2) {
      std::string labels;
      for (const browser::TabRecord& tab : it->second.tabs) {
        if (!labels.empty()) labels += " · ";
        labels += tab_label(tab.id, tab.id == it->second.active, tab_sealed(it->second, tab), tab.title, tab.url);
      }
      text += "\ntabs: " + labels;
    }
  }
  if (snap_rest) text += "\n" + *snap_rest;
  // The 1600 bytes allowed for the snapshot leave about 400 for the lines above it.
  return cut_text(text, 2000);
}

Result<std::string> open_page(vorod::DaemonState& state, const proto::SessionId& id, const std::string& address,
                              bool new_tab) {
  const std::string typed = trim_blank(address);
  return run_text_tool(state, id, kOpenOptions, [&](const browser::AgentPage& page) {
    std::string shown;
    Result<std::string> text = navigate(state, id, page, typed, new_tab, shown);
    // Every outcome with a text is the live view's last action.
    if (text) browser::set_last_action(id, i18n::tr("opened %{page}", {{"page", shown}}));
    return text;
  });
}

Result<std::string> navigate_history(vorod::DaemonState& state, const proto::SessionId& id, int step) {
  return run_text_tool(state, id, kOpenOptions, [&](const browser::AgentPage& page) -> Result<std::string> {
    Result<browser::NavigationHistory> history =
        browser::read_history(page.connection, page.session, std::chrono::seconds(30));
    if (!history) return history.error();
    // From index 1, step -1 leads to entry 0; if that is about:blank, the move is refused just as
    // if there were no entry.
    const browser::HistoryEntry* entry = history->at_step(step);
    // The blank page a new tab starts on is no page to go back to.
    if (!entry || (history->index + step == 0 && entry->url == "about:blank")) {
      return Error(step < 0 ? "there is no previous page" : "there is no next page");
    }
    const page::LoadMark mark = page::load_mark(page);
    Json params = Json::object();
    params["entryId"] = entry->id ? Json(*entry->id) : Json();
    Result<std::optional<Json>> moved =
        page::cdp_wait_reply(page, "Page.navigateToHistoryEntry", params, std::chrono::seconds(60));
    if (!moved) return moved.error();
    // The wait is shorter than for an opened address; a page not loaded after 15 seconds is
    // described as still loading.
    const bool loaded = page::wait_loaded(page, mark.generation, mark.url, std::chrono::seconds(15));
    return opened_text(page, loaded);
  });
}

Result<std::string> find_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& text) {
  return run_text_tool(state, id, kReadOptions, [&](const browser::AgentPage& page) -> Result<std::string> {
    // The search runs over the outline built within these limits, so text that did not fit into
    // the outline is not found.
    snapshot::SnapshotLimits limits;
    limits.max_children = 200;
    limits.text_budget = 6000;
    limits.line_budget = 16000;
    Result<snapshot::PageSnapshot> snap = snapshot::build(page, limits, std::nullopt, false);
    if (!snap) return snap.error();
    return find_text(find_in_outline(snap->lines, text), text);
  });
}

}  // namespace tools
