// The counts of the user's answers: matching, the file they live in, and a
// damaged file that is set aside rather than overwritten.
#include "cli/daemon/permissions/tally.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "cli/daemon/permissions/permissions.h"
#include "core/audit/log.h"
#include "tests/support/audit_chain.h"
#include "core/audit/record.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using proto::AgentKind;

// Bare names in a sorted set, so the folder can be compared before and after a rename.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::vector<audit::Event> audit_events() { return test_support::audit_events(audit::dir()); }

// Each call gives a new random id, so two sessions made for one project share nothing but the
// project and the agent kind.
proto::SessionInfo session_in(const fs::path& project, AgentKind kind = AgentKind::Claude) {
  proto::SessionInfo info;
  info.id = proto::SessionId::random();
  info.agent.kind = kind;
  info.cwd = project;
  info.project = project;
  return info;
}

// The sentence does not contain the subject, which makes the audit text join the two with a colon.
permission::Request with_rule(std::string rule) {
  permission::Request request;
  request.sentence = "Will build the project";
  request.subject = "npm run build";
  request.rule = std::move(rule);
  return request;
}

TEST(Tally, MatchesByProjectAgentAndRule) {
  tally::List list;
  // The first two calls differ only by a trailing slash and fall into one entry: 1 allowed, 1
  // denied, last_at 20. The Codex call and the other project each open their own, which makes
  // three.
  tally::record(list, "/w/app/", AgentKind::Claude, "Bash(npm run build *)", true, 10);
  tally::record(list, "/w/app", AgentKind::Claude, "Bash(npm run build *)", false, 20);
  tally::record(list, "/w/app", AgentKind::Codex, "Bash(npm run build *)", true, 30);
  tally::record(list, "/w/other", AgentKind::Claude, "Bash(npm run build *)", true, 40);
  ASSERT_EQ(3u, list.size());
  EXPECT_EQ(1u, list[0].allowed);
  EXPECT_EQ(1u, list[0].denied);
  EXPECT_EQ(20u, list[0].last_at);
  struct Case {
    fs::path project;
    AgentKind agent;
    std::string rule;
    bool found;
  } cases[] = {
      {"/w/app", AgentKind::Claude, "Bash(npm run build *)", true},
      {"/w//app/", AgentKind::Claude, "Bash(npm run build *)", true},
      {"/w/app", AgentKind::Claude, "Bash(npm run build*)", false},
      {"/w/apps", AgentKind::Claude, "Bash(npm run build *)", false},
      {"/w/app", AgentKind::Amp, "Bash(npm run build *)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.found, tally::find(list, c.project, c.agent, c.rule) != nullptr) << c.project << " " << c.rule;
  }
}

TEST(Tally, ReadsWhatItWroteAndSkipsUnknownKeys) {
  test_support::TempHome home;
  const fs::path file = home.path() / "permissions.json";
  tally::List list;
  tally::record(list, "/w/app", AgentKind::Codex, "WebSearch", false, 7);
  ASSERT_TRUE(tally::save(file, list));
  EXPECT_EQ(list, tally::load(file));
  struct stat st {};
  ASSERT_EQ(0, ::stat(file.c_str(), &st));
  // The mask drops the file type bits. What is left must be read and write for the owner alone.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  const std::string text = home.read("permissions.json");
  // A find result of 0 means the text begins this way, which fixes the key order and the two-space
  // indent as well as the values.
  EXPECT_EQ(0u, text.find("{\n  \"tallies\": [\n    {\n      \"project\": \"/w/app\",\n      \"agent\": \"Codex\""))
      << text;

  home.write("permissions.json", R"({"other": 1, "more": [1, 2]})");
  std::optional<std::string> note;
  // A note is given only for damage. Valid JSON without a "tallies" key and a missing file both
  // read as an empty list and leave the note unset.
  EXPECT_TRUE(tally::load(file, &note).empty());
  EXPECT_FALSE(note);
  EXPECT_TRUE(tally::load(home.path() / "missing.json", &note).empty());
  EXPECT_FALSE(note);
}

TEST(Tally, ADamagedFileIsSetAsideNamedWithItsLineAndThenWrittenAfresh) {
  test_support::TempHome home;
  // A string left open on line 3: reading stops at the line break inside
  // it, which the reader counts as the start of line 4.
  const std::string damaged = "{\n  \"tallies\": [\n    {\"project\": \"/w/app\n  ]\n}\n";
  home.write("permissions.json", damaged);
  // Taken before the load, because the load itself renames the damaged file.
  const std::set<std::string> before = names_in(home.path());
  std::optional<std::string> note;
  EXPECT_TRUE(tally::load(tally::path(), &note).empty());
  ASSERT_TRUE(note);
  EXPECT_NE(std::string::npos, note->find("permissions.json")) << *note;
  EXPECT_NE(std::string::npos, note->find("line 4, column 0")) << *note;
  // Only the rename: the file is kept whole under its new name.
  std::set<std::string> after = names_in(home.path());
  // An equal number of names means a rename, with no copy left behind and no new file started yet.
  ASSERT_EQ(before.size(), after.size());
  std::string aside;
  for (const std::string& name : after) {
    // Only the prefix is checked, as the rest of the new name is not fixed.
    if (name.starts_with("permissions.json.bad-")) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(damaged, home.read(aside));
  EXPECT_FALSE(after.count("permissions.json"));

  // The next counted answer starts a fresh file.
  const proto::SessionInfo info = session_in("/w/app");
  // This loads, counts and saves in one call. It must start from an empty list and leave the
  // renamed file alone, so the fresh count is 1.
  vorod::permissions::handle_request(info, with_rule("Bash(npm run build *)"), true, "comando voro");
  EXPECT_EQ(damaged, home.read(aside));
  tally::List fresh = tally::load(tally::path());
  ASSERT_EQ(1u, fresh.size());
  EXPECT_EQ(1u, fresh[0].allowed);
}

TEST(HandleRequest, CountsTheRuleAndAuditsTheAnswer) {
  test_support::TempHome home;
  test_support::TempDir project{"voro-project"};
  const proto::SessionInfo claude = session_in(project.path());
  vorod::permissions::handle_request(claude, with_rule("Bash(npm run build *)"), true, "comando voro");
  // The same rule is allowed once and denied once, so one entry should hold 1 and 1.
  vorod::permissions::handle_request(claude, with_rule("Bash(npm run build *)"), false, "outro agente");

  // A second session of the same kind in the same project shares the count;
  // another kind counts apart.
  permission::Request shown = with_rule("Bash(npm run build *)");
  // Appending an empty path adds a trailing slash, so this also checks that the count is found
  // under another spelling. counts() fills the allowed and denied fields of the request it is
  // given.
  vorod::permissions::counts(session_in(project.path() / ""), shown);
  EXPECT_EQ(1u, shown.allowed);
  EXPECT_EQ(1u, shown.denied);
  permission::Request other = with_rule("Bash(npm run build *)");
  vorod::permissions::counts(session_in(project.path(), AgentKind::Codex), other);
  EXPECT_EQ(0u, other.allowed);

  std::vector<audit::Event> events = audit_events();
  ASSERT_EQ(2u, events.size());
  EXPECT_EQ(audit::Kind::Permission, events[0].kind);
  // Sentence, colon, subject: the user's words first, then the exact command.
  EXPECT_EQ("Will build the project: npm run build", events[0].what);
  EXPECT_EQ("permitido", events[0].result.value_or(""));
  EXPECT_EQ("comando voro", events[0].via.value_or(""));
  EXPECT_EQ("Bash(npm run build *)", events[0].tool.value_or(""));
  EXPECT_EQ(audit::login_name(), events[0].by);
  EXPECT_EQ("negado", events[1].result.value_or(""));
  // An answer that came through another agent is recorded as given by "agente", where the first
  // event carries the login name.
  EXPECT_EQ("agente", events[1].by.value_or(""));
}

TEST(HandleRequest, WithoutARuleNothingIsCountedButTheAnswerIsAudited) {
  test_support::TempHome home;
  proto::SessionInfo info = session_in("/w/app");
  permission::Request request;
  request.sentence = "Will run make deploy";
  request.subject = "make deploy";
  vorod::permissions::handle_request(info, request, false, "app");
  // With no request at all, the session's attention text is the only description left, so it is
  // set just before the second call and expected as that event's text.
  info.attention = "Waiting for you";
  vorod::permissions::handle_request(info, std::nullopt, true, "app");
  // Neither call had a rule, so the tally file is never created, though both answers are audited.
  EXPECT_FALSE(fs::exists(tally::path()));
  std::vector<audit::Event> events = audit_events();
  ASSERT_EQ(2u, events.size());
  // The sentence already holds the subject.
  EXPECT_EQ("Will run make deploy", events[0].what);
  EXPECT_FALSE(events[0].tool);
  EXPECT_EQ("Waiting for you", events[1].what);
}

}  // namespace
