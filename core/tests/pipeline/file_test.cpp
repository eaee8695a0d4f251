// Pipeline files: what reads, every refusal with its line and column, the
// listing rows of files and the built-ins.
#include <gtest/gtest.h>

#include <fstream>

#include "core/pipeline/builtins.h"
#include "core/pipeline/file.h"
#include "core/pipeline/texts.h"
#include "tests/support/temp_home.h"

namespace {

using pipeline::Judge;
using pipeline::PipelineDef;
using pipeline::StepKind;
using proto::AgentKind;

// Success is turned into a text too, so a file that is wrongly accepted shows up as a plain
// mismatch and is never dereferenced as an error.
std::string error_of(std::string_view text) {
  Result<PipelineDef> read = pipeline::parse_pipeline("p", text);
  return read ? std::string("(read)") : read.error().message();
}

TEST(PipelineFile, RefusalsNameTheirLineAndColumn) {
  struct Case { const char* name; const char* text; const char* error; };
  const Case cases[] = {
      {"empty file", "", "Give the pipeline a name, in «name»"},
      {"blank name", "name = \"  \"\n[[step]]\ndo = \"implement\"\n", "Give the pipeline a name, in «name»"},
      {"no steps", "name = \"x\"\n", "The pipeline needs at least one step"},
      {"unknown root key", "name = \"x\"\nfoo = 1\n", "Unknown key «foo» (line 2, column 1)"},
      {"name not text", "name = 3\n", "«name» must be text (line 1, column 1)"},
      {"description not text", "name = \"x\"\ndescription = true\n", "«description» must be text (line 2, column 1)"},
      {"step as text", "name = \"x\"\nstep = \"a\"\n", "Steps go in [[step]] blocks (line 2, column 8)"},
      {"step as one table", "name = \"x\"\n[step]\ndo = \"plan\"\n", "Steps go in [[step]] blocks (line 2, column 1)"},
      {"step without do", "name = \"x\"\n\n# the work\n[[step]]\nagent = \"codex\"\n",
       "Every step needs «do» (line 4, column 1)"},
      {"do not text", "name = \"x\"\n[[step]]\ndo = 1\n", "«do» must be text (line 3, column 1)"},
      {"do capitalised", "name = \"x\"\n[[step]]\ndo = \"Plan\"\n", "Unknown step «Plan» (line 3, column 1)"},
      {"do with a blank", "name = \"x\"\n[[step]]\ndo = \" plan\"\n", "Unknown step « plan» (line 3, column 1)"},
      {"pick with an agent", "name = \"x\"\n[[step]]\ndo = \"pick\"\nagent = \"claude\"\n",
       "«pick» has no key «agent» (line 4, column 1)"},
      {"check with a prompt", "name = \"x\"\n[[step]]\nprompt = \"p\"\ndo = \"check\"\n",
       "«check» has no key «prompt» (line 3, column 1)"},
      {"list on a review", "name = \"x\"\n[[step]]\ndo = \"review\"\nagent = [\"claude\", \"codex\"]\n",
       "Only Implement accepts a list of agents (line 4, column 1)"},
      {"number in the list", "name = \"x\"\n[[step]]\ndo = \"implement\"\nagent = [\"claude\", 2]\n",
       "The list of agents is made of text (line 4, column 1)"},
      {"gemini", "name = \"x\"\n[[step]]\ndo = \"implement\"\nagent = \"gemini\"\n",
       "Unknown agent «gemini» (line 4, column 1)"},
      {"shell in a list", "name = \"x\"\n[[step]]\ndo = \"implement\"\nagent = [\"shell\"]\n",
       "Unknown agent «shell» (line 4, column 1)"},
      {"agent a number", "name = \"x\"\n[[step]]\ndo = \"plan\"\nagent = 1\n",
       "«agent» is a name or a list of names (line 4, column 1)"},
      {"count 5", "name = \"x\"\n[[step]]\ndo = \"implement\"\ncount = 5\n", "«count» goes from 1 to 4 (line 4, column 1)"},
      {"count 0", "name = \"x\"\n[[step]]\ndo = \"implement\"\ncount = 0\n", "«count» goes from 1 to 4 (line 4, column 1)"},
      {"count as text", "name = \"x\"\n[[step]]\ndo = \"implement\"\n  count = \"2\"\n",
       "«count» goes from 1 to 4 (line 4, column 3)"},
      {"bad agent before bad count", "name = \"x\"\n[[step]]\ndo = \"implement\"\ncount = 9\nagent = \"x\"\n",
       "Unknown agent «x» (line 5, column 1)"},
      {"model not text", "name = \"x\"\n[[step]]\ndo = \"plan\"\nmodel = 4\n", "«model» must be text (line 4, column 1)"},
      {"by capitalised", "name = \"x\"\n[[step]]\ndo = \"implement\"\ncount = 2\n[[step]]\ndo = \"pick\"\nby = \"You\"\n",
       "Who picks is you or check, not «You» (line 7, column 1)"},
      {"draft as text", "name = \"x\"\n[[step]]\ndo = \"implement\"\n[[step]]\ndo = \"open_pr\"\ndraft = \"no\"\n",
       "«draft» must be true or false (line 6, column 1)"},
      {"first step a review", "name = \"x\"\n\n[[step]]\ndo = \"review\"\nagent = \"claude\"\n",
       "Start with Plan or Implement (line 3, column 1)"},
      {"second plan", "name = \"x\"\n[[step]]\ndo = \"plan\"\n[[step]]\ndo = \"plan\"\n",
       "Only one Plan step per pipeline (line 4, column 1)"},
      {"nine agents", "name = \"x\"\n[[step]]\ndo = \"implement\"\ncount = 4\n[[step]]\ndo = \"pick\"\n"
                      "[[step]]\ndo = \"review\"\nagent = \"codex\"\n"
                      "[[step]]\ndo = \"handoff\"\n[[step]]\ndo = \"handoff\"\n[[step]]\ndo = \"handoff\"\n"
                      "[[step]]\ndo = \"handoff\"\n",
       "At most 8 agents per pipeline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error, error_of(c.text));
  }
}

TEST(PipelineFile, SyntaxErrorsShowTheReadersFirstLineAndPlace) {
  const std::string error = error_of("name = \"x\"\n\n\n\n\n\n\n\nagent = \"unterminated\n");
  EXPECT_TRUE(error.starts_with("Invalid TOML: ")) << error;
  // The parser's own message may run over several lines, and just its first is kept, so the error
  // fits where a one-line text is shown.
  EXPECT_EQ(std::string::npos, error.find('\n')) << error;
  // The column is left open because it depends on where the TOML parser gives up.
  EXPECT_NE(std::string::npos, error.find("(line 9, column ")) << error;
}

TEST(PipelineFile, ReadsStepsWithTheirDefaults) {
  // Blank values are the point of this sample. A description, model or notify text made of blanks
  // is read as absent, and the name and model lose their outer blanks, but the prompt keeps its
  // own exactly as typed. The description stands before the name to show that their order is free.
  Result<PipelineDef> read = pipeline::parse_pipeline(
      "slug", "description = \"  \"\nname = \"  Ship it \"\n"
              "[[step]]\ndo = \"plan\"\nmodel = \"  \"\n"
              "[[step]]\ndo = \"implement\"\nagent = [\"codex\", \"codex\"]\nmodel = \" gpt \"\nprompt = \" {tarefa} \"\n"
              "[[step]]\ndo = \"pick\"\nby = \"check\"\n"
              "[[step]]\ndo = \"handoff\"\n"
              "[[step]]\ndo = \"open_pr\"\n"
              "[[step]]\ndo = \"notify\"\ntext = \"   \"\n");
  // Stops the test here on a failed read, because the lines below reach into the result.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ("slug", read->slug);
  EXPECT_EQ("Ship it", read->name);
  EXPECT_FALSE(read->description);
  ASSERT_EQ(6u, read->steps.size());
  // A plan without an agent gets Claude, while the handoff further down gets Codex: the default
  // depends on the kind of step.
  EXPECT_EQ(std::vector{AgentKind::Claude}, read->steps[0].agents);
  EXPECT_FALSE(read->steps[0].model);
  EXPECT_EQ((std::vector{AgentKind::Codex, AgentKind::Codex}), read->steps[1].agents);
  EXPECT_EQ("gpt", read->steps[1].model);
  EXPECT_EQ(" {tarefa} ", read->steps[1].prompt);
  // Two names in the list already mean two copies, so count stays 1. Setting both is refused by
  // the sequence rules.
  EXPECT_EQ(1, read->steps[1].count);
  EXPECT_EQ(Judge::Check, read->steps[2].by);
  EXPECT_EQ(std::vector{AgentKind::Codex}, read->steps[3].agents);
  // A PR is a draft unless the file says otherwise.
  EXPECT_TRUE(read->steps[4].draft);
  EXPECT_FALSE(read->steps[5].text);
}

// Names are matched exactly, with no trimming and no change of case. Shell is a real agent kind,
// yet it is refused here because a pipeline step needs an AI.
TEST(PipelineFile, AgentNamesAreTheEightAiNamesExactly) {
  EXPECT_EQ(AgentKind::Muse, pipeline::agent_from_name("muse"));
  EXPECT_EQ(AgentKind::OpenCode, pipeline::agent_from_name("opencode"));
  for (const char* refused : {"shell", "custom", "Claude", " claude", "gemini", ""})
    EXPECT_FALSE(pipeline::agent_from_name(refused)) << refused;
}

TEST(PipelineFileEntry, TheFileNameIsTheSlug) {
  test_support::TempDir dir;
  const std::string good = "name = \"x\"\n[[step]]\ndo = \"implement\"\n";
  const std::string file_message = "The file name is the pipeline id: only lowercase letters, numbers and hyphens.";
  struct Case { std::string file; std::string text; std::string expect; };
  // The name of the file is judged even when its content is good. A slug of 60 letters is accepted
  // and one of 61 is not. The last row holds a byte that is not valid UTF-8, and it ends in the
  // message for a missing name.
  const Case cases[] = {
      {"ship-2.toml", good, "(read)"},
      {"Bad_Name.toml", good, file_message},
      {"under_score.toml", good, file_message},
      {"two.dots.toml", good, file_message},
      {std::string(61, 'a') + ".toml", good, file_message},
      {std::string(60, 'a') + ".toml", good, "(read)"},
      {"latin.toml", "name = \"\xff\"\n", "Give the pipeline a name, in «name»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const pipeline::PipelineEntry entry = pipeline::entry_for_file(dir.write(c.file, c.text));
    // An entry holds either the pipeline or the text of its error, so a broken file can still be
    // shown in a listing.
    const std::string* error = std::get_if<std::string>(&entry.pipeline);
    EXPECT_EQ(c.expect, error ? *error : "(read)");
    // The path is kept for refused files as well, which lets a listing lead the user to the file
    // that needs correcting.
    EXPECT_EQ(dir.path() / c.file, entry.path);
  }
  // A file that cannot be read still gives an entry, with an empty source, instead of stopping the
  // caller.
  EXPECT_EQ("", pipeline::entry_for_file(dir.path() / "missing.toml").source);
}

TEST(PipelineList, ProjectFilesFirstThenTheBuiltInsTheyDoNotReplace) {
  test_support::TempDir project;
  // The files are written out of order, so the sorted result cannot come from the order of
  // creation.
  project.write(".voro/pipelines/zeta.toml", "name = \"Z\"\n[[step]]\ndo = \"implement\"\n");
  // This file has the slug of a built-in and does not parse. It still takes that built-in's place
  // in the list, so its error is seen and not hidden behind a working pipeline of the same name.
  project.write(".voro/pipelines/melhor-de-dois.toml", "broken = [\n");
  project.write(".voro/pipelines/alpha.toml", "name = \"A\"\n[[step]]\ndo = \"implement\"\n");
  project.write(".voro/pipelines/notes.txt", "x");
  // A file named just by the extension has no slug, so it is passed over like the text file above.
  project.write(".voro/pipelines/.toml", "x");
  std::vector<std::string> slugs;
  for (const pipeline::PipelineEntry& e : pipeline::list(project.path(), {})) slugs.push_back(e.slug);
  // Three project files come first, sorted, and then the two built-ins that no file replaces, in
  // their own order and not by the alphabet.
  EXPECT_EQ((std::vector<std::string>{"alpha", "melhor-de-dois", "zeta", "revisar-e-abrir-pr", "do-jeito-seguro"}),
            slugs);
  // A project without a pipelines folder is not an error; it simply has the three built-ins.
  test_support::TempDir empty;
  EXPECT_EQ(3u, pipeline::list(empty.path(), {}).size());
}

TEST(PipelineBuiltins, ReadUnderTheirSlugsAndTranslatedNames) {
  // An empty list of installed agents means that nothing is known about them, so the built-ins
  // keep the agents they were written with.
  const std::vector<PipelineDef> all = pipeline::builtins({});
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ("revisar-e-abrir-pr", all[0].slug);
  EXPECT_EQ("The safe way", all[1].name);
  // The count of 3 covers the plan, the work and the review. The verification and the PR start no
  // agent.
  EXPECT_EQ("Claude plans · Codex does it · Claude reviews it · verification · PR · 3 agents",
            pipeline::summary(all[1], AgentKind::Claude));
  EXPECT_EQ((std::vector{AgentKind::Claude, AgentKind::Codex}), all[2].steps[0].agents);
  for (const pipeline::BuiltinText& b : pipeline::builtin_texts()) EXPECT_TRUE(b.text.ends_with("\"\n")) << b.slug;
}

TEST(PipelineBuiltins, AdaptToTheInstalledAgents) {
  // Collects the agents of each step in one built-in, where 1 is the safe way and 2 is the best of
  // two.
  auto agents_of = [](const std::vector<AgentKind>& installed, std::size_t which) {
    std::vector<std::vector<AgentKind>> out;
    // The list needs a name of its own. Looping straight over a member of the temporary would
    // leave the loop reading destroyed steps under the rules before C++23.
    const std::vector<PipelineDef> all = pipeline::builtins(installed);
    for (const pipeline::Step& s : all[which].steps) out.push_back(s.agents);
    return out;
  };
  using V = std::vector<std::vector<AgentKind>>;
  EXPECT_EQ((V{{AgentKind::Codex}, {AgentKind::Codex}, {AgentKind::Codex}, {}, {}}), agents_of({AgentKind::Codex}, 1));
  // With one AI installed, both places in the list go to it. They are not merged into one, since
  // Pick needs two copies before it.
  EXPECT_EQ((V{{AgentKind::Codex, AgentKind::Codex}, {}, {}, {}}), agents_of({AgentKind::Codex}, 2));
  // Amp takes over the implementing step, but the plan and the review stay with Claude even though
  // it is not installed, because Amp is not accepted for either. Shell is installed too and is not
  // chosen, as it is no AI.
  EXPECT_EQ((V{{AgentKind::Claude}, {AgentKind::Amp}, {AgentKind::Claude}, {}, {}}),
            agents_of({AgentKind::Shell, AgentKind::Amp}, 1));
}

TEST(PipelineFind, FileNameThenBuiltInNameThenTheSlug) {
  test_support::TempDir project;
  project.write(".voro/pipelines/mine.toml", "name = \"Mine\"\n[[step]]\ndo = \"implement\"\n");
  // A broken file gives no name, so the lookup goes on to the built-in with that slug. This
  // differs from the listing, where the broken file hides the built-in.
  project.write(".voro/pipelines/do-jeito-seguro.toml", "oops");
  EXPECT_EQ("Mine", pipeline::find(project.path(), "mine"));
  EXPECT_EQ("The safe way", pipeline::find(project.path(), "do-jeito-seguro"));
  // Without a project the built-ins are still searched.
  EXPECT_EQ("Best of two", pipeline::find(std::nullopt, "melhor-de-dois"));
  // An unknown slug comes back as it is, so a caller has something to show in any case.
  EXPECT_EQ("nothing-here", pipeline::find(project.path(), "nothing-here"));
}

}  // namespace
