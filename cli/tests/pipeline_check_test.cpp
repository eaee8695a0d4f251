// `voro pipeline check FILE`, run as the real program on files in a
// temporary folder.
#include <gtest/gtest.h>

#include "core/pipeline/builtins.h"
#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

// Runs the program inside the folder with a relative file name, so that its messages hold that
// name and no temporary path. A program that cannot run fails the test here and gives an empty
// result.
runner::Finished check(const test_support::TempDir& dir, const std::string& file) {
  runner::Command command;
  command.program = VORO_BINARY;
  command.args = {"pipeline", "check", file};
  command.cwd = dir.path();
  command.timeout = std::chrono::seconds(60);
  Result<runner::Finished> done = runner::run(command);
  EXPECT_TRUE(done) << done.error().text();
  return done ? *done : runner::Finished{};
}

// An unknown slug gives an empty text, which would then be checked as an empty file.
std::string builtin_text(std::string_view slug) {
  for (const pipeline::BuiltinText& b : pipeline::builtin_texts())
    if (b.slug == slug) return std::string(b.text);
  return {};
}

TEST(PipelineCheckCommand, ABuiltInSavedAsAFileIsOk) {
  test_support::TempHome home;
  home.write("safe.toml", builtin_text("do-jeito-seguro"));
  const runner::Finished run = check(home, "safe.toml");
  EXPECT_EQ(0, run.code);
  EXPECT_EQ("safe.toml: ok · Claude plans · Codex does it · Claude reviews it · verification · PR · 3 agents\n", run.out);
}

TEST(PipelineCheckCommand, RefusalsNameTheFile) {
  test_support::TempHome home;
  home.write("bad.toml", "name = \"Bad\"\n\n[[step]]\ndo = \"review\"\nagent = \"claude\"\n");
  home.write("syntax.toml", "name = \"x\"\ndescription = \"never closed\n");
  // These two hold a text that passes under a good name, so only the file name can be refused:
  // capitals and an underscore here, an inner dot in the next.
  home.write("Bad_Name.toml", builtin_text("do-jeito-seguro"));
  home.write("a.b.toml", builtin_text("do-jeito-seguro"));
  struct Case { const char* file; std::string err; };
  const Case cases[] = {
      {"bad.toml", "voro: bad.toml: Start with Plan or Implement (line 3, column 1)\n"},
      {"Bad_Name.toml",
       "voro: Bad_Name.toml: the file name is the pipeline id; use only lowercase letters, digits and hyphens\n"},
      {"a.b.toml", "voro: a.b.toml: the file name is the pipeline id; use only lowercase letters, digits and hyphens\n"},
      {"missing.toml", "voro: could not read missing.toml: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const runner::Finished run = check(home, c.file);
    EXPECT_EQ(1, run.code);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(c.err, run.err);
  }
  // Only the start and the line are compared, so the parser's own wording and column may vary.
  const runner::Finished syntax = check(home, "syntax.toml");
  EXPECT_EQ(1, syntax.code);
  EXPECT_TRUE(syntax.err.starts_with("voro: syntax.toml: Invalid TOML: ")) << syntax.err;
  EXPECT_NE(std::string::npos, syntax.err.find("(line 2, column ")) << syntax.err;
}

}  // namespace
