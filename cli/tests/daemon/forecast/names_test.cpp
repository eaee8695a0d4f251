/*
 * Checks how a model's free-form answer becomes a session name, and which answers are fit to be a
 * summary. The first tests call the text functions directly with tables of answers. The last one
 * runs a real daemon against a fake model server and a fake agent, and follows a prompt from the
 * create request to the name the daemon reports. The daemon finds both fakes through environment
 * variables, so these have to be set before it starts.
 */
#include "cli/daemon/forecast/names.h"

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "cli/daemon/holder/holder.h"
#include "core/proto/create_request.h"
#include "tests/support/fake_model.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using test_support::FakeModel;
using test_support::wait_until;

TEST(SessionNames, AnswersAreCleanedIntoShortNames) {
  struct Case {
    std::string answer;
    std::optional<std::string> name;
  };
  // Too many words and too many characters are treated differently: seven words give no name at
  // all, while 70 letters are cut to 59 plus an ellipsis, 60 characters in total. Blank lines are
  // skipped, the first line with text is used, and an answer of nothing but markup gives no name.
  const Case cases[] = {
      {"**Fix Safari login.**", "Fix Safari login"},
      {"\"Settings screen\"", "Settings screen"},
      {"Database migration \xF0\x9F\x9A\x80", "Database migration"},
      {"one two three four five six seven", std::nullopt},
      {"one two three four five six", "one two three four five six"},
      {"\n   \nSecond line wins\nthird", "Second line wins"},
      {"`#[Migração   do   banco]#`", "Migração do banco"},
      {"Fix it....", "Fix it"},
      {"***", std::nullopt},
      {"", std::nullopt},
      {std::string(70, 'a'), std::string(59, 'a') + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.name, forecast::clean_name(c.answer)) << c.answer;
}

TEST(SessionNames, SummariesMustBeOnePlainLine) {
  struct Case {
    std::string answer;
    bool ok;
  };
  // Quotes and spaces around the text and blank lines after it are tolerated, but a second line
  // with text is not. Labels, refusals, talk about the message itself and markup are turned down.
  // The limit of 160 is inclusive.
  const Case cases[] = {
      {"Fixed the login form and added a test.", true},
      {"  \"Fixed the login form.\"  ", true},
      {"Fixed the login.\nThen the tests.", false},
      {"Fixed the login.\n   \n", true},
      {"Summary: fixed the login", false},
      {"The message says it fixed the login", false},
      {"Desculpe, não posso ajudar", false},
      {"I can't summarize that.", false},
      {"As an AI, I fixed it", false},
      {"# Fixed", false},
      {"- fixed", false},
      {"`code`", false},
      {"", false},
      {std::string(160, 'x'), true},
      {std::string(161, 'x'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ok, forecast::summary_ok(c.answer)) << c.answer;
}

TEST(SessionNames, PlainCharactersAndFolding) {
  EXPECT_EQ("Olá, mundo! 42", forecast::keep_plain_chars("Olá, mundo!\xE2\x9C\xA8 42\xE2\x80\x94"));
  // Tab and newline are the control characters that survive; 0x01 and DEL are dropped.
  EXPECT_EQ("\t\n", forecast::keep_plain_chars("\t\x01\n\x7f"));
  // Each punctuation mark becomes one space and runs are not collapsed, hence the three at the
  // end. The apostrophe is treated alike, so a phrase compared with folded text has to be spelled
  // "i can t".
  EXPECT_EQ("nao posso   ", forecast::fold_text("Não posso!!!"));
  EXPECT_EQ("i can t", forecast::fold_text("I can't"));
}

// A fake agent that waits for lines, so the session stays up.
constexpr const char* kAgent = "#!/bin/sh\necho ready\nwhile IFS= read -r line; do echo \"got: $line\"; done\n";

// Members are built in order, so the folder and the fake model exist before the variables that
// point at them.
class SessionNamesLive : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin_);
    std::ofstream(bin_ / "amp", std::ios::binary) << kAgent;
    fs::permissions(bin_ / "amp", fs::perms::owner_all);
    // Started last, because the daemon inherits the environment and should find the agent already
    // installed.
    daemon_.emplace(VORO_BINARY);
  }
  void TearDown() override {
    // The daemon goes first, and HOME still points at the temporary folder, since members are
    // destroyed only after TearDown.
    daemon_.reset();
    holder::end_orphans();
  }

  // A failed create is noted with EXPECT and gives an empty id, because ASSERT cannot be used in a
  // function that returns a value.
  proto::SessionId create(std::optional<std::string> name, std::optional<std::string> prompt) {
    proto::CreateRequest request;
    request.agent.kind = proto::AgentKind::Amp;
    request.cwd = work_.path();
    request.name = std::move(name);
    request.prompt = std::move(prompt);
    request.cols = 100;
    request.rows = 30;
    Result<proto::SessionId> id = daemon_->create(request);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id ? *id : proto::SessionId{};
  }

  test_support::TempHome home_;
  test_support::TempDir user_home_{"voro-names-home"};
  test_support::TempDir work_{"voro-names-work"};
  test_support::ScopedEnv home_env_{"HOME", user_home_.path().string()};
  FakeModel model_;
  test_support::ScopedEnv base_{"VORO_OPENROUTER_BASE", model_.base()};
  test_support::ScopedEnv key_{"OPENROUTER_API_KEY", std::string("sk-or-test")};
  fs::path bin_ = user_home_.path() / ".local" / "bin";
  std::optional<test_support::LiveDaemon> daemon_;
};

TEST_F(SessionNamesLive, ABlankNamedSessionWithAPromptIsNamedByTheModel) {
  // The answer is queued before the session exists, so it is ready whenever the daemon asks.
  model_.push(FakeModel::says("**Fix Safari login.**"));
  const proto::SessionId id = create(std::string("  "), std::string("the login on safari loops forever, fix it"));
  ASSERT_TRUE(wait_until(
      [&] {
        std::optional<proto::SessionInfo> info = daemon_->info(id);
        return info && info->name == "Fix Safari login";
      },
      std::chrono::seconds(20)));
  ASSERT_EQ(1u, model_.requests().size());
  const std::string& body = model_.requests()[0].body;
  // The body is searched as raw JSON, where the line break after "Request:" is a backslash and an
  // n.
  EXPECT_NE(std::string::npos, body.find("Request:\\nthe login on safari loops forever, fix it")) << body;
  EXPECT_NE(std::string::npos, body.find("You give short names to coding agents")) << body;

  // A session the user named, or one without a prompt, asks nothing.
  const proto::SessionId named = create(std::string("mine"), std::string("do something else"));
  const proto::SessionId quiet = create(std::nullopt, std::nullopt);
  // Both sessions have to be visible before the requests are counted; the count then still stands
  // at the one from the first session.
  ASSERT_TRUE(wait_until([&] { return daemon_->info(named) && daemon_->info(quiet); }, std::chrono::seconds(10)));
  EXPECT_EQ(1u, model_.requests().size());
  EXPECT_EQ("mine", daemon_->info(named)->name);
}

}  // namespace
