// `voro-dev rules FILE` on real files: the sentences a user reads, in the
// language of their settings, or the file's one error.
#include <gtest/gtest.h>

#include <string>

#include "core/runner.h"
#include "tests/support/temp_home.h"

namespace {

// Sets a filter on the agent, a condition, a question and two actions, so the sentence has to join
// all of these parts in each language.
constexpr const char* kFixture = R"(# After Codex changes something, Claude reviews it.
[[rule]]
name = "Review Codex"
when = "turn_done"
of = "codex"
changed = true
ask_first = true
then = [{ do = "review", by = "claude" }, { do = "notify", text = "done" }]
)";

class AutomationVoroDev : public ::testing::Test {
 protected:
  // Writes the text into the temporary home and runs the real program on it. If the program cannot
  // be started, the expectation records why and an empty result is returned, because reading
  // `*done` would not be valid.
  runner::Finished rules(const std::string& text) {
    const auto file = home_.write(".voro/automations.toml", text);
    auto done = runner::run({VORO_DEV, {"rules", file.string()}});
    EXPECT_TRUE(done) << done.error().text();
    return done ? *done : runner::Finished{};
  }

  test_support::TempHome home_;
};

TEST_F(AutomationVoroDev, EachRuleAsASentenceInTheSettingsLanguage) {
  struct Case {
    const char* language;
    std::string sentence;
  };
  const Case cases[] = {
      {nullptr,
       "When Codex finishes the turn changing files, ask Claude Code for a review and notify me: “done”, asking first."},
      {"es", "Cuando Codex termine el turno cambiando archivos, pedir una revisión a Claude Code y avisarme: “done”, "
             "preguntando primero."},
      {"pt-BR", "Quando Codex terminar o turno alterando arquivos, pedir uma revisão ao Claude Code e me avisar: "
                "“done”, perguntando antes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language ? c.language : "en");
    // The settings file stays in the shared home for later cases, so the one without a language
    // has to come first to get the default, English.
    if (c.language) home_.write("settings.json", std::string("{\"language\": \"") + c.language + "\"}\n");
    const runner::Finished f = rules(kFixture);
    EXPECT_EQ(0, f.code) << f.err;
    EXPECT_EQ(c.sentence + "\n", f.out);
  }
}

TEST_F(AutomationVoroDev, AWrongFileGivesItsError) {
  const runner::Finished f = rules("[[rule]]\nname = \"r\"\nthen = \"notify\"\nwhen = \"signal\"\n");
  // A wrong file ends with code 1, and its sentence goes to standard output, not to the error
  // stream.
  EXPECT_EQ(1, f.code);
  EXPECT_EQ("Unknown trigger “signal” (line 4, column 1)\n", f.out);
}

}  // namespace
