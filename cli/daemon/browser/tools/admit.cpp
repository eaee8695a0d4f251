/*
 * Decides whether an agent may go to an address, asking the user when the rules leave it open.
 * check_open judges the address against a context built from the agent's entry and gives one of
 * three outcomes: allowed, blocked with a refusal text, or a question for the user. admit_url acts
 * on that outcome, recording refusals and storing grants on the agent's entry. The registry lock
 * is dropped for the login lookup and for the question, so the entry is found anew after each.
 */
#include "cli/daemon/browser/tools/admit.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "cli/daemon/browser/audit.h"
#include "cli/daemon/browser/guard/control_ports.h"
#include "cli/daemon/browser/guard/sites.h"
#include "cli/daemon/browser/tools/answer.h"
#include "cli/daemon/browser/tools/texts.h"
#include "cli/daemon/permissions/permissions.h"
#include "core/browser_guard/local_addresses.h"
#include "core/browser_guard/page_address.h"
#include "core/browser_guard/refusal.h"
#include "core/browser_guard/verdict.h"
#include "core/logins/store.h"
#include "core/times.h"

namespace guard {

// Built afresh for each check, so a host granted a moment ago already counts in the next one. It
// reads the agent's entry, so admit_url calls it, through check_open, with the registry lock held.
browser_guard::GuardContext guard_context(const browser::AgentEntry& agent) {
  browser_guard::GuardContext context;
  context.project = agent.project;
  context.own_addresses = local_addresses();
  context.site_hosts = sites(agent.project);
  context.allowed_hosts = agent.granted;
  context.control_ports = browser_ports();
  return context;
}

void remember_refused(browser::AgentEntry& agent, const std::string& url) {
  // Only the latest refusal is kept; a new one overwrites the address and time of the one before.
  agent.refused_url = url;
  agent.refused_ms = times::now_ms();
}

void audit_refusal(const browser::AgentEntry& agent, const browser_guard::BlockReason& reason) {
  browser_audit::blocked(agent.id, reason);
}

// The login names serve only the wording of a refusal and have no influence on the verdict. For a
// question, the host and the ready-made permission request are handed back so the caller can ask
// after releasing its lock.
OpenVerdict check_open(const browser::AgentEntry& agent, const std::string& url,
                       const std::vector<std::string>& logins) {
  const browser_guard::SiteVerdict verdict =
      browser_guard::describe_browser_risk(browser_guard::Navigate{url}, guard_context(agent));
  if (const auto* reason = std::get_if<browser_guard::BlockReason>(&verdict)) {
    return {OpenVerdict::Kind::Blocked, browser_guard::blocked_reason(*reason, logins), "", {}, 0, *reason};
  }
  if (const auto* ask = std::get_if<browser_guard::SiteAsk>(&verdict)) {
    return {OpenVerdict::Kind::Ask, "", ask->host, ask->request, static_cast<std::uint8_t>(ask->kind)};
  }
  return {};
}

// Blocks until the user answers or kAskLimit ends the wait, so it must be called without reg.mu,
// which it takes itself. 0 is the answer admit_url treats as consent; the 2 given for a missing
// session therefore counts as not granted.
std::uint8_t ask_user(vorod::DaemonState& state, const proto::SessionId& id, const std::string& host,
                      permission::Request request) {
  vorod::SessionHandle session = vorod::session(state, id);
  if (!session) return 2;
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    // Marks the agent as waiting on this host for as long as the question is open. The entry is
    // looked up again to clear the mark, as it may have gone in the meantime.
    if (auto it = reg.agents.find(id); it != reg.agents.end()) it->second.asking = host;
  }
  const vorod::permissions::Answer answer =
      vorod::permissions::ask_user(state, session, std::move(request), vorod::permissions::kAskLimit);
  {
    browser::Registry& reg = browser::registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (auto it = reg.agents.find(id); it != reg.agents.end()) it->second.asking.reset();
  }
  return static_cast<std::uint8_t>(answer);
}

// A returned text is the answer that stops the navigation, while nullopt raises no objection.
std::optional<std::string> admit_url(vorod::DaemonState& state, const proto::SessionId& id, const std::string& url) {
  OpenVerdict verdict;
  {
    browser::Registry& reg = browser::registry();
    std::unique_lock<std::mutex> lock(reg.mu);
    auto it = reg.agents.find(id);
    if (it == reg.agents.end()) return std::nullopt;
    const std::filesystem::path project = it->second.project;
    // The project path was copied first, so the login names can be read without holding up the
    // registry.
    lock.unlock();
    std::vector<std::string> logins;
    for (const proto::LoginView& login : logins::views(project)) logins.push_back(login.name);
    lock.lock();
    // The old iterator may be invalid after the unlocked stretch, so it is not reused.
    it = reg.agents.find(id);
    if (it == reg.agents.end()) return std::nullopt;
    verdict = check_open(it->second, url, logins);
    if (verdict.kind == OpenVerdict::Kind::Blocked) {
      remember_refused(it->second, url);
      if (verdict.reason) audit_refusal(it->second, *verdict.reason);
    }
  }
  if (verdict.kind == OpenVerdict::Kind::Allowed) return std::nullopt;
  if (verdict.kind == OpenVerdict::Kind::Blocked) return verdict.refusal;
  const std::uint8_t answer = ask_user(state, id, verdict.host, std::move(verdict.request));
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(id);
  if (it == reg.agents.end()) return std::nullopt;
  if (answer != 0) return tools::permission_answer(verdict.ask_kind, verdict.host, answer);
  browser::AgentEntry& agent = it->second;
  // The duplicate check runs after the lock is retaken, as another question for the same host may
  // have been answered meanwhile. Two consents for one host leave a single entry.
  if (!verdict.host.empty() &&
      std::find(agent.granted.begin(), agent.granted.end(), verdict.host) == agent.granted.end()) {
    agent.granted.push_back(verdict.host);
  }
  tools::add_notice(agent, tools::permission_answer(verdict.ask_kind, verdict.host, 0));
  browser::touch(reg, agent);
  return std::nullopt;
}

}  // namespace guard
