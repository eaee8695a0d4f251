// What a package from another machine must be before unpack makes anything,
// how the old folder in a carried conversation is moved, and the briefing.
#include <filesystem>

#include <gtest/gtest.h>

#include "cli/daemon/handoff/handoff.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace handoff = vorod::handoff;

::handoff::Package good() {
  ::handoff::Package p;
  // Each field here is acceptable. Every case below starts from a fresh copy and spoils one field,
  // so a refusal can be put down to that field alone.
  p.name = "api";
  p.repo_name = "shop";
  p.branch = "feat/login";
  // Forty lowercase hex digits, the shape of a full SHA-1 commit id.
  p.wip = std::string(40, 'a');
  p.rel = "app/web";
  p.old_root = "/home/ana/shop";
  p.agent_session = "3f2a0000-0000-4000-8000-000000000002";
  p.transcript = wire::Bytes{'{', '}'};
  return p;
}

TEST(UnpackRefuses, EveryUnsafeFieldBeforeMakingAnything) {
  struct Case {
    // Must match the name at the end of the error text exactly, since the expected message is
    // built from it.
    const char* field;
    void (*spoil)(::handoff::Package&);
  };
  // Some values fail for one narrow reason: "app/../../x" goes down one folder and up two, so it
  // ends outside the root, and forty times 'A' is hex but not lowercase. The empty old_root is
  // refused while a conversation comes with it; the bare package below has no conversation and
  // passes with an empty one.
  const Case cases[] = {
      {"repo_name", [](::handoff::Package& p) { p.repo_name = ".."; }},
      {"repo_name", [](::handoff::Package& p) { p.repo_name = "a/b"; }},
      {"repo_name", [](::handoff::Package& p) { p.repo_name = ""; }},
      {"rel", [](::handoff::Package& p) { p.rel = "../x"; }},
      {"rel", [](::handoff::Package& p) { p.rel = "app/../../x"; }},
      {"rel", [](::handoff::Package& p) { p.rel = "/etc"; }},
      {"agent_session", [](::handoff::Package& p) { p.agent_session = "../../.ssh/authorized_keys"; }},
      {"agent_session", [](::handoff::Package& p) { p.agent_session = ""; }},
      {"agent_session", [](::handoff::Package& p) { p.agent_session = std::string(81, 'a'); }},
      {"wip", [](::handoff::Package& p) { p.wip = "HEAD"; }},
      {"wip", [](::handoff::Package& p) { p.wip = std::string(40, 'A'); }},
      {"branch", [](::handoff::Package& p) { p.branch = "-f"; }},
      {"branch", [](::handoff::Package& p) { p.branch = "a..b"; }},
      {"branch", [](::handoff::Package& p) { p.branch = "@{-1}"; }},
      {"branch", [](::handoff::Package& p) { p.branch = "x y"; }},
      {"old_root", [](::handoff::Package& p) { p.old_root = ""; }},
  };
  // HOME is an empty folder of the test, so anything unpack made in the home folder would be seen
  // by the is_empty check.
  test_support::TempHome home;
  test_support::TempDir user("voro-user");
  test_support::ScopedEnv home_variable("HOME", user.path().string());
  for (const Case& c : cases) {
    ::handoff::Package p = good();
    c.spoil(p);
    SCOPED_TRACE(std::string(c.field) + " " + p.repo_name + " " + p.rel.string());
    // No daemon is needed: the check comes before anything that uses it.
    for (const std::optional<fs::path>& target : {std::optional<fs::path>(user.path() / "t"), std::optional<fs::path>()}) {
      // Each spoiled package is tried with a chosen target and with none, so the refusal cannot
      // depend on where the work would go.
      auto unpacked = handoff::unpack(nullptr, p, target);
      ASSERT_FALSE(unpacked);
      EXPECT_EQ(unpacked.error().text(), std::string("not a valid package: ") + c.field);
    }
    // The chosen target "t" lies in this folder too, so even an empty folder made there before the
    // refusal would fail the test.
    EXPECT_TRUE(fs::is_empty(user.path()));
  }
  // The unspoiled package passes, which shows that the refusals above came from the spoiled
  // fields.
  EXPECT_TRUE(handoff::check_package(good()));
  ::handoff::Package bare = good();
  bare.branch.reset();
  bare.agent_session.reset();
  bare.transcript.reset();
  bare.old_root.clear();
  bare.rel.clear();
  EXPECT_TRUE(handoff::check_package(bare));
}

TEST(ReplaceRoot, OnlyBeforeAPathBoundary) {
  struct Case {
    const char* text;
    const char* want;
  };
  // The root must end and begin at a boundary. A digit, ".git", "-old" or "_x" continues the name,
  // while a slash, quote, semicolon, blank, line break or the end of the text closes it. On the
  // left, "/home/p/app" and "x/p/app" only contain the root's letters inside a longer path, so
  // they stay as they are.
  const Case cases[] = {
      {R"({"cwd":"/p/app","file":"/p/app/src/a.c"})", R"({"cwd":"/q/new","file":"/q/new/src/a.c"})"},
      {"/p/app2 /p/app.git /p/app-old /p/app_x", "/p/app2 /p/app.git /p/app-old /p/app_x"},
      {"cd /p/app; ls /p/app\n", "cd /q/new; ls /q/new\n"},
      {"/p/app", "/q/new"},
      {"x/p/apple", "x/p/apple"},
      {"/home/p/app/a x/p/app", "/home/p/app/a x/p/app"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(handoff::replace_root(c.text, "/p/app", "/q/new"), c.want) << c.text;
  // An empty old root leaves the text alone; taken literally it would match at every position.
  EXPECT_EQ(handoff::replace_root("/p/app", "", "/q"), "/p/app");
}

proto::ActivityEntry prompt(int n) {
  return {1, proto::ActivityKind{proto::ActivityKind::Prompt{"ask " + std::to_string(n), std::nullopt}}};
}
proto::ActivityEntry done(std::optional<std::string> message) {
  return {2, proto::ActivityKind{proto::ActivityKind::TurnDone{std::move(message)}}};
}

TEST(Briefing, LastFivePromptsLastAnswerAndWhatStayedBehind) {
  std::vector<proto::ActivityEntry> log;
  // Twelve turns, of which only the eleventh has an answer. The last answer therefore has to be
  // looked for past the newest turn, which ended without one.
  for (int i = 1; i <= 12; ++i) {
    log.push_back(prompt(i));
    log.push_back(done(i == 11 ? std::optional<std::string>("Done with 11.") : std::nullopt));
  }
  std::vector<std::string> left;
  // Of the 22 names, twenty are listed: ".env", which takes the place of big0, then big1 to big19.
  // That leaves big20 and big21 for "and 2 more".
  for (int i = 0; i < 22; ++i) left.push_back("big" + std::to_string(i) + ".bin");
  left.front() = ".env";
  const std::string text = handoff::briefing(proto::AgentKind::Codex, log, left);
  EXPECT_EQ(text.find("You are continuing, on this machine, a job that an agent (Codex) was doing on another."), 0u);
  EXPECT_NE(text.find("It took 12 turn(s).\n"), std::string::npos);
  // The five newest of twelve prompts are 8 to 12, written oldest first.
  EXPECT_NE(text.find("What was asked:\n- ask 8\n- ask 9\n- ask 10\n- ask 11\n- ask 12\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("- ask 7\n"), std::string::npos);
  EXPECT_NE(text.find("\nIts last answer:\nDone with 11.\n"), std::string::npos);
  EXPECT_NE(text.find("- .env\n"), std::string::npos);
  EXPECT_NE(text.find("- big19.bin\n- and 2 more\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\nCheck the state (git status, git diff) and carry on from where it stopped."));

  // With no log and no files left behind, the middle sections go together with their headings, and
  // only the opening and the closing line remain.
  const std::string empty = handoff::briefing(proto::AgentKind::Claude, {}, {});
  EXPECT_EQ(empty,
            "You are continuing, on this machine, a job that an agent (Claude Code) was doing on another. The files "
            "are as it left them, with what was not committed as uncommitted changes. It took 0 turn(s).\n"
            "\nCheck the state (git status, git diff) and carry on from where it stopped.");
}

}  // namespace
