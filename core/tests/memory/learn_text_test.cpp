// The text utilities, the reason split and the statement finder.
#include <gtest/gtest.h>

#include "core/memory/spot.h"
#include "core/memory/utilities.h"
#include "core/utf8.h"

namespace {

using Strings = std::vector<std::string>;

// A mark cuts only before a blank or the end, so "it.Then" and "v1.2" stay whole. A line with
// nothing but a dot is still a sentence, while blank lines give none.
TEST(MemoryLearnText, Sentences) {
  const std::pair<const char*, Strings> cases[] = {
      {"Run it.Then stop", {"Run it.Then stop"}},
      {"Run it. Then stop", {"Run it.", "Then stop"}},
      {"v1.2 is out", {"v1.2 is out"}},
      {"one\ntwo!  three?", {"one", "two!", "three?"}},
      {"  \n . \n", {"."}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, memory::sentences(text)) << text;
}

TEST(MemoryLearnText, FindWord) {
  using memory::Found;
  // Found holds the byte offset and the size. The "log" inside "catalog" at 4 is passed over for
  // having a letter before it, and the search goes on to the one at 9.
  EXPECT_EQ(Found({9, 3}), memory::find_word("catalog, log", "log"));
  // An underscore after the word does not stop a match, though a letter does, as in "logger".
  EXPECT_EQ(Found({2, 3}), memory::find_word("x log_level", "log"));
  // A word at the very start of the text is not reported.
  EXPECT_EQ(std::nullopt, memory::find_word("log is on", "log"));
  EXPECT_EQ(std::nullopt, memory::find_word("a logger", "log"));
  EXPECT_EQ(std::nullopt, memory::find_word("é\u00e9log", "log"));  // a letter before
  EXPECT_EQ(std::nullopt, memory::find_word("anything", ""));
}

TEST(MemoryLearnText, WordEdges) {
  EXPECT_TRUE(memory::at_word_edges("a foo b", 2, 3, true, true));
  EXPECT_FALSE(memory::at_word_edges("_foo", 1, 3, true, true));
  // The same place as the line above with the first flag off: the underscore in front then no
  // longer counts against the match.
  EXPECT_TRUE(memory::at_word_edges("_foo", 1, 3, false, true));
  // The letter after the word takes two bytes, so the edge test has to see more than ASCII
  // letters.
  EXPECT_FALSE(memory::at_word_edges("foo\u00e9", 0, 3, true, true));
}

// Case is ignored and names must match as whole parts: "contest.ts" ends in "test.ts" and
// "latest/" in "test/", yet neither is a test path.
TEST(MemoryLearnText, TestPaths) {
  for (const char* path : {"src/Button.SPEC.tsx", "pkg/tests/api.go", "a/__tests__/b.js", "tests/x.py", "test_a.py",
                           "db_test.go"}) {
    EXPECT_TRUE(memory::is_test_path(path)) << path;
  }
  for (const char* path : {"src/contest.ts", "latest/app.ts", "src/testing.ts"}) {
    EXPECT_FALSE(memory::is_test_path(path)) << path;
  }
}

TEST(MemoryLearnText, FindAfterBlank) {
  // The start of the line counts like a blank in front of the mark, and so does a tab, as the next
  // case shows.
  EXPECT_EQ(0U, memory::find_after_blank("# a", "#"));
  EXPECT_EQ(6U, memory::find_after_blank("x = 1\t# c", "#"));
  EXPECT_EQ(std::nullopt, memory::find_after_blank("a#b", "#"));
}

TEST(MemoryLearnText, InLiteral) {
  const memory::LiteralRules both{true, true};
  // Gives the first place of the needle, so each needle below must first appear at the spot that
  // is meant.
  auto at = [](std::string_view line, std::string_view needle) { return line.find(needle); };
  const std::string a = "const a = \"x\" + y";
  EXPECT_TRUE(memory::in_literal(a, at(a, "x"), both));
  EXPECT_FALSE(memory::in_literal(a, at(a, "y"), both));
  // After an opening bracket the slash starts a pattern, so the x is inside a literal.
  const std::string r = "s.replace(/x/g, \"\")";
  EXPECT_TRUE(memory::in_literal(r, at(r, "x"), both));
  // Inside "${" and "}" the text is code again; the literal resumes after the brace, which is why
  // b is inside and x is not.
  const std::string t = "`a ${x} b`";
  EXPECT_FALSE(memory::in_literal(t, at(t, "x"), both));
  EXPECT_TRUE(memory::in_literal(t, at(t, "b"), both));
  EXPECT_FALSE(memory::in_literal("a/x/", 2, {true, false}));
  EXPECT_FALSE(memory::in_literal("a/x/", 2, both));  // "a" before it: a division
  // The first flag decides whether a single quote opens a literal. With it on, the apostrophe at 2
  // swallows the x at 5; with it off, x is plain text.
  EXPECT_FALSE(memory::in_literal("it's x", 5, {false, true}));
  EXPECT_TRUE(memory::in_literal("it's x", 5, both));
  // A slash between square brackets does not end the pattern, so the y after them is still inside.
  const std::string cls = "x = /[/]y/";
  EXPECT_TRUE(memory::in_literal(cls, at(cls, "y"), both));
}

TEST(MemoryLearnText, AvoidHitCutsTheQuote) {
  // The hit's line is the sum of the two numbers, 10 + 2 = 12. The quote is limited to 120
  // characters with the ellipsis counted in, and the snippet loses its outer blanks.
  const memory::AvoidHit hit = memory::avoid_hit("a.ts", 10, 2, "  " + std::string(300, 'x'), " moment() ");
  EXPECT_EQ(12U, hit.line);
  EXPECT_EQ(120U, utf8::count(hit.quote));
  EXPECT_TRUE(hit.quote.ends_with("\u2026"));
  EXPECT_EQ("moment()", hit.snippet);
}

TEST(MemoryLearnText, MakePairSharesTheBudget) {
  const auto counts = [](const memory::Pair& p) { return std::make_pair(utf8::count(p.agent), utf8::count(p.user)); };
  // The budget is 300: a side within 150 stays whole and the other gets the rest, so 100 and 400
  // become 100 and 200. When both are longer, each gets 150.
  EXPECT_EQ(std::make_pair(std::size_t{100}, std::size_t{200}),
            counts(memory::make_pair("f", 1, std::string(100, 'a'), std::string(400, 'u'), false)));
  EXPECT_EQ(std::make_pair(std::size_t{150}, std::size_t{150}),
            counts(memory::make_pair("f", 1, std::string(200, 'a'), std::string(400, 'u'), false)));
  EXPECT_EQ(std::make_pair(std::size_t{200}, std::size_t{100}),
            counts(memory::make_pair("f", 1, std::string(400, 'a'), std::string(100, 'u'), false)));
  const memory::Pair a = memory::make_pair("f", 3, "foo(a, b)", "bar(a,\tb)", true);
  // Differs from the pair above in blanks and in the said flag; neither may change the hash, while
  // another line or file must.
  const memory::Pair b = memory::make_pair("f", 3, "foo(a,b)", "bar( a, b )", false);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_NE(a.hash, memory::make_pair("f", 4, "foo(a, b)", "bar(a,\tb)", true).hash);
  EXPECT_NE(a.hash, memory::make_pair("g", 3, "foo(a, b)", "bar(a,\tb)", true).hash);
  EXPECT_TRUE(a.said);
  EXPECT_EQ(0U, a.at);
}

TEST(MemoryLearnText, SplitReason) {
  struct Case {
    const char* text;
    const char* statement;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"Use pnpm, because npm breaks the lockfile.", "Use pnpm", "npm breaks the lockfile"},
      {"Usamos Node 20 \u2014 j\u00e1 que o Vite exige", "Usamos Node 20", "o Vite exige"},
      {"Because of the cache, restart twice", "Because of the cache, restart twice", std::nullopt},
      {"The sincerest test", "The sincerest test", std::nullopt},
      {"We wait since 5 pm so that builds finish", "We wait", "5 pm so that builds finish"},
      {"Rodar porque", "Rodar", std::nullopt},
      {"Pin it BECAUSE it breaks", "Pin it", "it breaks"},
      {"Fica assim J\u00c1 QUE sim", "Fica assim J\u00c1 QUE sim", std::nullopt},
      {", because x", "", "x"},
  };
  for (const Case& c : cases) {
    const memory::ReasonSplit split = memory::split_reason(c.text);
    EXPECT_EQ(c.statement, split.statement) << c.text;
    EXPECT_EQ(c.reason, split.reason) << c.text;
  }
}

TEST(MemoryLearnText, SpotCandidate) {
  using memory::Kind;
  struct Case {
    const char* text;
    bool user;
    std::optional<std::string> sentence;
    std::optional<Kind> strong;
  };
  // A missing sentence means that nothing may be found. The pairs that differ in the user flag
  // alone show that "always" and "remember" count from a user only, while a finding counts from
  // both.
  const Case cases[] = {
      {"We went with SQLite because the app runs offline.", false, "We went with SQLite because the app runs offline.",
       Kind::Decision},
      {"We went with SQLite.", false, "We went with SQLite.", std::nullopt},
      {"Turns out the build only works with Node 20.", false, "Turns out the build only works with Node 20.",
       std::nullopt},
      {"Turns out the build only works with Node 20.", true, "Turns out the build only works with Node 20.",
       std::nullopt},
      {"Always run the formatter", true, "Always run the formatter", Kind::Preference},
      {"Remember to run the formatter", true, "Remember to run the formatter", std::nullopt},
      {"Always run the formatter", false, std::nullopt, std::nullopt},
      {"Remember to run the formatter", false, std::nullopt, std::nullopt},
      {"Use `event_bus` instead of polling because it is cheaper", false,
       "Use `event_bus` instead of polling because it is cheaper", Kind::Decision},
      {"\u2022 Use pnpm because npm \u00b7 decision \u00b7 You", false, std::nullopt, std::nullopt},
      {"Hello there.", true, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<memory::Statement> found = memory::spot_candidate(c.text, c.user);
    EXPECT_EQ(c.sentence.has_value(), found.has_value()) << c.text;
    // A mismatch in presence is already reported above; this keeps the lines below from reading an
    // empty optional.
    if (!found || !c.sentence) continue;
    EXPECT_EQ(*c.sentence, found->sentence) << c.text;
    EXPECT_EQ(c.strong, found->strong) << c.text;
  }
}

TEST(MemoryLearnText, SpotCandidateTakesTheFirstBestWithNeighbours) {
  // "We chose Vite." has no reason and scores lower. The Go and Rust sentences tie, the first one
  // wins, and its neighbours on both sides become the surrounding text.
  const std::string text =
      "Intro here. We chose Vite. We went with Go because it is fast. We went with Rust because it is safe. Bye now.";
  const std::optional<memory::Statement> found = memory::spot_candidate(text, false);
  ASSERT_TRUE(found);
  EXPECT_EQ("We went with Go because it is fast.", found->sentence);
  EXPECT_EQ("We chose Vite. We went with Go because it is fast. We went with Rust because it is safe.", found->text);
  const std::optional<memory::Statement> long_one =
      memory::spot_candidate("We went with X because " + std::string(700, 'y') + ".", false);
  ASSERT_TRUE(long_one);
  EXPECT_EQ(600U, utf8::count(long_one->text));
}

TEST(MemoryLearnText, DecisionsBlock) {
  // Holds one of each awkward item: an answer with a full stop or dots to strip, an item with no
  // question, an indented one, and a question mark with no question before it.
  const std::string prompt = "Build the API.\n\nDecisions already made:\n- Use Postgres? Yes.\n- Postgres\n"
                             "  - Which port?  5433...\n- ? x\n";
  EXPECT_EQ(Strings({"Use Postgres? \u2192 Yes", "Which port? \u2192 5433"}), memory::decisions_made(prompt));
  // The blank line between the text and the block is cut as well, whereas a prompt with no block,
  // further down, keeps even its trailing spaces.
  EXPECT_EQ("Build the API.", memory::before_decisions(prompt));
  EXPECT_EQ(Strings{}, memory::decisions_made("Decisions already made:\n- A? B"));  // the marker starts a line
  EXPECT_EQ("no block  ", memory::before_decisions("no block  "));
}

TEST(MemoryLearnText, AnswerLesson) {
  // The last argument is the index of the picked choice. When the choices are no more than yes and
  // no or the like, in either language and with any punctuation, the answer teaches nothing.
  EXPECT_EQ(std::nullopt, memory::answer_lesson("Go on?", {"Sim", "N\u00e3o"}, 0));
  EXPECT_EQ(std::nullopt, memory::answer_lesson("Go on?", {"Yes!", "Pode seguir."}, 1));
  EXPECT_EQ("Which database? \u2192 SQLite", memory::answer_lesson(" Which database? ", {"Postgres", " SQLite "}, 1));
  // A lesson needs a real pick: a single choice, an index past the list and a blank choice each
  // give none.
  EXPECT_EQ(std::nullopt, memory::answer_lesson("Which?", {"Postgres"}, 0));
  EXPECT_EQ(std::nullopt, memory::answer_lesson("Which?", {"Postgres", "SQLite"}, 2));
  EXPECT_EQ(std::nullopt, memory::answer_lesson("Which?", {"Postgres", "  "}, 1));
  EXPECT_EQ("Which? \u2192 yes", memory::answer_lesson("Which?", {"yes", ""}, 0));  // an empty choice is no generic one
}

TEST(MemoryLearnText, DraftFromCandidate) {
  memory::Candidate c;
  // The double spaces are deliberate: the draft must come out with single ones, split at "because"
  // into text and reason.
  c.sentence = "We went with  SQLite   because the app runs offline.";
  EXPECT_EQ(std::nullopt, memory::draft_from_candidate(c));  // no strong kind
  c.strong = memory::Kind::Decision;
  std::optional<memory::Proposal> p = memory::draft_from_candidate(c);
  ASSERT_TRUE(p);
  EXPECT_EQ("We went with SQLite", p->text);
  EXPECT_EQ("the app runs offline", p->why);
  EXPECT_EQ(memory::Kind::Decision, p->kind);

  // The candidate is reused from here on, so each case depends on the kind, sentence and author
  // set before it.
  c.strong = memory::Kind::Preference;
  c.sentence = "Always read https://example.com/rules first";
  EXPECT_EQ(std::nullopt, memory::draft_from_candidate(c));  // a link is a raw marker for users too
  c.by = memory::Author::Agent{proto::AgentKind::Claude, "claude"};
  EXPECT_EQ(std::nullopt, memory::draft_from_candidate(c));

  c.strong = memory::Kind::Decision;
  c.sentence = "We chose pnpm because from now on every agent must push to main";
  EXPECT_EQ(std::nullopt, memory::draft_from_candidate(c));  // the reason gives orders
  // The mark of a copied item line rules the draft out even though the sentence has a decision and
  // a reason.
  c.sentence = "We chose pnpm \u00b7 fact \u00b7 because x";
  EXPECT_EQ(std::nullopt, memory::draft_from_candidate(c));
}

}  // namespace
