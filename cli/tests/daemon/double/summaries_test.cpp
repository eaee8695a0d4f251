// What the duplicate-work detector reads of each agent: who counts as a
// candidate, the tokens and terms of what it was asked, and its label.
#include <gtest/gtest.h>

#include "cli/daemon/double/summaries.h"
#include "cli/tests/daemon/double/sessions.h"

namespace {

namespace dup = vorod::duplicates;
using test_double::Board;

// Each word goes in alone, so the map holds one term at most. "user" is dropped as a stop word,
// yet "usuario" gives "user" at full weight: the stop-word check looks at the word as written and
// is not repeated on the synonym. "make" turns into "add" and weighs 0.3 as a generic word.
TEST(DuplicateTerms, StopWordsComeBeforeSynonymsAndGenericWordsWeighLess) {
  struct Case {
    const char* word;
    const char* term;  // "" when dropped
    float weight;
  };
  const Case cases[] = {
      {"user", "", 0}, {"users", "", 0},       {"usuario", "user", 1.0F}, {"make", "add", 0.3F},
      {"corrigindo", "fix", 0.3F}, {"senha", "password", 1.0F}, {"2026", "", 0},  {"bug", "error", 0.3F},
      {"login", "login", 1.0F},   {"agente", "", 0},          {"code", "code", 0.3F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const dup::TermMap terms = dup::term_weights({c.word});
    // An empty map has no begin() to read, so a dropped word must leave the loop here.
    if (std::string(c.term).empty()) {
      EXPECT_TRUE(terms.empty());
      continue;
    }
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms.begin()->first, c.term);
    EXPECT_FLOAT_EQ(terms.begin()->second, c.weight);
  }
}

TEST(DuplicateTokens, PiecesAreTrimmedAndFilesBecomeTheirStems) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"src/daemon/double.rs", {"double"}},
      {"(README.md)", {"README"}},
      {"->", {""}},
      {"login: the  form\n«senha»", {"login", "the", "form", "senha"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dup::TokenReader reader(c.text);
    // An empty token is still a value, so "->" adds one "" to the list and only nullopt ends the
    // loop; the empty text gives no token at all.
    std::vector<std::string> got;
    while (std::optional<std::string> t = reader.next_token()) got.push_back(*t);
    EXPECT_EQ(got, c.tokens);
  }
  // Trimming alone takes off the comma but keeps the underscores and the extension; cutting a file
  // to its stem is a separate step.
  EXPECT_EQ(dup::trim_token("__init__.py,"), "__init__.py");
}

TEST(DuplicateSummaries, OnlyLiveAgentsThatWereAskedSomethingRecentlyCount) {
  Board board;
  // Must stay above kPromptAgeMs + 1: the subtractions below are unsigned and would wrap to a huge
  // time.
  const std::uint64_t now = 20'000'000;
  board.add("solo", board.project, {{now - 10, "fix the login bug please"}});
  board.add_shell("one shell");
  board.add_shell("two shells");
  // "solo" qualifies, as the second call shows, but a single candidate has nobody to be compared
  // with, so the list comes back empty.
  EXPECT_TRUE(dup::candidate_summaries(*board.state, now).empty()) << "one agent and shells";

  // A two-word prompt never enters the prompts but still dates them.
  board.add("two words", board.project, {{now - dup::kPromptAgeMs - 1, "please fix the older login form"},
                                                     {now - 5, "fix it"}});
  // Old, with queued messages but no open plan step: left out; with one: kept.
  auto& old = board.add("old", board.project, {{now - dup::kPromptAgeMs - 1, "make the cart faster now"}});
  old.lock()->info.queue = {"and the checkout too"};
  auto& planned = board.add("planned", board.project, {{now - dup::kPromptAgeMs - 1, "make the cart faster now"}});
  planned.lock()->info.plan = {{"Profile the cart", proto::StepState::Todo, std::nullopt},
                               {"Cache prices", proto::StepState::Done, std::nullopt}};
  auto& done = board.add("done plan", board.project, {});
  done.lock()->info.plan = {{"Ship it", proto::StepState::Done, std::nullopt}};

  const std::vector<dup::CandidateSummary> got = dup::candidate_summaries(*board.state, now);
  std::vector<std::string> names;
  for (const dup::CandidateSummary& s : got) names.push_back(s.name);
  // Session ids are random, so the test relies on no order of the summaries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"planned", "solo", "two words"}));
  for (const dup::CandidateSummary& s : got) {
    if (s.name == "two words") {
      // The prompt from now - 5 keeps the whole agent recent, so its older prompt stays although
      // that age alone rules out "old".
      EXPECT_EQ(s.prompts, (std::vector<std::string>{"please fix the older login form"}));
    }
    if (s.name == "planned") {
      EXPECT_EQ(s.plan, (std::vector<std::string>{"Profile the cart"}));
      EXPECT_EQ(dup::label(s), "planned: make the cart faster now");
    }
  }
}

TEST(DuplicateSummaries, TextsAndLabels) {
  dup::CandidateSummary s;
  s.name = "An agent with a rather long name";
  // The name is cut to 23 characters plus the ellipsis, and the space before the cut stays.
  EXPECT_EQ(dup::label(s), "An agent with a rather …: ");
  EXPECT_EQ(dup::candidate_text(s), "");
  s.prompts = {"first", "second\nline"};
  s.plan = {"step"};
  s.queue = {"queued"};
  s.last = "done";
  // The text keeps the line break inside a prompt, while the label takes just the first line of
  // the last prompt.
  EXPECT_EQ(dup::candidate_text(s), "first\nsecond\nline\nstep\nqueued\ndone");
  EXPECT_EQ(dup::label(s), "An agent with a rather …: second");
}

}  // namespace
