/*
 * Turns an address and a kind of action into a pass, a question or a refusal by running
 * describe_browser_risk under the agent's guard context. judge_request reports all three outcomes
 * as a Verdict, while question_for uses the same rules but yields a question whatever they say.
 * The other functions supply what the pause handlers need around a verdict: whether the user is
 * leading, the list of granted hosts, and the note for a refused attempt.
 */
#include "cli/daemon/browser/guard/judge.h"

#include <algorithm>

#include "cli/daemon/browser/tools/admit.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/refusal.h"
#include "core/browser_guard/url.h"
#include "core/i18n.h"
#include "core/times.h"

namespace guard {
namespace {

// A user's input in the live view this recent makes a page's request the
// user's own.
constexpr std::uint64_t kUserInputMs = 1000;

// Kinds other than Download and SendForm are judged as plain navigation. A form is described as
// "POST" whatever method the request really used, and the file name matters only to a download.
browser_guard::BrowserAction action_of(AskKind kind, const std::string& url, const std::string& file_name) {
  if (kind == AskKind::Download) return browser_guard::Download{url, file_name, std::nullopt};
  if (kind == AskKind::SendForm) return browser_guard::SendForm{std::nullopt, url, "POST"};
  return browser_guard::Navigate{url};
}

}  // namespace

bool user_acting(const browser::AgentEntry& agent) {
  // The order decides: a user who holds the browser counts even during an agent action, but a
  // running action outweighs a recent input.
  if (agent.control.is<proto::Control::Person>()) return true;
  if (agent.acting) return false;
  const std::uint64_t now = times::now_ms();
  // The times are unsigned, so an input stamped later than now counts as 0 ms old instead of
  // wrapping to a huge age. With now at 5000, an input at 4200 is 800 ms old and counts; one at
  // 3900 is 1100 ms old and does not.
  return (now > agent.last_input_ms ? now - agent.last_input_ms : 0) <= kUserInputMs;
}

permission::Request question_for(const browser::AgentEntry& agent, AskKind kind, const std::string& url,
                                 const std::string& file_name) {
  browser_guard::GuardContext context = guard_context(agent);
  const browser_guard::SiteVerdict verdict = browser_guard::describe_browser_risk(action_of(kind, url, file_name), context);
  // The rules' own question is preferred. A pass and a refusal both go on to the general sentence
  // below, so a caller cannot learn from this function that an address is blocked.
  if (const auto* ask = std::get_if<browser_guard::SiteAsk>(&verdict)) return ask->request;
  const std::string host = classify_url(url).host;
  const std::string sentence = kind == AskKind::Download
                                   ? i18n::translate("Will download %{name}%{size} from %{host}",
                                                     {{"name", file_name}, {"size", std::string()}, {"host", host}})
                                   : i18n::translate("Will send data to %{host}", {{"host", host}});
  // The cast carries the number over unchanged, so AskKind and SiteAsk::Kind must keep the same
  // values for the same kinds.
  return browser_guard::SiteAsk::make(static_cast<browser_guard::SiteAsk::Kind>(kind), host, sentence, url,
                                      permission::Risk::High, std::nullopt)
      .request;
}

Verdict judge_request(const browser::AgentEntry& agent, AskKind kind, const std::string& url,
                      const std::string& file_name) {
  const browser_guard::SiteVerdict verdict =
      browser_guard::describe_browser_risk(action_of(kind, url, file_name), guard_context(agent));
  if (const auto* ask = std::get_if<browser_guard::SiteAsk>(&verdict)) {
    return {Verdict::Kind::Ask, ask->host, "", false, ask->request, std::nullopt};
  }
  if (const auto* reason = std::get_if<browser_guard::BlockReason>(&verdict)) {
    // These two reasons make on_document show the blocked-site page for a plain navigation instead
    // of trying to close the tab.
    const bool stays = reason->kind == browser_guard::BlockReason::Kind::ThirdPartyLogin ||
                       reason->kind == browser_guard::BlockReason::Kind::RealPayment;
    return {Verdict::Kind::Block, classify_url(url).host, browser_guard::blocked_reason(*reason, {}), stays, {}, *reason};
  }
  // Neither a question nor a refusal: the default Verdict is Allow with an empty host.
  return {};
}

void add_site(browser::AgentEntry& agent, const std::string& host) {
  if (host.empty()) return;
  if (std::find(agent.granted.begin(), agent.granted.end(), host) == agent.granted.end()) agent.granted.push_back(host);
}

std::string own_initiative_note(AskKind kind, const std::string& subject) {
  const char* verb = kind == AskKind::SendForm ? "send data to" : "open";
  return "the page tried to " + std::string(verb) + " " + subject +
         " on its own and was blocked; if you need it, open it with voro_browser_open.";
}

}  // namespace guard
