/*
 * Checks which requests a caller may make and the exact sentence a refused one gets. The fixture
 * holds a small family of sessions and one running Orchestrator turn, and hands them to
 * vorod::authorize through two lookup functions. Each check combines a caller, a client kind, a
 * request index and a Requirement, and compares the whole Verdict, text included. The large table
 * crosses callers with kinds of requirement; the later tests cover the depth limit, the order of
 * targets, the board, the services, restricted clients, fleet peers and the language. The last two
 * test the refusal texts for permission answers and hook events.
 */
#include "cli/daemon/access/authorize.h"

#include <map>

#include <gtest/gtest.h>

#include "core/i18n.h"

namespace {

using caller::Caller;
using vorod::Code;
using vorod::Requirement;
using proto::SessionId;
using vorod::Verdict;

// Ids differ only in their last byte, so they share the short form a0000000. That is the text the
// refusals show for a session without a name.
SessionId key(std::uint8_t n) {
  SessionId k{};
  k.bytes[0] = 0xa0;
  k.bytes[15] = n;
  return k;
}

// Sessions: A created B, B created C, all in /work/p; D stands alone in
// /work/q; S1 .. S16 descend from A one level each. G is gone.
const SessionId A = key(1), B = key(2), C = key(3), D = key(4), G = key(99);
// Level 1 is key 101 and level 16 is key 116, clear of the ids above.
SessionId deep(int level) { return key(static_cast<std::uint8_t>(100 + level)); }

class Authorize : public testing::Test {
 protected:
  Authorize() {
    sessions[A] = {"alpha", std::nullopt, "/work/p"};
    sessions[B] = {"beta", A, "/work/p"};
    // The trailing slash is deliberate: the turn works in /work/p and must still count this
    // session as its own project.
    sessions[C] = {"gamma", B, "/work/p/"};
    sessions[D] = {"delta", std::nullopt, "/work/q"};
    for (int level = 1; level <= 16; ++level) {
      // Level 1 hangs from A and each later level from the one before, so level n is n parent
      // links away from A.
      sessions[deep(level)] = {"level " + std::to_string(level), level == 1 ? A : deep(level - 1), "/work/q"};
    }
    lookups.session = [this](const SessionId& id) -> std::optional<vorod::SessionFacts> {
      // An id that is not in the map, such as G, gives no facts: authorize then has neither a
      // parent nor a name for it and falls back on the short id.
      auto it = sessions.find(id);
      if (it == sessions.end()) return std::nullopt;
      return it->second;
    };
    lookups.turn_project = [](std::uint64_t turn) -> std::optional<std::filesystem::path> {
      // Turn 7 is the one that is running. Any other number gives no project, which is how turn 8
      // comes to be an ended turn.
      if (turn == 7) return std::filesystem::path("/work/p");
      return std::nullopt;
    };
  }

  // The default kind 1 is an unrestricted client; the restricted one is kind 6 and is passed
  // explicitly.
  Verdict check(const Caller& who, std::uint32_t index, const Requirement& need, std::uint8_t kind = 1) {
    return vorod::authorize(who, kind, index, need, lookups);
  }

  std::map<SessionId, vorod::SessionFacts> sessions;
  vorod::AuthLookups lookups;
};

// A default Verdict is the allowing one and has no text.
Verdict allowed() { return {}; }
Verdict refused(std::string text) { return {Verdict::Kind::Refuse, std::move(text)}; }

const char kSpeak[] = "An agent can only speak for itself.";
const char kChat[] = "Only the Orchestrator's own turn talks in its chat.";
// Starts with a space because it is appended to another sentence.
const char kAppOrTerminal[] = " This can only be done by the Voro app or by a terminal of yours.";
std::string not_created(const std::string& name) {
  return "An agent can only change itself and the agents it created; " + name + " is not one of them.";
}
std::string no_terminal(const std::string& name) {
  return "Only the Voro app, a terminal of yours or the agent that created " + name +
         " can act on it; this did not come from a terminal of yours.";
}
std::string not_own_project(const std::string& name) {
  return "The Orchestrator only acts on its own project's sessions; " + name + " is not one of them.";
}

TEST_F(Authorize, EachCallerAgainstEachCode) {
  // The first argument is the index of the request whose rule is wanted, and the optional list
  // holds the sessions it acts on.
  const Requirement anyone = vorod::fixed_requirement(18);
  const Requirement kill_c = vorod::fixed_requirement(7, {C});
  const Requirement kill_d = vorod::fixed_requirement(7, {D});
  const Requirement kill_gone = vorod::fixed_requirement(7, {G});
  // With no targets there is nothing that could fail, so even an agent the daemon cannot name
  // passes.
  const Requirement merge_none = vorod::fixed_requirement(24, {});
  const Requirement review_a = vorod::fixed_requirement(27, {A});
  const Requirement hook_a = vorod::fixed_requirement(13, {A});
  const Requirement theme = vorod::fixed_requirement(16);
  // The rule is built for 163 but the table also checks it with index 164.
  const Requirement say = vorod::fixed_requirement(163);
  const std::string theme_text = "Only the user changes the theme.";

  const Caller agent_a = Caller::agent(A), agent_b = Caller::agent(B), stranger = Caller::agent(std::nullopt);
  const Caller turn = Caller::orchestrator(7);
  struct Case {
    const char* name;
    Caller who;
    std::uint32_t index;
    // A reference, so rows can share the requirements above. A requirement made inside a row lives
    // as long as the array, because aggregate initialization with braces extends the life of the
    // temporary.
    const Requirement& need;
    Verdict expected;
  };
  // For example, agent A may kill C because C leads to B and B to A. Agent B may not kill A, since
  // being someone's child gives no right over the parent. The user passes everywhere except for
  // hooks and the Orchestrator's chat, which are tied to the one who speaks rather than to rank.
  const Case cases[] = {
      // The user class: everything but another's hook and the Orchestrator's chat.
      {"user, anyone", Caller::user(), 18, anyone, allowed()},
      {"user, targets", Caller::user(), 7, kill_d, allowed()},
      {"user, self only", Caller::user(), 27, review_a, allowed()},
      {"user, user only", Caller::user(), 16, theme, allowed()},
      {"user, own hook", Caller::user(), 13, hook_a, refused(kSpeak)},
      {"user, orchestrator turn", Caller::user(), 163, say, refused(kChat)},
      {"daemon, user only", Caller::daemon(), 16, theme, allowed()},
      {"daemon, own hook", Caller::daemon(), 13, hook_a, refused(kSpeak)},
      {"full peer, user only", Caller::peer(true, 2), 16, theme, allowed()},
      {"full peer, orchestrator turn", Caller::peer(true, 2), 164, say, refused(kChat)},
      // An identified agent: itself and what it created.
      {"agent, anyone", agent_a, 18, anyone, allowed()},
      {"agent, its grandchild", agent_a, 7, kill_c, allowed()},
      {"agent, a stranger's session", agent_a, 7, kill_d, refused(not_created("delta"))},
      {"agent, its parent", agent_b, 7, vorod::fixed_requirement(7, {A}), refused(not_created("alpha"))},
      {"agent, a gone session", agent_a, 7, kill_gone, refused(not_created("a0000000"))},
      {"agent, empty list", agent_a, 24, merge_none, allowed()},
      {"agent, itself", agent_a, 27, review_a, allowed()},
      {"agent, speaks for another", agent_b, 27, review_a, refused(kSpeak)},
      {"agent, its own hook", agent_a, 13, hook_a, allowed()},
      {"agent, another's hook", agent_b, 13, hook_a, refused(kSpeak)},
      {"agent, user only", agent_a, 16, theme, refused(theme_text)},
      {"agent, orchestrator turn", agent_a, 163, say, refused(kChat)},
      // Agents the daemon cannot name, and unknown callers.
      {"stranger, anyone", stranger, 18, anyone, allowed()},
      {"stranger, targets", stranger, 7, kill_c, refused(not_created("gamma"))},
      {"stranger, empty list", stranger, 24, merge_none, allowed()},
      {"stranger, self only", stranger, 27, review_a, refused(kSpeak)},
      {"unknown, own hook", Caller::unknown(), 13, hook_a, refused(kSpeak)},
      {"unknown, user only", Caller::unknown(), 16, theme, refused(theme_text + kAppOrTerminal)},
      {"unknown, targets", Caller::unknown(), 7, kill_gone, refused(no_terminal("a0000000"))},
      {"unknown, a live session", Caller::unknown(), 7, kill_d, refused(no_terminal("delta"))},
      {"unknown, orchestrator turn", Caller::unknown(), 163, say, refused(kChat)},
      // A running Orchestrator turn in /work/p.
      {"turn, anyone", turn, 18, anyone, allowed()},
      {"turn, its chat", turn, 163, say, allowed()},
      {"turn, own project", turn, 7, kill_c, allowed()},
      {"turn, other project", turn, 7, kill_d, refused(not_own_project("delta"))},
      {"turn, gone session", turn, 7, kill_gone, refused(not_own_project("a0000000"))},
      {"turn, self only", turn, 27, review_a, refused(kSpeak)},
      {"turn, own hook", turn, 13, hook_a, refused(kSpeak)},
      {"turn, user only", turn, 16, theme, refused(theme_text)},
      {"ended turn, anyone", Caller::orchestrator(8), 18, anyone,
       refused("This turn of the Orchestrator has already ended.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, check(c.who, c.index, c.need));
  }
}

TEST_F(Authorize, AgentActsOnlyWithinFifteenParentLinks) {
  // Level 15 reaches A by 14 links down to level 1 and one more to A, which is just within the
  // limit. Level 16 needs 16 links and is refused, although it does descend from A.
  EXPECT_EQ(allowed(), check(Caller::agent(A), 7, vorod::fixed_requirement(7, {deep(15)})));
  EXPECT_EQ(refused(not_created("level 16")), check(Caller::agent(A), 7, vorod::fixed_requirement(7, {deep(16)})));
}

TEST_F(Authorize, FirstFailingTargetIsNamed) {
  // Pick checks the kept session first, then the others in order.
  Requirement pick = vorod::fixed_requirement(22, {B, C, D, G});
  // B and C descend from A, so D is the first to fail and is named; G would fail too but is never
  // mentioned.
  EXPECT_EQ(refused(not_created("delta")), check(Caller::agent(A), 22, pick));
  // B created C, not the other way round, so the very first target already fails for agent C.
  EXPECT_EQ(refused(not_created("beta")), check(Caller::agent(C), 22, pick));
}

TEST_F(Authorize, OrchestratorWritesOnTheBoardInItsOwnName) {
  // No session given means the post is made in the user's name, which a running turn may do and an
  // agent may not.
  Requirement as_user = vorod::post_to_board_rule(std::nullopt);
  EXPECT_EQ(allowed(), check(Caller::orchestrator(7), vorod::kPostToBoard, as_user));
  EXPECT_EQ(refused("Only the user writes on the board on their own behalf."),
            check(Caller::agent(A), vorod::kPostToBoard, as_user));
  // Naming a session makes it a matter of speaking for oneself, and a turn is not that session.
  EXPECT_EQ(refused(kSpeak), check(Caller::orchestrator(7), vorod::kPostToBoard, vorod::post_to_board_rule(A)));
}

// The services are the user's, or an agent's on its own behalf: whoever
// else asks hears the services' sentence, never the general one.
TEST_F(Authorize, TheServicesAnswerEveryOtherCallerWithTheirOwnSentence) {
  const std::string services = "Only the user touches the services on their own behalf.";
  const std::uint32_t call = 74;
  const Requirement for_a = vorod::service_call_rule(A);
  // Without a session the call is on the user's behalf, so even the agent that is allowed above is
  // refused here.
  const Requirement for_none = vorod::service_call_rule(std::nullopt);
  EXPECT_EQ(allowed(), check(Caller::agent(A), call, for_a));
  EXPECT_EQ(refused(services), check(Caller::agent(B), call, for_a));
  EXPECT_EQ(refused(services), check(Caller::agent(A), call, for_none));
  // Callers that cannot be identified get the hint about the app or a terminal added. A known
  // agent or a turn gets the bare sentence, since the hint would not help it.
  EXPECT_EQ(refused(services + kAppOrTerminal), check(Caller::agent(std::nullopt), call, for_a));
  EXPECT_EQ(refused(services + kAppOrTerminal), check(Caller::unknown(), call, for_none));
  EXPECT_EQ(refused(services), check(Caller::orchestrator(7), call, for_a));
  EXPECT_EQ(allowed(), check(Caller::user(), call, for_none));
}

TEST_F(Authorize, RestrictedClientSendsOnlyThreeKinds) {
  const Requirement anyone = vorod::fixed_requirement(1);
  // The user could make any of these requests from another client; with kind 6 the index decides
  // first.
  for (std::uint32_t index : {1u, 15u, 18u}) EXPECT_EQ(allowed(), check(Caller::user(), index, anyone, 6));
  // Dropped with an empty text, so there is no sentence to send back, unlike a refusal.
  EXPECT_EQ((Verdict{Verdict::Kind::Drop, ""}), check(Caller::user(), 7, vorod::fixed_requirement(7, {A}), 6));
  EXPECT_EQ((Verdict{Verdict::Kind::Drop, ""}), check(Caller::user(), 2, vorod::fixed_requirement(2), 6));
  // The same request from kind 5 passes, which shows that the limit belongs to kind 6 and not to
  // the request.
  EXPECT_EQ(allowed(), check(Caller::user(), 2, vorod::fixed_requirement(2), 5));
}

TEST_F(Authorize, RestrictedFleetMachineIsLeftToTheStationRules) {
  // The verdict is the same for a request open to anyone and for one with targets: authorize does
  // not decide for such a peer and passes the question on.
  EXPECT_EQ((Verdict{Verdict::Kind::AskStations, ""}), check(Caller::peer(false, 3), 18, vorod::fixed_requirement(18)));
  EXPECT_EQ((Verdict{Verdict::Kind::AskStations, ""}), check(Caller::peer(false, 3), 24, vorod::fixed_requirement(24)));
}

TEST_F(Authorize, RefusalsSpeakTheConnectionsLanguage) {
  // The override holds for this thread, so the requests below are answered in Spanish without
  // changing the language of the process.
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ(refused("Solo el usuario cambia el tema. Esto solo lo puede hacer la app Voro o una terminal tuya."),
            check(Caller::unknown(), 16, vorod::fixed_requirement(16)));
  EXPECT_EQ(refused("Un agente solo puede cambiarse a sí mismo y a los agentes que creó; delta no es uno de ellos."),
            check(Caller::agent(A), 7, vorod::fixed_requirement(7, {D})));
  // Later tests run on the same thread and compare English text. The checks above are EXPECT and
  // not ASSERT, so a failed one still gets here.
  i18n::clear_thread_override();
}

TEST(PermissionRefusal, ExplainsWhoTried) {
  struct Case {
    Caller who;
    const char* reason;
    const char* text;
  };
  const Case cases[] = {
      {Caller::agent(A), "The agent itself tried to answer its own request",
       "An agent cannot answer its own permission request: the user answers, in the app, the island, the phone "
       "or a terminal outside Voro."},
      {Caller::agent(B), "Another agent tried to answer the request",
       "An agent cannot answer another agent's permission request: the user answers, in the app, the island, "
       "the phone or a terminal outside Voro."},
      {Caller::agent(std::nullopt), "Something running inside Voro tried to answer the request",
       "Nothing running inside Voro answers permission requests: the user answers, in the app, the island, the "
       "phone or a terminal outside Voro."},
      {Caller::unknown(), "Something not from a terminal of yours tried to answer the request",
       "This answer did not come from a terminal of yours: the user answers, in the app, the island, the phone or "
       "a terminal outside Voro."},
      {Caller::orchestrator(7), "Something running inside Voro tried to answer the request",
       "Nothing running inside Voro answers permission requests: the user answers, in the app, the island, the "
       "phone or a terminal outside Voro."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(caller::debug_text(c.who));
    // The request belongs to A, so A is the agent answering itself and B is another agent. An
    // Orchestrator turn gets the same words as an agent without a name.
    vorod::PermissionRefusal r = vorod::permission_refusal(c.who, A);
    EXPECT_EQ(c.reason, r.reason);
    EXPECT_EQ(c.text, r.text);
  }
}

TEST(HookRefusal, LogLineNamesTheSessionAndTheCaller) {
  // The session appears by its short id and the caller in its debug form, so the two ids in the
  // second line look different in length.
  EXPECT_EQ("hook event for a0000000 ignored: it came from outside that agent (User)",
            vorod::hook_refusal_log(A, Caller::user()));
  EXPECT_EQ(
      "hook event for a0000000 ignored: it came from outside that agent "
      "(Agent(Some(SessionId(a0000000-0000-0000-0000-000000000002))))",
      vorod::hook_refusal_log(A, Caller::agent(B)));
}

}  // namespace
