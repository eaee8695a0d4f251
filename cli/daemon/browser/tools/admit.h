// cli/daemon/browser/tools/admit.h: whether an agent's browser may open an
// address, before anything is sent to the page: the site rules let it
// through, refuse it with a reason the agent can act on, or ask the user,
// waiting for the answer (at most 600 s). An allowed site is remembered
// among the agent's allowed hosts; a refusal is remembered with its time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/daemon/browser/registry.h"
#include "core/browser_guard/verdict.h"
#include "core/proto/session_parts.h"
#include "cli/daemon/runtime/state.h"

namespace guard {

// The site rules' verdict on opening an address.
struct OpenVerdict {
  enum class Kind : std::uint8_t { Allowed, Blocked, Ask };
  Kind kind = Kind::Allowed;
  std::string refusal;  // Blocked: the agent's answer
  std::string host;     // Ask: the site asked about ("" for a local file)
  permission::Request request;  // Ask: the question
  std::uint8_t ask_kind = 0;    // Ask: 0 a site, 3 a local file
  std::optional<browser_guard::BlockReason> reason;  // Blocked: why
};

// What the address rules know of the agent's browser: its project, the
// project's allowed sites, the hosts the user allowed it and this
// computer's addresses. Lock held.
browser_guard::GuardContext guard_context(const browser::AgentEntry& agent);

// The agent's refused navigation is `url`, now (what a reopen within five
// minutes reads). Lock held.
void remember_refused(browser::AgentEntry& agent, const std::string& url);
// The activity entry of a refusal ("blocked %{reason}" and its variants) on
// the agent's session, written on a short "browser-audit" thread.
void audit_refusal(const browser::AgentEntry& agent, const browser_guard::BlockReason& reason);

// describe_browser_risk on opening `url`, with the entry's project and
// allowed hosts and this computer's addresses; a refusal in
// blocked_reason's words. Lock held.
OpenVerdict check_open(const browser::AgentEntry& agent, const std::string& url,
                       const std::vector<std::string>& logins);

// The user's answer to a question about the agent (`host` the site it is
// about): 0 allowed, 1 not allowed, 2 no answer in 600 s (or the session
// went).
std::uint8_t ask_user(vorod::DaemonState& state, const proto::SessionId& id, const std::string& host,
                      permission::Request request);

// None when the agent may open `url`; else the refusal text. Blocks while
// the user is asked.
std::optional<std::string> admit_url(vorod::DaemonState& state, const proto::SessionId& id, const std::string& url);

}  // namespace guard
