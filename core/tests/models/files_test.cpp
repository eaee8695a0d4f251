/*
 * Writes settings files of the agent CLIs into a temporary home folder and checks what read_cache
 * makes of them. The Codex model list, filtered and sorted, ends up in codex_models, and the
 * configured model and effort of each CLI end up in a CurrentChoice. A file that is missing or
 * broken counts as not configured and does not disturb the others. The last test checks the two
 * small readers, json_text and toml_text, and the rule for which texts are kept.
 */
#include "core/models/files.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace {

using models::CodexModel;
using models::CurrentChoice;
using models::ModelCache;
using test_support::ScopedEnv;
using test_support::TempDir;

// Keeps the order of the cache, so one comparison covers both the filter and the sort.
std::vector<std::string> slugs(const ModelCache& cache) {
  std::vector<std::string> out;
  for (const CodexModel& m : cache.codex_models) out.push_back(m.slug);
  return out;
}

// A home folder of the user with no agent settings and neither variable set.
class ModelFiles : public ::testing::Test {
 protected:
  TempDir home_{"voro-models-home"};
  // With either variable set in the environment of the test run, the reads would go to that folder
  // instead of home_. Both are therefore cleared for every test.
  ScopedEnv codex_home_{"CODEX_HOME", std::nullopt};
  ScopedEnv claude_dir_{"CLAUDE_CONFIG_DIR", std::nullopt};
};

TEST_F(ModelFiles, ReadsTheVisibleCodexModelsInPriorityThenFileOrder) {
  // Order by priority is -3, 1, 1, 2, 5, and the two models with 1 keep their file order. A
  // priority that is missing, a fraction or too large for a signed 64-bit integer counts as none,
  // so those three come last in file order. Entries that are hidden, lack a slug, have a slug
  // starting with a dash or are no objects are dropped.
  home_.write(".codex/models_cache.json", R"({"fetched_at":"x","models":[
    {"slug":"no-priority","visibility":"list","supported_reasoning_levels":[{"effort":"low"},{"effort":"high"}]},
    {"slug":"five","display_name":"Five","visibility":"list","priority":5,"default_reasoning_level":"medium"},
    {"slug":"hidden","visibility":"hide","priority":0},
    {"slug":"one-a","display_name":"","visibility":"list","priority":1},
    {"display_name":"No slug","visibility":"list","priority":0},
    {"slug":"-flag","visibility":"list","priority":0},
    {"slug":"one-b","visibility":"list","priority":1,"supported_reasoning_levels":["low","high"]},
    {"slug":"negative","visibility":"list","priority":-3},
    {"slug":"fraction","visibility":"list","priority":0.5},
    {"slug":"huge","visibility":"list","priority":18446744073709551615},
    {"slug":"levels","visibility":"list","priority":2,
     "supported_reasoning_levels":[{"effort":"low"},{"effort":7},{},{"effort":"x\u0001"},{"effort":"high"}]},
    "not an object"]})");
  ModelCache cache = models::read_cache(home_.path());
  EXPECT_EQ(slugs(cache), (std::vector<std::string>{"negative", "one-a", "one-b", "levels", "five", "no-priority",
                                                    "fraction", "huge"}));
  const CodexModel& one_a = cache.codex_models[1];
  EXPECT_EQ(one_a.display_name, "one-a");  // an empty name shows the slug
  EXPECT_TRUE(cache.codex_models[2].efforts.empty());  // plain strings are no levels
  // Levels whose effort is a number, missing or holds a control character are skipped one by one,
  // and the good ones around them stay.
  EXPECT_EQ(cache.codex_models[3].efforts, (std::vector<std::string>{"low", "high"}));
  EXPECT_EQ(cache.codex_models[4].display_name, "Five");
  EXPECT_EQ(cache.codex_models[4].default_effort, "medium");
  EXPECT_EQ(cache.codex_models[5].efforts, (std::vector<std::string>{"low", "high"}));
}

TEST_F(ModelFiles, ReadsEachCliesConfiguredChoiceFromRootKeysOnly) {
  // The model in the profile section and the one nested under env differ from the root values, so
  // reading the wrong level would show.
  home_.write(".codex/config.toml",
              "model = \"gpt-5-codex\"\nmodel_reasoning_effort = \"high\"\n[profiles.fast]\nmodel = \"other\"\n");
  home_.write(".claude/settings.json", R"({"model":"opus","effortLevel":"xhigh","env":{"model":"x"}})");
  home_.write(".gemini/antigravity-cli/settings.json", R"({"model":"gemini-3.1-pro","effortLevel":"high"})");
  ModelCache cache = models::read_cache(home_.path());
  EXPECT_EQ(cache.codex, (CurrentChoice{"gpt-5-codex", "high"}));
  EXPECT_EQ(cache.claude, (CurrentChoice{"opus", "xhigh"}));
  // The effortLevel in this file is ignored: an effort is not read for Antigravity.
  EXPECT_EQ(cache.antigravity, (CurrentChoice{"gemini-3.1-pro", std::nullopt}));

  // Only a section names a model: nothing is configured.
  home_.write(".codex/config.toml", "[profiles.fast]\nmodel = \"other\"\n");
  EXPECT_EQ(models::read_cache(home_.path()).codex, CurrentChoice{});
}

TEST_F(ModelFiles, TheVariablesReplaceTheHomeFoldersOfCodexAndClaude) {
  // The home folder holds valid files with other values, so any fallback to it would show up in
  // the results.
  home_.write(".codex/models_cache.json", R"({"models":[{"slug":"home","visibility":"list"}]})");
  home_.write(".codex/config.toml", "model = \"home\"\n");
  home_.write(".claude/settings.json", R"({"model":"haiku"})");
  TempDir codex{"voro-codex-home"};
  TempDir claude{"voro-claude-dir"};
  codex.write("models_cache.json", R"({"models":[{"slug":"elsewhere","visibility":"list"}]})");
  claude.write("settings.json", R"({"model":"sonnet"})");
  // These replace the cleared variables of the fixture and must be in place before read_cache
  // runs.
  ScopedEnv codex_env{"CODEX_HOME", codex.path().string()};
  ScopedEnv claude_env{"CLAUDE_CONFIG_DIR", claude.path().string()};
  ModelCache cache = models::read_cache(home_.path());
  EXPECT_EQ(slugs(cache), std::vector<std::string>{"elsewhere"});
  EXPECT_EQ(cache.codex, CurrentChoice{});  // no config.toml in CODEX_HOME
  EXPECT_EQ(cache.claude.model, "sonnet");
}

TEST_F(ModelFiles, BrokenFilesAndBadTextsReadAsAbsent) {
  // One character over the longest text that is kept, which is 80.
  const std::string long_name(81, 'a');
  // The open quote spoils the whole TOML file, so the valid effort on the next line is lost as
  // well.
  home_.write(".codex/config.toml", "model = \"unclosed\nmodel_reasoning_effort = \"high\"\n");
  // A broken config.toml does not stop the model list beside it from being read.
  home_.write(".codex/models_cache.json", R"({"models":[{"slug":"kept","visibility":"list"}]})");
  home_.write(".claude/settings.json", R"({"model":")" + long_name + R"(","effortLevel":"-x"})");
  home_.write(".gemini/antigravity-cli/settings.json", "{not json");
  ModelCache cache = models::read_cache(home_.path());
  EXPECT_EQ(cache.codex, CurrentChoice{});
  EXPECT_EQ(slugs(cache), std::vector<std::string>{"kept"});
  EXPECT_EQ(cache.claude, CurrentChoice{});
  EXPECT_EQ(cache.antigravity, CurrentChoice{});

  // Exactly 80 characters still pass.
  home_.write(".claude/settings.json", R"({"model":")" + std::string(80, 'a') + R"("})");
  EXPECT_EQ(models::read_cache(home_.path()).claude.model, std::string(80, 'a'));
  // The folder still holds models_cache.json as a file, and create_directories would fail on that
  // path. It is cleared first so that a directory can take the file's name, which must read as no
  // models.
  std::filesystem::remove_all(home_.path() / ".codex");
  std::filesystem::create_directories(home_.path() / ".codex" / "models_cache.json");
  EXPECT_TRUE(models::read_cache(home_.path()).codex_models.empty());
}

TEST(ModelTexts, KeepOnlyShortPlainTexts) {
  struct Case {
    nlohmann::json value;
    std::optional<std::string> expected;
  };
  // Control characters are judged as characters, not bytes: U+0085 is refused, while é passes
  // although both take two bytes in UTF-8. A number is not turned into text, and a value that is
  // no object has no keys to find.
  const Case cases[] = {
      {nlohmann::json{{"k", "gpt-5"}}, "gpt-5"},
      {nlohmann::json{{"k", ""}}, std::nullopt},
      {nlohmann::json{{"k", "-m"}}, std::nullopt},
      {nlohmann::json{{"k", "a\tb"}}, std::nullopt},
      {nlohmann::json{{"k", "a\x7f"}}, std::nullopt},
      {nlohmann::json{{"k", "a\u0085"}}, std::nullopt},
      {nlohmann::json{{"k", "caf\u00e9"}}, "caf\u00e9"},
      {nlohmann::json{{"k", 5}}, std::nullopt},
      {nlohmann::json{{"other", "x"}}, std::nullopt},
      {nlohmann::json::array({"k"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(models::json_text(c.value, "k"), c.expected) << c.value.dump();
  EXPECT_EQ(models::toml_text("k = \"v\"\n", "k"), "v");
  EXPECT_EQ(models::toml_text("k = 5\n", "k"), std::nullopt);
  EXPECT_EQ(models::toml_text("k = \"v\n", "k"), std::nullopt);
  // A key inside a table is not a root key, so it is not found.
  EXPECT_EQ(models::toml_text("[t]\nk = \"v\"\n", "k"), std::nullopt);
}

}  // namespace
