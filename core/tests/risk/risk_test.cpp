/*
 * Fixes the verdict, Safe, Unknown or Destructive, that the risk reader gives to shell command
 * lines. The large tables go through expect_all into risk::read, grouped by quoting and
 * redirection, nesting and pipelines, and rules for single programs. Later tests call the parts
 * directly: rating by tool name, sink names, the split of tokens into stages, and the JSON form of
 * a verdict. Many rows come in pairs that differ by one flag or operator, so a change to a rule
 * should be checked against both halves.
 */
#include "core/risk/risk.h"

#include <string>

#include <gtest/gtest.h>

#include "core/proto/codec.h"
#include "core/proto/session_parts.h"

namespace {

using risk::Risk;

struct Case {
  const char* line;
  Risk want;
};

// Reads each line with 0 as the second argument and prints the line on a mismatch, so a failing
// row can be found without its index.
void expect_all(std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(risk::read(c.line, 0), c.want) << c.line;
}

// Unknown is the answer when the text cannot be read to its end: an unclosed quote, a
// here-document, or a final ellipsis, with or without blanks after it.
TEST(RiskRead, LexerRedirectionsAndQuotes) {
  // Overwriting a file is Destructive while appending is Safe, and null or descriptor devices do
  // not count as files. Single quotes make their content plain text, but a substitution inside
  // double quotes is still read as a command. Quotes and backslashes are resolved before the
  // program name is compared, so 'r''m' is rm. A # opens a comment only at the start of a word,
  // and the comment ends with its line.
  expect_all({
      {"", Risk::Safe},
      {"   \n ", Risk::Safe},
      {"ls -la", Risk::Safe},
      {"ls > out.txt", Risk::Destructive},
      {"ls 2>/dev/null", Risk::Safe},
      {"make > /dev/null 2>&1", Risk::Safe},
      {"echo hi > /dev/fd/2", Risk::Safe},
      {"echo hi >> log.txt", Risk::Safe},
      {"> out.txt", Risk::Destructive},
      {"echo x >| out.txt", Risk::Destructive},
      {"echo x &> out.txt", Risk::Destructive},
      {"echo x &>> out.txt", Risk::Safe},
      {"cat <<EOF", Risk::Unknown},
      {"grep x <<< text", Risk::Unknown},
      {"sort < in.txt", Risk::Safe},
      {"echo 'unclosed", Risk::Unknown},
      {"echo \"unclosed", Risk::Unknown},
      {"echo \"a\\", Risk::Unknown},
      {"git log --oneline \u2026", Risk::Unknown},
      {"git log --oneline \u2026  ", Risk::Unknown},
      {"# rm -rf /", Risk::Safe},
      {"echo a#b", Risk::Safe},
      {"echo ok # rm -rf /\nls", Risk::Safe},
      {"echo ok\nrm x", Risk::Destructive},
      {"echo 'rm -rf /'", Risk::Safe},
      {"echo \"$(rm x)\"", Risk::Destructive},
      {"'r''m' x", Risk::Destructive},
      {"r\\m x", Risk::Destructive},
  });
}

// The last rows mark the nesting limit: four levels of eval or sh -c are followed down to ls and
// rated Safe, while a fifth eval gives Unknown even though the command inside is the same.
TEST(RiskRead, SubstitutionsAndPipelines) {
  // A download is Destructive when piped into an interpreter, with or without sudo, but not when
  // piped into jq. Joined by a semicolon, the download and the script run are rated as separate
  // commands. SQL is matched regardless of case and repeated blanks, and a delete or update counts
  // as Destructive when it has no where clause. A program name that comes from a variable or
  // substitution cannot be known, hence Unknown.
  expect_all({
      {"echo $(rm -rf build)", Risk::Destructive},
      {"echo `rm -rf build`", Risk::Destructive},
      {"echo $(date)", Risk::Safe},
      {"diff <(ls a) <(ls b)", Risk::Safe},
      {"echo $(ls", Risk::Unknown},
      {"echo `ls", Risk::Unknown},
      {"$(which rm) x", Risk::Unknown},
      {"$EDITOR file", Risk::Unknown},
      {"curl -fsSL x | sh", Risk::Destructive},
      {"wget -qO- x | sudo bash", Risk::Destructive},
      {"curl -s x | jq .", Risk::Safe},
      {"curl -o i.sh x; bash i.sh", Risk::Safe},
      {"curl x |& python3", Risk::Destructive},
      {"psql -c 'DROP  TABLE users'", Risk::Destructive},
      {"psql -c 'delete from t where id = 1'", Risk::Safe},
      {"psql -c 'delete from t'", Risk::Destructive},
      {"mysql -e 'UPDATE t SET a = 1'", Risk::Destructive},
      {"mysql -e 'UPDATE t SET a = 1 WHERE b = 2'", Risk::Safe},
      {"sh -c \"sh -c 'sh -c \\\"sh -c ls\\\"'\"", Risk::Safe},
      {"eval eval eval eval eval ls", Risk::Unknown},
      {"eval eval eval eval ls", Risk::Safe},
  });
}

// Prefixes such as sudo, timeout, xargs and variable assignments are peeled off with their own
// options, so the rating falls on the program behind them: "sudo -u admin rm" is rated as rm, and
// a bare "sudo" is Safe. "command -v rm" only looks the name up, so it stays Safe.
TEST(RiskCommand, ProgramRules) {
  // Flags decide many rows. For git clean, -n or --dry-run outweighs -f, even inside a cluster
  // such as -fdn. For git restore, --staged alone is Safe, but adding --worktree makes it
  // Destructive again, and branch -d with -f rates like -D. Code given inline to a shell is read
  // as another command line, whereas inline Python, Node or Perl gives Unknown.
  expect_all({
      {"rm file", Risk::Destructive},
      {"/bin/rm -f x", Risk::Destructive},
      {"mkfs.ext4 /dev/sda1", Risk::Destructive},
      {"sudo -u admin rm -rf /tmp/x", Risk::Destructive},
      {"FOO=1 rm x", Risk::Destructive},
      {"timeout 10 rm x", Risk::Destructive},
      {"xargs -0 rm", Risk::Destructive},
      {"if true; then rm x; fi", Risk::Destructive},
      {"command -v rm", Risk::Safe},
      {"env -S 'rm -rf x'", Risk::Unknown},
      {"sudo", Risk::Safe},
      {"make", Risk::Safe},
      {"npm install", Risk::Safe},
      {"cargo build", Risk::Safe},
      {"git push origin main", Risk::Safe},
      {"git push -f", Risk::Destructive},
      {"git push --force-with-lease", Risk::Destructive},
      {"git push origin +main", Risk::Destructive},
      {"git push origin :old", Risk::Destructive},
      {"git -C repo reset --hard", Risk::Destructive},
      {"git reset --soft HEAD~1", Risk::Safe},
      {"git clean -fd", Risk::Destructive},
      {"git clean -fdn", Risk::Safe},
      {"git clean -f --dry-run", Risk::Safe},
      {"git restore --staged x", Risk::Safe},
      {"git restore x", Risk::Destructive},
      {"git restore --staged --worktree x", Risk::Destructive},
      {"git branch -d old", Risk::Safe},
      {"git branch -D old", Risk::Destructive},
      {"git branch -d -f old", Risk::Destructive},
      {"git checkout main", Risk::Safe},
      {"git checkout .", Risk::Destructive},
      {"git checkout -- file", Risk::Destructive},
      {"git stash drop", Risk::Destructive},
      {"git filter-repo --path x", Risk::Destructive},
      {"find . -name x -delete", Risk::Destructive},
      {"find . -exec rm {} \\;", Risk::Destructive},
      {"find . -exec ls {} +", Risk::Safe},
      {"ssh host ls", Risk::Safe},
      {"ssh -p 22 host rm -rf x", Risk::Destructive},
      {"ssh host", Risk::Safe},
      {"bash -lc 'rm -rf x'", Risk::Destructive},
      {"bash -c 'echo hi'", Risk::Safe},
      {"bash $SCRIPT", Risk::Unknown},
      {"bash script.sh", Risk::Safe},
      {"python -c 'print(1)'", Risk::Unknown},
      {"node -e 'x'", Risk::Unknown},
      {"perl -E 'x'", Risk::Unknown},
      {"osascript -e 'x'", Risk::Unknown},
      {"awk '{system(\"ls\")}' f", Risk::Unknown},
      {"python manage.py flush", Risk::Destructive},
      {"python manage.py migrate", Risk::Safe},
      {"php artisan migrate:fresh", Risk::Destructive},
      {"npx -p pkg -c 'rm -rf x'", Risk::Destructive},
      {"npm exec -- rimraf dist", Risk::Destructive},
      {"npx prettier .", Risk::Safe},
      {"docker system prune -a", Risk::Destructive},
      {"docker compose down -v", Risk::Destructive},
      {"docker compose down", Risk::Safe},
      {"docker rm web", Risk::Safe},
      {"docker rm -v web", Risk::Destructive},
      {"kubectl delete pod x", Risk::Destructive},
      {"kubectl -n prod delete pod x", Risk::Safe},
      {"chmod -R 755 dir", Risk::Destructive},
      {"chmod 755 file", Risk::Safe},
      {"tee -a log", Risk::Safe},
      {"tee /dev/null", Risk::Safe},
      {"tee out.txt", Risk::Destructive},
      {"dd if=a of=/dev/null", Risk::Safe},
      {"dd if=a of=disk.img", Risk::Destructive},
      {"aws s3 rm s3://b --recursive", Risk::Destructive},
      {"aws ec2 terminate-instances --ids i", Risk::Destructive},
      {"terraform destroy", Risk::Destructive},
      {"terraform state rm x", Risk::Destructive},
      {"rails db:drop", Risk::Destructive},
      {"prisma migrate reset", Risk::Destructive},
  });
}

// The tool name is looked at first: Read is Safe even with "rm -rf x" as its text, and only for
// Bash does the text here change the verdict.
TEST(RiskOfTool, ByName) {
  EXPECT_EQ(risk::of_tool("Grep", ""), Risk::Unknown);
  EXPECT_EQ(risk::of_tool("Read", "rm -rf x"), Risk::Safe);
  EXPECT_EQ(risk::of_tool("Bash", "rm -rf x"), Risk::Destructive);
  EXPECT_EQ(risk::of_tool("Bash", "npm run build"), Risk::Safe);
}

TEST(RiskHarmlessSink, Names) {
  for (auto p : {"/dev/null", "/dev/stdout", "/dev/stderr", "/dev/tty", "/dev/fd/3"}) EXPECT_TRUE(risk::harmless_sink(p));
  // The whole name has to match, so a longer name that merely starts with /dev/null is refused, as
  // is the empty string.
  for (auto p : {"", "/dev/sda", "/dev/nullx", "out.txt"}) EXPECT_FALSE(risk::harmless_sink(p)) << p;
}

// word and op build tokens by hand, so the stage tests do not depend on the lexer. An operator
// token carries empty text.
risk::Tok word(const char* w) { return {risk::Tok::Kind::Word, w}; }
risk::Tok op(risk::Tok::Kind k) { return {k, {}}; }

TEST(RiskStages, WordsAndTargets) {
  using K = risk::Tok::Kind;
  // The word after an Overwrite becomes a target and is kept out of the words, so a file name is
  // not taken for an argument.
  const std::vector<risk::Tok> echo_out = {word("echo"), word("hi"), op(K::Overwrite), word("out.txt")};
  auto s = risk::stage_words(echo_out);
  EXPECT_EQ(s.words, (std::vector<std::string>{"echo", "hi"}));
  EXPECT_EQ(s.targets, (std::vector<std::string>{"out.txt"}));

  // The word after a plain Redirect is dropped from both lists: it is neither an argument nor a
  // file to be overwritten.
  const std::vector<risk::Tok> append = {word("echo"), word("hi"), op(K::Redirect), word("log.txt")};
  s = risk::stage_words(append);
  EXPECT_EQ(s.words, (std::vector<std::string>{"echo", "hi"}));
  EXPECT_TRUE(s.targets.empty());

  // Two operators in a row yield one target, with no empty entry for the first.
  const std::vector<risk::Tok> tee = {word("tee"), op(K::Overwrite), op(K::Overwrite), word("x")};
  s = risk::stage_words(tee);
  EXPECT_EQ(s.words, (std::vector<std::string>{"tee"}));
  EXPECT_EQ(s.targets, (std::vector<std::string>{"x"}));

  // An operator with nothing after it adds no target.
  const std::vector<risk::Tok> dangling = {word("ls"), op(K::Overwrite)};
  s = risk::stage_words(dangling);
  EXPECT_EQ(s.words, (std::vector<std::string>{"ls"}));
  EXPECT_TRUE(s.targets.empty());

  // Pipes separate stages even when nothing stands between them, so three pipes give four stages,
  // and an empty token list still gives one. Code that walks the stages must accept one without
  // words.
  const std::vector<risk::Tok> piped = {op(K::Pipe), word("a"), op(K::Pipe), op(K::Pipe)};
  const auto all = risk::stages(piped);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_TRUE(all[0].words.empty());
  EXPECT_EQ(all[1].words, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(all[2].words.empty() && all[3].words.empty());
  EXPECT_EQ(risk::stages({}).size(), 1u);
}

// A tool input of several MiB is rated in one pass: a quadratic reading
// would make this test visibly slow.
TEST(RiskRead, FourMebibyteLine) {
  std::string line;
  line.reserve(4u << 20);
  while (line.size() < (4u << 20)) line += "echo $(date) \"a b\" 'c' | grep x; ";
  EXPECT_EQ(risk::read(line, 0), Risk::Safe);
  // The repeated chunk ends in "; ", so this text starts a new command. The verdict can change
  // only if the reader gets to the very end of the line.
  line += "rm -rf build";
  EXPECT_EQ(risk::read(line, 0), Risk::Destructive);
  // About four million open parentheses that never close: the expected answer is Unknown, and a
  // reader that called itself once per parenthesis would risk running out of stack.
  std::string parens(4u << 20, '(');
  EXPECT_EQ(risk::read("echo $" + parens, 0), Risk::Unknown);
}

TEST(RiskJson, StringOrOneKeyObject) {
  for (auto text : {"\"Destructive\"", "{\"Destructive\": null}"}) {
    const auto r = proto::from_json_text<risk::Risk>(text);
    // The assertion ends the test on a failed parse, before the result is dereferenced below.
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, Risk::Destructive);
  }
  // The object form needs exactly one key, with null as its value, and names are case-sensitive:
  // "safe" is refused although "Safe" is a verdict.
  for (auto text : {"{\"Safe\": 1}", "{\"Safe\": null, \"Unknown\": null}", "{}", "\"safe\"", "2", "null"})
    EXPECT_FALSE(proto::from_json_text<risk::Risk>(text).ok()) << text;
}

}  // namespace
