// Agents asking each other through a real daemon: a fake hookless agent
// "api" (its CLI stands in for Amp's), a shell session "asker" that calls
// voro_ask_agent with `voro mcp-call`, and a fake model service on
// 127.0.0.1 in place of OpenRouter. Also the preflight check over the wire.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/daemon/holder/holder.h"
#include "core/proto/client_msg.h"
#include "core/proto/server_msg.h"
#include "tests/support/fake_model.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeModel;
using test_support::ScopedEnv;
using test_support::wait_until;
using Json = nlohmann::ordered_json;

using test_support::kPatience;

// Works for 2.5 s on every line it reads, so the screen watch sees a turn;
// the same at its start, so that it settles idle soon.
constexpr const char* kApi = R"(#!/bin/sh
work() { i=0; while [ $i -lt 25 ]; do echo "working $i"; sleep 0.1; i=$((i+1)); done; }
work
echo "listening on 4317"
while IFS= read -r line; do
  echo "echo: $line"
  work
  echo "the port is 4317"
done
)";

// A file that does not exist yet reads as an empty string, which lets the waiting loops poll for
// output before anything has been written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The daemon is started by each test through start() and not in SetUp, because it takes its
// environment and the fake amp as they are at that moment. A test that needs another script or no
// model key must arrange that first. Each question then goes from the asker's shell through
// mcp-call to the daemon, which may consult the fake model before it turns to api.
class Consult : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    // The stream is a temporary that closes at the end of the statement, so the script is complete
    // on disk before it is made executable and before an agent runs it.
    std::ofstream(bin_ / "amp", std::ios::binary) << kApi;
    fs::permissions(bin_ / "amp", fs::perms::owner_all);
  }
  // Holders can outlive their daemon, so they are ended after it has stopped. This happens here
  // and not in a destructor because the temporary home and the environment still exist until the
  // members are destroyed.
  void TearDown() override {
    daemon_.reset();
    holder::end_orphans();
  }

  void start(bool with_key) {
    // The key has to be in place before the next line, since a child process gets a copy of the
    // environment when it starts and later changes do not reach it.
    key_.emplace("OPENROUTER_API_KEY", with_key ? std::optional<std::string>("sk-or-test") : std::nullopt);
    daemon_.emplace(VORO_BINARY);
  }

  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and an empty id is returned; the test then goes on and fails at its next check.
  proto::SessionId create(proto::AgentKind kind, const std::string& name) {
    proto::CreateRequest request;
    request.agent.kind = kind;
    request.cwd = work_.path();
    request.name = name;
    request.cols = 120;
    request.rows = 30;
    Result<proto::SessionId> id = daemon_->create(request);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }

  // Polls until the daemon reports the status. A session it does not list counts as not there yet,
  // so the result is false only after the whole patience has run out.
  bool has_status(const proto::SessionId& id, proto::Status status) {
    return wait_until([&] { return daemon_->info(id) && daemon_->info(id)->status == status; }, kPatience);
  }

  // Types the call into the asker's shell and gives the tool result's text.
  std::string ask(const proto::SessionId& asker, const std::string& question, const std::string& env = "") {
    // The counter gives each call its own file. With a shared one, the wait below could be
    // satisfied by the answer to the previous question.
    const fs::path out = work_.path() / ("out" + std::to_string(++calls_));
    // The question is placed unescaped in a JSON string inside single shell quotes, so it must
    // contain no quotes or backslashes.
    daemon_->type(asker, env + "echo '{\"name\":\"voro_ask_agent\",\"arguments\":{\"session\":\"api\",\"question\":\"" +
                             question + "\"}}' | '" + VORO_BINARY + "' mcp-call > '" + out.string() + "'");
    // The shell creates the file empty as soon as it sets up the redirection, so its existence
    // proves nothing; the final newline marks a complete reply.
    EXPECT_TRUE(wait_until([&] { return read_file(out).ends_with("\n"); }, kPatience)) << daemon_->capture(asker);
    Json result = Json::parse(read_file(out), nullptr, false);
    // Output that is not the expected JSON is returned as it is, so the caller's comparison fails
    // with the real text on show instead of an exception.
    if (result.is_discarded() || !result.contains("content")) return read_file(out);
    return result["content"][0]["text"].get<std::string>();
  }

  // Reads the file anew on each call, so it can be polled. Text that does not parse gives a
  // discarded value and no exception, which is_object() tells apart.
  Json consults() { return Json::parse(read_file(home_.path() / "consults.json"), nullptr, false); }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-consult-home"};
  test_support::TempDir work_{"voro-consult-work"};
  ScopedEnv home_env_{"HOME", user_home_.path().string()};
  ScopedEnv shell_env_{"SHELL", std::string("/bin/sh")};
  FakeModel model_;
  // Must come after model_, whose address it takes. Members are initialised in the order of their
  // declaration, and bin_ depends on user_home_ in the same way.
  ScopedEnv base_{"VORO_OPENROUTER_BASE", model_.base()};
  std::optional<ScopedEnv> key_;
  fs::path bin_ = user_home_.path() / ".local" / "bin";
  int calls_ = 0;
  // Declared last so that it is destroyed first, while the homes, the variables and the fake model
  // it uses are still there.
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(Consult, AnAgentIsAnsweredFromTheRecordOrThroughTheOtherAgentsNextTurn) {
  start(true);
  const proto::SessionId api = create(proto::AgentKind::Amp, "api");
  const proto::SessionId asker = create(proto::AgentKind::Shell, "asker");
  ASSERT_TRUE(daemon_->screen_shows(api, "listening on 4317", kPatience));
  // The script works for 2.5 s at its start. Without this wait api could still be busy at the
  // second question, which would then be queued and not delivered at once.
  ASSERT_TRUE(has_status(api, proto::Status::Idle)) << daemon_->capture(api);

  // 1. The record answers.
  model_.push(FakeModel::says("It listens on port 4317, as its terminal shows."));
  // The model's reply was pushed beforehand because the daemon asks for it while this call is
  // still waiting.
  std::string answered = ask(asker, "Which port?");
  EXPECT_EQ(answered, "api, from what it has done:\n\nIt listens on port 4317, as its terminal shows.");
  ASSERT_EQ(model_.requests().size(), 1u);
  // The request has to carry api's terminal text, the only place where the port appears, and the
  // name of the asking agent.
  EXPECT_NE(model_.requests()[0].body.find("listening on 4317"), std::string::npos);
  EXPECT_NE(model_.requests()[0].body.find("Asking agent: asker"), std::string::npos);

  // 2. It does not: the question goes to api, idle, and is remembered.
  model_.push(FakeModel::says("SEM_RESPOSTA."));
  // The model's marker with a full stop reads as no answer, so the daemon falls back to asking api
  // itself.
  std::string passed = ask(asker, "Which port?");
  EXPECT_TRUE(passed.starts_with("What api has done does not answer this. It was idle, so the question was delivered "
                                 "now"))
      << passed;
  Json file = consults();
  ASSERT_TRUE(file.is_object()) << read_file(home_.path() / "consults.json");
  ASSERT_EQ(file["pending"].size(), 1u);
  // The pending list stores full session ids, not the names used in the question, so the reply can
  // be led back to the right session.
  EXPECT_EQ(file["pending"][0]["from"], asker.text());
  EXPECT_EQ(file["pending"][0]["to"], api.text());
  EXPECT_EQ(file["pending"][0]["question"], "Which port?");
  EXPECT_TRUE(daemon_->screen_shows(api, "The agent asker asks: Which port?"));

  // 3. A session named in the environment does not make api the asker.
  model_.push(FakeModel::says("`SEM_RESPOSTA`"));
  std::string queued = ask(asker, "Which host?", "VORO_SESSION_ID=" + api.text() + " ");
  // api is still busy with the first question, for which its script works 2.5 s, so this one has
  // to wait for a later turn.
  EXPECT_TRUE(queued.starts_with("What api has done does not answer this. The question is in its queue")) << queued;
  file = consults();
  // Both questions are pending at this point: delivering the first did not remove it, as an entry
  // stays until its reply has been passed back.
  ASSERT_EQ(file["pending"].size(), 2u);
  EXPECT_EQ(file["pending"][1]["from"], asker.text());
  EXPECT_EQ(file["pending"][1]["question"], "Which host?");

  // api's turn ends: both replies reach the asker, one per turn, and the list empties.
  EXPECT_TRUE(daemon_->screen_shows(asker, "api's reply to your question \"Which port?\":", kPatience))
      << daemon_->capture(asker);
  EXPECT_TRUE(daemon_->screen_shows(asker, "api's reply to your question \"Which host?\":", kPatience))
      << daemon_->capture(asker);
  EXPECT_TRUE(wait_until([&] { return consults()["pending"].empty(); }, kPatience));
  EXPECT_NE(daemon_->launcher().log().find("forwarded to " + asker.short_id()), std::string::npos);
}

// Without a model nobody can read the record, so the question must still reach api instead of
// failing. The fake service is running all the same, and its empty request list shows that it was
// not contacted.
TEST_F(Consult, WithNoModelAtAllTheQuestionGoesToTheAgent) {
  start(false);
  const proto::SessionId api = create(proto::AgentKind::Amp, "api");
  const proto::SessionId asker = create(proto::AgentKind::Shell, "asker");
  ASSERT_TRUE(daemon_->screen_shows(api, "listening on 4317", kPatience));
  ASSERT_TRUE(has_status(api, proto::Status::Idle));
  std::string passed = ask(asker, "Which port?");
  EXPECT_TRUE(passed.starts_with("What api has done does not answer this.")) << passed;
  EXPECT_TRUE(model_.requests().empty());
  const std::string log = daemon_->launcher().log();
  const std::string line = "question to " + api.short_id() + ": no model to read the record (no model: neither Voro "
                           "Cloud, nor an OpenRouter key, nor Claude Code); going to the queue";
  std::size_t first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  // The reason is to be logged once. The line itself contains "no model" twice, so the second
  // search starts after its end.
  EXPECT_EQ(log.find("no model", first + line.size()), std::string::npos) << log;
  EXPECT_EQ(consults()["pending"].size(), 1u);
}

// An agent that prints one line and then keeps still stays Starting until
// the start-up times out; a question queued meanwhile is typed once it is
// Idle, though no turn of it ended.
TEST_F(Consult, AQuestionQueuedDuringTheStartUpIsTypedWhenItTimesOut) {
  // Replaces the script from SetUp before the daemon starts. Truncating keeps the file and its
  // permissions, so it stays executable.
  std::ofstream(bin_ / "amp", std::ios::binary | std::ios::trunc)
      << "#!/bin/sh\necho 'slow to settle'\nwhile IFS= read -r line; do echo \"got: $line\"; done\n";
  start(false);
  const proto::SessionId api = create(proto::AgentKind::Amp, "api");
  const proto::SessionId asker = create(proto::AgentKind::Shell, "asker");
  ASSERT_TRUE(daemon_->screen_shows(api, "slow to settle", kPatience));
  // Makes sure that the question is asked during the start-up. If api were already Idle, it would
  // be delivered directly and the queue would not be tested.
  ASSERT_EQ(daemon_->info(api)->status, proto::Status::Starting);
  std::string queued = ask(asker, "Which port?");
  EXPECT_TRUE(queued.starts_with("What api has done does not answer this. The question is in its queue")) << queued;
  // The script prints "got:" only after it has read a whole line, so this proves that the question
  // was typed and also submitted.
  EXPECT_TRUE(daemon_->screen_shows(api, "got: The agent asker asks: Which port?", kPatience)) << daemon_->capture(api);
  EXPECT_TRUE(daemon_->info(api)->queue.empty());
  EXPECT_NE(daemon_->info(api)->status, proto::Status::Starting);
}

std::optional<intel::PreflightReport> preflight(test_support::LiveDaemon& daemon, const std::string& prompt) {
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Claude;
  request.cwd = fs::temp_directory_path();
  request.prompt = prompt;
  Result<intel::PreflightReport> report = daemon.connection().request<intel::PreflightReport>(
      proto::ClientMsg::Preflight{7, {request}, true},
      [](proto::ServerMsg& m) -> std::optional<intel::PreflightReport> {
        // The connection may carry other messages as well, so only a Preflight with the number
        // sent, 7, is taken as the reply; anything else gives nullopt and the wait goes on.
        if (auto* p = m.get_if<proto::ServerMsg::Preflight>(); p && p->req == 7) return p->report;
        return std::nullopt;
      });
  if (!report) return std::nullopt;
  return *report;
}

TEST_F(Consult, APreflightAsksTheModelOnlyAboutAVagueUnattendedRequest) {
  start(true);
  // The reply is untidy on purpose: words before the JSON, spaces around one option and an empty
  // option at the end. The report must hold just "Clean" and "Bold", and the default, 1, still
  // points to "Bold".
  model_.push(FakeModel::says(
      R"(Here: {"blocking": true, "questions": [{"q": "Which look?", "options": ["Clean", " Bold ", ""], "default": 1}]})"));
  std::optional<intel::PreflightReport> vague = preflight(*daemon_, "melhore a tela de login");
  ASSERT_TRUE(vague);
  ASSERT_EQ(vague->questions.size(), 1u);
  EXPECT_EQ(vague->questions[0].text, "Which look?");
  EXPECT_EQ(vague->questions[0].options, (std::vector<std::string>{"Clean", "Bold"}));
  EXPECT_EQ(vague->questions[0].default_, 1);
  EXPECT_FALSE(vague->limit);
  ASSERT_EQ(model_.requests().size(), 1u);
  // The body is JSON, so the line break after "Request:" appears in it as a backslash and an n.
  EXPECT_NE(model_.requests()[0].body.find("Request:\\nmelhore a tela de login"), std::string::npos);
  EXPECT_EQ(model_.requests()[0].header("X-Title"), "Voro");

  std::optional<intel::PreflightReport> plain = preflight(*daemon_, "fix src/app.ts line 3");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->questions.empty());
  // The count is still the 1 from the vague request: a prompt that names a file and a line is
  // judged clear without asking the model, and no reply was pushed for it.
  EXPECT_EQ(model_.requests().size(), 1u);
}

}  // namespace
