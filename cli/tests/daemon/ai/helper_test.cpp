// The desktop helper's runner with script helpers, and the on-device model
// behind it as the quick model uses it (a stand-in helper in place of the
// Mac's).
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>

#include "cli/daemon/ai/local.h"
#include "cli/daemon/ai/quick.h"
#include "core/ai/helper.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ScopedEnv;

// The mode 0700 set here is needed because the runner executes the file itself; the first line
// written picks the shell for the body.
fs::path script(const test_support::TempDir& dir, const std::string& name, const std::string& body) {
  fs::path p = dir.write(name, "#!/bin/sh\n" + body);
  ::chmod(p.c_str(), 0700);
  return p;
}

// The count includes the entries . and .. and the descriptor opendir itself uses, so it means
// something just in comparison with another count taken the same way. It is 0 if the folder cannot
// be opened.
std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

TEST(HelperRun, AHelperPastItsLimitIsKilledAndAFailingOneGivesItsOutput) {
  test_support::TempDir dir("helper");
  // Exit code 3 does not turn the run into an error: whatever was printed before it comes back as
  // a success.
  const fs::path failing = script(dir, "failing", "echo partial\necho more\nexit 3\n");
  Result<std::string> out = ai::run_helper_at(failing, {}, "", 5s);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(*out, "partial\nmore\n");

  // With exec the sleep takes the place of the shell, so killing the helper ends the sleep too and
  // leaves no process behind.
  const fs::path stuck = script(dir, "stuck", "exec sleep 30\n");
  const auto start = Clock::now();
  Result<std::string> late = ai::run_helper_at(stuck, {"local", "answer"}, "{}\n", 1s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "voro-ai ran past 1s and was cancelled");
  EXPECT_LT(Clock::now() - start, 3s);

  // A helper that leaves a child of its own holding the output open is done when it exits.
  const fs::path parent = script(dir, "parent", "echo done\nsleep 30 &\nexit 0\n");
  const auto begun = Clock::now();
  Result<std::string> done = ai::run_helper_at(parent, {}, "", 10s);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, "done\n");
  EXPECT_LT(Clock::now() - begun, 5s);
}

TEST(HelperRun, FiftyKilledRunsLeaveNoZombieOrDescriptor) {
  test_support::TempDir dir("helper");
  const fs::path stuck = script(dir, "stuck", "exec sleep 30\n");
  const std::size_t before = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    // The sleep does not read its input, so these 65536 bytes are still unread when the 20 ms
    // limit ends the run. Fifty rounds make a leak of one descriptor per run plain in the count.
    Result<std::string> late = ai::run_helper_at(stuck, {}, std::string(1 << 16, 'x'), 20ms);
    ASSERT_FALSE(late);
  }
  // Every child was reaped: nothing is left to wait for.
  errno = 0;
  // With WNOHANG, 0 would mean a child still running and a positive number a dead one nobody had
  // collected. Only -1 with ECHILD says that no child exists.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The writing threads end once their pipes break; give them the moment.
  const auto deadline = Clock::now() + 5s;
  while (open_descriptors() > before && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(open_descriptors(), before);
}

TEST(HelperStatus, OnLinuxItIsUnknownAndAskedOnceForTheCachedTime) {
  std::atomic<int> runs{0};
  ai::use_helper([&](const std::vector<std::string>& args, const std::string& input, std::chrono::milliseconds limit) {
    ++runs;
    EXPECT_EQ(args, (std::vector<std::string>{"local", "status"}));
    EXPECT_EQ(input, "");
    EXPECT_EQ(limit, 5s);
    // Passes on to the real runner, so the answer is what this platform gives, while the counter
    // shows that the second question was met from the cached status.
    return ai::run_helper(args, input, limit);
  });
  EXPECT_EQ(ai::helper_status(), "unknown");
  EXPECT_EQ(ai::helper_status(), "unknown");
  EXPECT_EQ(runs, 1);
  // The installed function refers to the local counter, so it has to go before the test returns.
  ai::use_helper(nullptr);
}

TEST(HelperStatus, TheFirstLineWithATextStatusCounts) {
  struct Case {
    std::string output;
    std::string want;
  };
  // A status that is a number is passed over and the search goes on, but an empty string is text
  // and ends it. Output without such a line reads as unknown.
  for (const Case& c : std::vector<Case>{{"noise\n{\"status\":1}\n{\"status\":\"available\"}\n", "available"},
                                         {"{\"status\":\"\"}\n", ""},
                                         {"nothing here\n", "unknown"}}) {
    // Every row expects its own answer, so installing a helper must also forget the status cached
    // for the previous one.
    ai::use_helper([&](auto&&...) -> Result<std::string> { return c.output; });
    EXPECT_EQ(ai::helper_status(), c.want) << c.output;
  }
  ai::use_helper(nullptr);
}

TEST(LocalAnswer, TheFirstAnswerOrErrorLineDecides) {
  using Json = nlohmann::ordered_json;
  struct Case {
    std::string output;
    std::optional<std::string> answer;
  };
  // Unreadable lines and other kinds such as progress are skipped, and the text found is trimmed.
  // A blank text gives no answer, and an error line settles the matter even when an answer line
  // follows it.
  for (const Case& c : std::vector<Case>{
           {"junk\n{\"t\":\"progress\"}\n{\"t\":\"llm\",\"text\":\"  port 4317\\n\"}\n", "port 4317"},
           {"{\"t\":\"llm\",\"text\":\"  \"}\n", std::nullopt},
           {"{\"t\":\"error\",\"message\":\"busy\"}\n{\"t\":\"llm\",\"text\":\"late\"}\n", std::nullopt},
           {"", std::nullopt}}) {
    ai::use_helper([&](auto&&...) -> Result<std::string> { return c.output; });
    EXPECT_EQ(ai::local_answer(ai::Feature::Ask, "", "q", 10, 1s), c.answer) << c.output;
  }
  ai::use_helper(nullptr);
  Json request = ai::local_request(ai::Feature::Preflight, "", "hello", 300);
  // The whole string is compared, so key order matters, and an empty system text is still sent as
  // a key.
  EXPECT_EQ(request.dump(), R"({"system":"","prompt":"hello","max_tokens":300,"feature":"preflight"})");
}

// Turns on local AI in the settings and removes the OpenRouter key, which leaves the on-device
// model as the one source of answers. Status questions are answered without being recorded, so the
// two vectors count answer requests alone.
class OnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.write("settings.json", R"({"local_ai": true})");
    ai::use_helper([this](const std::vector<std::string>& args, const std::string& input,
                          std::chrono::milliseconds limit) -> Result<std::string> {
      if (args[1] == "status") return std::string("{\"status\":\"available\"}\n");
      inputs_.push_back(input);
      limits_.push_back(limit);
      return std::string("{\"t\":\"llm\",\"text\":\"mac says hi\"}\n");
    });
  }
  // The helper function holds a pointer to the fixture and must not outlive it.
  void TearDown() override { ai::use_helper(nullptr); }

  test_support::TempHome home_;
  ScopedEnv no_key_{"OPENROUTER_API_KEY", std::nullopt};
  std::vector<std::string> inputs_;
  std::vector<std::chrono::milliseconds> limits_;
};

TEST_F(OnDevice, OnlyRequestsThatFitItsBudgetAreAskedWithTheirTextsUnmasked) {
  EXPECT_TRUE(ai::quick_model_available());
  const std::string token = "ghp_" + std::string(36, 'b') + "X9";
  // The token is 42 characters, so 11346 letters fill the text up to 11388. That is the longest
  // text that fits beside 300 answer tokens: the same text with one letter more is refused below.
  std::string fits = token + std::string(11388 - token.size(), 'a');
  Result<std::string> asked = ai::quick_complete(ai::Feature::Ask, "", fits, 300, 60s);
  ASSERT_TRUE(asked) << asked.error().text();
  EXPECT_EQ(*asked, "mac says hi");
  ASSERT_EQ(limits_.size(), 1u);
  // The caller allowed 60 s, but the helper is given 20 s at most.
  EXPECT_EQ(limits_[0], 20s);
  EXPECT_NE(inputs_[0].find(token), std::string::npos);

  Result<std::string> big = ai::quick_complete(ai::Feature::Ask, "", fits + "a", 300, 60s);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text(),
            "only the computer's own AI is on, and this is too big for it. Sign in to Voro Cloud or add the OpenRouter key "
            "in Settings so it can run");
  // With empty texts, the answer length of 4097 alone is too much. The count below is still 1, so
  // both refusals came before the helper was run.
  EXPECT_FALSE(ai::quick_complete(ai::Feature::Ask, "", "", 4097, 60s));
  EXPECT_EQ(limits_.size(), 1u);
}

TEST_F(OnDevice, WithTheHelperUnknownThereIsNoModelAndTheKeyIsAskedFor) {
  // Replaces the helper from SetUp. A failing helper makes the status unknown, and then the call
  // falls through to the missing-key message although local AI is still on in the settings.
  ai::use_helper([](auto&&...) -> Result<std::string> { return Error("no helper"); });
  EXPECT_FALSE(ai::quick_model_available());
  Result<std::string> none = ai::quick_complete(ai::Feature::Ask, "", "q", 10, 5s);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().starts_with("No OpenRouter key configured")) << none.error().text();
}

}  // namespace
