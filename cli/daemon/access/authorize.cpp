/*
 * Turns a classified caller and a request's requirement into one verdict, with the sentence to
 * show when the answer is no. authorize() settles restricted clients and fleet machines without
 * full rights first, then hands the request to one checker for users, Orchestrator turns, named
 * agents or everyone else. The checkers keep no state: they read sessions and turns through the
 * lookups passed in, and a session that cannot be found never helps a caller. Two further
 * functions only word refusals and decide nothing.
 */
#include "cli/daemon/access/authorize.h"

#include "core/i18n.h"

namespace vorod {
namespace {

using caller::Caller;
using caller::Kind;

// These hold the untranslated sentences; tr() runs when a refusal is built, since the language can
// differ between connections.
constexpr std::string_view kSpeakForItself = "An agent can only speak for itself.";
constexpr std::string_view kOwnChat = "Only the Orchestrator's own turn talks in its chat.";
constexpr std::string_view kNotCreated =
    "An agent can only change itself and the agents it created; %{name} is not one of them.";
constexpr std::string_view kNotOwnProject =
    "The Orchestrator only acts on its own project's sessions; %{name} is not one of them.";
constexpr std::string_view kTurnEnded = "This turn of the Orchestrator has already ended.";
constexpr std::string_view kAppOrTerminal = "This can only be done by the Voro app or by a terminal of yours.";
constexpr std::string_view kNoTerminal =
    "Only the Voro app, a terminal of yours or the agent that created %{name} can act on it; this did not come from "
    "a terminal of yours.";

using i18n::tr;

Verdict allow() { return {}; }
Verdict refuse(std::string text) { return {Verdict::Kind::Refuse, std::move(text)}; }

// A session as the sentences name it: its display name, or its short id when
// it no longer exists.
std::string name_of(const proto::SessionId& id, const std::optional<SessionFacts>& facts) {
  return facts ? facts->display_name : id.short_id();
}

// Looks the session up again just for its name, so one that vanished since the check is named by
// its short id.
Verdict refuse_target(std::string_view sentence, const proto::SessionId& id, const AuthLookups& lookups) {
  return refuse(tr(sentence, {{"name", name_of(id, lookups.session(id))}}));
}

// Paths compared component by component: repeated and trailing "/" and "."
// components make no difference.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto next = [](std::filesystem::path::const_iterator it, std::filesystem::path::const_iterator end) {
    while (it != end && (it->empty() || *it == ".")) ++it;
    return it;
  };
  auto ia = next(a.begin(), a.end()), ib = next(b.begin(), b.end());
  // The loop stops when either path runs out; both must be used up at the end, or "/a" would match
  // "/a/b".
  while (ia != a.end() && ib != b.end()) {
    if (*ia != *ib) return false;
    ia = next(++ia, a.end());
    ib = next(++ib, b.end());
  }
  return ia == a.end() && ib == b.end();
}

// Whether `agent` is `target` or one of its ancestors within the link limit.
bool created_by(const proto::SessionId& target, const proto::SessionId& agent, const AuthLookups& lookups) {
  proto::SessionId current = target;
  for (int links = 0;; ++links) {
    // Compared before any lookup, so an agent matches itself even without a session record, and
    // before the limit, so the 15th ancestor still counts while the 16th does not. The limit also
    // ends a loop of parent links.
    if (current == agent) return true;
    if (links == kMaxParentLinks) return false;
    std::optional<SessionFacts> facts = lookups.session(current);
    if (!facts || !facts->parent) return false;
    current = *facts->parent;
  }
}

Verdict check_agent(const proto::SessionId& agent, const Requirement& need, const AuthLookups& lookups) {
  switch (need.code) {
    case Code::Anyone: return allow();
    case Code::Targets:
      // One foreign target refuses the whole request, and the refusal names the first such target.
      // An empty list passes.
      for (const proto::SessionId& target : need.sessions) {
        if (!created_by(target, agent, lookups)) return refuse_target(kNotCreated, target, lookups);
      }
      return allow();
    case Code::SelfOnly:
    case Code::OwnHook:
      // Only the first session is compared; a requirement that names none is refused.
      if (!need.sessions.empty() && need.sessions.front() == agent) return allow();
      return refuse(need.text.empty() ? tr(kSpeakForItself) : need.text);
    case Code::UserOnly: return refuse(need.text);
    case Code::OrchestratorTurn: return refuse(tr(kOwnChat));
  }
  // Reached only by a code value outside the enumerators, which therefore ends in a refusal.
  return refuse(tr(kSpeakForItself));
}

// Agents the daemon cannot name, and callers it does not know: those ran
// with no terminal of the user's anywhere above them, so they are told that,
// not that they are an agent.
Verdict check_stranger(const Caller& who, const Requirement& need, const AuthLookups& lookups) {
  switch (need.code) {
    case Code::Anyone: return allow();
    case Code::Targets:
      // Must come before front() below, which is undefined on an empty vector.
      if (need.sessions.empty()) return allow();
      return refuse_target(who.kind == Kind::Unknown ? kNoTerminal : kNotCreated, need.sessions.front(), lookups);
    case Code::SelfOnly:
      if (!need.text.empty()) return refuse(need.text + " " + tr(kAppOrTerminal));
      return refuse(tr(kSpeakForItself));
    case Code::OwnHook: return refuse(tr(kSpeakForItself));
    case Code::UserOnly: return refuse(need.text + " " + tr(kAppOrTerminal));
    case Code::OrchestratorTurn: return refuse(tr(kOwnChat));
  }
  return refuse(tr(kSpeakForItself));
}

// Targets and user-only requests pass without any lookup; what stays closed even to the user is
// speaking as an agent's hook or as the Orchestrator's turn.
Verdict check_user(const Requirement& need) {
  if (need.code == Code::OwnHook) return refuse(tr(kSpeakForItself));
  if (need.code == Code::OrchestratorTurn) return refuse(tr(kOwnChat));
  return allow();
}

Verdict check_orchestrator(std::uint64_t turn, std::uint32_t index, const Requirement& need,
                           const AuthLookups& lookups) {
  std::optional<std::filesystem::path> project = lookups.turn_project(turn);
  // Comes before the requirement is looked at, so an ended turn is refused even what anyone may
  // send.
  if (!project) return refuse(tr(kTurnEnded));
  // The Orchestrator writes on the board in its own name.
  if (index == kPostToBoard && need.code == Code::UserOnly) return allow();
  switch (need.code) {
    case Code::Anyone:
    case Code::OrchestratorTurn: return allow();
    case Code::Targets:
      for (const proto::SessionId& target : need.sessions) {
        std::optional<SessionFacts> facts = lookups.session(target);
        // A session that is gone has no project to compare, so it is refused like one from another
        // project.
        if (!facts || !same_folder(facts->project, *project)) {
          return refuse(tr(kNotOwnProject, {{"name", name_of(target, facts)}}));
        }
      }
      return allow();
    case Code::SelfOnly: return refuse(need.text.empty() ? tr(kSpeakForItself) : need.text);
    case Code::OwnHook: return refuse(tr(kSpeakForItself));
    case Code::UserOnly: return refuse(need.text);
  }
  return refuse(tr(kSpeakForItself));
}

}  // namespace

bool restricted_client_may_send(std::uint32_t index) {
  return index == kListSessions || index == kHistory || index == kPing;
}

// The order matters. The restricted-client test comes first, so it binds even a caller who counts
// as the user. Fleet machines without full rights leave next, or they would end in
// check_stranger(). The identified_agent() test guarantees the session dereferenced on its line,
// leaving agents without a session and unknown callers for the last checker.
Verdict authorize(const Caller& who, std::uint8_t client_kind, std::uint32_t index, const Requirement& need,
                  const AuthLookups& lookups) {
  if (client_kind == kRestrictedClient && !restricted_client_may_send(index)) return {Verdict::Kind::Drop, {}};
  if (who.kind == Kind::Peer && !who.full) return {Verdict::Kind::AskStations, {}};
  if (who.counts_as_user()) return check_user(need);
  if (who.kind == Kind::Orchestrator) return check_orchestrator(who.turn, index, need, lookups);
  if (who.identified_agent()) return check_agent(*who.session, need, lookups);
  return check_stranger(who, need, lookups);
}

// Words a refusal already decided on: it would return a sentence for the user too. The opening
// values serve whatever no branch picks out, such as an Orchestrator turn or an agent without a
// known session.
PermissionRefusal permission_refusal(const Caller& who, const proto::SessionId& asking) {
  std::string_view reason = "Something running inside Voro tried to answer the request";
  std::string_view why = "Nothing running inside Voro answers permission requests";
  // Tested before the broader branch below, which would also match an agent answering its own
  // request.
  if (who.identified_agent() && *who.session == asking) {
    reason = "The agent itself tried to answer its own request";
    why = "An agent cannot answer its own permission request";
  } else if (who.identified_agent()) {
    reason = "Another agent tried to answer the request";
    why = "An agent cannot answer another agent's permission request";
  } else if (who.kind == Kind::Unknown) {
    reason = "Something not from a terminal of yours tried to answer the request";
    why = "This answer did not come from a terminal of yours";
  }
  return {tr(reason),
          tr("%{why}: the user answers, in the app, the island, the phone or a terminal outside Voro.",
             {{"why", tr(why)}})};
}

// Not passed through tr(), unlike the refusals shown to callers. For an agent without a known
// session the line ends in "(Agent(None))".
std::string hook_refusal_log(const proto::SessionId& session, const Caller& who) {
  return "hook event for " + session.short_id() + " ignored: it came from outside that agent (" +
         caller::debug_text(who) + ")";
}

}  // namespace vorod
