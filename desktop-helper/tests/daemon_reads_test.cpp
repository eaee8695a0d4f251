// The daemon's readers of the helper's answers, run against the built
// voro-ai: the on-device model's status, the old keychain's items and the
// interim answer of the commands not built yet.
#include <gtest/gtest.h>

#include <variant>

#include "core/ai/helper.h"
#include "core/keychain/legacy_keychain.h"
#include "tests/support/temp_home.h"

namespace {

using namespace std::chrono_literals;
namespace lk = legacy_keychain;

TEST(HelperForTheDaemon, AnswersReadByTheDaemonsReaders) {
  test_support::TempDir home("voro-ai-home");
  test_support::ScopedEnv voro_home("VORO_HOME", home.path().string());
  test_support::ScopedEnv user_home("HOME", home.path().string());

  Result<std::string> status = ai::run_helper_at(VORO_AI, {"local", "status"}, "", 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, R"({"t":"local","status":"unknown"})" "\n");

  const std::vector<lk::KeychainItem> items = {{"com.voro.app", "openai"}, {"com.voro.app.cloud", "0199"}};
  Result<std::string> probed = ai::run_helper_at(VORO_AI, {"legacy-keychain", "probe"}, lk::helper_request(items), 10s);
  ASSERT_TRUE(probed);
  Result<std::vector<lk::ReadOutcome>> outcomes = lk::read_answer(*probed, items.size(), false);
  ASSERT_TRUE(outcomes) << outcomes.error().text();
  EXPECT_TRUE(std::holds_alternative<lk::read_outcome::Missing>(outcomes->at(0)));
  // A moved home never gives values: the refusal reaches the daemon as the error.
  Result<std::string> read = ai::run_helper_at(VORO_AI, {"legacy-keychain", "read"}, lk::helper_request(items), 10s);
  ASSERT_TRUE(read);
  Result<std::vector<lk::ReadOutcome>> refused = lk::read_answer(*read, items.size(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Os valores do Keychain antigo só saem uma vez, na mudança do Voro para a pasta dele.");

  Result<std::string> render = ai::run_helper_at(VORO_AI, {"render"}, R"({"language":"mermaid","source":"x"})" "\n", 10s);
  ASSERT_TRUE(render);
  EXPECT_EQ(*render, R"({"t":"error","code":"render","message":"Entrada inválida: esperava {language, source, out}."})" "\n");
}

}  // namespace
