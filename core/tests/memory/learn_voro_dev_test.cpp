// voro-dev memory on real git diffs, commands, prompts and model answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/memory/diff.h"
#include "core/runner.h"
#include "tests/support/git_repo.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::vector<std::string> kDiff = {"diff", "-U0", "--no-renames", "--no-color", "--no-ext-diff"};

std::vector<std::string> diff_args(std::vector<std::string> more) {
  std::vector<std::string> args = kDiff;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class MemoryLearnVoroDev : public ::testing::Test {
 protected:
  std::string out(std::vector<std::string> args) {
    args.insert(args.begin(), "memory");
    auto done = runner::run({VORO_DEV, std::move(args)});
    EXPECT_TRUE(done) << done.error().text();
    if (!done) return "";
    EXPECT_EQ(0, done->code) << done->err;
    return done->out;
  }
  fs::path file(const std::string& name, const std::string& text) { return home_.write(name, text); }

  test_support::TempHome home_;
};

std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line" + std::to_string(i) + "();\n";
  return out;
}

// The agent adds lines 10-14 of src/a.ts in a commit; the user then edits the
// working tree. Gives the agent's diff and the user's.
std::pair<std::string, std::string> agent_then_user(const test_support::GitRepo& repo, const std::string& twelve) {
  repo.write("src/a.ts", numbered_lines(1, 9));
  repo.commit("base");
  const std::string agent_lines = "ten();\neleven();\n  callOld(x);\nthirteen();\nfourteen();\n";
  repo.write("src/a.ts", numbered_lines(1, 9) + agent_lines);
  repo.commit("agent");
  repo.write("src/a.ts", numbered_lines(1, 9) + "ten();\neleven();\n" + twelve + "thirteen();\nfourteen();\n");
  return {repo.git(diff_args({"HEAD~1", "HEAD"})), repo.git(diff_args({"HEAD"}))};
}

TEST_F(MemoryLearnVoroDev, CorrectionsOnRealGit) {
  test_support::GitRepo repo;
  const auto [agent, user] = agent_then_user(repo, "  callNew(x);\n");
  const std::string printed =
      out({"corrections", file("agent.diff", agent).string(), file("later.diff", user).string()});
  const Json pair = Json::parse(printed);
  EXPECT_EQ("src/a.ts", pair["file"]);
  EXPECT_EQ(12, pair["line"]);
  EXPECT_EQ("  callOld(x);", pair["agent"]);
  EXPECT_EQ("  callNew(x);", pair["user"]);
  EXPECT_EQ(false, pair["said"]);
  EXPECT_EQ(1, std::count(printed.begin(), printed.end(), '\n'));

  test_support::GitRepo layout;
  const auto [agent2, user2] = agent_then_user(layout, "\tcallOld( x );\n");
  EXPECT_EQ("", out({"corrections", file("agent2.diff", agent2).string(), file("later2.diff", user2).string()}));
}

TEST_F(MemoryLearnVoroDev, RenamedAndBinaryFilesOnRealGit) {
  test_support::GitRepo repo;
  repo.write("old.ts", numbered_lines(1, 20));
  repo.write("logo.bin", std::string("\x89PNG\0\0\x01\x02", 8));
  repo.commit("base");
  repo.git({"mv", "old.ts", "new.ts"});
  repo.write("new.ts", numbered_lines(1, 19) + "changed();\n");
  repo.write("logo.bin", std::string("\x89PNG\0\0\x03\x04", 8));
  repo.git({"add", "-A"});
  const std::vector<memory::ChangedFile> renamed =
      memory::parse_diff(repo.git({"diff", "-U0", "--no-color", "--no-ext-diff", "-M", "--cached"}));
  ASSERT_EQ(1U, renamed.size());
  EXPECT_EQ("new.ts", renamed[0].path);
  const std::vector<memory::ChangedFile> split = memory::parse_diff(repo.git(diff_args({"--cached"})));
  std::vector<std::string> paths;
  for (const memory::ChangedFile& f : split) paths.push_back(f.path);
  EXPECT_EQ(std::vector<std::string>({"new.ts", "old.ts"}), paths);
}

TEST_F(MemoryLearnVoroDev, Rule) {
  EXPECT_EQ("`npm test` only passes with `--runInBand`\nwithout it, the command failed\n",
            out({"rule", "npm test", "npm test --runInBand"}));
  EXPECT_EQ("no rule\n", out({"rule", "SKIP_ENV_VALIDATION=1 npm run build", "npm run build"}));
  EXPECT_EQ("no rule\n", out({"rule", "npm run build", "SKIP_ENV_VALIDATION=1 npm run build"}));
  home_.write("settings.json", R"({"language": "pt-BR"})");
  EXPECT_EQ("`npm test` s\u00f3 passa com `--runInBand`\nsem isso: JavaScript heap out of memory\n",
            out({"rule", "npm test", "npm test --runInBand", "JavaScript heap\nout of memory"}));
}

TEST_F(MemoryLearnVoroDev, Spot) {
  EXPECT_EQ(
      "sentence: We went with SQLite because the app runs offline.\nstrong: Decision\n"
      "text: We went with SQLite because the app runs offline.\n",
      out({"spot", "--user", "We went with SQLite because the app runs offline."}));
  const std::string printed = out({"spot", "Add the login page.\n\nDecisions already made:\n- Use Postgres? Yes."});
  EXPECT_EQ("no statement\ndecision: Use Postgres? \u2192 Yes\n", printed);
}

TEST_F(MemoryLearnVoroDev, CheckExtraction) {
  const std::string answer =
      "Here is what I found:\n```json\n[\n"
      "  {\"c\": 1, \"k\": \"decision\", \"t\": \"Use SQL\\u001bite\", \"why\": \"it runs offline\"},\n"
      "  {\"k\": \"fact\", \"t\": \"x\"},\n"
      "  {\"c\": 1, \"k\": \"fact\", \"t\": \"key ghp_aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789\"},\n"
      "  {\"c\": 2, \"k\": \"preference\", \"t\": \"Tabs\"}\n"
      "]\n```\nHope this helps.";
  const std::string printed = out({"check", "extraction", file("answer.txt", answer).string(), "--excerpts", "you,claude"});
  EXPECT_EQ(
      "1: {\"c\":1,\"k\":\"Decision\",\"t\":\"Use SQLite\",\"why\":\"it runs offline\",\"files\":[],\"avoid\":[],"
      "\"replaces\":null}\n"
      "2: refused: no c\n"
      "3: refused: t holds a secret\n"
      "4: refused: preference outside an excerpt by You\n",
      printed);
  EXPECT_EQ("no answer\n", out({"check", "preference", file("prose.txt", "Nothing to add.").string()}));
  EXPECT_EQ("1: {\"pref\":\"Use tabs\",\"pairs\":[0,1],\"existing\":null,\"avoid\":[],\"files\":[]}\n",
            out({"check", "preference", file("pref.txt", R"({"pref": "Use tabs", "pairs": [1, 0]})").string(),
                 "--pairs", "2"}));
}

}  // namespace
