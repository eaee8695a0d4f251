/*
 * Waits for a condition on an agent's page and words the outcome. wait_action clamps the limit and
 * enters the common wrapper, which hands the page to wait_for. From there text, gone and selector
 * waits run a script inside the page, address and network waits poll the tab's record under the
 * registry lock, and a pause just sleeps on the clock. A script wait that times out adds notes on
 * what changed since marks taken at its start.
 */
#include "cli/daemon/browser/tools/wait.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/snapshot/element_index.h"
#include "cli/daemon/browser/snapshot/snapshot.h"
#include "cli/daemon/browser/tools/element_target.h"
#include "cli/daemon/browser/tools/page_reading.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/times.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Resolves with the index of the needle that matched, or -1 at the timeout; the gone and selector
// kinds use 0 for success. The first check runs before anything is observed, so a condition that
// already holds answers at once. Later checks follow DOM changes, at most one per 50 ms, so a busy
// page does not have its whole text read on each mutation. An exception in a check rejects the
// promise, and each ending disconnects the observer.
constexpr const char* kWaitScript = R"js((kind, needles, timeout) => new Promise((resolve, reject) => {
  const check = () => {
    if (kind === 'sel') return document.querySelector(needles[0]) ? 0 : -1;
    const text = document.body ? document.body.innerText : '';
    if (kind === 'gone') return text.includes(needles[0]) ? -1 : 0;
    return needles.findIndex(n => text.includes(n));
  };
  let first;
  try { first = check(); } catch (e) { reject(e); return; }
  if (first >= 0) { resolve(first); return; }
  let scheduled = null, timer = null;
  const observer = new MutationObserver(() => {
    if (scheduled) return;
    scheduled = setTimeout(() => {
      scheduled = null;
      let r;
      try { r = check(); } catch (e) { observer.disconnect(); clearTimeout(timer); reject(e); return; }
      if (r >= 0) { observer.disconnect(); clearTimeout(timer); resolve(r); }
    }, 50);
  });
  observer.observe(document.documentElement || document,
                   {subtree: true, childList: true, characterData: true, attributes: true});
  timer = setTimeout(() => { observer.disconnect(); if (scheduled) clearTimeout(scheduled); resolve(-1); }, timeout);
}))js";

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

std::string tr_closed() { return i18n::tr("the browser closed"); }

std::string cut_notes(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  // text[end] is the first byte to be dropped. While it is a UTF-8 continuation byte the cut moves
  // back, so no character is split: "abé" cut to 3 bytes becomes "ab…". The ellipsis comes on top
  // of the limit.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// Where the console and the request list stood when the wait began; only later entries are
// reported.
struct Marks {
  std::uint64_t console = 0;
  std::uint32_t request = 0;
};

// Without a tab record both marks stay 0. The last request in the list is taken as the newest.
Marks marks_of(const browser::AgentPage& page) {
  Marks marks;
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
    marks.console = tab->console_seq;
    if (!tab->requests.empty()) marks.request = tab->requests.back().number;
  }
  return marks;
}

// What the page shows at a timeout: its alerts and dialogs, the console
// errors and failed requests since the wait began.
std::string page_notes(const browser::AgentPage& page, const Marks& marks) {
  std::vector<std::string> notes;
  // The registry lock is released before the tree is captured and taken again for the console and
  // requests, so the tab is looked up twice and may be gone the second time.
  bool record = false, dialog = false;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
      record = true;
      dialog = tab->dialog.has_value();
    }
  }
  // With a dialog open the tree is not captured, and the notes come from the record alone. A
  // failed capture is likewise passed over.
  if (record && !dialog) {
    if (Result<snapshot::Capture> capture = snapshot::capture_tree(page)) {
      // Keyed by node and text, which drops repeats and sorts by node id, so the three notes kept
      // are those with the lowest ids.
      std::map<std::pair<std::int64_t, std::string>, bool> found;
      for (const auto& [node, info] : snapshot::parse_ax_nodes(*capture)) {
        if (info.role != "alert" && info.role != "alertdialog" && info.role != "dialog" && info.role != "status") {
          continue;
        }
        found[{node, info.name.empty() ? info.role : info.role + " " + in_quotes(info.name)}] = true;
      }
      std::size_t n = 0;
      for (const auto& entry : found) {
        if (n++ == 3) break;
        notes.push_back(entry.first.second);
      }
    }
  }
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
    std::size_t errors = 0;
    for (const browser::ConsoleEntry& entry : tab->console) {
      if (entry.seq > marks.console && entry.level == browser::ConsoleLevel::Error) ++errors;
    }
    if (errors == 1) notes.push_back("1 new console error");
    if (errors > 1) notes.push_back(std::to_string(errors) + " new console errors");
    std::vector<std::string> failed;
    for (const browser::RequestRecord& r : tab->requests) {
      // A request counts as finished once it has a duration, an error or a status; one still
      // pending is not reported as failed.
      const bool finished = r.duration_ms || r.error_text || r.status;
      if (r.number <= marks.request || !finished) continue;
      if ((r.status && *r.status >= 400) || r.error_text) failed.push_back(request_summary(r, tab->url));
    }
    if (failed.size() == 1) notes.push_back("1 request failed (" + failed[0] + ")");
    if (failed.size() > 1) {
      notes.push_back(std::to_string(failed.size()) + " requests failed (" + failed[0] + ", …)");
    }
  }
  return page_notes_text(notes);
}

// Drops fractions of a millisecond, and a deadline already passed gives 0.
std::int64_t whole_ms(std::chrono::nanoseconds d) {
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Result<std::string> wait_script(const proto::WaitFor& what, std::chrono::nanoseconds limit,
                                const browser::AgentPage& page, page::WaitClock& clock, const Marks& marks) {
  using W = proto::WaitFor;
  std::string kind;
  std::vector<std::string> needles;
  if (const auto* text = what.get_if<W::Text>()) {
    kind = "text";
    needles = text->any;
  } else if (const auto* gone = what.get_if<W::Gone>()) {
    kind = "gone";
    needles = {gone->text};
  } else if (const auto* sel = what.get_if<W::Selector>()) {
    kind = "sel";
    needles = {sel->selector};
    // Refused before the selector is ever run in the page.
    if (std::optional<std::string> refused = check_value_selector(page, sel->selector)) return Error(*refused);
  }
  // The script and the messages below read needles[0], so the list must not be empty.
  if (needles.empty()) needles.push_back("");
  const page::WaitTime start = clock.now();
  const page::WaitTime deadline = start + limit;
  // The first pass runs even when the limit is already used up; the script then gets 0 ms and
  // still makes its immediate check. Later passes happen only after a failed reply, each with the
  // time that remains.
  for (bool first = true;; first = false) {
    const page::WaitTime now = clock.now();
    if (!first && now >= deadline) break;
    const std::int64_t remaining = whole_ms(deadline - now);
    Json params = Json::object();
    params["expression"] = wait_expression(kind, needles, remaining);
    params["awaitPromise"] = true;
    params["returnByValue"] = true;
    // The request is given 2 s more than the script's own timer, so that the page's -1 normally
    // arrives before the request gives up: with a 5 s limit the script ends at 5 s and the request
    // at 7 s.
    Result<Json> reply = cdp::cdp_request(page.connection, page.session, "Runtime.evaluate", params,
                                          std::chrono::milliseconds(remaining) + 2s);
    // A browser that ended answers nothing more: the wrapper says so.
    if (!reply && reply.error().code() == cdp::kClosed) return reply.error();
    // A navigation can destroy the script's context while its promise is pending. The script is
    // then started again, on whatever page is there now.
    if (!reply || !reply->is_object()) {
      std::this_thread::sleep_for(100ms);
      continue;
    }
    // querySelector throws on a selector it cannot parse, and trying again would not change that,
    // so the wait ends here.
    if (auto ex = reply->find("exceptionDetails"); ex != reply->end() && ex->is_object()) {
      return Error("invalid selector: " + needles[0]);
    }
    Json value;
    if (auto r = reply->find("result"); r != reply->end() && r->is_object()) value = r->value("value", Json());
    // The range check keeps the page's number from indexing outside the list. A -1 fails it and
    // goes on to the break, because the script has already used up the remaining time.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
        value.get<std::int64_t>() < static_cast<std::int64_t>(needles.size())) {
      const std::string took = format_seconds(clock.now() - start);
      const std::string& needle = needles[static_cast<std::size_t>(value.get<std::int64_t>())];
      if (kind == "text") return in_quotes(needle) + " appeared in " + took;
      if (kind == "gone") return in_quotes(needle) + " went away in " + took;
      return needle + " appeared in " + took;
    }
    break;
  }
  const std::string limit_text = format_seconds(limit);
  std::string text;
  if (kind == "text" && needles.size() == 1) {
    text = in_quotes(needles[0]) + " did not appear in " + limit_text;
  } else if (kind == "text") {
    std::string list;
    for (const std::string& n : needles) list += (list.empty() ? "" : ", ") + in_quotes(n);
    text = "none of " + list + " appeared in " + limit_text;
  } else if (kind == "gone") {
    text = in_quotes(needles[0]) + " is still on the page after " + limit_text;
  } else {
    text = "nothing matched " + needles[0] + " in " + limit_text;
  }
  return Error(text + ". The page shows: " + page_notes(page, marks));
}

// Url and network idle: the tab's record watched under the registry lock.
Result<std::string> wait_record(const proto::WaitFor& what, std::chrono::nanoseconds limit,
                                const browser::AgentPage& page, page::WaitClock& clock) {
  // Null here means the wait is for network idle.
  const auto* url = what.get_if<proto::WaitFor::Url>();
  const page::WaitTime start = clock.now();
  const page::WaitTime deadline = start + limit;
  // The start of the current unbroken quiet stretch. Idle needs 500 ms of it, and activity seen in
  // between starts the count anew: quiet at 0.3 s, a request at 0.6 s and quiet again from 1.0 s
  // gives idle at about 1.5 s.
  std::optional<page::WaitTime> quiet_since;
  browser::Registry& reg = browser::registry();
  // The registry mutex is not recursive, so nothing called in this loop may lock it again.
  std::unique_lock<std::mutex> lock(reg.mu);
  for (;;) {
    const page::WaitTime now = clock.now();
    if (page.connection && page.connection->closed()) return Error(tr_closed());
    if (browser::TabRecord* tab = snapshot::tab_of(reg, page)) {
      if (url) {
        if (tab->url.find(url->part) != std::string::npos) {
          return "the address reached " + in_quotes(url->part) + " in " + format_seconds(now - start);
        }
      } else if (tab->requests_in_flight == 0 && !tab->loading) {
        if (!quiet_since) quiet_since = now;
        if (now - *quiet_since >= 500ms) return "network idle in " + format_seconds(now - start);
      } else {
        quiet_since.reset();
      }
    } else {
      // A missing tab record breaks the quiet stretch but does not end the wait.
      quiet_since.reset();
    }
    // Tested after the condition, so the record is looked at once even with no time left.
    if (now >= deadline) break;
    // Sleeps to the earliest of the deadline, the next 100 ms poll and the end of the quiet
    // stretch. Quiet since 1.00 s and now at 1.45 s, it wakes at 1.50 s rather than 1.55 s.
    page::WaitTime until = std::min(deadline, now + 100ms);
    if (quiet_since) until = std::min(until, *quiet_since + 500ms);
    clock.wait_until(lock, until);
  }
  if (url) return Error("the address did not reach " + in_quotes(url->part) + " in " + format_seconds(limit));
  return Error("the network did not go idle in " + format_seconds(limit));
}

}  // namespace

std::string format_seconds(std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count();
  // Integer arithmetic in tenths: 1960 ms gives (1960 + 50) / 100 = 20, shown as "2.0 s". The sign
  // is taken after rounding, so -40 ms shows as "0.0 s" without a minus.
  const std::int64_t tenths = ns >= 0 ? (ns + 50'000'000) / 100'000'000 : -((-ns + 50'000'000) / 100'000'000);
  const std::int64_t whole = tenths / 10, rest = tenths % 10;
  std::string sign = tenths < 0 ? "-" : "";
  return sign + std::to_string(whole < 0 ? -whole : whole) + "." + std::to_string(rest < 0 ? -rest : rest) + " s";
}

std::chrono::nanoseconds wait_limit(std::chrono::nanoseconds limit) {
  // A negative limit is treated like zero.
  if (limit <= std::chrono::nanoseconds::zero()) return 5s;
  if (limit > 60s) return 60s;
  return limit;
}

std::string wait_expression(const std::string& kind, const std::vector<std::string>& needles,
                            std::int64_t remaining_ms) {
  // Dumping the values as JSON escapes quotes and backslashes, so a needle stays a string literal
  // inside the script. The dump throws on invalid UTF-8, so needles must be valid.
  Json list = Json::array();
  for (const std::string& n : needles) list.push_back(n);
  return std::string("(") + kWaitScript + ")(" + Json(kind).dump() + ", " + list.dump() + ", " +
         std::to_string(remaining_ms) + ")";
}

std::string page_notes_text(const std::vector<std::string>& notes) {
  if (notes.empty()) return "no warnings";
  std::string out;
  for (const std::string& note : notes) out += (out.empty() ? "" : " · ") + note;
  return cut_notes(std::move(out), 300);
}

Result<std::string> wait_for(const proto::WaitFor& what, std::chrono::nanoseconds limit,
                             const browser::AgentPage& page, page::WaitClock& clock) {
  using W = proto::WaitFor;
  if (const auto* ms = what.get_if<W::Ms>()) {
    const page::WaitTime start = clock.now();
    // A pause is capped at 60 s here by itself, because it does not use the limit.
    const page::WaitTime until = start + std::chrono::milliseconds(std::min<std::uint32_t>(ms->ms, 60000));
    browser::Registry& reg = browser::registry();
    std::unique_lock<std::mutex> lock(reg.mu);
    // Loops because the clock may wake early; each wake also checks whether the browser has
    // closed.
    while (clock.now() < until) {
      if (page.connection && page.connection->closed()) return Error(tr_closed());
      clock.wait_until(lock, until);
    }
    return "waited " + format_seconds(clock.now() - start);
  }
  if (what.is<W::Url>() || what.is<W::NetworkIdle>()) return wait_record(what, limit, page, clock);
  // The marks are taken before the wait starts, so errors that come up during it count as new.
  return wait_script(what, limit, page, clock, marks_of(page));
}

Result<std::string> wait_action(vorod::DaemonState& state, const proto::SessionId& id, const proto::WaitFor& what,
                                std::chrono::nanoseconds limit) {
  using W = proto::WaitFor;
  const bool plain = what.is<W::NetworkIdle>() || what.is<W::Ms>();
  constexpr ActionOptions kPageOptions{true, false, false, true, false, 0};
  constexpr ActionOptions kPlainOptions{true, false, false, true, true, 3};
  // The limit is clamped only here; a direct call of wait_for runs with the limit it is given.
  const std::chrono::nanoseconds bounded = wait_limit(limit);
  return run_text_tool(state, id, plain ? kPlainOptions : kPageOptions,
                       [&](const browser::AgentPage& page) { return wait_for(what, bounded, page); });
}

}  // namespace tools
