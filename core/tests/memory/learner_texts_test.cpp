// The texts the learner shows the model about the user's corrections, and
// the evidence rows that quote them.
#include "core/memory/learner_texts.h"

#include <gtest/gtest.h>

#include "core/utf8.h"

namespace {

memory::Pair pair(std::string file, std::optional<std::uint32_t> line, std::string agent, std::string user, bool said) {
  memory::Pair p;
  p.file = std::move(file);
  p.line = line;
  p.agent = std::move(agent);
  p.user = std::move(user);
  p.said = said;
  return p;
}

TEST(MemoryLearnerTexts, PairsText) {
  EXPECT_EQ("Pairs:\n", memory::pairs_text({}, {}));
  const std::string text = memory::pairs_text({pair("src/a.ts", 12, "if (a) {\n  go();\n", "if (!a) return;", false),
                                               pair("README.md", std::nullopt, "x", "say why", true)},
                                              {{"m_abcdef", "Early return"}});
  EXPECT_EQ(
      "Pairs:\n"
      "[0] src/a.ts:12 agent: if (a) { \u23ce   go(); \u23ce  | you: if (!a) return;\n"
      "[1] README.md (`x`) comment: say why\n"
      "Already known:\nm_abcdef: Early return\n",
      text);
}

TEST(MemoryLearnerTexts, EditRows) {
  struct Case {
    memory::EditEntry entry;
    std::string row;
  };
  const Case cases[] = {
      {{"src/a.ts", 3, "  if (a) {\n\n    go();\n  }", "if (!a) return;\ngo();"},
       "src/a.ts:3: if (a) { go(); } \u2192 if (!a) return; go();"},
      {{"notes.md", std::nullopt, "", "said"}, "notes.md:  \u2192 said"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::vector<std::string>{c.row}, memory::edit_rows({c.entry}));
  const std::vector<std::string> long_row = memory::edit_rows({{"a.ts", 1, std::string(300, 'x'), "y"}});
  EXPECT_EQ(160U, utf8::count(long_row[0]));
  EXPECT_TRUE(long_row[0].ends_with("\u2026"));
}

TEST(MemoryLearnerTexts, SystemTextsNameTheLanguage) {
  EXPECT_NE(std::string::npos,
            memory::extraction_system("Espa\u00f1ol").find("t: one sentence in Espa\u00f1ol, up to 160 characters."));
  EXPECT_NE(std::string::npos, memory::condensation_system("Portugu\u00eas (Brasil)")
                                   .find("pref: a short rule in Portugu\u00eas (Brasil), up to 120"));
}

}  // namespace
