/*
 * Builds the static page shown in place of a refused document and answers the paused request with
 * it. Text passes through escape_html into blocked_page_html, then blocked_page_response wraps the
 * result as Fetch.fulfillRequest params, and serve_blocked_page sends them. Before any of that,
 * serve_blocked_page tries close_tab for a site that was not allowed, so a popup goes away and its
 * opener becomes active. Both of these work on the agent's tab records, so they need the registry
 * lock held.
 */
#include "cli/daemon/browser/guard/blocked_page.h"

#include "core/base64.h"
#include "core/browser_guard/url.h"
#include "core/cdp/connection.h"
#include "core/i18n.h"
#include "core/proto/text.h"
#include "cli/daemon/runtime/log.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

// Goes into the page unescaped, inside a style element, which is why the response's
// Content-Security-Policy has to allow inline styles.
constexpr std::string_view kStyle =
    ":root{color-scheme:light dark;--bg:#fbfbfa;--fg:#1d1d1f;--mute:#6e6e73;--accent:#2563eb}"
    "@media (prefers-color-scheme:dark){:root{--bg:#161617;--fg:#f2f2f2;--mute:#9a9aa0;--accent:#7aa2ff}}"
    "html,body{margin:0;min-height:100%;background:var(--bg);color:var(--fg);font:15px/1.5 -apple-system,"
    "BlinkMacSystemFont,\"SF Pro Text\",\"Helvetica Neue\",sans-serif}"
    "main{max-width:440px;margin:0 auto;padding:22vh 24px 0}"
    "h1{font-size:19px;font-weight:600;letter-spacing:-.01em;margin:0 0 8px}"
    "p{margin:0 0 18px;color:var(--mute)}"
    "a{color:var(--accent);font-weight:500;text-decoration:none}a:hover{text-decoration:underline}";

Json header(const char* name, const char* value) {
  Json h = Json::object();
  h["name"] = name;
  h["value"] = value;
  return h;
}

}  // namespace

std::string escape_html(std::string_view text) { return proto::escape_html(text); }

std::string blocked_page_html(std::string_view title, std::string_view message,
                              const std::optional<std::pair<std::string, std::string>>& link) {
  const std::string t = escape_html(title);
  std::string html = "<!doctype html><html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>" +
                     t + "</title><style>" + std::string(kStyle) + "</style></head><body><main><h1>" + t +
                     "</h1><p>" + escape_html(message) + "</p>";
  if (link) html += "<a href=\"" + escape_html(link->first) + "\">" + escape_html(link->second) + "</a>";
  return html + "</main></body></html>";
}

// The protocol wants the body in base64. The policy refuses scripts, images and other loads and
// lets only the inline style through; no-store keeps the page from being shown again from the
// cache once the address is allowed.
Json blocked_page_response(const std::string& request_id, const std::string& html) {
  Json params = Json::object();
  params["requestId"] = request_id;
  params["responseCode"] = 200;
  params["responseHeaders"] = Json::array({header("Content-Type", "text/html; charset=utf-8"),
                                           header("Content-Security-Policy",
                                                  "default-src 'none'; style-src 'unsafe-inline'"),
                                           header("Cache-Control", "no-store")});
  params["body"] = base64::encode(html);
  return params;
}

// Each way out settles the paused request once: it is failed when the popup is being closed or the
// tab has no record, and fulfilled with the page otherwise. A sign-in or payment never closes the
// popup, since the user has to continue in it.
void serve_blocked_page(cdp::Connection& connection, const PausedRequest& request, browser::AgentEntry& agent,
                        const std::string& target, bool stays_with_user) {
  // A popup that went to a site not allowed disappears instead.
  if (!stays_with_user && browser::close_tab(connection, agent, target)) return fail_request(connection, request);
  browser::TabRecord* tab = nullptr;
  for (browser::TabRecord& t : agent.tabs) {
    if (t.target == target) tab = &t;
  }
  if (!tab) return fail_request(connection, request);
  const std::string host = classify_url(request.url).host;
  std::string html;
  if (stays_with_user) {
    html = blocked_page_html(i18n::tr("This page stays with you"),
                             i18n::tr("Voro agents do not sign in to accounts or make payments. Take over the "
                                      "browser to continue."),
                             std::nullopt);
  } else {
    html = blocked_page_html(
        i18n::tr("%{host} has not been allowed", {{"host", host}}),
        i18n::tr("Agents only open this site with your permission. To always allow it, go to Settings › Browser."),
        std::make_pair(request.url, i18n::tr("Open %{host}", {{"host", host}})));
  }
  if (Status sent = cdp::cdp_send(connection, request.session, "Fetch.fulfillRequest",
                                  blocked_page_response(request.request_id, html));
      !sent) {
    vorod::log("browser: Fetch.fulfillRequest: " + sent.error().text());
  }
  // Set on each served page, to an empty string when the request has no network id, so the id of
  // an earlier page does not stay on the tab.
  tab->permission_page = request.network_id.value_or("");
}

}  // namespace guard

namespace browser {

// Both the tab and its opener must be among this agent's records, so a tab without an opener, or
// whose opener is gone, is left alone. True means the close was requested: the tab's record is not
// removed here, and a request paused in that tab is still the caller's to fail.
bool close_tab(cdp::Connection& connection, AgentEntry& agent, const std::string& target) {
  const TabRecord* tab = nullptr;
  for (const TabRecord& t : agent.tabs) {
    if (t.target == target) tab = &t;
  }
  if (!tab || tab->opener.empty()) return false;
  const TabRecord* opener = nullptr;
  for (const TabRecord& t : agent.tabs) {
    if (t.target == tab->opener) opener = &t;
  }
  if (!opener) return false;
  nlohmann::ordered_json params = nlohmann::ordered_json::object();
  params["targetId"] = target;
  guard::send_command(connection, "", "Target.closeTarget", params);
  agent.active = opener->id;
  agent.changed = true;
  return true;
}

}  // namespace browser
