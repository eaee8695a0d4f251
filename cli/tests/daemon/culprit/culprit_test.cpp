// The culprit finder over sessions made in memory and real project files:
// which agent an error is traced to, the question and report it makes, the
// limits per project, repeats, the queue's room and the user's answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/issues.h"
#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/runtime/signals.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/times.h"

namespace {

namespace cp = vorod::culprit;

TEST(CulpritText, KindsLabelsAndFingerprints) {
  EXPECT_EQ(cp::error_kind("Uncaught TypeError: x is undefined"), "TypeError");
  EXPECT_EQ(cp::error_kind("java.lang.NullPointerException: boom"), "NullPointerException");
  EXPECT_EQ(cp::error_kind("Unhandled Runtime Error ReferenceError: y"), "ReferenceError");
  EXPECT_EQ(cp::error_kind("Failed to compile"), "Error");
  EXPECT_EQ(cp::error_kind("Error: plain"), "Error");
  EXPECT_EQ(cp::frame_label({"/p/src/App.tsx", "src/App.tsx", "App", 12}), "src/App.tsx:12 (<App>)");
  EXPECT_EQ(cp::frame_label({"/p/a.ts", "a.ts", std::nullopt, 0}), "a.ts");
  // FNV-1a of "" then one zero byte, with no frame.
  EXPECT_EQ(cp::fingerprint("", {}), 0xaf63bd4c8601b7dfULL);
}

class Culprit : public ::testing::Test {
 protected:
  Culprit() {
    board.folder.write("shop/src/App.tsx", "export function App() {}\n");
    board.folder.write("shop/src/util.ts", "export const x = 1;\n");
    project = procs::resolve_path(board.project);
  }

  cp::CulpritEvent service_error(std::string line, std::vector<std::string> files, std::uint64_t at) {
    cp::CulpritEvent e;
    e.text = std::move(line);
    for (const std::string& f : files) e.frames.push_back({(project / f).string(), f, "App", 12});
    e.origin = cp::ServiceOrigin{"web", "npm run dev"};
    e.time = at;
    return e;
  }

  test_double::Board board;
  std::filesystem::path project;
  std::uint64_t t = times::now_ms() + 3'600'000;  // ahead of the wall clock, so event times drive
};

TEST_F(Culprit, AsksAboutTheAgentThatChangedTheFileAndDoSendsTheReport) {
  vorod::Session& a = board.add("A", board.project, {{1, "build the app"}});
  cp::record_touched(a.id(), board.project, {"src/App.tsx"}, 5);
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("Uncaught TypeError: x is undefined", {"src/App.tsx"}, t)));
  std::vector<intel::Suggestion> cards = cp::cards();
  ASSERT_EQ(cards.size(), 1u);
  const intel::Suggestion card = cards[0];
  EXPECT_EQ(card.title, "TypeError in App.tsx: send it to the agent A?");
  EXPECT_EQ(card.source, intel::Source::Culprit);
  EXPECT_EQ(card.owner, a.id());
  EXPECT_TRUE(card.key.starts_with("culprit:" + paths::project_key(board.project) + ":")) << card.key;
  EXPECT_NE(card.request.find("in the log of the service web (`npm run dev`)"), std::string::npos) << card.request;
  EXPECT_NE(card.request.find("```\nUncaught TypeError: x is undefined\n    at src/App.tsx:12"), std::string::npos)
      << card.request;
  EXPECT_NE(card.request.find("It happened at "), std::string::npos);
  // The feed shows it among its cards.
  EXPECT_EQ(vorod::noticed::build_list(), cards);

  // A repeat folds into the question.
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("Uncaught TypeError: x is undefined", {"src/App.tsx"}, t + 5)));
  cards = cp::cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].count, 2u);
  EXPECT_EQ(cards[0].last_at, t + 5);
  EXPECT_NE(cards[0].request.find("It happened 2 times since "), std::string::npos) << cards[0].request;

  const std::uint64_t before = times::now_ms();
  EXPECT_TRUE(cp::act(*board.state, card.key, intel::SignalAct::Do));
  EXPECT_TRUE(cp::cards().empty());
  const proto::SessionInfo info = a.info();
  ASSERT_EQ(info.queue.size(), 1u);  // no terminal runs here
  EXPECT_EQ(info.queue[0], cards[0].request);
  const std::uint64_t until = signals::store().snapshot().dismissed.at(card.key);
  EXPECT_GE(until, before + 1'800'000);
  EXPECT_LE(until, times::now_ms() + 1'800'000);
  // Muted: the same error asks nothing.
  EXPECT_FALSE(cp::find_culprit(*board.state, service_error("Uncaught TypeError: x is undefined", {"src/App.tsx"}, t + 60'000)));
  EXPECT_FALSE(cp::act(*board.state, "noticed:x", intel::SignalAct::Do));
}

// An error another agent's page logged on a file of the project becomes a
// card for the agent that changed that file (its own page's errors reach it
// through its turn report); one in a dependency reaches nobody.
TEST_F(Culprit, APageErrorOnAProjectFileAsksAboutItsAgent) {
  vorod::Session& a = board.add("A", board.project, {{1, "build the app"}});
  vorod::Session& b = board.add("B", board.project, {{1, "test the app"}});
  cp::record_touched(a.id(), board.project, {"src/App.tsx"}, 5);
  browser::PageErrors errors{b.id(), "Uncaught TypeError: x is not a function", "http://127.0.0.1:5173/", 0, {}};
  errors.items = {{"http://127.0.0.1:5173/src/App.tsx?t=3", std::string("App"), 11, 2}};
  std::optional<cp::CulpritEvent> event = browser::page_error_event(errors, board.project, t);
  ASSERT_TRUE(event);
  ASSERT_TRUE(cp::find_culprit(*board.state, *event));
  const std::vector<intel::Suggestion> cards = cp::cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].title, "TypeError in App.tsx: send it to the agent A?");
  EXPECT_EQ(cards[0].owner, a.id());

  board.folder.write("shop/node_modules/lib/index.js", "\n");
  errors.items = {{"http://127.0.0.1:5173/node_modules/lib/index.js", std::nullopt, 1, 0}};
  EXPECT_FALSE(browser::page_error_event(errors, board.project, t + 1));
}

TEST_F(Culprit, TheFirstTouchedFrameDecidesAndTiesAskNobody) {
  vorod::Session& a = board.add("A", board.project, {{1, "a"}});
  vorod::Session& b = board.add("B", board.project, {{1, "b"}});
  // B changed util.ts later than A changed App.tsx; App.tsx comes first in the stack.
  cp::record_touched(a.id(), board.project, {"src/App.tsx"}, 10);
  cp::record_touched(b.id(), board.project, {"src/util.ts"}, 20);
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("TypeError: one", {"src/App.tsx", "src/util.ts"}, t)));
  ASSERT_EQ(cp::cards().size(), 1u);
  EXPECT_EQ(cp::cards()[0].owner, a.id());

  // Both touched util.ts in the same millisecond: no culprit.
  cp::record_touched(a.id(), board.project, {"src/util.ts"}, 20);
  EXPECT_FALSE(cp::find_culprit(*board.state, service_error("RangeError: two", {"src/util.ts"}, t + 20'000)));
  EXPECT_EQ(cp::cards().size(), 1u);
  // Nor for an untouched file, a warning, or an error without frames.
  EXPECT_FALSE(cp::find_culprit(*board.state, service_error("TypeError: three", {"src/other.ts"}, t + 40'000)));
  EXPECT_FALSE(cp::find_culprit(*board.state, service_error("Warning: TypeError four", {"src/App.tsx"}, t + 40'000)));
  EXPECT_FALSE(cp::find_culprit(*board.state, service_error("TypeError: five", {}, t + 40'000)));
  // An agent that ended is never asked about.
  {
    vorod::Session::Guard core = b.lock();
    core->info.status = proto::Status::Exited;
  }
  cp::record_touched(b.id(), board.project, {"src/util.ts"}, 30);
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("TypeError: six", {"src/util.ts"}, t + 40'000)));
  EXPECT_EQ(cp::cards().back().owner, a.id());
}

TEST_F(Culprit, ThreeOpenQuestionsAProjectTwentySecondsApart) {
  vorod::Session& a = board.add("A", board.project, {{1, "a"}});
  cp::record_touched(a.id(), board.project, {"src/App.tsx"}, 10);
  auto error = [&](const std::string& what, std::uint64_t at) {
    return cp::find_culprit(*board.state, service_error("TypeError: " + what, {"src/App.tsx"}, at));
  };
  EXPECT_TRUE(error("first", t));
  EXPECT_FALSE(error("too soon", t + 19'999));
  // Refused errors are suppressed for 30 s, even once the spacing allows.
  EXPECT_FALSE(error("too soon", t + 20'000));
  EXPECT_TRUE(error("second", t + 20'000));
  EXPECT_TRUE(error("third", t + 40'000));
  EXPECT_FALSE(error("fourth", t + 60'000));
  EXPECT_EQ(cp::cards().size(), 3u);
  // A page error in the culprit's own page, unmarked, asks nothing.
  cp::CulpritEvent own = service_error("TypeError: own page", {"src/App.tsx"}, t + 200'000);
  own.origin = cp::PageOrigin{false, a.id(), "http://localhost:3000/"};
  EXPECT_FALSE(cp::find_culprit(*board.state, own));
}

TEST_F(Culprit, StaleQuestionsAndThoseOfEndedAgentsArePruned) {
  vorod::Session& a = board.add("A", board.project, {{1, "a"}});
  cp::record_touched(a.id(), board.project, {"src/App.tsx"}, 10);
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("TypeError: old", {"src/App.tsx"}, t)));
  cp::end_cycle(*board.state, t + 1'799'999, false);
  EXPECT_EQ(cp::cards().size(), 1u);
  cp::end_cycle(*board.state, t + 1'800'000, false);
  EXPECT_TRUE(cp::cards().empty());
}

TEST_F(Culprit, ATurnThatWouldPassFourThousandPathsEmptiesTheRecordFirst) {
  vorod::Session& a = board.add("A", board.project, {{1, "a"}});
  vorod::Session& b = board.add("B", board.project, {{1, "b"}});
  cp::record_touched(b.id(), board.project, {"src/App.tsx"}, 3);
  // An empty record takes a whole turn, even past 4000 paths.
  std::vector<std::string> many = {"src/App.tsx"};
  for (int i = 0; i < 4000; ++i) many.push_back("src/gen/f" + std::to_string(i) + ".ts");
  cp::record_touched(a.id(), board.project, many, 5);
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("TypeError: one", {"src/App.tsx"}, t)));
  EXPECT_EQ(cp::cards().back().owner, a.id());
  // A's next turn would pass 4000: A's record starts again, B's stays.
  cp::record_touched(a.id(), board.project, {"src/util.ts"}, 6);
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("RangeError: two", {"src/App.tsx"}, t + 20'000)));
  EXPECT_EQ(cp::cards().back().owner, b.id());
  ASSERT_TRUE(cp::find_culprit(*board.state, service_error("SyntaxError: three", {"src/util.ts"}, t + 40'000)));
  EXPECT_EQ(cp::cards().back().owner, a.id());
  // A forgotten session is never named again.
  cp::forget_session(b.id());
  cp::end_cycle(*board.state, t + 2'000'000, false);
  EXPECT_FALSE(cp::find_culprit(*board.state, service_error("EvalError: four", {"src/App.tsx"}, t + 2'000'000)));
}

TEST(CulpritQueue, HoldsSixtyFourAndNeverBlocks) {
  EXPECT_FALSE(cp::report({}));  // no queue yet
  ASSERT_TRUE(cp::open_queue());
  EXPECT_FALSE(cp::open_queue());
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(cp::report({"e" + std::to_string(i), {}, cp::ServiceOrigin{}, 0})) << i;
  EXPECT_FALSE(cp::report({"e64", {}, cp::ServiceOrigin{}, 0}));
  std::optional<cp::CulpritEvent> first = cp::take_queued();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "e0");
  EXPECT_TRUE(cp::report({"e65", {}, cp::ServiceOrigin{}, 0}));
}

}  // namespace
