// The vault tools for agents, called through the gateway as an agent would:
// a test vault stands in for the project's secrets and a test approver for
// the question to the user.
#include "cli/daemon/gateway/secret_tools.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/gateway/catalogue.h"
#include "cli/daemon/session/session.h"
#include "core/mcp/result.h"
#include "core/proto/activity.h"
#include "core/vault/state.h"
#include "tests/support/temp_home.h"

namespace {

using Json = nlohmann::ordered_json;
// The mask has the same six characters whatever it hides: the two-character secret and the
// sixteen-character one look alike in a result, so its length tells nothing.
const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";
// Two characters that no path, id, hash or time stamp of the test holds.
const std::string kShort = "Z%";
const std::string kLong = "sk_live_4f9Qw2Lr";

// Keeps each project's secrets under its path. Looking up an unknown path creates an empty map, so
// such a project simply has no names.
class TestVault : public secret_tools::SecretSource {
 public:
  std::map<std::filesystem::path, vault::Map> projects;
  std::vector<std::string> names_of(const std::filesystem::path& project) override {
    std::vector<std::string> names;
    for (const auto& [name, value] : projects[project]) names.push_back(name);
    return names;
  }
  // A name the project lacks is left out of the answer, not reported.
  vault::Map values_of(const std::filesystem::path& project, const std::vector<std::string>& names) override {
    vault::Map values;
    for (const std::string& name : names) {
      if (projects[project].contains(name)) values[name] = projects[project][name];
    }
    return values;
  }
};

// Gives back whatever assessment and answer the test has set. Only ask() raises the counter, so a
// reused approval shows as a count that did not move.
class TestApprover : public secret_tools::Approver {
 public:
  secret_tools::Assessment assessment;
  secret_tools::Answer answer = secret_tools::Answer::Allowed;
  std::atomic<int> asked{0};
  secret_tools::Assessment assess(const proto::SessionInfo&, const std::string&,
                                  const std::vector<std::string>&) override {
    return assessment;
  }
  secret_tools::Answer ask(const proto::SessionInfo&, const std::string&, const std::vector<std::string>&,
                           const secret_tools::Assessment&) override {
    ++asked;
    return answer;
  }
};

// A call goes through gateway::call_tool as an agent's would, on to the vault tools, and from
// there to the test vault for names and values and to the approver for the user's leave. Each
// result is also kept in order, so a test can look through all of them at the end.
class SecretTools : public ::testing::Test {
 protected:
  // Adds one live session whose project is the "shop" folder. The vault tools have no source yet:
  // a test must call install() first, or secret_tools::install() with its own parts.
  SecretTools() {
    project = home.path() / "shop";
    std::filesystem::create_directories(project);
    state->login_env = {{"PATH", "/usr/bin:/bin"}};
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::OpenCode;
    info.cwd = project;
    info.project = project;
    id = info.id;
    session = std::make_shared<vorod::Session>(info);
    std::lock_guard lock(state->sessions_mu);
    state->sessions[id] = session;
  }
  // The installed vault and approver are shared by the whole process. Putting empty ones back
  // keeps this test's from serving the next.
  ~SecretTools() override { secret_tools::install({}); }

  // The second project exists so that a test can ask for a secret that is real but belongs
  // elsewhere.
  void install(std::chrono::seconds limit = std::chrono::seconds(300)) {
    vault->projects[project] = {{"TOKEN", kShort}, {"API_KEY", kLong}};
    vault->projects["/elsewhere"] = {{"OTHER", "other-value"}};
    secret_tools::install({vault, approver, limit});
  }

  // The caller is the fixture's session unless another id is given.
  Json call(const std::string& name, const Json& arguments, std::optional<proto::SessionId> as = std::nullopt) {
    const caller::Caller who = caller::Caller::agent(as ? as : std::optional<proto::SessionId>(id));
    Json result = Json::parse(gateway::call_tool(state, who, std::nullopt, project, name, arguments.dump()));
    results.push_back(result);
    return result;
  }
  Json run(const std::string& command, const Json& secrets = Json::array({"TOKEN"})) {
    return call("voro_run_with_secrets", Json{{"command", command}, {"secrets", secrets}});
  }
  std::vector<std::string> listed() {
    const gateway::ToolContext ctx = gateway::tool_context(*state, id, project);
    std::vector<std::string> names;
    for (const Json& tool : Json::parse(gateway::catalogue(state, ctx))) {
      // The memory and artifact tools, the debugger, the window list, the HTTP
      // tool and the image tool (with an image provider) are listed for every
      // project, the browser's for every agent where a browser is installed;
      // these tests are about the vault's.
      const std::string name = tool["name"];
      if (name != "voro_remember" && name != "voro_recall" && name != "voro_debug" && name != "voro_image" &&
          name != "voro_http" && !name.starts_with("voro_artifact_") && !name.starts_with("voro_browser_") &&
          !name.starts_with("voro_window_")) {
        names.push_back(name);
      }
    }
    return names;
  }
  // The tool runs in the session's activity, oldest or newest as the session lists them. A call
  // that was refused leaves none.
  std::vector<proto::ActivityKind::ToolRun> runs() {
    std::vector<proto::ActivityKind::ToolRun> out;
    for (const proto::ActivityEntry& entry : session->activity()) {
      if (auto* run = entry.kind.get_if<proto::ActivityKind::ToolRun>()) out.push_back(*run);
    }
    return out;
  }

  test_support::TempHome home;
  std::filesystem::path project;
  vorod::StateHandle state = std::make_shared<vorod::DaemonState>();
  proto::SessionId id;
  vorod::SessionHandle session;
  std::shared_ptr<TestVault> vault = std::make_shared<TestVault>();
  std::shared_ptr<TestApprover> approver = std::make_shared<TestApprover>();
  std::vector<Json> results;
};

std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST_F(SecretTools, MaskAShortSecretAndShowNoValueAnywhere) {
  install();
  // What the process writes to stderr during the three calls is captured too, because a secret
  // could leak there as well as in a result.
  testing::internal::CaptureStderr();
  EXPECT_EQ(listed(), (std::vector<std::string>{"voro_secret_list", "voro_run_with_secrets"}));
  Json list = call("voro_secret_list", Json::object());
  // The names may come as one text with commas. The next call uses the default, a JSON list.
  Json ran = run("printf 'token=%s key=%s\\n' \"$TOKEN\" \"$API_KEY\"", "TOKEN, API_KEY");
  Json failed = run("echo \"$TOKEN\" >&2; exit 4");
  const std::string log = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(mcp::is_error(list));
  // The names are listed in order and without their values.
  EXPECT_EQ(mcp::result_text(list),
            "Secrets of this project (the values stay with Voro):\n- API_KEY\n- TOKEN\n\nUse them with "
            "voro_run_with_secrets, reading each one as an environment variable ($NAME).");
  EXPECT_FALSE(mcp::is_error(ran));
  EXPECT_EQ(mcp::result_text(ran), "token=" + kMask + " key=" + kMask);
  // The mask applies to stderr and to failed commands just as it does to ordinary output.
  EXPECT_EQ(mcp::result_text(failed), "The command exited with code 4.\n\n" + kMask);
  EXPECT_TRUE(mcp::is_error(failed));

  // Three calls but two entries: listing the names is not recorded as a run.
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(runs()[0].tool, "Secrets · TOKEN, API_KEY");
  EXPECT_TRUE(runs()[0].ok);
  EXPECT_FALSE(runs()[1].ok);

  // Gathers each place a value could have ended up: the captured stderr, the tool results, the
  // session's activity and every regular file under the temporary home.
  std::vector<std::string> scanned = {log};
  for (const Json& result : results) scanned.push_back(result.dump());
  for (const proto::ActivityEntry& entry : session->activity()) scanned.push_back(*proto::to_json_text(entry));
  std::string audit;
  for (const auto& file : std::filesystem::recursive_directory_iterator(home.path())) {
    if (!file.is_regular_file()) continue;
    scanned.push_back(file_text(file.path()));
    if (file.path().string().find("/audit/") != std::string::npos) audit += scanned.back();
  }
  for (const std::string& text : scanned) {
    EXPECT_EQ(text.find(kShort), std::string::npos) << text;
    EXPECT_EQ(text.find(kLong), std::string::npos) << text;
  }
  // The search above would also succeed on an audit that was never written. These three checks
  // show that the runs are recorded, by the names of their secrets and with the failure.
  EXPECT_NE(audit.find("\"kind\":\"secret\""), std::string::npos) << audit;
  EXPECT_NE(audit.find("\"tool\":\"TOKEN, API_KEY\""), std::string::npos) << audit;
  EXPECT_NE(audit.find("\"result\":\"falhou\""), std::string::npos) << audit;
}

TEST_F(SecretTools, StayUnlistedAndRefuseWhileNobodyCanAsk) {
  vault->projects[project] = {{"TOKEN", kShort}};
  // The project does have a secret, but without an approver the tools leave the catalogue, and a
  // direct call is answered as if the vault were empty.
  secret_tools::install({vault, nullptr});
  EXPECT_TRUE(listed().empty());
  const std::string none =
      "This project has no secrets in the Voro vault. The user stores them in Settings \u203a Secrets.";
  EXPECT_EQ(mcp::result_text(call("voro_secret_list", Json::object())), none);
  EXPECT_EQ(mcp::result_text(run("echo \"$TOKEN\"")), none);
  EXPECT_EQ(approver->asked, 0);
}

TEST_F(SecretTools, WorkOnlyInsideAnAgent) {
  install();
  const std::string text = "The vault only works inside an Voro agent.";
  // An agent caller whose session the daemon does not know.
  EXPECT_EQ(mcp::result_text(call("voro_secret_list", Json::object(), proto::SessionId::random())), text);
  // The real session's id is passed beside an unknown caller and does not help: the caller itself
  // has to be an agent.
  Json result = Json::parse(gateway::call_tool(state, caller::Caller::unknown(), id, project, "voro_secret_list", "{}"));
  EXPECT_EQ(mcp::result_text(result), text);
  EXPECT_TRUE(mcp::is_error(result));
}

TEST_F(SecretTools, CheckTheArgumentsBeforeAsking) {
  install();
  struct Case {
    const char* label;
    Json arguments;
    const char* text;
  };
  // A text of only separators holds no names. OTHER belongs to another project and gets the same
  // answer as a name that does not exist. Names are matched with their case, so "token" is not
  // TOKEN.
  const Case cases[] = {
      {"blank command", Json{{"command", "  \t"}, {"secrets", "TOKEN"}}, "The command is missing (command)."},
      {"command not a text", Json{{"command", 3}, {"secrets", "TOKEN"}}, "The command is missing (command)."},
      {"no names", Json{{"command", "ls"}, {"secrets", " , "}},
       "Say which secrets the command uses (secrets). This project's: API_KEY, TOKEN."},
      {"another project's name", Json{{"command", "ls"}, {"secrets", Json::array({"TOKEN", "OTHER"})}},
       "There is no secret OTHER in this project. The ones that exist: API_KEY, TOKEN."},
      {"names differ in case", Json{{"command", "ls"}, {"secrets", "token"}},
       "There is no secret token in this project. The ones that exist: API_KEY, TOKEN."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Json result = call("voro_run_with_secrets", c.arguments);
    EXPECT_EQ(mcp::result_text(result), c.text);
    EXPECT_TRUE(mcp::is_error(result));
  }
  // A wrong argument ends the call before the user is troubled with a question.
  EXPECT_EQ(approver->asked, 0);
}

TEST_F(SecretTools, RunNothingWithoutTheUsersLeave) {
  install();
  const std::string command = "touch ran";
  approver->answer = secret_tools::Answer::Denied;
  // Denied and unanswered get different texts: only after a refusal is the agent told not to look
  // for another way.
  EXPECT_EQ(mcp::result_text(run(command + " $TOKEN")),
            "The user did not allow this command with those secrets. Do not try to reach the values another way; "
            "ask how they prefer to go on.");
  approver->answer = secret_tools::Answer::Unanswered;
  EXPECT_EQ(mcp::result_text(run(command + " $TOKEN")),
            "Nobody answered the request to use the secrets; the command did not run.");
  // Commands run in the project folder, so the file would be here if either one had started.
  EXPECT_FALSE(std::filesystem::exists(project / "ran"));
  EXPECT_TRUE(runs().empty());
}

TEST_F(SecretTools, ReuseAnApprovalOnlyForTheSameLowRiskCommandAndSecrets) {
  install();
  // With this assessment an approval may be used again, and no rule widens it to other commands.
  approver->assessment = {true, true, std::nullopt};
  const std::string command = "test -n \"$TOKEN\"";
  EXPECT_FALSE(mcp::is_error(run(command)));
  EXPECT_FALSE(mcp::is_error(run(command)));
  EXPECT_EQ(approver->asked, 1);
  // Separating the names by a space works too. The command is unchanged, but one more secret makes
  // it a new question.
  run(command, "TOKEN API_KEY");
  EXPECT_EQ(approver->asked, 2);
  run("test -n \"$TOKEN\" && true");
  EXPECT_EQ(approver->asked, 3);

  approver->assessment = {true, false, std::nullopt};  // shows a value
  run("echo $TOKEN");
  run("echo $TOKEN");
  // The count was 3, and both identical commands asked again: an approval is not kept for a
  // command that would show a value.
  EXPECT_EQ(approver->asked, 5);
}

TEST_F(SecretTools, ReuseThroughARuleButNeverForASubstitution) {
  install();
  // The rule lets one approval cover other commands that match it, not just the same text.
  approver->assessment = {true, true, std::string("Bash(test:*)")};
  run("test -n \"$TOKEN\"");
  // A different command, but covered by the rule approved above, so the count stays at 1.
  run("test -z \"$TOKEN\" || true");
  EXPECT_EQ(approver->asked, 1);
  run("test -n \"$TOKEN$(true)\"");
  run("test -n \"$TOKEN$(false)\"");
  // Both commands begin like the rule, but each has a substitution and so needs its own question:
  // 1 + 2 = 3.
  EXPECT_EQ(approver->asked, 3);
  // The exact command approved just before. The rule does not cover a substitution, but an
  // approval for the same text still holds.
  run("test -n \"$TOKEN$(false)\"");
  EXPECT_EQ(approver->asked, 3);
}

TEST_F(SecretTools, StopACommandAtTheLimit) {
  install(std::chrono::seconds(1));
  // The limit is one second and the sleep thirty, so the command is cut off after its first line.
  // That line is kept, and masked like any other output.
  Json result = run("echo \"started $TOKEN\"; sleep 30");
  EXPECT_TRUE(mcp::is_error(result));
  const std::string text = mcp::result_text(result);
  EXPECT_TRUE(text.starts_with("The command ran past ")) << text;
  EXPECT_TRUE(text.ends_with(" was interrupted.\n\nstarted " + kMask)) << text;
  ASSERT_EQ(runs().size(), 1u);
  // An interrupted command is still recorded as a run, marked as failed.
  EXPECT_FALSE(runs()[0].ok);
}

TEST_F(SecretTools, ReportWhatTheCommandDid) {
  install();
  struct Case {
    const char* command;
    // Only the start of the result is compared. An empty text therefore matches anything, and the
    // last case gets its real check after the loop.
    std::string text;
    bool error;
  };
  // After "#" the shell sees a comment, so $TOKEN appears in the command without being used.
  const Case cases[] = {
      {"no-such-command-here $TOKEN", "The command exited with code 127.\n\n", true},
      {"true $TOKEN", "Finished with no output.", false},
      {"exit 2 # $TOKEN", "The command exited with code 2.\n\n", true},
      {"echo only-stderr >&2 # $TOKEN", "only-stderr", false},
      {"kill -9 $$ # $TOKEN", "The command exited by a signal.\n\n", true},
      {"pwd; echo \"$VORO_SESSION_ID\" # $TOKEN", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Json result = run(c.command);
    EXPECT_TRUE(mcp::result_text(result).starts_with(c.text)) << mcp::result_text(result);
    EXPECT_EQ(mcp::is_error(result), c.error);
  }
  // The results are stored in the order of the cases, so 0 is the unknown command. Shells word
  // this message differently, so only its common part is looked for.
  EXPECT_NE(mcp::result_text(results[0]).find("not found"), std::string::npos);
  // The command ran in the project folder, with the calling session's id in its environment.
  EXPECT_EQ(mcp::result_text(results[5]), std::filesystem::canonical(project).string() + "\n" + id.text());
}

TEST(VaultStateSource, ReadsTheDaemonsCopyOfTheSecrets) {
  {
    // The lock ends with this block, before the source is asked to read the same state.
    std::lock_guard lock(vault::vault_mutex());
    vault::vault_state().projects["/p"] = {{"B", "2"}, {"A", "1"}};
  }
  std::shared_ptr<secret_tools::SecretSource> source = secret_tools::vault_state_source();
  // B was put in first, but the names come back sorted.
  EXPECT_EQ(source->names_of("/p"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(source->names_of("/q").empty());
  // C does not exist and is left out without an error.
  EXPECT_EQ(source->values_of("/p", {"B", "C"}), (vault::Map{{"B", "2"}}));
  std::lock_guard lock(vault::vault_mutex());
  // The state is shared by the whole process, so the projects are cleared for the tests that
  // follow.
  vault::vault_state().projects.clear();
}

}  // namespace
