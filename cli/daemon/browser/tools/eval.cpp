/*
 * Runs one script in the agent's current tab after limiting which hosts that page may reach. The
 * allowed hosts are gathered under the registry lock, the address is judged, the browser's ability
 * to block is looked up or probed, the list is sent, and only then is the script evaluated. Probe
 * answers are shared between calls through two tables with their own mutex. The order matters: a
 * probe ends by clearing the blocked patterns, so it has to come before the real list is set.
 */
#include "cli/daemon/browser/tools/eval.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/browser/settle.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/tools/wrapper.h"
#include "core/browser_guard/local_addresses.h"
#include "core/browser_guard/url.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace tools {
namespace {

using Json = nlohmann::ordered_json;

constexpr ActionOptions kEvalOptions{true, false, false, true, false, 1};
constexpr std::size_t kValueLimit = 4096;
constexpr std::size_t kErrorLimit = 500;
const char* const kEvalOff = "eval is off: this browser does not narrow a page's network";

// What the probe found, per browser connection; under probe_mu.
std::mutex probe_mu;
// The raw pointer is the lookup key and the weak pointer proves that the entry still speaks of the
// same object. Neither keeps a closed connection alive.
std::map<const cdp::Connection*, std::weak_ptr<cdp::Connection>>& probed_ok() {
  static std::map<const cdp::Connection*, std::weak_ptr<cdp::Connection>> ok;
  return ok;
}
std::map<const cdp::Connection*, std::weak_ptr<cdp::Connection>>& probed_off() {
  static std::map<const cdp::Connection*, std::weak_ptr<cdp::Connection>> off;
  return off;
}
// Gives the stored verdict, or none when this connection was not probed yet. A new connection can
// be allocated at the address of a destroyed one; the old weak pointer then locks to null, differs
// from c, and the entry is erased instead of lending its verdict to the new connection.
std::optional<bool> remembered(const std::shared_ptr<cdp::Connection>& c) {
  std::lock_guard<std::mutex> lock(probe_mu);
  for (auto* table : {&probed_ok(), &probed_off()}) {
    auto it = table->find(c.get());
    if (it == table->end()) continue;
    if (it->second.lock() == c) return table == &probed_ok();
    table->erase(it);  // an earlier connection at the same address
  }
  return std::nullopt;
}
void remember(const std::shared_ptr<cdp::Connection>& c, bool narrows) {
  std::lock_guard<std::mutex> lock(probe_mu);
  (narrows ? probed_ok() : probed_off())[c.get()] = c;
}

// The three schemes without a server pass at once. An http or https address passes only if
// guard::makes_wide denies it, and any other scheme, file: for example, is turned away.
bool runs_here(const UrlParts& parts, const std::string& url) {
  if (parts.scheme == "data" || parts.scheme == "blob" || parts.scheme == "about") return true;
  return (parts.scheme == "http" || parts.scheme == "https") && !guard::makes_wide(url);
}

// The browser's own limit of 10000 ms is shorter than the 12 seconds both callers wait, so a
// script stopped by the browser can still be reported by its reply. Returning by value makes the
// result arrive as JSON that eval_text can print, and awaiting promises lets the probe read the
// outcome of its fetch.
Json evaluate_params(const std::string& expression) {
  Json params = Json::object();
  params["expression"] = expression;
  params["returnByValue"] = true;
  params["awaitPromise"] = true;
  params["userGesture"] = true;
  params["timeout"] = 10000;
  return params;
}

}  // namespace

// The exception is looked for first, since a reply to a script that threw carries a result object
// too and would otherwise read as a value.
Result<std::string> eval_text(const Json& reply) {
  if (auto details = reply.find("exceptionDetails"); details != reply.end() && details->is_object()) {
    std::string message = "error";
    const Json exception = details->value("exception", Json::object());
    // The description of an Error holds its message followed by the stack, so it is preferred and
    // cut at the first line break: "Error: boom\n    at f" becomes "script error: Error: boom". A
    // thrown plain string has no description and falls back to the general text.
    if (exception.is_object() && exception.contains("description") && exception["description"].is_string()) {
      message = exception["description"].get<std::string>();
    } else if (details->contains("text") && (*details)["text"].is_string()) {
      message = (*details)["text"].get<std::string>();
    }
    message = message.substr(0, message.find('\n'));
    if (!message.empty() && message.back() == '\r') message.pop_back();
    return Error("script error: " + cut_text(message, kErrorLimit));
  }
  const Json result = reply.value("result", Json::object());
  std::string text = "null";
  if (result.is_object()) {
    // Undefined has no JSON form and comes without a value, so it is told by its type. NaN has no
    // value either and is shown by its description.
    if (result.value("type", std::string()) == "undefined") {
      text = "undefined";
    } else if (result.contains("value")) {
      // Strings keep their JSON quotes, which tells the text "1" from the number 1. Invalid UTF-8
      // is replaced, because the default handler of dump would throw.
      text = result["value"].dump(-1, ' ', false, Json::error_handler_t::replace);
    } else if (result.contains("description") && result["description"].is_string()) {
      text = result["description"].get<std::string>();
    }
  }
  return cut_text(text, kValueLimit);
}

Result<bool> narrows_network(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                             const std::string& origin) {
  if (std::optional<bool> known = remembered(connection)) return *known;
  // The probe address has the page's own origin, so cross-origin rules cannot reject the fetch. It
  // need not exist: fetch also resolves on a 404, which counts as reached.
  const std::string probe = origin + "/.voro-narrowing-probe";
  Json block = Json::object();
  block["urlPattern"] = probe;
  block["block"] = true;
  Json params = Json::object();
  params["urlPatterns"] = Json::array({block});
  Result<Json> set = cdp::cdp_request(connection, session, "Network.setBlockedURLs", params, std::chrono::seconds(30));
  if (!set) return std::move(set).error();
  // Dumping the address as JSON turns it into a quoted script literal with its special characters
  // escaped.
  const std::string script = "fetch(" + Json(probe).dump() +
                             ", {cache: 'no-store'}).then(() => 'reached', () => 'blocked')";
  Result<Json> ran = cdp::cdp_request(connection, session, "Runtime.evaluate", evaluate_params(script),
                                      std::chrono::seconds(12));
  // The block is lifted before the outcome of the script is examined, so a probe that failed or
  // timed out does not return early with the pattern still set.
  Json none = Json::object();
  none["urlPatterns"] = Json::array();
  (void)cdp::cdp_request(connection, session, "Network.setBlockedURLs", none, std::chrono::seconds(30));
  if (!ran) return std::move(ran).error();
  // Only the exact word "blocked" counts as narrowing. A reply without a value, as after an
  // exception, is remembered as a browser that does not narrow, while a failed command returned
  // above and is probed again next time.
  const bool narrows = ran->value("result", Json::object()).value("value", Json()) == "blocked";
  remember(connection, narrows);
  return narrows;
}

Result<std::string> eval_action(vorod::DaemonState& state, const proto::SessionId& id, const std::string& js) {
  return run_text_tool(state, id, kEvalOptions, [&](const browser::AgentPage& page) -> Result<std::string> {
    std::string url;
    std::optional<std::vector<std::string>> narrowed;
    std::vector<std::string> hosts = {"localhost", "*.localhost", "127.0.0.1"};
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      if (it == reg.agents.end()) return Error("unknown agent");
      const browser::TabRecord* tab = browser::find_tab(it->second, page.tab);
      if (tab) {
        url = tab->url;
        narrowed = guard::narrowed_hosts(*tab);
      }
      for (const std::string& a : guard::local_addresses()) hosts.push_back(a);
      for (const std::string& h : it->second.granted) hosts.push_back(h);
      // A request adds its host only when it belongs to the tab's current generation, has a status
      // and carries no error text, so hosts of the previous document do not carry over.
      if (tab) {
        for (const browser::RequestRecord& r : tab->requests) {
          // Only what the page really loaded: a refused request counts for nothing.
          if (r.navigation != tab->generation || !r.status || r.error_text) continue;
          const std::string host = classify_url(r.url).host;
          if (host.empty()) break;
          hosts.push_back(host);
        }
      }
    }
    const UrlParts parts = classify_url(url);
    if (!runs_here(parts, url)) {
      return finished_answer(i18n::machine_words("eval only runs on pages on this Mac; to read ") + parts.host +
                             " use snapshot with find.");
    }
    // Sorting and removing duplicates gives equal sets of hosts the same vector, which the
    // comparison with the tab's earlier list needs: the hosts are gathered in varying order and
    // often repeat.
    std::sort(hosts.begin(), hosts.end());
    hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
    if (parts.scheme == "http" || parts.scheme == "https") {
      Result<bool> narrows = narrows_network(page.connection, page.session, browser::origin(url));
      if (!narrows) return std::move(narrows).error();
      if (!*narrows) return finished_answer(kEvalOff);
    } else if (remembered(page.connection) == false) {
      return finished_answer(kEvalOff);
    }
    // The page stays narrowed until its document changes: the same hosts
    // need no new list.
    if (narrowed != hosts) {
      Result<Json> set = cdp::cdp_request(page.connection, page.session, "Network.setBlockedURLs",
                                          guard::narrowing_params(hosts), std::chrono::seconds(30));
      if (!set) return std::move(set).error();
    }
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      if (it != reg.agents.end()) {
        if (const browser::TabRecord* tab = browser::find_tab(it->second, page.tab)) {
          guard::narrow_tab(*page.connection, *tab, hosts);
        }
      }
    }
    // An empty optional inside a successful result means that a dialog kept the browser from
    // answering, which is no failure of the script.
    Result<std::optional<Json>> reply =
        page::cdp_wait_reply(page, "Runtime.evaluate", evaluate_params(js), std::chrono::seconds(12));
    if (!reply) return std::move(reply).error();
    if (!*reply) return std::string("the script opened a dialog");
    return eval_text(**reply);
  });
}

}  // namespace tools
