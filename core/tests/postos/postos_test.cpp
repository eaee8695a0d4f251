#include "core/postos/postos.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/proto/stations.h"
#include "tests/support/temp_home.h"

namespace {

using postos::PostoRule;
using postos::RunMode;
using test_support::TempHome;

TEST(PostosReadOnly, TableOfCommands) {
  struct Case {
    const char* command;
    bool reads;
  };
  const Case cases[] = {
      {"ls -la | grep x", true},
      {"ls && rm -rf x", false},
      {"cat a > b", false},
      {"echo $HOME", false},
      {"echo `id`", false},
      {"find . -name x", true},
      {"find . -delete", false},
      {"git branch", true},
      {"git status", true},
      {"git push", false},
      {"psql -c 'select * from t'", true},
      {"psql -c 'select 1; drop table t'", false},
      {"mysql -e 'show tables'", true},
      {"psql -c 'select created_at from t'", false},
      {" ; && | ", true},
      {"", true},
      {"LS", false},
      {"/bin/ls", false},
      {"A=1 ls", false},
      {"docker ps", true},
      {"docker run x", false},
      {"systemctl status ssh", true},
      {"systemctl restart ssh", false},
      {"df -h; du -s .", true},
      // One refused line per mend of the table.
      {"ls\nrm x", false},
      {"cat <(rm x)", false},
      {"diff <(ls) b", false},
      {"env rm x", false},
      {"env", true},
      {"find . -fprint out", false},
      {"find . -fprint0 out", false},
      {"find . -fprintf out %p", false},
      {"find . -fls out", false},
      {"find . -okdir rm {} ;", false},
      {"sort -o out in", false},
      {"sort -ro out in", false},
      {"sort --output=out in", false},
      {"sort --out=out in", false},
      {"sort -rn in", true},
      {"uniq in out", false},
      {"uniq in", true},
      {"date -s 2020-01-01", false},
      {"date --set=2020-01-01", false},
      {"date +%F", true},
      {"hostname evil", false},
      {"hostname -F /etc/x", false},
      {"hostname -f", true},
      {"ip addr", true},
      {"ip -4 addr show", true},
      {"ip route list", true},
      {"ip link set eth0 down", false},
      {"ip addr add 10.0.0.1/24 dev eth0", false},
      {"ip -batch cmds", false},
      {"ip -b cmds", false},
      {"ip -br addr", true},
      {"journalctl --vacuum-size=1M", false},
      {"journalctl --vacuum-time=1d", false},
      {"journalctl --rotate", false},
      {"journalctl --flush", false},
      {"journalctl -u ssh -n 20", true},
      {"rg --pre ./x foo", false},
      {"rg --pre=./x foo", false},
      {"rg foo", true},
      {"less file", false},
      {"git branch new", false},
      {"git branch -d old", false},
      {"git branch -D old", false},
      {"git branch -m a b", false},
      {"git branch -c a b", false},
      {"git branch -f a", false},
      {"git branch -u origin/x", false},
      {"git branch --delete old", false},
      {"git branch --set-upstream-to=origin/x", false},
      {"git branch -avv", true},
      {"git remote", true},
      {"git remote -v", true},
      {"git remote show origin", true},
      {"git remote get-url origin", true},
      {"git remote add x url", false},
      {"git remote remove origin", false},
      {"git diff --output=x", false},
      {"git log --output x", false},
      {"git show --output=x HEAD", false},
      {"psql -f script.sql", false},
      {"psql --file=script.sql", false},
      {"psql -c 'select 1' -o out", false},
      {"psql -c 'select 1 \\! rm x'", false},
      {"psql -c 'select 1 \\o out'", false},
      {"psql -c '\\copy t to out'", false},
      {"psql -c '\\dt'", true},
      {"sqlite3 db '.shell rm x'", false},
      {"sqlite3 db '.system rm x'", false},
      {"sqlite3 db '.output x' 'select 1'", false},
      {"sqlite3 db '.once x' 'select 1'", false},
      {"sqlite3 db '.import x t' 'select 1'", false},
      {"sqlite3 db '.save x' 'select 1'", false},
      {"sqlite3 db '.backup x' 'select 1'", false},
      {"sqlite3 -readonly db 'select 1'", true},
      {"psql -c 'select * into t2 from t'", false},
      {"file -C -m x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(c.reads, postos::is_read_only(c.command));
  }
}

PostoRule rule(const char* path, std::vector<std::string> peers, RunMode run = RunMode::Leitura) {
  return PostoRule{path, std::move(peers), run, false, 15};
}

TEST(PostosRules, TheLongestHoldingPathNamingThePeerDecides) {
  const std::vector<PostoRule> rules = {rule("/srv", {"ss"}, RunMode::Livre), rule("/srv/db", {"ss"}),
                                        rule("/srv/db/", {"other"}, RunMode::Fechado)};
  struct Case {
    const char* peer;
    const char* folder;
    std::optional<RunMode> run;
  };
  const Case cases[] = {
      {"ss", "/srv/db/backups", RunMode::Leitura},
      {"ss", "/srv/db", RunMode::Leitura},
      {"ss", "/srv/dbx", RunMode::Livre},
      {"ss", "/srv", RunMode::Livre},
      {"ss", "/opt", std::nullopt},
      {"Ss", "/srv/db", std::nullopt},
      {"nobody", "/srv/db", std::nullopt},
      {"other", "/srv/db/x", RunMode::Fechado},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer) + " " + c.folder);
    std::optional<PostoRule> got = postos::rule_for(rules, {c.peer}, c.folder);
    ASSERT_EQ(c.run.has_value(), got.has_value());
    if (c.run) EXPECT_EQ(*c.run, got->run);
  }
}

TEST(PostosRules, OnEqualLengthsTheLaterRuleWins) {
  const std::vector<PostoRule> rules = {rule("/srv/db", {"ss"}, RunMode::Livre),
                                        rule("/srv/db", {"ss"}, RunMode::Aprovacao)};
  EXPECT_EQ(RunMode::Aprovacao, postos::rule_for(rules, {"ss"}, "/srv/db/x")->run);
}

TEST(PostosRules, AMachineKnownByItsKeyOrItsName) {
  const std::vector<PostoRule> rules = {rule("/srv/db", {"KEY1"}, RunMode::Livre), rule("/srv", {"ss"})};
  EXPECT_EQ(RunMode::Livre, postos::rule_for(rules, {"KEY1", "ss"}, "/srv/db")->run);
  EXPECT_EQ(RunMode::Leitura, postos::rule_for(rules, {"KEY2", "ss"}, "/srv/db")->run);
  EXPECT_EQ(std::nullopt, postos::rule_for(rules, {"", "other"}, "/srv/db"));
  // An empty name matches no rule, not even one listing an empty text.
  EXPECT_EQ(std::nullopt, postos::rule_for({rule("/srv", {""})}, {""}, "/srv"));
}

TEST(PostosFiles, WriteTheDocumentedFormAndReadItBack) {
  TempHome home;
  ASSERT_TRUE(postos::save_rules({}));
  EXPECT_EQ("[]", home.read("posto-rules.json"));
  ASSERT_TRUE(postos::save_rules({rule("/srv/db", {"ss"})}));
  EXPECT_EQ(
      "[\n  {\n    \"path\": \"/srv/db\",\n    \"peers\": [\n      \"ss\"\n    ],\n    \"run\": \"leitura\",\n"
      "    \"agents\": false,\n    \"approval_minutes\": 15\n  }\n]",
      home.read("posto-rules.json"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "posto-rules.json.tmp"));
  ASSERT_EQ(1u, postos::load_rules().size());

  ASSERT_TRUE(postos::save({postos::ProjectPostos{"/p", {postos::Posto{"db", std::nullopt, "/srv/db", "codex"}}}}));
  const std::string text = home.read("postos.json");
  EXPECT_NE(std::string::npos, text.find("\"machine\": null")) << text;
  ASSERT_EQ(1u, postos::load().size());
  EXPECT_EQ("codex", postos::load()[0].postos[0].resident.value_or(""));
}

TEST(PostosFiles, AnyDamageReadsAsNoRules) {
  TempHome home;
  struct Case {
    const char* name;
    const char* text;
    std::size_t rules;
  };
  const Case cases[] = {
      {"no approval_minutes: 15", R"([{"path":"/s","peers":[],"run":"livre","agents":true}])", 1},
      {"unknown keys are ignored", R"([{"path":"/s","peers":[],"run":"livre","agents":true,"x":1}])", 1},
      {"white space after the array", "[]\n \n", 0},
      {"no run", R"([{"path":"/s","peers":[],"agents":true}])", 0},
      {"no peers", R"([{"path":"/s","run":"livre","agents":true}])", 0},
      {"text after the array", R"([{"path":"/s","peers":[],"run":"livre","agents":true}] x)", 0},
      {"a key twice", R"([{"path":"/s","path":"/t","peers":[],"run":"livre","agents":true}])", 0},
      {"not an array", R"({"path":"/s"})", 0},
      {"an unknown mode", R"([{"path":"/s","peers":[],"run":"read","agents":true}])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    home.write("posto-rules.json", c.text);
    const std::vector<PostoRule> rules = postos::load_rules();
    ASSERT_EQ(c.rules, rules.size());
    if (!rules.empty()) EXPECT_EQ(15u, rules[0].approval_minutes);
  }
  home.write("postos.json", R"([{"project":"/p","postos":[{"path":"/x"}]}])");  // no name
  EXPECT_TRUE(postos::load().empty());
}

TEST(PostosFiles, ASaveThatCannotBeWrittenLeavesTheFile) {
  TempHome home;
  home.write("posto-rules.json", "[]");
  std::filesystem::create_directory(home.path() / "posto-rules.json.tmp");  // in the way of the temporary file
  Status saved = postos::save_rules({rule("/srv", {"ss"})});
  ASSERT_FALSE(saved);
  EXPECT_NE(std::string::npos, saved.error().text().find("could not write")) << saved.error().text();
  EXPECT_EQ("[]", home.read("posto-rules.json"));
}

TEST(PostosModes, CommandLineWords) {
  EXPECT_EQ(RunMode::Livre, postos::parse_run_mode("free"));
  EXPECT_EQ(RunMode::Leitura, postos::parse_run_mode("read"));
  EXPECT_EQ(RunMode::Aprovacao, postos::parse_run_mode("approval"));
  EXPECT_EQ(RunMode::Fechado, postos::parse_run_mode("closed"));
  EXPECT_EQ(std::nullopt, postos::parse_run_mode("Read"));
  EXPECT_EQ(std::nullopt, postos::parse_run_mode("leitura"));
}

}  // namespace
