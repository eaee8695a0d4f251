// cli/daemon/browser/guard/judge.h: the address rules' verdict on what an
// agent's page does by itself, in the forms the pause handlers answer with.
// Registry lock held throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/daemon/browser/guard/paused.h"
#include "cli/daemon/browser/registry.h"
#include "core/browser_guard/verdict.h"

namespace guard {

struct Verdict {
  enum class Kind : std::uint8_t { Allow, Ask, Block };
  Kind kind = Kind::Allow;
  std::string host;
  std::string note;             // Block: the agent's note
  bool stays_with_user = false; // Block: a third-party sign-in or a real payment
  permission::Request question; // Ask: what the user is asked
  std::optional<browser_guard::BlockReason> reason;  // Block: why, for the activity log
};

// Whether the user's own input leads the page: the user holds the browser,
// or no agent action runs and the user acted in the live view at most
// 1000 ms ago.
bool user_acting(const browser::AgentEntry& agent);

// describe_browser_risk on the page's `kind` of action on `url`.
Verdict judge_request(const browser::AgentEntry& agent, AskKind kind, const std::string& url,
                      const std::string& file_name = "");
// The question about `url` the address rules would ask, also where they
// let it through by themselves (a form an outside page posts to this
// computer, a program from a site the user allowed).
permission::Request question_for(const browser::AgentEntry& agent, AskKind kind, const std::string& url,
                                 const std::string& file_name);

// Adds `host` to the hosts the user allowed the agent, once; never "".
void add_site(browser::AgentEntry& agent, const std::string& host);

// "the page tried to open|send data to <subject> on its own and was
// blocked; if you need it, open it with voro_browser_open."
std::string own_initiative_note(AskKind kind, const std::string& subject);

}  // namespace guard
