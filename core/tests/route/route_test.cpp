/*
 * Checks how a request is split into a destination and the message left for it. The helpers build
 * sessions and the Destination values to compare with; route::route takes the request, the session
 * list and the project folder and returns message and destination as a pair. An addressee counts
 * when the text before an early separator names an agent kind, a session or the orchestrator;
 * otherwise the whole request goes to the project's orchestrator. The remaining tests cover the
 * folding of text, the label of a destination and the list of known names.
 */
#include "core/route/route.h"

#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/proto/session.h"

namespace {

namespace fs = std::filesystem;
using proto::AgentKind;
using proto::SessionInfo;
using proto::Status;
using route::Destination;

// The random id is what tells two sessions of the same kind and folder apart when destinations are
// compared. One folder fills both project and cwd, so these tests do not separate the two.
SessionInfo agent(AgentKind kind, const char* project, Status status, std::uint64_t output,
                  std::optional<std::string> name = std::nullopt) {
  SessionInfo s;
  s.id = proto::SessionId::random();
  s.agent.kind = kind;
  s.project = project;
  s.cwd = project;
  s.status = status;
  s.last_output_at = output;
  s.name = std::move(name);
  return s;
}

Destination orchestrator(const char* folder) { return Destination{Destination::Orchestrator{folder}}; }
Destination to_session(const SessionInfo& s) { return Destination{Destination::Session{s.id}}; }
Destination fresh(const char* folder, AgentKind kind) { return Destination{Destination::New{folder, kind}}; }

// A run of punctuation and blanks becomes one space and the ends are trimmed, so text made of
// marks alone folds to nothing.
TEST(RouteFold, FoldsCaseAccentsAndPunctuation) {
  EXPECT_EQ(route::fold("Olá, Cláudio!"), "ola claudio");
  EXPECT_EQ(route::fold("  Open-Code "), "open code");
  EXPECT_EQ(route::fold("ÀÇÑÜ\tç"), "acnu c");
  EXPECT_EQ(route::fold("—,:"), "");
}

TEST(Route, FindsTheAddressee) {
  // The idle session has the later output, 900 against 100, so picking the working one shows that
  // status counts before output time. Its folder ends in a slash and must still match /w/app.
  const SessionInfo idle = agent(AgentKind::Claude, "/w/app", Status::Idle, 900);
  const SessionInfo working = agent(AgentKind::Claude, "/w/app/", Status::Working, 100);
  // Neither Codex session can be used, one for its folder and one for having exited, so a request
  // to Codex must ask for a new session.
  const SessionInfo elsewhere = agent(AgentKind::Codex, "/w/other", Status::Working, 999);
  const SessionInfo gone = agent(AgentKind::Codex, "/w/app", Status::Exited, 999);
  // The same name exists in two folders, and the other folder's session has the later output, 500
  // against 10; the project's own still wins. A name found just in the other folder, like docs, is
  // still reached.
  const SessionInfo named_here = agent(AgentKind::Amp, "/w/app", Status::Idle, 10, "login fix");
  const SessionInfo named_there = agent(AgentKind::Amp, "/w/other", Status::Idle, 500, "Login Fix");
  const SessionInfo only_there = agent(AgentKind::Amp, "/w/other", Status::Idle, 5, "docs");
  const std::vector<SessionInfo> sessions = {idle, working, elsewhere, gone, named_here, named_there, only_there};
  const fs::path app = "/w/app";
  struct Case {
    const char* request;
    const char* message;
    Destination to;
  };
  // Names match loosely: "Cloud Code" reaches Claude and "codecs" reaches Codex. In the long
  // sentence the comma is the 48th character, still within the limit, so it fails because the
  // words before it are not a name. A name with nothing after its separator is no address either.
  // Raising the first letter can lengthen the message, as ß becomes SS.
  const Case cases[] = {
      {"Claude, fix the login test", "Fix the login test", to_session(working)},
      {"Olá Orquestrador: revisa o PR", "Revisa o PR", orchestrator("/w/app")},
      {"Cloud Code — refactor", "Refactor", to_session(working)},
      {"codecs, run the tests", "Run the tests", fresh("/w/app", AgentKind::Codex)},
      {"Gemini, explain this", "Explain this", fresh("/w/app", AgentKind::Antigravity)},
      {"open code:,:— go", "Go", fresh("/w/app", AgentKind::OpenCode)},
      {"ok, thanks", "ok, thanks", orchestrator("/w/app")},
      {"Claude,", "Claude,", orchestrator("/w/app")},
      {"  Claude,   ", "Claude,", orchestrator("/w/app")},
      {"hey, listen", "hey, listen", orchestrator("/w/app")},
      {"hey login fix — rebase on main", "Rebase on main", to_session(named_here)},
      {"docs: update", "Update", to_session(only_there)},
      {"Please can you tell the claude agent about this, it matters",
       "Please can you tell the claude agent about this, it matters", orchestrator("/w/app")},
      {"ship it", "ship it", orchestrator("/w/app")},
      {", nothing", ", nothing", orchestrator("/w/app")},
      {"claude, ßig", "SSig", to_session(working)},
      {"claude, élan", "Élan", to_session(working)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto [message, to] = route::route(c.request, sessions, app);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(to, c.to);
  }
  // The separator must lie within the first 48 characters.
  const std::string far = std::string(48, 'a') + ": x";
  EXPECT_EQ(route::route(far, sessions, app).second, orchestrator("/w/app"));
  const std::string near = "claude" + std::string(41, ' ') + ": y";  // ':' is the 48th character
  EXPECT_EQ(route::route(near, sessions, app), std::pair(std::string("Y"), to_session(working)));
  // Six letters and 42 spaces put the colon in 49th place, one too far, so the request comes back
  // whole with its spaces.
  const std::string past = "claude" + std::string(42, ' ') + ": y";
  EXPECT_EQ(route::route(past, sessions, app), std::pair(past, orchestrator("/w/app")));
}

TEST(Route, PicksAmongSessionsOfOneKind) {
  // No working one: the latest output first, then the list's order.
  const SessionInfo a = agent(AgentKind::Claude, "/p", Status::Idle, 5);
  // b and c tie on output 7, and b wins by standing earlier in the list.
  const SessionInfo b = agent(AgentKind::Claude, "/p", Status::NeedsInput, 7);
  const SessionInfo c = agent(AgentKind::Claude, "/p", Status::Idle, 7);
  EXPECT_EQ(route::route("claude: x", {a, b, c}, "/p").second, to_session(b));
}

TEST(RouteLabel, NamesTheDestination) {
  const SessionInfo s = agent(AgentKind::Codex, "/w/app", Status::Idle, 1, "tests");
  // The label shows the last part of the folder. A trailing slash is ignored, and the root, which
  // has no such part, shows as the slash itself.
  EXPECT_EQ(route::label(orchestrator("/w/app/"), {s}), "Orchestrator · app");
  EXPECT_EQ(route::label(orchestrator("/"), {s}), "Orchestrator · /");
  EXPECT_EQ(route::label(to_session(s), {s}), std::string(proto::label(AgentKind::Codex)) + " · tests");
  EXPECT_EQ(route::label(fresh("/w/site", AgentKind::Claude), {}),
            "New " + std::string(proto::label(AgentKind::Claude)) + " · site");
  // With the session missing from the list there is no kind or name to show, so a general word in
  // the current language takes their place.
  EXPECT_EQ(route::label(to_session(s), {}), "Agent");
  i18n::set_thread_override(i18n::Lang::Es);
  EXPECT_EQ(route::label(to_session(s), {}), "Agente");
  i18n::set_thread_override(i18n::Lang::PtBr);
  EXPECT_EQ(route::label(to_session(s), {}), "Agente");
  // Without this, later tests on the same thread would still run with the Portuguese override.
  i18n::clear_thread_override();
}

TEST(RouteVocabulary, AddsTheProjectsNamedLiveSessions) {
  EXPECT_EQ(route::vocabulary({}, "/p"),
            (std::vector<std::string>{"Orchestrator", "Orquestrador", "Orquestador", "Claude", "Codex", "Cursor",
                                      "Antigravity", "OpenCode", "Amp", "Grok", "Muse"}));
  // Just one of these six adds a word. The others are a duplicate, a session of another project, a
  // lost one, one without a name, and one whose name is already in the fixed list.
  std::vector<SessionInfo> sessions = {
      agent(AgentKind::Claude, "/p", Status::Idle, 1, "login"),  agent(AgentKind::Claude, "/p", Status::Idle, 1, "login"),
      agent(AgentKind::Claude, "/q", Status::Idle, 1, "other"),  agent(AgentKind::Claude, "/p", Status::Lost, 1, "lost"),
      agent(AgentKind::Claude, "/p", Status::Idle, 1),           agent(AgentKind::Claude, "/p", Status::Idle, 1, "Codex"),
  };
  std::vector<std::string> words = route::vocabulary(sessions, "/p/");
  ASSERT_EQ(words.size(), 12u);
  EXPECT_EQ(words.back(), "login");
  // The list stops at 40 words: 12 are there already, so 28 of the 50 new names fit, s0 to s27.
  for (int i = 0; i < 50; ++i)
    sessions.push_back(agent(AgentKind::Claude, "/p", Status::Working, 1, "s" + std::to_string(i)));
  words = route::vocabulary(sessions, "/p");
  ASSERT_EQ(words.size(), 40u);
  EXPECT_EQ(words.back(), "s27");
}

}  // namespace
