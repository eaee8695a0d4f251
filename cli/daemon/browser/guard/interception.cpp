/*
 * Puts each paused event through a ladder of checks, and the first that matches settles it:
 * response stage, DevTools port, main-frame document, an eval's host list, a local address from a
 * wide page, a data-sending API call. What falls through is continued. Main-frame documents branch
 * off to a path that turns the verdict of judge_request into an answer and, when allowed, records
 * through watch whether the page now loading is wide. Later requests of the tab are checked
 * against that flag, so a navigation sets the rules for what its page does next.
 */
#include "cli/daemon/browser/guard/interception.h"

#include <algorithm>

#include "cli/daemon/browser/guard/blocked_page.h"
#include "cli/daemon/browser/guard/judge.h"
#include "cli/daemon/browser/tools/admit.h"
#include "cli/daemon/browser/tools/answer.h"
#include "core/browser_guard/url.h"
#include "core/browser_guard/verdict.h"

namespace guard {
namespace {

using Json = nlohmann::ordered_json;

// The control port a paused request reaches, as host:port.
std::string control_port_of(const std::string& url) {
  // When port_of yields nothing the text ends in ":0", so notes and audit entries keep the
  // host:port form.
  return classify_url(url).host + ":" + std::to_string(port_of(url).value_or(0));
}

void on_document(cdp::Connection& connection, browser::AgentEntry& agent, browser::TabRecord& tab,
                 PausedRequest request) {
  // Must be set before any refusal below: refuse_quietly answers 204 only for a document, and a
  // failed navigation would put an error page where the current page is.
  request.document = true;
  // read_paused has upper-cased the method, so plain comparison is enough. POST, PUT and DELETE
  // all count as sending data.
  const bool send_data = request.method != "GET" && request.method != "HEAD";
  if (send_data) request.kind = 1;
  // Read before watch changes it, so it describes the page being left, not the one the request
  // would load.
  const bool wide = guard_of(tab).wide;
  const bool local = is_local_url(request.url);
  const bool own = user_acting(agent);
  Verdict verdict;
  if (local && send_data && wide) {
    // A form an outside page posts to this computer.
    verdict = {Verdict::Kind::Ask, classify_url(request.url).host, "", false,
               question_for(agent, AskKind::SendForm, request.url, ""), std::nullopt};
  } else {
    verdict = judge_request(agent, send_data ? AskKind::SendForm : AskKind::Navigate, request.url);
  }
  // A user's own navigation answers its own question: the host is granted and the reset verdict is
  // a plain Allow. A Block is untouched by this.
  if (verdict.kind == Verdict::Kind::Ask && own) {
    add_site(agent, verdict.host);
    verdict = {};
  }
  const AskKind kind = send_data ? AskKind::SendForm : AskKind::Navigate;
  switch (verdict.kind) {
    case Verdict::Kind::Allow: {
      const bool now_wide = makes_wide(request.url);
      // Queued before the document is released, so the new page's patterns are on their way before
      // it can make requests of its own.
      watch(connection, tab, now_wide);
      // An outside page's responses come back for the download check.
      continue_request(connection, request, now_wide);
      return;
    }
    case Verdict::Kind::Ask:
      // A question is held only while an agent action runs; otherwise the agent gets a note and
      // the request is refused.
      if (agent.acting) return hold_for_answer(agent, kind, verdict.host, std::move(request), std::move(verdict.question));
      tools::add_notice(agent, own_initiative_note(kind, verdict.host));
      if (send_data) return refuse_quietly(connection, request);
      return serve_blocked_page(connection, request, agent, tab.target, false);
    case Verdict::Kind::Block:
      if (verdict.reason) audit_refusal(agent, *verdict.reason);
      // The user's own blocked navigation fails without a note to the agent, except for a sign-in
      // or payment, which goes on to the steps below.
      if (own && !verdict.stays_with_user) return fail_request(connection, request);
      tools::add_notice(agent, verdict.note);
      if (send_data) return refuse_quietly(connection, request);
      if (verdict.stays_with_user) {
        remember_refused(agent, request.url);
        return serve_blocked_page(connection, request, agent, tab.target, true);
      }
      // A popup the page opened goes away; the agent's own tab stays where it was.
      if (browser::close_tab(connection, agent, tab.target)) return fail_request(connection, request);
      return refuse_quietly(connection, request);
  }
}

}  // namespace

// The order of checks matters: the port check precedes the document branch, so a navigation to a
// DevTools port never reaches the ordinary verdicts, and the narrowing check follows it, so
// main-frame navigations are not held to an eval's hosts.
void on_request_paused(browser::Registry& reg, const std::shared_ptr<cdp::Connection>& connection,
                       browser::AgentEntry& agent, browser::TabRecord& tab, const Json& params,
                       std::string_view session) {
  (void)reg;
  if (!connection) return;
  std::optional<PausedRequest> request = read_paused(session.empty() ? std::string_view(tab.session) : session, params);
  if (!request) return;
  // The request was already judged when it went out, so its response goes straight to the download
  // check.
  if (request->response_stage) return on_response(*connection, agent, std::move(*request), params);
  const UrlParts parts = classify_url(request->url);
  // A page's main frame has the same id as its target. An iframe's document is also of type
  // "Document" but has another frame id, so it takes the checks further down.
  const bool main_frame = request->resource_type == "Document" && request->frame == tab.target;
  // The DevTools ports here are out of every page's reach.
  if (is_control_port_url(request->url)) {
    const std::string where = control_port_of(request->url);
    tools::add_notice(agent, control_port_note(where));
    audit_refusal(agent, browser_guard::BlockReason{browser_guard::BlockReason::Kind::ControlPort, where, 0});
    request->document = main_frame;
    if (main_frame && browser::close_tab(*connection, agent, tab.target)) return fail_request(*connection, *request);
    return refuse_quietly(*connection, *request);
  }
  if (main_frame) return on_document(*connection, agent, tab, std::move(*request));
  // An eval's narrowing: nothing outside its hosts.
  if (const auto& hosts = guard_of(tab).narrowed; hosts && is_external_web_url(request->url) &&
                                                  std::find(hosts->begin(), hosts->end(), parts.host) == hosts->end()) {
    // Hosts match by whole name: with only "example.com" listed, a request to "api.example.com"
    // fails here.
    return fail_request(*connection, *request);
  }
  // A wide page reaching this computer or the private network.
  if (guard_of(tab).wide && is_local_url(request->url)) {
    tools::add_notice(agent, "the page tried to reach " + parts.host + " on this computer and was blocked");
    return fail_request(*connection, *request);
  }
  // Applies only while the agent waits and the user is not acting; at other times such a call is
  // continued. An Allow verdict also falls through to the continue at the end.
  if ((request->resource_type == "XHR" || request->resource_type == "Fetch") && request->method != "GET" &&
      request->method != "HEAD" && request->method != "OPTIONS" && agent.waiting && !user_acting(agent)) {
    request->kind = 1;
    Verdict verdict = judge_request(agent, AskKind::SendForm, request->url);
    if (verdict.kind == Verdict::Kind::Ask) {
      return hold_for_answer(agent, AskKind::SendForm, verdict.host, std::move(*request), std::move(verdict.question));
    }
    if (verdict.kind == Verdict::Kind::Block) {
      if (verdict.reason) audit_refusal(agent, *verdict.reason);
      tools::add_notice(agent, verdict.note);
      return fail_request(*connection, *request);
    }
  }
  continue_request(*connection, *request, false);
}

void user_typed(browser::AgentEntry& agent, const std::string& address) {
  // Only the exact host is granted, and an address that is not an outside site adds nothing.
  if (is_external_web_url(address)) add_site(agent, classify_url(address).host);
}

}  // namespace guard
