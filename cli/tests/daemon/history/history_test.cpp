// The search over sessions: folding, scoring and snippets as pure functions,
// then history::search over a daemon state whose sessions have transcripts
// on disk and activity logs in memory.
#include "cli/daemon/history/history.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/session/session.h"
#include "core/times.h"
#include "core/vault/index.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace history = vorod::history;
using proto::ActivityKind;

// One day in milliseconds: 24 × 60 × 60 × 1000.
constexpr std::uint64_t kDay = 86'400'000;

// The query is folded before it is split, so its words can be compared with folded text.
std::vector<std::string> words_of(const std::string& query) { return history::split_words(history::fold(query)); }

// Empty when a word of the query is missing from the text, so callers dereference the result only
// where a match is certain. The clock stands at day 100 instead of the real time, which keeps
// scores repeatable and now - age above zero for the ages used here, at most 30 days.
std::optional<float> score_of(const std::string& text, const std::string& query, std::uint64_t age = 0,
                              std::string_view kind = "answer") {
  const std::uint64_t now = 100 * kDay;
  return history::score(history::candidate(text, kind, now - age), words_of(query), history::fold(query), now);
}

std::string snippet_of(const std::string& text, const std::string& query) {
  return history::snippet(text, words_of(query), history::fold(query));
}

TEST(HistoryFold, LowersStripsAccentsAndPunctuation) {
  // A run of blanks and punctuation becomes a single space, and none is left at either end: "
  // --a--b--  " gives "a b". Text made only of punctuation folds to nothing.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Déployer le SCRIPT!", "deployer le script"},
      {"  --a--b--  ", "a b"},
      {"¿Qué pasó? Ñandú", "que paso nandu"},
      {"...", ""},
      {"", ""},
      {"tab\tand\nlines", "tab and lines"},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(folded, history::fold(text)) << text;
}

TEST(HistoryScore, NeedsEveryWordAndRewardsPhrasesWholeWordsAndRecency) {
  EXPECT_FALSE(score_of("Deploy the app", "deploy script"));
  const float apart = *score_of("Deploy the script", "deploy script");
  const float phrase = *score_of("run deploy script now", "deploy script");
  // The base for an answer is 4, each of the two whole words adds 0.5 and an age of zero adds the
  // full recency bonus of 2, giving 7. Adjacent words add 3 for the phrase, so the next line
  // expects 10.
  EXPECT_FLOAT_EQ(4.0f + 0.5f + 0.5f + 2.0f, apart);
  EXPECT_FLOAT_EQ(apart + 3.0f, phrase);
  // A whole word beats the same letters inside a longer word.
  EXPECT_GT(*score_of("read the log", "log"), *score_of("read the catalogue", "log"));
  // Both texts hold "log" and have the same kind and age, so the whole-word half point is the only
  // difference.
  EXPECT_FLOAT_EQ(0.5f, *score_of("read the log", "log") - *score_of("read the catalogue", "log"));
  // A week halves the recency bonus; the kind sets the base.
  EXPECT_FLOAT_EQ(*score_of("the log", "log") - 1.0f, *score_of("the log", "log", 7 * kDay));
  EXPECT_GT(*score_of("the log", "log"), *score_of("the log", "log", 30 * kDay));
  // With the answer's base at 4, this puts the base of a tool item at 1.5.
  EXPECT_FLOAT_EQ(*score_of("the log", "log") - 2.5f, *score_of("the log", "log", 0, "tool"));
  // An accented, capitalised text is found by a plain query.
  EXPECT_TRUE(score_of("Él DESPLEGÓ la versión", "desplego version"));
}

TEST(HistorySnippet, CutsAroundTheMatchAndDropsMarkup) {
  // Longer than the text a snippet keeps after its match, so the cut at the end comes from the
  // length limit and not from the end of the text.
  const std::string filler(300, 'x');
  const std::string early = std::string(20, 'a') + " deploy " + filler;
  // The match starts at character 21, after twenty letters and a blank. Fewer than 50 characters
  // precede it, so nothing is cut in front: 21 before, 6 for the word and 100 after make 127, then
  // the ellipsis.
  EXPECT_EQ(early.substr(0, 21 + 6 + 100) + "…", snippet_of(early, "deploy"));

  const std::string late = std::string(199, 'b') + " deploy " + filler;  // "deploy" at character 200
  // Fifty characters are kept before the match at 200, so the cut starts at 150 and takes 50 + 6 +
  // 100. Text is lost on both sides, hence two ellipses.
  EXPECT_EQ("…" + late.substr(150, 50 + 6 + 100) + "…", snippet_of(late, "deploy"));

  EXPECT_EQ("run the deploy script now", snippet_of("run **the** `deploy` script now", "deploy"));
  // No match of the phrase: the longest word, the last of equal length.
  const std::string apart = "tail " + filler + " word";
  // "word" starts at character 306, so the snippet starts at 256. The five characters of "tail "
  // come before the filler, which makes that filler position 251: 49 letters and the blank before
  // the word are the 50 kept.
  EXPECT_EQ("…" + filler.substr(251) + " word", snippet_of(apart, "tail word"));
  // No match at all: the first 150 characters.
  EXPECT_EQ(std::string(149, 'y') + "…", snippet_of(std::string(400, 'y'), "zz"));
}

TEST(HistoryCandidates, TakeOnlyTheSearchedActivityKinds) {
  struct Case {
    ActivityKind kind;
    bool transcript, shell;
    std::string want;  // "" for no candidate, else "<kind>:<text>"
  };
  // The two flags say whether the session has a transcript and whether it is a plain shell
  // command. A transcript drops the log's prompt and tool entries, which would otherwise be found
  // twice, while requests, errors and shows still come from the log. A started program counts only
  // for a shell session, and blanks around a prompt are trimmed.
  const std::vector<Case> cases = {
      {ActivityKind::Prompt{"  fix the login  ", std::nullopt}, false, false, "prompt:fix the login"},
      {ActivityKind::Prompt{"fix the login", std::nullopt}, true, false, ""},
      {ActivityKind::TurnDone{std::string("done it")}, false, false, "answer:done it"},
      {ActivityKind::TurnDone{}, false, false, ""},
      {ActivityKind::NeedsInput{"allow rm?"}, true, false, "request:allow rm?"},
      {ActivityKind::Asked{std::nullopt, "which db?", "postgres", 0}, true, false, "request:which db?"},
      {ActivityKind::Error{"disk full"}, true, false, "error:disk full"},
      {ActivityKind::Show{"s1", "Chart"}, true, false, "show:Chart"},
      {ActivityKind::Started{"make deploy"}, false, true, "command:make deploy"},
      {ActivityKind::Started{"claude"}, false, false, ""},
      {ActivityKind::Tool{"Bash", "npm test"}, false, false, "tool:npm test"},
      {ActivityKind::Tool{"Bash", "npm test"}, true, false, ""},
      {ActivityKind::Note{"a note"}, false, false, ""},
  };
  for (const Case& c : cases) {
    std::optional<history::Candidate> got = history::activity_candidate({7, c.kind}, c.transcript, c.shell);
    // Kind and text are joined into one string so that "no candidate" and a wrong kind both show
    // up in the same comparison.
    EXPECT_EQ(c.want, got ? std::string(got->kind) + ":" + got->text : "") << c.want;
  }
  const std::string long_text(9000, 'z');
  std::optional<history::Candidate> cut =
      history::activity_candidate({7, ActivityKind::Error{long_text}}, false, false);
  // The limit is 8000 characters with the ellipsis counted in: 7999 letters and the mark.
  EXPECT_EQ(std::string(7999, 'z') + "…", cut->text);
}

// A daemon state with sessions whose transcripts the test writes.
class HistorySearch : public ::testing::Test {
 protected:
  // The indexes and the extra secret values are not held by state_, so they would outlive it and
  // reach the next test. The sessions must be forgotten here, while state_ can still list them.
  ~HistorySearch() override {
    for (const vorod::SessionHandle& s : vorod::sessions(*state_)) history::forget_session(s->id());
    vault::set_extra_values("history-test", {});
  }

  // The transcript path is set before the session enters the state, so no search sees the session
  // without it. The file itself need not exist yet; tests append to it afterwards.
  vorod::SessionHandle add(proto::AgentKind kind, const std::optional<fs::path>& transcript,
                           std::vector<proto::ActivityEntry> activity = {}) {
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = kind;
    info.cwd = home_.path();
    auto s = std::make_shared<vorod::Session>(info, std::string_view{}, std::move(activity));
    if (transcript) s->lock()->transcript_path = *transcript;
    vorod::insert_session(*state_, s);
    return s;
  }

  // The text is pasted into the JSON unescaped, so it must hold no quotes, backslashes or line
  // breaks. The uuid is the item's key: a second line with the same one replaces the first. The
  // closing line break is what makes the line complete for the reader.
  static std::string user_line(const std::string& uuid, const std::string& text) {
    return R"({"type":"user","uuid":")" + uuid + R"(","timestamp":"2026-12-01T10:00:00Z","message":{"role":"user","content":")" +
           text + "\"}}\n";
  }
  // The unnamed stream is closed when the statement ends, so the next search sees the bytes on
  // disk.
  static void append(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::app) << text;
  }
  std::vector<proto::SearchHit> find(const std::string& query) { return history::search(*state_, query); }

  // Declared before transcript_, whose initial value is built from this folder.
  test_support::TempHome home_;
  fs::path transcript_ = home_.path() / "t.jsonl";
  vorod::StateHandle state_ = std::make_shared<vorod::DaemonState>();
};

TEST_F(HistorySearch, ALineIsIndexedOnceItIsComplete) {
  const vorod::SessionHandle s = add(proto::AgentKind::Claude, transcript_);
  const std::string line = user_line("u1", "please deploy the staging server");
  // The first 60 bytes hold no line break. The search in between must leave them unread, or the
  // rest appended below would not parse as a line and the second search would find nothing.
  append(transcript_, line.substr(0, 60));
  EXPECT_TRUE(find("deploy").empty());
  append(transcript_, line.substr(60));
  std::vector<proto::SearchHit> hits = find("deploy");
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(s->id(), hits[0].id);
  EXPECT_EQ("prompt", hits[0].kind);
  EXPECT_EQ("please deploy the staging server", hits[0].snippet);
  // Searching again reads nothing new and finds the item once still.
  EXPECT_EQ(1u, find("deploy").size());
}

TEST_F(HistorySearch, ALaterItemOfTheSameKeyTakesThePlaceOfTheEarlier) {
  add(proto::AgentKind::Claude, transcript_);
  // Enough rewrites of one item that its dead texts are swept away too.
  for (int i = 0; i < 12; ++i) append(transcript_, user_line("u1", "draft number" + std::to_string(i)));
  append(transcript_, user_line("u2", "another draft"));
  // A replaced text must no longer match. The numbers are chosen with care: "number1" would also
  // be found inside "number11".
  EXPECT_TRUE(find("number3").empty());
  std::vector<proto::SearchHit> hits = find("number11");
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ("draft number11", hits[0].snippet);
  // One hit is the last text of u1 and the other is u2, whose different key keeps it apart.
  EXPECT_EQ(2u, find("draft").size());
}

TEST_F(HistorySearch, EachHitShowsItsOwnTextAcrossBlocksAndAfterSweeping) {
  add(proto::AgentKind::Claude, transcript_);
  // Punctuation folds away, so folded texts and originals fill their blocks
  // at different paces; together they outgrow several blocks.
  auto text = [](int i, const std::string& round) {
    // The "x" closes the number, so a search for item 15 does not also match item 150. The
    // accented capital makes the folded text differ from the original from its first letter on.
    std::string out = "Ítem" + std::to_string(i) + "x " + round;
    while (out.size() < 900) out += " -- a, b! (c) ";
    return out;
  };
  const std::vector<std::string> words = {"item150x"};
  for (int i = 0; i < 200; ++i) append(transcript_, user_line("u" + std::to_string(i), text(i, "first")));
  ASSERT_EQ(1u, find("item150x").size());
  // The expected snippet is made directly from the original text, so an index that returned a
  // neighbour's text or a shifted piece of it would not match.
  EXPECT_EQ(history::snippet(text(150, "first"), words, "item150x"), find("item150x")[0].snippet);
  // Rewriting most items leaves more dead than live, which sweeps both kinds of block.
  for (int i = 0; i < 160; ++i) append(transcript_, user_line("u" + std::to_string(i), text(i, "second")));
  // Items 0 to 159 must show their second text and 160 to 199 their first, each with exactly one
  // hit. Checking all 200 covers items that were replaced as well as those that only stayed in
  // place.
  for (int i = 0; i < 200; ++i) {
    const std::string word = "item" + std::to_string(i) + "x";
    std::vector<proto::SearchHit> hits = find(word);
    ASSERT_EQ(1u, hits.size()) << word;
    EXPECT_EQ(history::snippet(text(i, i < 160 ? "second" : "first"), {word}, word), hits[0].snippet) << word;
  }
}

TEST_F(HistorySearch, AFileThatShrankIsReadAgain) {
  add(proto::AgentKind::Claude, transcript_);
  append(transcript_, user_line("u1", "first talk about migrations") + user_line("u2", "more words here"));
  EXPECT_EQ(1u, find("migrations").size());
  // The new content is shorter than what was already read. Its key is new as well, so the old
  // items can only vanish because the index starts over, not because they were replaced.
  std::ofstream(transcript_, std::ios::binary | std::ios::trunc) << user_line("v1", "new file about kittens");
  EXPECT_TRUE(find("migrations").empty());
  EXPECT_EQ(1u, find("kittens").size());
}

TEST_F(HistorySearch, AColdStartSkipsTheLineItBeginsInside) {
  // The first read of a file takes only its last kColdTail bytes. The blanks in front of the first
  // line are longer than that, so reading begins among them, inside that line.
  add(proto::AgentKind::Claude, transcript_);
  // Leading blanks still parse, so the cut line's tail would read as a
  // whole line if it were not known to be cut.
  append(transcript_, std::string(history::kColdTail + 100, ' ') + user_line("u1", "hidden words"));
  append(transcript_, user_line("u2", "visible words"));
  EXPECT_TRUE(find("hidden").empty());
  EXPECT_EQ(1u, find("visible").size());
}

TEST_F(HistorySearch, TranscriptItemsReplaceTheActivityLogsPrompts) {
  const std::vector<proto::ActivityEntry> activity = {{1000, ActivityKind::Prompt{"deploy it", std::nullopt}},
                                                      {2000, ActivityKind::Error{"deploy failed"}}};
  // The first session takes its prompt from the transcript and its error from the log; the second
  // has no transcript and takes both from the log. That makes two of each, and a prompt counted
  // twice would add a fifth hit.
  add(proto::AgentKind::Claude, transcript_, activity);
  add(proto::AgentKind::OpenCode, std::nullopt, activity);
  append(transcript_, user_line("u1", "deploy it"));
  std::vector<std::string> kinds;
  for (const proto::SearchHit& h : find("deploy")) kinds.push_back(h.kind);
  // Sorted because the order of the hits depends on their scores, which this test does not look
  // at.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ((std::vector<std::string>{"error", "error", "prompt", "prompt"}), kinds);
}

TEST_F(HistorySearch, KeepsTheBestSixPerSessionAndOrdersTiesNewestFirst) {
  const std::uint64_t now = times::now_ms();
  std::vector<proto::ActivityEntry> activity;
  // Ten entries with the same text, one millisecond apart and newest first. Hit i must then be the
  // entry of now - i, and the four oldest are dropped.
  for (std::uint64_t i = 0; i < 10; ++i) activity.push_back({now - i, ActivityKind::Error{"build broke"}});
  add(proto::AgentKind::OpenCode, std::nullopt, activity);
  std::vector<proto::SearchHit> hits = find("broke");
  ASSERT_EQ(6u, hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(now - i, hits[i].at);
  // One character, or only punctuation, finds nothing.
  EXPECT_TRUE(find("b").empty());
  EXPECT_TRUE(find("?! --").empty());
}

TEST_F(HistorySearch, AtMostSixtyHitsInAll) {
  std::vector<proto::ActivityEntry> activity;
  for (std::uint64_t i = 0; i < 8; ++i) activity.push_back({1000 + i, ActivityKind::Error{"flaky test"}});
  // Twelve sessions with six hits each would give 72, so the total limit is what stops at 60.
  for (int i = 0; i < 12; ++i) add(proto::AgentKind::OpenCode, std::nullopt, activity);
  EXPECT_EQ(60u, find("flaky test").size());
}

TEST_F(HistorySearch, StoredSecretsAreMaskedBeforeIndexing) {
  const std::string secret = "hunter2-secret-value";
  // Set before the first search, because the text is masked as it is read into the index.
  vault::set_extra_values("history-test", {secret});
  add(proto::AgentKind::Claude, transcript_);
  append(transcript_, user_line("u1", "deploy with " + secret));
  std::vector<proto::SearchHit> hits = find("deploy");
  ASSERT_EQ(1u, hits.size());
  EXPECT_EQ(std::string::npos, hits[0].snippet.find(secret));
  EXPECT_NE(std::string::npos, hits[0].snippet.find(vault::kMaskText));
  // The snippet alone could be masked on output; finding nothing for a part of the secret shows
  // that the index does not hold it either.
  EXPECT_TRUE(find("hunter2").empty());
}

TEST_F(HistorySearch, AForgottenSessionsIndexIsDropped) {
  const vorod::SessionHandle s = add(proto::AgentKind::Claude, transcript_);
  append(transcript_, user_line("u1", "deploy now"));
  // The search is what builds the index, so it has to run before the memory can be expected to be
  // above zero.
  ASSERT_EQ(1u, find("deploy").size());
  EXPECT_GT(history::indexes_memory(), 0u);
  history::forget_session(s->id());
  // This is the total over all sessions, so it is zero only if earlier tests forgot theirs, which
  // the fixture's destructor sees to.
  EXPECT_EQ(0u, history::indexes_memory());
}

}  // namespace
