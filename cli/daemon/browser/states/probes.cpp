/*
 * Works out which address a capture should show and runs small scripts in a tab to report what is
 * visibly wrong with its page. Each page probe pairs a script with a decoder: evaluate sends the
 * script over the tab's CDP session, and overflow_text or blank_busy_of turns the returned JSON
 * into text or flags. console_summary needs no script for its count, since it reads the console
 * entries already kept on the tab's registry record. Registry data is copied out under reg.mu, and
 * the lock is released before any call that may talk to the page or start the project's app.
 */
#include "cli/daemon/browser/states/probes.h"

#include <chrono>
#include <mutex>

#include "cli/daemon/browser/address.h"
#include "cli/daemon/browser/devtools/locations.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/tools/navigate.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"

namespace states {
namespace {

using Json = nlohmann::ordered_json;

// Compared character for character with the error text from project_app in page_to_open. If the
// two wordings drift apart, the shorter "nothing open" answer is no longer given and project_app's
// own text goes through.
const char* const kNoApp = "I do not know how to start this project's app: open a URL or give the command in .voro/dev.";

// Gives null JSON both when the request fails and when the script throws, and also when the script
// yields undefined, because the reply then has no "value" member. Callers therefore cannot tell a
// failed run from a null result, and the decoders treat both as nothing to report.
Json evaluate(const browser::AgentPage& tab, const std::string& script) {
  Json params = Json::object();
  params["expression"] = script;
  params["returnByValue"] = true;
  Result<Json> reply = cdp::cdp_request(tab.connection, tab.session, "Runtime.evaluate", params, std::chrono::seconds(30));
  if (!reply || reply->contains("exceptionDetails")) return Json();
  return reply->value("result", Json::object()).value("value", Json());
}

std::string trim(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t\r\n\f\v") - start + 1);
}

}  // namespace

std::string not_opened_note() { return "the page did not open in time"; }

Result<std::string> page_to_open(vorod::DaemonState& state, const proto::SessionId& agent, const browser::AgentPage& page,
                                 const std::optional<std::string>& url) {
  std::string current;
  {
    // Only the address is copied under the lock, because project_app below may have to start a dev
    // server. A missing agent or tab leaves `current` empty, which reads as nothing open.
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(page.agent);
    if (it != reg.agents.end()) {
      if (const browser::TabRecord* tab = browser::find_tab(it->second, page.tab)) current = tab->url;
    }
  }
  const std::string typed = url ? trim(*url) : "";
  if (!typed.empty()) {
    if (typed.front() != '/') return browser::normalize_url(typed);
    // rfind with position 0 is a prefix test, so "http" covers https as well. The check for this
    // machine keeps an app path from being attached to an outside site the agent happens to have
    // open.
    if (current.rfind("http", 0) == 0 && guard::is_on_this_machine(current)) return browser::origin(current) + typed;
    return tools::project_app(state, agent, typed);
  }
  // Only http, https and file pages count as open. A tab on about:blank falls through to the
  // project's app.
  if ((current.size() >= 4 && current.rfind("http", 0) == 0) || (current.size() >= 5 && current.rfind("file:", 0) == 0)) {
    return current;
  }
  // Nothing open: the project's app, when it has one.
  Result<std::string> app = tools::project_app(state, agent, "");
  if (!app && app.error().text() == kNoApp) return Error("nothing open: pass url or open a page first");
  return app;
}

// Yields null unless the content is more than 1 px wider than the viewport, which absorbs
// rounding. Among the first 4000 elements it names the one reaching furthest right, skipping any
// whose parent also sticks out, so the outermost culprit is blamed and not its children. With a
// 1280 px viewport and a table with id "orders" ending at 1480, the value is [1480, 'table
// “orders”']. When no element qualifies, the label is empty.
const std::string& overflow_script() {
  static const std::string script = R"JS((() => {
  const de = document.documentElement;
  const vw = de.clientWidth || innerWidth;
  const sw = Math.max(de.scrollWidth, document.body ? document.body.scrollWidth : 0);
  if (sw <= vw + 1) return null;
  const all = document.body ? document.body.getElementsByTagName('*') : [];
  let best = null, most = 0;
  for (let i = 0; i < all.length && i < 4000; i++) {
    const el = all[i];
    const r = el.getBoundingClientRect();
    if (!(r.width > 0) || !(r.right > vw + 1)) continue;
    const p = el.parentElement;
    if (p && p !== document.body && p.getBoundingClientRect().right > vw + 1) continue;
    if (!best || r.right - vw > most) { best = el; most = r.right - vw; }
  }
  if (!best) return [sw, ''];
  const cls = typeof best.className === 'string' ? best.className.trim().split(/\s+/)[0] : '';
  const label = best.id || cls || (best.innerText || '').trim().replace(/\s+/g, ' ').slice(0, 30);
  const tag = best.tagName.toLowerCase();
  return [sw, label ? tag + ' \u201c' + label + '\u201d' : tag];
})())JS";
  return script;
}

// Blank means no text and no visible media or form control. Visible means at least 2 by 2 px, not
// hidden and with an opacity above 0.05. Busy is looked for first by ARIA role, progress tag or
// telling class and id names, in the first 200 matches, then by leaf elements whose whole text is
// a waiting phrase: "Loading..." counts, "Loading orders" does not. Both scans are capped so that
// a huge page cannot stall the probe.
const std::string& blank_busy_script() {
  static const std::string script = R"JS((() => {
  const body = document.body;
  if (!body) return [true, false];
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2) return false;
    const cs = getComputedStyle(el);
    return cs.visibility !== 'hidden' && cs.display !== 'none' && parseFloat(cs.opacity) > 0.05;
  };
  const media = [...body.querySelectorAll('img,svg,canvas,video,input,button,textarea,select,iframe')].some(shown);
  const blank = (body.innerText || '').trim() === '' && !media;
  const marked = [...body.querySelectorAll('[aria-busy="true"],[role="progressbar"],progress,[class],[id]')].filter((el) => {
    if (el.getAttribute('aria-busy') === 'true' || el.getAttribute('role') === 'progressbar' || el.tagName === 'PROGRESS') return true;
    const c = (el.getAttribute('class') || '').toLowerCase(), i = (el.getAttribute('id') || '').toLowerCase();
    return /spinner|loader|loading|skeleton|shimmer/.test(c) || /loading|spinner/.test(i);
  }).slice(0, 200);
  let busy = marked.some(shown);
  if (!busy) {
    const all = body.getElementsByTagName('*');
    for (let n = 0; n < all.length && n < 3000; n++) {
      const el = all[n];
      if (el.children.length > 0 || !shown(el)) continue;
      if (/^(carregando|loading|aguarde|please wait)[.\u2026\s]*$/i.test((el.textContent || '').trim())) { busy = true; break; }
    }
  }
  return [blank, busy];
})())JS";
  return script;
}

std::optional<std::string> overflow_text(const Json& value) {
  if (!value.is_array() || value.empty()) return std::nullopt;
  std::uint64_t sw = 0;
  // JSON keeps signed and unsigned integers apart, so both are accepted. A negative or non-integer
  // width is reported as 0.
  if (value[0].is_number_unsigned()) sw = value[0].get<std::uint64_t>();
  else if (value[0].is_number_integer() && value[0].get<std::int64_t>() >= 0) sw = std::uint64_t(value[0].get<std::int64_t>());
  std::string who;
  if (value.size() > 1 && value[1].is_string() && !value[1].get<std::string>().empty()) who = ": " + value[1].get<std::string>();
  return "scrolls horizontally (width " + std::to_string(sw) + ")" + who;
}

// Any value that is not an array, such as the null of a failed evaluate, reads as neither blank
// nor busy. A short array or an element that is not a boolean counts as false for that flag alone.
std::pair<bool, bool> blank_busy_of(const Json& value) {
  if (!value.is_array()) return {false, false};
  const auto flag = [&](std::size_t i) { return i < value.size() && value[i].is_boolean() && value[i].get<bool>(); };
  return {flag(0), flag(1)};
}

std::optional<std::string> overflow_probe(const browser::AgentPage& tab) { return overflow_text(evaluate(tab, overflow_script())); }

std::pair<bool, bool> blank_busy_probe(const browser::AgentPage& tab) { return blank_busy_of(evaluate(tab, blank_busy_script())); }

// Counts the errors of the tab's current document and quotes the first. Text and stack are copied
// while reg.mu is held, so that error_location can run after the lock is gone.
std::optional<std::string> console_summary(const browser::AgentPage& tab) {
  std::size_t count = 0;
  std::string first;
  std::vector<browser::StackFrame> stack;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(tab.agent);
    if (it == reg.agents.end()) return std::nullopt;
    const browser::TabRecord* record = browser::find_tab(it->second, tab.tab);
    if (!record) return std::nullopt;
    for (const browser::ConsoleEntry& e : record->console) {
      // The browser's own lines for failed requests are the requests' story,
      // not errors of the page.
      if (e.navigation != record->generation || e.level != browser::ConsoleLevel::Error || e.network) continue;
      // The post-increment makes this true for the first match only, while later errors just raise
      // the count.
      if (count++ == 0) {
        first = e.text;
        stack = e.stack;
      }
    }
  }
  if (count == 0) return std::nullopt;
  // Without a newline, find gives npos and substr keeps the whole text.
  std::string line = first.substr(0, first.find('\n'));
  // A trailing carriage return is dropped only when a newline was really cut off: "TypeError:
  // x\r\n  at f" becomes "TypeError: x".
  if (line.size() < first.size() && !line.empty() && line.back() == '\r') line.pop_back();
  const std::string counted = count == 1 ? "1 console error" : std::to_string(count) + " console errors";
  // Where the first error came from in the project's own files, when its
  // stack maps there (a script and its source map are read through the page).
  const std::optional<std::string> place = stack.empty() ? std::nullopt : tools::error_location(tab, stack);
  // The 120-byte cut applies to the message alone, so a long error cannot push the source place
  // out of the line.
  return counted + ": " + cdp::cut_bytes(line, 120) + (place ? " — " + *place : "");
}

}  // namespace states
