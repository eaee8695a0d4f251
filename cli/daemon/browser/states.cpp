/*
 * Makes the API calls of a page on this machine hang, fail, come back empty, come back huge or
 * come back late, by pausing them with the DevTools Fetch domain. The tool call checks the page,
 * stores a ForcedState on the tab and turns pausing on; paused requests are then answered
 * according to that state or handed to the request guard. Empty and full stop a request twice,
 * once to let it out and once to rewrite the JSON that came back. The forced state lives in the
 * registry, and the tool calls change it under reg.mu, while the detached threads work from copies
 * and never touch the registry. It ends when it is turned off or the tab moves to another page.
 */
#include "cli/daemon/browser/states.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/guard/interception.h"
#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/snapshot/capture.h"
#include "cli/daemon/browser/tools/dialog.h"
#include "cli/daemon/browser/tools/frame.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/base64.h"
#include "core/browser_guard/page_address.h"
#include "core/cdp/builders.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"

namespace states {
namespace {

using Json = nlohmann::ordered_json;
using browser::MockState;

// The "slow" text in description() names this delay as 3 s, so the two have to change together.
constexpr auto kSlowBy = std::chrono::seconds(3);
// How long a rewriting thread waits for a response body. The page's call stays paused for that
// time, and on a timeout the server's own response goes through.
constexpr auto kBodyLimit = std::chrono::seconds(5);

}  // namespace

// What the answer promises of each state the agent can set.
std::string_view description(MockState state) {
  // Each text completes apply()'s sentence "API calls ... on this page ...". Loading has none
  // because state_of() never yields it.
  switch (state) {
    case MockState::Empty: return "come back with empty lists";
    case MockState::Error: return "answer 500";
    case MockState::Full: return "come back with long lists and long texts";
    case MockState::Slow: return "answer 3 s later";
    case MockState::Offline: return "fail as if offline";
    case MockState::Loading: break;
  }
  return "";
}

namespace {

bool is_http(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

// An address from the first "/" after its host on (path and query).
std::string_view path_of(std::string_view address) {
  const std::size_t scheme = address.find("://");
  std::string_view rest = scheme == std::string_view::npos ? address : address.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  rest.remove_prefix(slash);
  return rest.substr(0, rest.find('#'));
}

// Every piece of `match` between "*", found in `address` in order.
bool holds_pieces(std::string_view address, std::string_view match) {
  std::size_t at = 0;
  while (!match.empty()) {
    const std::size_t star = match.find('*');
    const std::string_view piece = match.substr(0, star);
    if (!piece.empty()) {
      const std::size_t found = address.find(piece, at);
      if (found == std::string_view::npos) return false;
      at = found + piece.size();
    }
    if (star == std::string_view::npos) break;
    match.remove_prefix(star + 1);
  }
  return true;
}

// One name/value entry in the list form that the Fetch commands use for headers.
Json header(std::string name, std::string value) {
  Json h = Json::object();
  h["name"] = std::move(name);
  h["value"] = std::move(value);
  return h;
}

// value() throws when the key holds another type; on_request_paused has already made sure that
// requestId is a string.
Json with_id(const Json& params) {
  Json out = Json::object();
  out["requestId"] = params.value("requestId", std::string());
  return out;
}

// The forced error: 500 with a JSON body, readable across origins by the
// page that asked.
Json error_response(const Json& params, std::string_view page_address, std::string_view request_address) {
  Json out = with_id(params);
  out["responseCode"] = 500;
  Json headers = Json::array();
  headers.push_back(header("Content-Type", "application/json"));
  headers.push_back(header("Cache-Control", "no-store"));
  // A browser sends "null" as the origin of a file: page, so the allow header has to repeat that
  // word for the page to read the answer.
  const std::string page_origin = page_address.starts_with("file:") ? "null" : browser::origin(page_address);
  // Two ports are two origins: a page on localhost:3000 calling localhost:8080 would see only a
  // network error, not the 500, without these headers. The exact origin is named because "*" is
  // refused for calls made with credentials.
  if (page_origin != browser::origin(request_address)) {
    headers.push_back(header("Access-Control-Allow-Origin", page_origin));
    headers.push_back(header("Access-Control-Allow-Credentials", "true"));
  }
  out["responseHeaders"] = std::move(headers);
  // Fetch.fulfillRequest takes the body as base64, whatever its content type.
  out["body"] = base64::encode(std::string_view(R"({"error":"Internal Server Error"})"));
  return out;
}

// A failure to send ends in the log, since the callers have no one to report it to.
void send(cdp::Connection& connection, std::string_view session, std::string_view method, const Json& params) {
  if (Status sent = cdp::cdp_send(connection, session, method, params); !sent) {
    vorod::log("browser: " + std::string(method) + ": " + sent.error().text());
  }
}

}  // namespace

// The enum's numeric value is the index, so this order has to follow the declaration of MockState,
// and a new state needs its name at the matching place.
std::string_view state_name(MockState state) {
  static constexpr std::array<std::string_view, 6> kNames = {"loading", "empty", "error", "full", "slow", "offline"};
  return kNames[static_cast<std::size_t>(state)];
}

std::string page_key(std::string_view address) {
  std::string_view key = address.substr(0, address.find_first_of("?#"));
  while (key.ends_with('/')) key.remove_suffix(1);
  return std::string(key);
}

// If the displayed address is "localhost:3000/cart", the label is "/cart"; if nothing follows the
// first slash, the whole text is used without its trailing slashes.
std::string page_label(std::string_view address) {
  const std::string shown = tools::display_url(address);
  const std::size_t slash = shown.find('/');
  if (slash != std::string::npos && slash + 1 < shown.size()) return shown.substr(slash);
  std::string_view whole = shown;
  while (whole.ends_with('/')) whole.remove_suffix(1);
  return std::string(whole);
}

// Decides whether a forced state applies to one request: a script's call, from a local page, to a
// local server, outside the dev tooling and fitting the optional match. Documents, scripts, styles
// and images fail the first test, so the page itself still loads.
bool affects(const browser::ForcedState& forced, std::string_view page_address, std::string_view request_address,
             std::string_view resource_type) {
  if (resource_type != "XHR" && resource_type != "Fetch") return false;
  const bool page_here =
      page_address.starts_with("file:") || (is_http(page_address) && guard::is_on_this_machine(page_address));
  if (!page_here || !is_http(request_address) || !guard::is_on_this_machine(request_address)) return false;
  // The dev servers' own traffic (hot reload, bundles, framework internals)
  // is never the app's API.
  static constexpr std::array<std::string_view, 12> kTooling = {
      "/_next/", "/__nextjs", "/@vite/", "/@fs/", "/@id/", "/__vite", "/node_modules/", "/_nuxt/", "/__webpack_hmr",
      "/sockjs-node", ".hot-update.", "_rsc="};
  // The query stays in the text searched because "_rsc=" is a query parameter, not a part of the
  // path.
  const std::string_view path = path_of(request_address);
  for (std::string_view part : kTooling) {
    if (path.find(part) != std::string_view::npos) return false;
  }
  // The pattern is tested against the whole address, so it can name a host, a port or a query as
  // well as a path.
  return !forced.match || holds_pieces(request_address, *forced.match);
}

// Puts a state on the tab in place of any earlier one. The counter is a plain static and the tab
// belongs to the registry, so apply() calls this with reg.mu held. Without a connection or session
// the state is only recorded and no command goes out.
void force_on_tab(cdp::Connection* connection, browser::TabRecord& tab, MockState state,
                  std::optional<std::string> match, std::string_view address) {
  static std::uint64_t sequence = 0;
  browser::ForcedState forced;
  forced.state = state;
  forced.match = std::move(match);
  forced.page_key = page_key(address);
  forced.seq = ++sequence;
  // A state replaced lets go of what it held.
  if (tab.forced) release_held(connection, tab.session, tab.forced->held);
  tab.forced = std::move(forced);
  if (connection && !tab.session.empty()) send(*connection, tab.session, "Fetch.enable", cdp::enable_fetch(true));
}

// Ends the tab's state and returns it, or nullopt when there was none, in which case no command is
// sent. Requests already waiting on a slow thread are not in `held` and still serve out their
// delay.
std::optional<browser::ForcedState> force_off_tab(cdp::Connection* connection, browser::TabRecord& tab) {
  std::optional<browser::ForcedState> was = std::move(tab.forced);
  // A moved-from optional still counts as holding a value, so without the reset the tab would seem
  // to have a forced state.
  tab.forced.reset();
  if (was) release_held(connection, tab.session, was->held);
  // The request guard's own patterns stay.
  if (was && connection && !tab.session.empty()) send(*connection, tab.session, "Fetch.enable", guard::page_fetch_params(tab));
  return was;
}

namespace {

// A key set to null counts as missing, so a null error reason does not make a request look like a
// response.
bool present(const Json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && !it->is_null();
}

Json request_id(const std::string& id) {
  Json out = Json::object();
  out["requestId"] = id;
  return out;
}

// A response that "empty" or "full" let through has come back: a successful
// one is read and rewritten on a thread of its own, anything else goes on.
void answer_response(const std::shared_ptr<cdp::Connection>& connection, std::string_view session,
                     const std::string& id, MockState state, const Json& params) {
  const Json& code = params.contains("responseStatusCode") ? params["responseStatusCode"] : Json();
  // A missing, negative or non-integer status becomes 0, which the range check below treats as no
  // success.
  const std::int64_t status = code.is_number_integer() && code.get<std::int64_t>() >= 0 ? code.get<std::int64_t>() : 0;
  // A 302, 304 or 404 reaches the page as the server sent it; only a 2xx answer is worth emptying
  // or filling.
  if (status < 200 || status > 299 || present(params, "responseErrorReason")) {
    return send(*connection, session, "Fetch.continueResponse", request_id(id));
  }
  // The rewritten body goes without the original's length and encoding.
  Json headers = params.contains("responseHeaders") && params["responseHeaders"].is_array()
                     ? kept_response_headers(params["responseHeaders"])
                     : Json::array();
  // Reading the body waits for a reply from the browser, so it is kept off the caller's thread.
  // The lambda copies the session, because the view may not outlive this call, and shares
  // ownership of the connection.
  Status started = vorod::start_detached(
      "browser-mock", [connection, session = std::string(session), id, headers = std::move(headers), status, state] {
        mock_response_thread(connection, session, id, headers, static_cast<int>(status), state);
      });
  // With no thread to answer it, the response would stay paused, so it goes on unchanged.
  if (!started) send(*connection, session, "Fetch.continueResponse", request_id(id));
}

// A request the tab's forced state takes, answered by it; false when the
// state does not take it.
bool take_request(const std::shared_ptr<cdp::Connection>& connection, std::string_view session,
                  browser::TabRecord& tab, const std::string& id, const Json& params) {
  // The caller has checked that the tab has a forced state; the reference is not valid without
  // one.
  browser::ForcedState& forced = *tab.forced;
  const Json request = params.value("request", Json::object());
  const std::string address = request.contains("url") && request["url"].is_string() ? request["url"].get<std::string>()
                                                                                       : std::string();
  const std::string type =
      params.contains("resourceType") && params["resourceType"].is_string() ? params["resourceType"].get<std::string>()
                                                                            : std::string();
  if (!affects(forced, tab.url, address, type)) return false;
  ++forced.affected;
  std::string method = request.contains("method") && request["method"].is_string()
                           ? request["method"].get<std::string>()
                           : std::string("GET");
  // A sample drops the query, so "GET /api/items?page=1" and "?page=2" count as one. At most three
  // different samples are kept, while `affected` counts every request taken.
  std::string path = url_path(address);
  path = path.substr(0, path.find('?'));
  if (path.empty()) path = "/";
  std::string sample = method + " " + path;
  if (forced.samples.size() < 3 && std::find(forced.samples.begin(), forced.samples.end(), sample) == forced.samples.end()) {
    forced.samples.push_back(std::move(sample));
  }
  switch (forced.state) {
    case MockState::Loading:
      // Unanswered while the state lasts.
      forced.held.push_back(id);
      return true;
    case MockState::Empty:
    case MockState::Full: {
      // The browser pauses this request a second time, with the same id, when the response
      // arrives. Being in `continued` is what tells on_request_paused to rewrite that response
      // rather than pass it to the guard.
      forced.continued.insert(id);
      Json go = request_id(id);
      go["interceptResponse"] = true;
      send(*connection, session, "Fetch.continueRequest", go);
      return true;
    }
    case MockState::Error:
      // Answered here, so the server never sees the request; a forced error on a POST changes
      // nothing there.
      send(*connection, session, "Fetch.fulfillRequest", error_response(params, tab.url, address));
      return true;
    case MockState::Offline: {
      Json failed = request_id(id);
      failed["errorReason"] = "InternetDisconnected";
      send(*connection, session, "Fetch.failRequest", failed);
      return true;
    }
    case MockState::Slow: {
      Status started = vorod::start_detached(
          "browser-slow", [connection, session = std::string(session), id] { slow_request_thread(connection, session, id); });
      // If the thread can't start, the request goes out at once: late is lost, but the page does
      // not hang.
      if (!started) send(*connection, session, "Fetch.continueRequest", request_id(id));
      return true;
    }
  }
  return false;
}

}  // namespace

std::string url_path(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  return std::string(rest.substr(slash));
}

// Sends each held request on to its server. The list itself is left as it is, so the caller must
// drop it afterwards, or the same ids would be continued again.
void release_held(cdp::Connection* connection, std::string_view session, const std::vector<std::string>& held) {
  if (!connection || session.empty()) return;
  for (const std::string& id : held) send(*connection, session, "Fetch.continueRequest", request_id(id));
}

// Routes each pause to the forced state first and to the guard otherwise. `paused_on` names the
// session the request stopped on, and the commands answering it go there; when it is empty, the
// tab's own session is used.
void on_request_paused(browser::Registry& reg, const std::shared_ptr<cdp::Connection>& connection,
                       browser::AgentEntry& agent, browser::TabRecord& tab, const Json& params,
                       std::string_view paused_on) {
  if (!connection) return;
  const auto id_at = params.find("requestId");
  // Without an id no command can name the request, so there is nothing to answer.
  if (id_at == params.end() || !id_at->is_string()) return;
  const std::string id = id_at->get<std::string>();
  const std::string_view session = paused_on.empty() ? std::string_view(tab.session) : paused_on;
  if (tab.forced) {
    // DevTools marks a pause at the response stage by a status code or an error reason; a request
    // that has not gone out yet has neither.
    const bool response_stage = present(params, "responseStatusCode") || present(params, "responseErrorReason");
    if (response_stage) {
      // Erasing the id as it is found means one response is rewritten at most once. A response let
      // through under an earlier state is not in the new state's set, so it goes to the guard.
      if (tab.forced->continued.erase(id) > 0) return answer_response(connection, session, id, tab.forced->state, params);
    } else if (take_request(connection, session, tab, id, params)) {
      return;
    }
  }
  // Whatever no forced state takes, the guard judges.
  guard::on_request_paused(reg, connection, agent, tab, params, session);
}

// False only for Content-Length and Content-Encoding in any letter case; an entry without a
// readable name is kept. The new body has another length and is sent uncompressed, so either
// header would make the browser misread it.
bool keeps_response_header(const Json& header) {
  if (!header.is_object()) return true;
  const auto name = header.find("name");
  if (name == header.end() || !name->is_string()) return true;
  const std::string& text = name->get_ref<const std::string&>();
  static constexpr std::array<std::string_view, 2> kDropped = {"content-length", "content-encoding"};
  return std::none_of(kDropped.begin(), kDropped.end(), [&](std::string_view dropped) {
    // The sizes are compared first because this form of std::equal reads as many characters from
    // `dropped` as `text` has.
    return text.size() == dropped.size() && std::equal(text.begin(), text.end(), dropped.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  });
}

Json kept_response_headers(const Json& headers) {
  Json kept = Json::array();
  for (const Json& header : headers) {
    if (keeps_response_header(header)) kept.push_back(header);
  }
  return kept;
}

// Fetches, rewrites and returns one response body. Each way out sends exactly one answer: the
// rewritten body under the server's own status, so a 201 stays a 201, or the untouched response
// when the body can't be read, decoded or rewritten.
void mock_response_thread(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                          const std::string& id, const Json& headers, int status, MockState state) {
  Result<Json> reply = cdp::cdp_request(connection, session, "Fetch.getResponseBody", request_id(id), kBodyLimit);
  std::optional<std::string> body;
  if (reply && reply->is_object() && reply->contains("body") && (*reply)["body"].is_string()) {
    const std::string text = (*reply)["body"].get<std::string>();
    if (reply->value("base64Encoded", false) == true) {
      if (Result<std::string> decoded = base64::decode(text)) body = std::move(*decoded);
    } else {
      body = text;
    }
  }
  std::optional<std::string> rewritten = body ? rewrite_body(state, *body) : std::nullopt;
  // A 204 ends here as well: its empty body is no JSON, so the response goes on as it was.
  if (!rewritten) return send(*connection, session, "Fetch.continueResponse", request_id(id));
  Json fulfil = request_id(id);
  fulfil["responseCode"] = status;
  fulfil["responseHeaders"] = headers;
  fulfil["body"] = base64::encode(std::string_view(*rewritten));
  send(*connection, session, "Fetch.fulfillRequest", fulfil);
}

// Lets the request go after the delay without looking at the tab again, so turning the state off
// meanwhile does not shorten the wait.
void slow_request_thread(const std::shared_ptr<cdp::Connection>& connection, const std::string& session,
                         const std::string& id) {
  // A steady sleep: a change of the wall clock neither shortens nor stretches it.
  const auto until = std::chrono::steady_clock::now() + kSlowBy;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  send(*connection, session, "Fetch.continueRequest", request_id(id));
}

namespace {

// Whole names only, in any letter case: "totalCount" matches, "subtotal" does not.
bool count_like(std::string_view key) {
  std::string low(key);
  for (char& c : low) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return low == "total" || low == "count" || low == "totalcount" || low == "totalitems" || low == "total_count" ||
         low == "total_items";
}

// Exact and case-sensitive: "userId" is not an identity, so copies keep pointing at the same user.
bool identity_key(std::string_view key) {
  return key == "id" || key == "_id" || key == "key" || key == "uuid" || key == "slug";
}

// Keeps dates and figures from being lengthened: "2024 10:30" has no letter. Bytes 0x80 to 0xBF
// only continue a character, so they don't count by themselves.
bool has_letter(std::string_view text) {
  for (unsigned char c : text) {
    // ASCII letters, and the lead byte of any letter beyond ASCII.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0) return true;
  }
  return false;
}

// The number of elements a list is filled up to; longer lists keep their length.
constexpr std::size_t kFilledLength = 120;
// 4 MiB, measured on the rewritten text before base64 adds about a third.
constexpr std::size_t kBodyMost = 4194304;

// A copy of `source` for round `round` of the filling: its identities made distinct.
Json copy_for_round(const Json& source, std::uint64_t round) {
  // Only the element's own members are changed; ids in nested objects stay equal across copies,
  // and an element that is no object is repeated as it is.
  Json copy = source;
  if (!copy.is_object()) return copy;
  for (auto& [key, value] : copy.items()) {
    if (!identity_key(key)) continue;
    if (value.is_string()) {
      // In round 1 an id "a" becomes "a-1" and, below, 7 becomes 1000007. Round 0 does not occur,
      // since the originals stay in the list.
      value = value.get<std::string>() + "-" + std::to_string(round);
    } else if (value.is_number_unsigned()) {
      const std::uint64_t v = value.get<std::uint64_t>();
      // The parser stores non-negative integers as unsigned, so they are tested before the signed
      // case. A value of 2^63 or more does not fit the signed type and stays as it is.
      if (v < (std::uint64_t{1} << 63)) value = static_cast<std::int64_t>(v) + static_cast<std::int64_t>(round) * 1000000;
    } else if (value.is_number_integer()) {
      value = value.get<std::int64_t>() + static_cast<std::int64_t>(round) * 1000000;
    }
  }
  return copy;
}

}  // namespace

// Turns {"items":[1,2],"total":2,"name":"x"} into {"items":[],"total":0,"name":"x"}. The shape
// stays, so the page meets an empty result and not a broken one.
void empty_json(Json& value, int depth) {
  if (value.is_array()) {
    value = Json::array();
    return;
  }
  // Arrays are handled before this depth test, so a list three levels down is still emptied: "c"
  // in {"a":{"b":{"c":[1]}}} becomes []. If "c" is an object instead, nothing inside it changes.
  if (!value.is_object() || depth >= 3) return;
  for (auto& [key, member] : value.items()) {
    if (count_like(key) && member.is_number()) {
      member = 0;
    } else {
      empty_json(member, depth + 1);
    }
  }
}

// Lengthens texts and lists in place. Numbers, booleans and null stay, so a "total" keeps the
// server's figure even when its list grows.
void fill_json(Json& value, bool in_array) {
  if (value.is_string()) {
    const std::string text = value.get<std::string>();
    // A space and a letter mark text meant for reading; a code such as "in_stock" or an address
    // has to keep its value, or the page's own logic would stop recognising it.
    if (text.find(' ') != std::string::npos && text.size() <= 300 && text.find("://") == std::string::npos &&
        has_letter(text)) {
      value = text + " " + text + " " + std::string(long_word());
    }
    return;
  }
  if (value.is_array()) {
    // Elements are filled before they are copied, so the copies carry the long texts too.
    for (Json& element : value) fill_json(element, true);
    // Lists inside a list are not extended, or 120 elements with 120 each would multiply. An empty
    // list has nothing to copy, and n would be 0 in the remainder below.
    if (in_array || value.empty() || value.size() >= kFilledLength) return;
    // A snapshot, because `value` grows in the loop and its own elements may move.
    const Json sources = value;
    const std::size_t n = sources.size();
    while (value.size() < kFilledLength) {
      const std::size_t k = value.size();
      // With 50 sources, k = 50 copies the first one for round 1, k = 100 copies it again for
      // round 2, and k = 119 ends with the twentieth.
      value.push_back(copy_for_round(sources[k % n], k / n));
    }
    return;
  }
  if (value.is_object()) {
    // An object passes the flag on unchanged: in {"items":[...]} the list is extended, but a list
    // held by one of its elements is not.
    for (auto& [key, member] : value.items()) fill_json(member, in_array);
  }
}

// One word without a space, so a layout gets no word boundary to wrap at.
std::string_view long_word() { return "Pneumoultramicroscopicossilicovulcanoconi\u00f3tico"; }

// Returns the new body, or nullopt when the caller should leave the response alone: another state,
// text that is no JSON, or a result over the limit.
std::optional<std::string> rewrite_body(MockState state, std::string_view body) {
  if (state != MockState::Empty && state != MockState::Full) return std::nullopt;
  // The false turns parse errors into a discarded value instead of an exception. The ordered JSON
  // type keeps members in the server's order.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  if (state == MockState::Empty) {
    empty_json(value, 0);
  } else {
    fill_json(value, false);
  }
  std::string out;
  try {
    out = value.dump();
  } catch (const std::exception&) {
    return std::nullopt;  // a text that is no UTF-8
  }
  if (out.size() > kBodyMost) return std::nullopt;
  return out;
}

// Expects tab.url to hold the new address already. Moving from "/cart" to "/cart?step=2" keeps the
// state; moving to "/checkout" ends it and leaves a note for the agent.
void on_navigated(cdp::Connection* connection, browser::AgentEntry& agent, browser::TabRecord& tab) {
  if (!tab.forced || tab.forced->page_key == page_key(tab.url)) return;
  const std::optional<browser::ForcedState> was = force_off_tab(connection, tab);
  agent.notes.push_back("the forced state (" + std::string(state_name(was->state)) + ") left with the previous page");
}

// Shows the outcome of a check of the screen's states as the agent's task line, with `detail`,
// when given, as its path.
void summary_text(const proto::SessionId& id, std::uint32_t problems, const std::string& detail) {
  const std::string what = problems == 0   ? i18n::tr("nothing broke")
                           : problems == 1 ? i18n::tr("1 problem")
                                           : i18n::tr("%{n} problems", {{"n", std::to_string(problems)}});
  const std::string text = i18n::tr("States of this screen: %{what}", {{"what", what}});
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  // The number is used up even when the agent is gone; numbers only have to grow, not to follow
  // without gaps.
  ++reg.tasks;
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return;
  proto::LiveNote task;
  task.seq = reg.tasks;
  task.text = text;
  if (!detail.empty()) task.path = std::filesystem::path(detail);
  it->second.task = std::move(task);
  browser::touch(reg, it->second);
}

}  // namespace states

namespace mock {
namespace {

using browser::MockState;

// Off shares the fallback to Error only to complete the switch; force_state handles it before
// calling this.
MockState state_of(proto::MockState wanted) {
  switch (wanted) {
    case proto::MockState::Empty: return MockState::Empty;
    case proto::MockState::Huge: return MockState::Full;
    case proto::MockState::Slow: return MockState::Slow;
    case proto::MockState::Offline: return MockState::Offline;
    case proto::MockState::Error:
    case proto::MockState::Off: break;
  }
  return MockState::Error;
}

// Null when the agent's browser is not found. The pointer owns nothing, so it is meant for use
// while reg.mu is held.
cdp::Connection* connection_of(browser::Registry& reg, const browser::AgentEntry& agent) {
  browser::BrowserEntry* browser = browser::find_browser(reg, agent.key, agent.generation);
  return browser ? browser->connection.get() : nullptr;
}

// Clears every tab of the agent, not just the current one, and the answer names the first state
// found. A missing connection does not stop this: the states go, only the commands are left out.
Result<std::string> turn_off(const proto::SessionId& id) {
  std::optional<MockState> first;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it != reg.agents.end()) {
      cdp::Connection* connection = connection_of(reg, it->second);
      for (browser::TabRecord& tab : it->second.tabs) {
        if (std::optional<browser::ForcedState> was = states::force_off_tab(connection, tab); was && !first) {
          first = was->state;
        }
      }
      it->second.changed = true;
    }
  }
  if (!first) return std::string("no forced state");
  return "forced state turned off (" + std::string(states::state_name(*first)) + "): API calls are back to normal";
}

// Takes the lock twice, first to read the address and then to set the state, so the tab is looked
// up again in between and may turn out to be closed.
Result<std::string> apply(const tools::FrameContext& ctx, MockState state, const std::optional<std::string>& match) {
  std::string address;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(ctx.page.agent);
    if (it != reg.agents.end()) {
      if (const browser::TabRecord* tab = browser::find_tab(it->second, ctx.page.tab)) address = tab->url;
    }
  }
  // An agent or tab that was not found leaves the address empty, which fails here as well.
  const bool qualifies = (address.size() >= 5 && address.starts_with("file:")) ||
                         (address.size() >= 4 && address.starts_with("http") && guard::is_on_this_machine(address));
  if (!qualifies) {
    return Error(i18n::machine_words("(states only apply to pages on this Mac; ") + tools::display_url(address) + " is outside");
  }
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(ctx.page.agent);
    browser::TabRecord* tab = it == reg.agents.end() ? nullptr : browser::find_tab(it->second, ctx.page.tab);
    if (!tab) return Error("the tab closed");
    // The address that was just judged becomes the state's page key, rather than whatever the tab
    // shows by now.
    states::force_on_tab(connection_of(reg, it->second), *tab, state, match, address);
    ++reg.tasks;
    proto::LiveNote task;
    task.seq = reg.tasks;
    task.text = i18n::tr("Forced state: %{state}", {{"state", i18n::tr(std::string(states::state_name(state)))}});
    it->second.task = std::move(task);
    browser::touch(reg, it->second);
  }
  // The tab pauses its requests from now on; a failure here shows in the
  // page's own behaviour, not in the answer.
  (void)cdp::cdp_request(ctx.page.connection, ctx.page.session, "Fetch.enable", cdp::enable_fetch(true),
                         std::chrono::seconds(30));
  std::string text = i18n::machine_words("API calls to this Mac");
  if (match) text += " matching \u201c" + *match + "\u201d";
  text += " on this page " + std::string(states::description(state)) + " until you leave " + states::page_label(address) +
          " or use state off; reload to see it from the start";
  return text;
}

}  // namespace

Result<std::string> force_state(vorod::DaemonState& state, const proto::SessionId& id, proto::MockState wanted,
                                const std::optional<std::string>& match) {
  // Neither a sealed site nor an open dialog is to be refused by with_agent_page; the dialog gets
  // its own check and wording below.
  tools::FrameSettings settings;
  settings.refuse_sealed = false;
  settings.refuse_dialog = false;
  return tools::with_agent_page(state, id, settings, [&](tools::FrameContext& ctx) -> Result<std::string> {
    // The user held the browser while this call waited: nothing is forced,
    // the answer is what the user did.
    if (ctx.resumed) return std::string();
    std::optional<proto::LiveDialog> dialog;
    {
      browser::Registry& reg = browser::registry();
      std::lock_guard<std::mutex> lock(reg.mu);
      auto it = reg.agents.find(id);
      if (it != reg.agents.end()) {
        // Copied out, because the tab may change or go once the lock is released.
        if (const browser::TabRecord* tab = browser::find_tab(it->second, ctx.page.tab)) dialog = tab->dialog;
      }
    }
    // Comes before the test for Off, so even turning a state off waits until the dialog is
    // answered.
    if (dialog) {
      // On a sealed site the fixed text is used, so nothing the dialog says reaches the agent.
      return Error(ctx.sealed ? std::string("a dialog of the sealed site is open — press Enter accepts, Escape declines")
                              : tools::dialog_note(*dialog));
    }
    if (wanted == proto::MockState::Off) return turn_off(id);
    return apply(ctx, state_of(wanted), match);
  });
}

}  // namespace mock
