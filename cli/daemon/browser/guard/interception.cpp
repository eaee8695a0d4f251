#include "cli/daemon/browser/guard/interception.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "cli/daemon/browser/guard/blocked_page.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/browser/view.h"
#include "cli/daemon/permissions/permissions.h"
#include "cli/daemon/runtime/detached.h"
#include "cli/daemon/runtime/log.h"
#include "core/browser_guard/local_addresses.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/times.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

// The address forms of this computer and of private networks that a wide
// tab pauses whatever the request's type.
constexpr std::array<std::string_view, 14> kLocalForms = {
    "*://localhost*", "*://*.localhost*", "*://127.*",    "*://0.*",      "*://[::1]*",  "*://[::]*",
    "*://[::ffff:*",  "*://10.*",         "*://192.168.*", "*://172.*",    "*://169.254.*", "*://[fc*",
    "*://[fd*",       "*://[fe80*"};

// A user's input in the live view this recent makes a page's request the
// user's own.
constexpr std::uint64_t kUserInputMs = 1000;

// What the guard keeps of one page session; under the registry lock.
struct TabGuard {
  bool wide = true;  // a new page shows about:blank
  bool sent = false; // the patterns of `wide` were sent
  std::optional<std::vector<std::string>> narrowed;  // an eval's hosts, until the document changes
};

// One question to the user and the requests that wait on it.
struct PendingAsk {
  AskKind kind = AskKind::Navigate;
  std::string host;
  std::vector<PausedRequest> requests;
  permission::Request question;  // what the user is asked
};

// Everything below is guarded by the registry lock.
std::map<std::string, TabGuard>& tab_guards() {
  static std::map<std::string, TabGuard> guards;
  return guards;
}
std::map<proto::SessionId, std::vector<PendingAsk>>& pending() {
  static std::map<proto::SessionId, std::vector<PendingAsk>> asks;
  return asks;
}

std::mutex ports_mu;
std::vector<std::uint16_t> control_ports;  // guarded by ports_mu

std::uint8_t ask_with_permissions(const proto::SessionId& agent, AskKind kind, const std::string& host);
std::atomic<AskUser> ask_user_fn{&ask_with_permissions};

void send(cdp::Connection& connection, std::string_view session, std::string_view method, const Json& params) {
  if (Status sent = cdp::cdp_send(connection, session, method, params); !sent) {
    vorod::log("browser: " + std::string(method) + ": " + sent.error().text());
  }
}

Json with_id(const PausedRequest& request) {
  Json params = Json::object();
  params["requestId"] = request.request_id;
  return params;
}

std::string text_of(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> header_value(const Json& headers, std::string_view name) {
  if (!headers.is_array()) return std::nullopt;
  for (const Json& h : headers) {
    const std::string n = text_of(h, "name");
    if (n.size() == name.size() && lower(n) == lower(name)) {
      auto v = h.find("value");
      if (v != h.end() && v->is_string()) return v->get<std::string>();
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_local_url(std::string_view address) {
  const UrlParts parts = classify_url(address);
  return !parts.host.empty() && browser_guard::is_local_host(parts.host, guard::local_addresses());
}

std::optional<std::uint16_t> port_of(std::string_view address) {
  const std::size_t start = address.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view authority = address.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) return std::nullopt;
  std::uint32_t port = 0;
  const std::string_view digits = authority.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

TabGuard& guard_of(const browser::TabRecord& tab) { return tab_guards()[tab.session]; }

// Sends the tab's patterns when its wide flag changed.
void watch(cdp::Connection& connection, const browser::TabRecord& tab, bool wide) {
  TabGuard& g = guard_of(tab);
  if (g.sent && g.wide == wide) return;
  g.wide = wide;
  g.sent = true;
  send(connection, tab.session, "Fetch.enable", page_patterns(wide, tab.forced.has_value(), g.narrowed.has_value()));
}

// Whether the user's own input leads the page: the user holds the browser,
// or no agent action runs and the user acted in the live view just now.
bool user_acting(const browser::AgentEntry& agent) {
  if (agent.control.is<proto::Control::Person>()) return true;
  if (agent.acting) return false;
  const std::uint64_t now = times::now_ms();
  return (now > agent.last_input_ms ? now - agent.last_input_ms : 0) <= kUserInputMs;
}

// The verdict of the address rules on what the page does.
struct Verdict {
  enum class Kind : std::uint8_t { Allow, Ask, Block };
  Kind kind = Kind::Allow;
  std::string host;
  std::string note;             // Block: the agent's note
  bool stays_with_user = false; // Block: a third-party sign-in or a real payment
  permission::Request question; // Ask: what the user is asked
};

browser_guard::BrowserAction action_of(AskKind kind, const std::string& url, const std::string& file_name) {
  if (kind == AskKind::Download) return browser_guard::Download{url, file_name, std::nullopt};
  if (kind == AskKind::SendForm) return browser_guard::SendForm{std::nullopt, url, "POST"};
  return browser_guard::Navigate{url};
}

// The question about `url` the address rules would ask, also where they
// let it through by themselves (a form an outside page posts to this
// computer, a program from a site the user allowed).
permission::Request question_for(const browser::AgentEntry& agent, AskKind kind, const std::string& url,
                                 const std::string& file_name) {
  browser_guard::GuardContext context = guard_context(agent);
  const browser_guard::SiteVerdict verdict = browser_guard::describe_browser_risk(action_of(kind, url, file_name), context);
  if (const auto* ask = std::get_if<browser_guard::SiteAsk>(&verdict)) return ask->request;
  const std::string host = classify_url(url).host;
  const std::string sentence = kind == AskKind::Download
                                   ? i18n::translate("Will download %{name}%{size} from %{host}",
                                                     {{"name", file_name}, {"size", std::string()}, {"host", host}})
                                   : i18n::translate("Will send data to %{host}", {{"host", host}});
  return browser_guard::SiteAsk::make(static_cast<browser_guard::SiteAsk::Kind>(kind), host, sentence, url,
                                      permission::Risk::High, std::nullopt)
      .request;
}

Verdict judge_request(const browser::AgentEntry& agent, AskKind kind, const std::string& url,
                      const std::string& file_name = "") {
  const browser_guard::SiteVerdict verdict =
      browser_guard::describe_browser_risk(action_of(kind, url, file_name), guard_context(agent));
  if (const auto* ask = std::get_if<browser_guard::SiteAsk>(&verdict)) {
    return {Verdict::Kind::Ask, ask->host, "", false, ask->request};
  }
  if (const auto* reason = std::get_if<browser_guard::BlockReason>(&verdict)) {
    const bool stays = reason->kind == browser_guard::BlockReason::Kind::ThirdPartyLogin ||
                       reason->kind == browser_guard::BlockReason::Kind::RealPayment;
    return {Verdict::Kind::Block, classify_url(url).host, browser_guard::blocked_reason(*reason, {}), stays, {}};
  }
  return {};
}

void add_site(browser::AgentEntry& agent, const std::string& host) {
  if (host.empty()) return;
  if (std::find(agent.granted.begin(), agent.granted.end(), host) == agent.granted.end()) agent.granted.push_back(host);
}

std::string ask_subject(const std::string& host) { return host.empty() ? i18n::tr("a file") : host; }

void set_asking(browser::AgentEntry& agent) {
  const std::vector<PendingAsk>& asks = pending()[agent.id];
  if (asks.empty()) {
    agent.asking.reset();
  } else {
    agent.asking = ask_subject(asks.front().host);
  }
  agent.changed = true;
}

std::uint8_t ask_with_permissions(const proto::SessionId& agent, AskKind kind, const std::string& host) {
  vorod::StateHandle state = browser::current_daemon();
  if (!state) return 2;
  permission::Request question;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    for (const PendingAsk& ask : pending()[agent]) {
      if (ask.kind == kind && ask.host == host) question = ask.question;
    }
  }
  return ask_user(*state, agent, host, std::move(question));
}

// Holds the request for the user: joins the open question of the same kind
// and host, or opens one on a "browser-guard" thread.
void hold_for_answer(browser::AgentEntry& agent, AskKind kind, const std::string& host, PausedRequest request,
                     permission::Request question) {
  std::vector<PendingAsk>& asks = pending()[agent.id];
  for (PendingAsk& ask : asks) {
    if (ask.kind == kind && ask.host == host) {
      ask.requests.push_back(std::move(request));
      return;
    }
  }
  asks.push_back({kind, host, {std::move(request)}, std::move(question)});
  set_asking(agent);
  const proto::SessionId id = agent.id;
  const AskUser ask = ask_user_fn.load();
  Status started = vorod::start_detached("browser-guard", [id, kind, host, ask] {
    apply_answer(id, kind, host, ask(id, kind, host));
  });
  if (!started) {
    vorod::log("browser: no thread for a question: " + started.error().text());
    // Asked of nobody: refused as if nobody answered, once the lock is free.
    std::thread([id, kind, host] { apply_answer(id, kind, host, 2); }).detach();
  }
}

std::string own_initiative_note(AskKind kind, const std::string& subject) {
  const char* verb = kind == AskKind::SendForm ? "send data to" : "open";
  return "the page tried to " + std::string(verb) + " " + subject +
         " on its own and was blocked; if you need it, open it with voro_browser_open.";
}

void on_document(browser::Registry& reg, cdp::Connection& connection, browser::AgentEntry& agent,
                 browser::TabRecord& tab, PausedRequest request, const Json& params) {
  (void)reg;
  request.document = true;
  const bool send_data = request.method != "GET" && request.method != "HEAD";
  if (send_data) request.kind = 1;
  const bool wide = guard_of(tab).wide;
  const bool local = is_local_url(request.url);
  const bool own = user_acting(agent);
  Verdict verdict;
  if (is_control_port_url(request.url)) {
    verdict = {Verdict::Kind::Block, classify_url(request.url).host,
               tools::blocked_text(tools::Blocked::ControlPort, classify_url(request.url).host, {}), false, {}};
  } else if (local && send_data && wide) {
    // A form an outside page posts to this computer.
    verdict = {Verdict::Kind::Ask, classify_url(request.url).host, "", false,
               question_for(agent, AskKind::SendForm, request.url, "")};
  } else {
    verdict = judge_request(agent, send_data ? AskKind::SendForm : AskKind::Navigate, request.url);
  }
  if (verdict.kind == Verdict::Kind::Ask && own) {
    add_site(agent, verdict.host);
    verdict = {};
  }
  const AskKind kind = send_data ? AskKind::SendForm : AskKind::Navigate;
  switch (verdict.kind) {
    case Verdict::Kind::Allow: {
      const bool now_wide = makes_wide(request.url);
      watch(connection, tab, now_wide);
      // An outside page's responses come back for the download check.
      continue_request(connection, request, now_wide);
      return;
    }
    case Verdict::Kind::Ask:
      if (agent.acting) return hold_for_answer(agent, kind, verdict.host, std::move(request), std::move(verdict.question));
      tools::add_notice(agent, own_initiative_note(kind, verdict.host));
      if (send_data) return refuse_quietly(connection, request);
      return serve_blocked_page(connection, request, agent, tab.target, false);
    case Verdict::Kind::Block:
      if (own && !verdict.stays_with_user) return fail_request(connection, request);
      tools::add_notice(agent, verdict.note);
      if (send_data) return refuse_quietly(connection, request);
      if (verdict.stays_with_user) {
        agent.refused_url = request.url;
        agent.refused_ms = times::now_ms();
        return serve_blocked_page(connection, request, agent, tab.target, true);
      }
      return refuse_quietly(connection, request);
  }
  (void)params;
}

void on_response(cdp::Connection& connection, browser::AgentEntry& agent, PausedRequest request, const Json& params) {
  if (params.contains("responseErrorReason") && !params["responseErrorReason"].is_null()) {
    return continue_request(connection, request, false);
  }
  request.document = request.resource_type == "Document";
  const std::optional<Download> download = download_of(request.url, params.value("responseHeaders", Json::array()));
  if (!download) return continue_request(connection, request, false);
  request.kind = 2;
  const UrlParts parts = classify_url(request.url);
  const bool executable = is_executable_name(download->name);
  Verdict verdict = judge_request(agent, AskKind::Download, request.url, download->name);
  // An executable from elsewhere never passes silently, not even on the
  // user's initiative.
  if (executable && !is_local_url(request.url) && verdict.kind == Verdict::Kind::Allow) {
    verdict = {Verdict::Kind::Ask, parts.host, "", false, question_for(agent, AskKind::Download, request.url, download->name)};
  }
  if (verdict.kind == Verdict::Kind::Ask && !executable && user_acting(agent)) verdict = {};
  switch (verdict.kind) {
    case Verdict::Kind::Allow: return continue_request(connection, request, false);
    case Verdict::Kind::Ask:
      if (agent.acting) {
        return hold_for_answer(agent, AskKind::Download, verdict.host, std::move(request), std::move(verdict.question));
      }
      tools::add_notice(agent, "the page tried to download " + download->name + " from " + parts.host +
                                   " on its own and was blocked");
      return refuse_quietly(connection, request);
    case Verdict::Kind::Block:
      tools::add_notice(agent, verdict.note);
      return refuse_quietly(connection, request);
  }
}

}  // namespace

std::optional<PausedRequest> read_paused(std::string_view session, const Json& params) {
  auto id = params.find("requestId");
  if (id == params.end() || !id->is_string()) return std::nullopt;
  PausedRequest r;
  r.session = std::string(session);
  r.request_id = id->get<std::string>();
  const Json request = params.value("request", Json::object());
  r.url = text_of(request, "url");
  r.method = text_of(request, "method");
  if (r.method.empty()) r.method = "GET";
  for (char& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.resource_type = text_of(params, "resourceType");
  if (auto n = params.find("networkId"); n != params.end() && n->is_string()) r.network_id = n->get<std::string>();
  const auto present = [&](const char* key) {
    auto it = params.find(key);
    return it != params.end() && !it->is_null();
  };
  r.response_stage = present("responseStatusCode") || present("responseErrorReason");
  return r;
}

std::vector<Json> port_patterns(const std::vector<std::uint16_t>& ports) {
  std::vector<Json> out;
  for (std::uint16_t port : ports) {
    Json p = Json::object();
    p["urlPattern"] = "*://*:" + std::to_string(port) + "/*";
    p["requestStage"] = "Request";
    out.push_back(std::move(p));
  }
  return out;
}

Json page_patterns(bool wide, bool forced, bool everything) {
  Json patterns = Json::array();
  const auto add = [&](std::string_view url, const char* type) {
    Json p = Json::object();
    p["urlPattern"] = url;
    if (type) p["resourceType"] = type;
    p["requestStage"] = "Request";
    patterns.push_back(std::move(p));
  };
  if (everything) {
    add("*", nullptr);
  } else {
    add("*", "Document");
    if (wide || forced) {
      add("*", "XHR");
      add("*", "Fetch");
    }
    if (wide) {
      for (std::string_view form : kLocalForms) add(form, nullptr);
    }
  }
  Json params = Json::object();
  params["patterns"] = std::move(patterns);
  return params;
}

Json page_fetch_params(const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  const bool wide = it == tab_guards().end() || it->second.wide;
  const bool narrowed = it != tab_guards().end() && it->second.narrowed.has_value();
  return page_patterns(wide, tab.forced.has_value(), narrowed);
}

bool makes_wide(std::string_view address) {
  const UrlParts parts = classify_url(address);
  if (parts.scheme != "http" && parts.scheme != "https") return true;
  return !is_local_url(address);
}

bool is_external_web_url(std::string_view address) {
  const UrlParts parts = classify_url(address);
  if (parts.scheme != "http" && parts.scheme != "https") return false;
  return !parts.host.empty() && !is_local_url(address);
}

void install_interception(browser::Registry& reg) {
  std::vector<std::uint16_t> ports;
  for (const auto& [key, entry] : reg.browsers) {
    if (entry.connection && entry.connection->port != 0) ports.push_back(entry.connection->port);
  }
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  if (!ports.empty()) {
    Json params = Json::object();
    params["patterns"] = port_patterns(ports);
    for (const auto& [key, entry] : reg.browsers) {
      if (entry.connection) send(*entry.connection, "", "Fetch.enable", params);
    }
  }
  std::lock_guard<std::mutex> lock(ports_mu);
  control_ports = std::move(ports);
}

std::vector<std::uint16_t> browser_ports() {
  std::lock_guard<std::mutex> lock(ports_mu);
  return control_ports;
}

bool is_control_port_url(std::string_view address) {
  const std::optional<std::uint16_t> port = port_of(address);
  if (!port || !is_local_url(address)) return false;
  const std::vector<std::uint16_t> ports = browser_ports();
  return std::find(ports.begin(), ports.end(), *port) != ports.end();
}

void continue_request(cdp::Connection& connection, const PausedRequest& request, bool intercept_response) {
  Json params = with_id(request);
  if (request.response_stage) return send(connection, request.session, "Fetch.continueResponse", params);
  if (intercept_response) params["interceptResponse"] = true;
  send(connection, request.session, "Fetch.continueRequest", params);
}

void fail_request(cdp::Connection& connection, const PausedRequest& request) {
  Json params = with_id(request);
  params["errorReason"] = "BlockedByClient";
  send(connection, request.session, "Fetch.failRequest", params);
}

void refuse_quietly(cdp::Connection& connection, const PausedRequest& request) {
  if (!request.document) return fail_request(connection, request);
  Json params = with_id(request);
  params["responseCode"] = 204;
  params["responseHeaders"] = Json::array();
  params["body"] = "";
  send(connection, request.session, "Fetch.fulfillRequest", params);
}

std::optional<Download> download_of(std::string_view url, const Json& headers) {
  std::optional<std::string> disposition;
  if (headers.is_array()) {
    for (const Json& h : headers) {
      if (lower(text_of(h, "name")) != "content-disposition") continue;
      auto v = h.find("value");
      if (v != h.end() && v->is_string()) disposition = v->get<std::string>();
      break;
    }
  }
  std::string type = header_value(headers, "content-type").value_or("");
  type = lower(trim(type.substr(0, type.find(';'))));
  const bool attachment = disposition && disposition->size() >= 10 && lower(disposition->substr(0, 10)) == "attachment";
  const bool shown = type.empty() || type.starts_with("text/") || type.starts_with("image/") ||
                     type.starts_with("video/") || type.starts_with("audio/") || type == "application/xml" ||
                     type == "application/pdf" || type == "application/json" || type == "application/xhtml+xml" ||
                     type == "application/javascript";
  if (!attachment && shown) return std::nullopt;
  Download d;
  if (disposition) {
    std::string_view rest = *disposition;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string part = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (!part.starts_with("filename=")) continue;
      std::string name = part.substr(9);
      if (name.starts_with('"')) name.erase(0, 1);
      if (name.ends_with('"')) name.pop_back();
      d.name = name;
      break;
    }
  }
  if (d.name.empty()) {
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t scheme = path.find("://");
    std::string_view after = scheme == std::string_view::npos ? path : path.substr(scheme + 3);
    const std::size_t slash = after.rfind('/');
    d.name = slash == std::string_view::npos ? "file" : std::string(after.substr(slash + 1));
    if (d.name.empty()) d.name = "file";
  }
  std::string length = trim(header_value(headers, "content-length").value_or(""));
  if (length.starts_with('+')) length.erase(0, 1);
  if (!length.empty() && length.size() <= 20 &&
      std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t size = 0;
    bool fits = true;
    for (char c : length) {
      const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
      if (size > (UINT64_MAX - digit) / 10) fits = false;
      size = size * 10 + digit;
    }
    if (fits) d.size = size;
  }
  return d;
}

bool is_executable_name(std::string_view name) {
  static constexpr std::array<std::string_view, 22> kRunnable = {
      ".exe", ".msi", ".bat", ".cmd", ".com", ".scr", ".ps1", ".vbs", ".js",  ".jar", ".app",
      ".dmg", ".pkg", ".sh",  ".command", ".run", ".bin", ".deb", ".rpm", ".appimage", ".apk", ".elf"};
  const std::string n = lower(name);
  return std::any_of(kRunnable.begin(), kRunnable.end(), [&](std::string_view ext) { return n.ends_with(ext); });
}

void on_request_paused(browser::Registry& reg, const std::shared_ptr<cdp::Connection>& connection,
                       browser::AgentEntry& agent, browser::TabRecord& tab, const Json& params) {
  if (!connection) return;
  std::optional<PausedRequest> request = read_paused(tab.session, params);
  if (!request) return;
  if (request->response_stage) return on_response(*connection, agent, std::move(*request), params);
  const UrlParts parts = classify_url(request->url);
  // The browser's own control ports are out of every page's reach.
  if (is_control_port_url(request->url)) {
    tools::add_notice(agent, "the page tried to reach the control port of Voro's browser on this computer and was "
                             "blocked");
    return fail_request(*connection, *request);
  }
  const bool main_frame = request->resource_type == "Document" && text_of(params, "frameId") == tab.target;
  if (main_frame) return on_document(reg, *connection, agent, tab, std::move(*request), params);
  // An eval's narrowing: nothing outside its hosts.
  if (const auto& hosts = guard_of(tab).narrowed; hosts && is_external_web_url(request->url) &&
                                                  std::find(hosts->begin(), hosts->end(), parts.host) == hosts->end()) {
    return fail_request(*connection, *request);
  }
  // A wide page reaching this computer or the private network.
  if (guard_of(tab).wide && is_local_url(request->url)) {
    tools::add_notice(agent, "the page tried to reach " + parts.host + " on this computer and was blocked");
    return fail_request(*connection, *request);
  }
  if ((request->resource_type == "XHR" || request->resource_type == "Fetch") && request->method != "GET" &&
      request->method != "HEAD" && request->method != "OPTIONS" && agent.waiting && !user_acting(agent)) {
    request->kind = 1;
    Verdict verdict = judge_request(agent, AskKind::SendForm, request->url);
    if (verdict.kind == Verdict::Kind::Ask) {
      return hold_for_answer(agent, AskKind::SendForm, verdict.host, std::move(*request), std::move(verdict.question));
    }
    if (verdict.kind == Verdict::Kind::Block) {
      tools::add_notice(agent, verdict.note);
      return fail_request(*connection, *request);
    }
  }
  continue_request(*connection, *request, false);
}

void apply_answer(const proto::SessionId& id, AskKind kind, const std::string& host, std::uint8_t answer) {
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto asks_it = pending().find(id);
  if (asks_it == pending().end()) return;
  std::vector<PendingAsk>& asks = asks_it->second;
  auto found = std::find_if(asks.begin(), asks.end(), [&](const PendingAsk& a) { return a.kind == kind && a.host == host; });
  if (found == asks.end()) return;
  PendingAsk ask = std::move(*found);
  asks.erase(found);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) {
    if (asks.empty()) pending().erase(asks_it);
    return;
  }
  browser::AgentEntry& agent = it->second;
  set_asking(agent);
  if (asks.empty()) pending().erase(id);
  if (kind == AskKind::Navigate && answer == 0) add_site(agent, host);
  tools::add_notice(agent, tools::permission_answer(static_cast<std::uint8_t>(kind), host, answer));
  browser::BrowserEntry* browser = browser::find_browser(reg, agent.key, agent.generation);
  if (browser && browser->connection) {
    cdp::Connection& connection = *browser->connection;
    for (const PausedRequest& request : ask.requests) {
      browser::TabRecord* tab = nullptr;
      for (browser::TabRecord& t : agent.tabs) {
        if (t.session == request.session) tab = &t;
      }
      if (answer != 0) {
        if (request.kind == 0 && request.document && tab) {
          serve_blocked_page(connection, request, agent, tab->target, false);
        } else {
          refuse_quietly(connection, request);
        }
        continue;
      }
      const bool wide = request.kind == 0 && !request.response_stage && makes_wide(request.url);
      if (tab && request.kind == 0 && !request.response_stage) watch(connection, *tab, wide);
      continue_request(connection, request, wide);
    }
  }
  browser::touch(reg, agent);
}

std::vector<std::tuple<AskKind, std::string, std::size_t>> pending_asks(const proto::SessionId& agent) {
  std::vector<std::tuple<AskKind, std::string, std::size_t>> out;
  auto it = pending().find(agent);
  if (it == pending().end()) return out;
  for (const PendingAsk& ask : it->second) out.emplace_back(ask.kind, ask.host, ask.requests.size());
  return out;
}

void set_ask_user(AskUser ask) { ask_user_fn.store(ask ? ask : &ask_with_permissions); }

std::vector<Json> port_block_patterns(const std::vector<std::uint16_t>& ports) {
  std::vector<Json> out;
  for (std::uint16_t port : ports) {
    Json p = Json::object();
    p["urlPattern"] = "*://*:" + std::to_string(port) + "/*";
    p["block"] = true;
    out.push_back(std::move(p));
  }
  return out;
}

void host_allow_patterns(const std::vector<std::string>& hosts, std::vector<Json>& patterns) {
  for (const std::string& host : hosts) {
    if (host.empty() || host.find_first_of("/[\\]:") != std::string::npos) continue;
    Json p = Json::object();
    p["urlPattern"] = "*://" + host + ":*/*";
    p["block"] = false;
    patterns.push_back(std::move(p));
  }
}

Json narrowing_params(const std::vector<std::string>& hosts) {
  std::vector<Json> patterns = port_block_patterns(browser_ports());
  host_allow_patterns(hosts, patterns);
  Json last = Json::object();
  last["urlPattern"] = "*://*:*/*";
  last["block"] = true;
  patterns.push_back(std::move(last));
  Json params = Json::object();
  params["urlPatterns"] = patterns;
  return params;
}

void narrow_tab(cdp::Connection& connection, const browser::TabRecord& tab, std::vector<std::string> hosts) {
  TabGuard& g = guard_of(tab);
  const bool was = g.narrowed.has_value();
  g.narrowed = std::move(hosts);
  g.sent = true;
  if (!was) send(connection, tab.session, "Fetch.enable", page_patterns(g.wide, tab.forced.has_value(), true));
}

void lift_narrowing(cdp::Connection& connection, const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  if (it == tab_guards().end() || !it->second.narrowed) return;
  it->second.narrowed.reset();
  Json none = Json::object();
  none["urlPatterns"] = Json::array();
  send(connection, tab.session, "Network.setBlockedURLs", none);
  send(connection, tab.session, "Fetch.enable", page_patterns(it->second.wide, tab.forced.has_value()));
}

std::optional<std::vector<std::string>> narrowed_hosts(const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  if (it == tab_guards().end()) return std::nullopt;
  return it->second.narrowed;
}

bool is_narrowed(const browser::TabRecord& tab) {
  auto it = tab_guards().find(tab.session);
  return it != tab_guards().end() && it->second.narrowed.has_value();
}

void user_typed(browser::AgentEntry& agent, const std::string& address) {
  if (is_external_web_url(address)) add_site(agent, classify_url(address).host);
}

void forget_page(const std::string& session) { tab_guards().erase(session); }

}  // namespace guard
