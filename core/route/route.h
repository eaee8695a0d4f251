// core/route/route.h: where a spoken or typed request goes. A request may
// open with an addressee ("Claude, fix the login test", "Orchestrator: ship
// it", "hey login fix — rebase"); route() splits it off and picks the
// Orchestrator of the project, a live session, or a new agent of a named
// kind. label() names a destination for the user; vocabulary() lists the
// words speech recognition should expect. Pure functions that never fail.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/proto/ids.h"
#include "core/proto/session_parts.h"

namespace proto {
struct SessionInfo;
}  // namespace proto

namespace route {

struct Destination {
  struct Orchestrator {
    std::filesystem::path folder;
    bool operator==(const Orchestrator&) const = default;
  };
  struct Session {
    proto::SessionId id;
    bool operator==(const Session&) const = default;
  };
  struct New {
    std::filesystem::path folder;
    proto::AgentKind kind = proto::AgentKind::Claude;
    bool operator==(const New&) const = default;
  };
  std::variant<Orchestrator, Session, New> to;
  bool operator==(const Destination&) const = default;
};

// Lower case without accents, every other character that is not a letter or
// digit a space, runs of white space one space, none at the ends:
// "Olá, Cláudio!" folds to "ola claudio".
std::string fold(std::string_view text);

// The message and where it goes; without a recognised addressee the whole
// request, trimmed, goes to the Orchestrator of `project`.
std::pair<std::string, Destination> route(std::string_view request, const std::vector<proto::SessionInfo>& sessions,
                                          const std::filesystem::path& project);

// "Orchestrator · app", "Claude Code · fix login", "New Codex · app", in the
// user's language.
std::string label(const Destination& to, const std::vector<proto::SessionInfo>& sessions);

// The fixed words and the names of the project's live named sessions, at
// most 40.
std::vector<std::string> vocabulary(const std::vector<proto::SessionInfo>& sessions,
                                    const std::filesystem::path& project);

// Whether a session is still there for a request (neither Exited nor Lost).
bool live(const proto::SessionInfo& session);

}  // namespace route
