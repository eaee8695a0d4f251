// cli/daemon/browser/guard/interception.h: what the agents' pages may reach
// on their own. The browser pauses a page's requests (DevTools Fetch) and
// the guard answers each one: let it go on, fail it, answer it empty, put
// the blocked-site page in its place, or hold it while the user is asked.
//
// A tab is wide while its page is not an http(s) page of this computer
// (outside sites and data:, blob:, about: pages alike): it pauses its API
// calls too, and every request to this computer's address forms. The
// patterns only preselect; the verdicts decide.
//
// Every function taking registry records runs with the registry lock held
// and never waits: DevTools commands are queued without awaiting replies (a
// failed send is logged and dropped), questions go to "browser-guard"
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/registry.h"

namespace guard {

// One paused request as the browser gave it.
struct PausedRequest {
  std::string session;     // the page's DevTools session
  std::string request_id;
  std::string url;
  std::string method;      // upper case; "GET" when the browser names none
  std::string resource_type;
  std::optional<std::string> network_id;
  bool response_stage = false;
  bool document = false;   // a navigation of the main frame, or a Document response
  std::uint8_t kind = 0;   // 0 a plain request, 1 one that sends data, 2 a download
};

// The request of a Fetch.requestPaused event; none without a string
// "requestId".
std::optional<PausedRequest> read_paused(std::string_view session, const nlohmann::ordered_json& params);

// What a question is about.
enum class AskKind : std::uint8_t { Navigate = 0, SendForm = 1, Download = 2, OpenFile = 3 };

// ---- Patterns ----

// "*://*:<port>/*" at the request stage, one per port, in order.
std::vector<nlohmann::ordered_json> port_patterns(const std::vector<std::uint16_t>& ports);
// The Fetch.enable params of a page: its documents always; when wide, its
// API calls and every request to this computer's address forms; with
// `everything`, every request of any type (an eval's narrowing).
nlohmann::ordered_json page_patterns(bool wide, bool forced, bool everything = false);
// The Fetch.enable params the tab's guard state asks for (a tab the guard
// has not seen is wide). Registry lock held.
nlohmann::ordered_json page_fetch_params(const browser::TabRecord& tab);

// Whether a page at `address` makes its tab wide: anything but an http(s)
// page of this computer.
bool makes_wide(std::string_view address);
// An http(s) address whose host is not this computer.
bool is_external_web_url(std::string_view address);

// ---- Control ports ----

// Pauses, on each browser of the registry that listens on a DevTools port,
// every request to any of those ports, and keeps the ports for
// browser_ports. Registry lock held.
void install_interception(browser::Registry& reg);
// The DevTools ports last installed, ascending.
std::vector<std::uint16_t> browser_ports();
// Whether `address` reaches one of the browsers' control ports here.
bool is_control_port_url(std::string_view address);

// ---- The three answers ----

void continue_request(cdp::Connection& connection, const PausedRequest& request, bool intercept_response);
void fail_request(cdp::Connection& connection, const PausedRequest& request);
// An empty 204 for a document (the page stays where it was), a failure
// for anything else.
void refuse_quietly(cdp::Connection& connection, const PausedRequest& request);

// ---- Downloads ----

// A paused response that the browser would save rather than show: its file
// name (the disposition's filename=, else the address's last path piece,
// else "file") and its size when the headers give one.
struct Download {
  std::string name;
  std::optional<std::uint64_t> size;
};
std::optional<Download> download_of(std::string_view url, const nlohmann::ordered_json& headers);
// Whether a file of that name runs when opened (.exe, .dmg, .pkg, .sh, …).
bool is_executable_name(std::string_view name);

// ---- The page-level verdicts ----

// A paused request of the agent's tab that no forced state took: judged
// and answered, or held for the user.
void on_request_paused(browser::Registry& reg, const std::shared_ptr<cdp::Connection>& connection,
                       browser::AgentEntry& agent, browser::TabRecord& tab, const nlohmann::ordered_json& params);

// The user's answer (0 allowed, 1 not allowed, 2 nobody answered) to the
// agent's pending question of `kind` about `host`: the held requests go on
// in the order they paused, or are refused; a note for the agent. Nothing
// when no such question is pending. Takes the registry lock.
void apply_answer(const proto::SessionId& agent, AskKind kind, const std::string& host, std::uint8_t answer);

// The pending questions of the agent, oldest first: (kind, host, number of
// held requests). Registry lock held.
std::vector<std::tuple<AskKind, std::string, std::size_t>> pending_asks(const proto::SessionId& agent);

// How the questions are put to the user: blocks until the answer (0, 1 or
// 2). Replaced in tests; the default asks through the permission requests.
using AskUser = std::uint8_t (*)(const proto::SessionId& agent, AskKind kind, const std::string& host);
void set_ask_user(AskUser ask);

// ---- An eval's narrowing ----

// "*://*:<port>/*" blocked, one per port.
std::vector<nlohmann::ordered_json> port_block_patterns(const std::vector<std::uint16_t>& ports);
// "*://<host>:*/*" let through, per host in the order given; a host with
// "/", "[", "\", "]" or ":" (an IPv6 address) gets none.
void host_allow_patterns(const std::vector<std::string>& hosts, std::vector<nlohmann::ordered_json>& patterns);
// The Network.setBlockedURLs params that leave the page only `hosts` (and
// never the control ports).
nlohmann::ordered_json narrowing_params(const std::vector<std::string>& hosts);
// The tab's network stays narrowed to `hosts` until its document changes:
// every request of any type pauses, and one to an outside host not in
// `hosts` fails. Registry lock held.
void narrow_tab(cdp::Connection& connection, const browser::TabRecord& tab, std::vector<std::string> hosts);
// Lifts the tab's narrowing (a new document, or a navigating action first).
// Registry lock held.
void lift_narrowing(cdp::Connection& connection, const browser::TabRecord& tab);
bool is_narrowed(const browser::TabRecord& tab);
// The hosts the tab is narrowed to; none when it is not.
std::optional<std::vector<std::string>> narrowed_hosts(const browser::TabRecord& tab);

// The user typed `address` in the agent's live view: its outside site is
// allowed for the agent from now on. Registry lock held.
void user_typed(browser::AgentEntry& agent, const std::string& address);

// Forgets the guard's records of a page session gone. Registry lock held.
void forget_page(const std::string& session);

}  // namespace guard
