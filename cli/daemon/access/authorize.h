// cli/daemon/access/authorize.h: the decision on one request: may this caller, on
// this connection, send it? Taken on the connection's thread after the request
// is decoded and before its dispatcher arm runs, from the caller's class
// (caller.h), the connection's client kind and the request's Requirement
// (request_rules.h). The sessions and Orchestrator turns it needs to look at
// come through AuthLookups, so that the check holds no lock of its own: each
// lookup copies one record out under its owner's lock.
//
// Refusal sentences are translated in the current language (the connection's:
// English for the command line).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/access/request_rules.h"

namespace vorod {

// What the check reads of a live session.
struct SessionFacts {
  std::string display_name;
  std::optional<proto::SessionId> parent;  // the session that created it
  std::filesystem::path project;     // its project folder
};

struct AuthLookups {
  // A live session's facts; none when no such session exists.
  std::function<std::optional<SessionFacts>(const proto::SessionId&)> session;
  // The project folder of a running Orchestrator turn; none when it ended.
  std::function<std::optional<std::filesystem::path>(std::uint64_t turn)> turn_project;
};

struct Verdict {
  enum class Kind : std::uint8_t {
    Allow,
    Drop,         // no answer at all, the connection stays open
    Refuse,       // answered as the request's row says, with `text`
    AskStations,  // a fleet machine without full rights: the station rules decide
  };
  Kind kind = Kind::Allow;
  std::string text;

  bool operator==(const Verdict&) const = default;
};

// A restricted client (a panel, client kind 6) may send only these.
bool restricted_client_may_send(std::uint32_t index);
inline constexpr std::uint8_t kRestrictedClient = 6;

// Decides on the request of wire index `index` with requirement `need`, from
// `who` on a connection of `client_kind`. An agent acts on a target when the
// target is the agent itself or one it created, following at most 15 parent
// links up from the target.
Verdict authorize(const caller::Caller& who, std::uint8_t client_kind, std::uint32_t index,
                  const Requirement& need, const AuthLookups& lookups);

inline constexpr int kMaxParentLinks = 15;

// A refused permission answer explains itself: `reason` goes to the audit
// log, `text` to the caller. `asking` is the session whose request it answers.
struct PermissionRefusal {
  std::string reason;
  std::string text;
};
PermissionRefusal permission_refusal(const caller::Caller& who, const proto::SessionId& asking);

// The log line of a hook event refused because it did not come from inside
// the agent it names.
std::string hook_refusal_log(const proto::SessionId& session, const caller::Caller& who);

}  // namespace vorod
