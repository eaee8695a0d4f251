// Errors in dev-service output over real files: the references a line names,
// the blocks of a batch, where relative paths resolve, and a batch traced to
// the agent that changed the file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/culprit/culprit.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/procs.h"
#include "core/times.h"

namespace {

namespace cp = vorod::culprit;

TEST(ServiceReferences, ReadPathsAndLinesOfSourceFiles) {
  struct Case {
    std::string line;
    std::vector<cp::Reference> refs;
  };
  const std::vector<Case> cases = {
      {"    at App (webpack-internal:///./src/App.js:10:3)", {{"src/App.js", 10}}},
      {"at file:///home/u/app/src/App.tsx:12:5", {{"/home/u/app/src/App.tsx", 12}}},
      {"error in src/index.ts.", {{"src/index.ts", 0}}},
      {"./src/main.rs:40:9: mismatched types; ./src/main.rs:40:9", {{"src/main.rs", 40}}},
      {"at node_modules/react/index.js:1 and internal/modules/cjs/loader.js:5", {}},
      {"config.json:3 style.css:4 http://localhost:3000/src/App.tsx:1", {}},
      {"at <anonymous> [src/a.vue:+7] 'lib/b.py:x'", {{"src/a.vue", 7}, {"lib/b.py", 0}}},
  };
  // Whole vectors are compared, so the order of the references in the line counts too.
  for (const Case& c : cases) EXPECT_EQ(cp::references(c.line), c.refs) << c.line;
}

class ServiceLines : public ::testing::Test {
 protected:
  ServiceLines() {
    // Marks shop as the project root, while the service runs in shop/web. The two folders have to
    // differ for the fallback from one to the other to show.
    board.folder.write("shop/.git/HEAD", "ref: refs/heads/main\n");
    board.folder.write("shop/web/src/App.tsx", "export function App() {}\n");
    board.folder.write("shop/lib/util.ts", "export const x = 1;\n");
    // Frames carry real paths. Expected paths are built from this resolved root, so they match
    // even when the temporary folder is reached through a link.
    root = procs::resolve_path(board.project);
  }
  // The folder is web, so a relative path is tried there first and under the project root after
  // that.
  cp::ServiceBatch batch(std::vector<std::string> lines) {
    return {board.project / "web", "web", "npm run dev", std::move(lines)};
  }

  test_double::Board board;
  std::filesystem::path root;
};

TEST_F(ServiceLines, BlocksOfAnErrorAndTwelveLinesGiveEventsWithFrames) {
  // The first line comes before any error and so belongs to no event.
  std::vector<std::string> lines = {"ready on :3000", "TypeError: one", "    at src/App.tsx:3:1"};
  // Twenty lines are more than one block takes, so the cut falls inside them.
  for (int i = 0; i < 20; ++i) lines.push_back("  at lib/util.ts:" + std::to_string(i + 1));
  lines.push_back("ReferenceError: two at lib/util.ts:9");
  // Of the three references only src/App.tsx gives a frame: missing.ts does not exist, and
  // /etc/hosts.ts lies outside the project.
  lines.push_back("SyntaxError: three src/App.tsx:5 missing.ts:1 /etc/hosts.ts:1");
  const std::vector<cp::CulpritEvent> events = cp::service_events(batch(lines), 77);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "TypeError: one");
  EXPECT_EQ(events[0].time, 77u);
  // The error line and twelve after it: App.tsx and util.ts lines 1 to 11.
  ASSERT_EQ(events[0].frames.size(), 12u);
  EXPECT_EQ(events[0].frames[0].path, (root / "web/src/App.tsx").string());
  // The path is absolute, while the file name is relative to the service's folder.
  EXPECT_EQ(events[0].frames[0].file, "src/App.tsx");
  EXPECT_EQ(events[0].frames[0].line, 3u);
  // Not under the service's folder: found under the project root.
  EXPECT_EQ(events[0].frames[1].file, "lib/util.ts");
  EXPECT_EQ(events[0].frames[11].line, 11u);
  EXPECT_EQ(events[1].frames.size(), 1u);
  EXPECT_EQ(events[1].frames[0].line, 9u);
  ASSERT_EQ(events[2].frames.size(), 1u);
  EXPECT_EQ(events[2].frames[0].file, "src/App.tsx");
  const auto* origin = std::get_if<cp::ServiceOrigin>(&events[2].origin);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->command, "npm run dev");
  // An error whose files do not resolve gives nothing.
  EXPECT_TRUE(cp::service_events(batch({"Error: gone.ts:1 node_modules/x.js:2"}), 1).empty());
}

// The batches of one cycle share what they learned of the files; a path
// still resolves against each batch's own folder.
TEST_F(ServiceLines, BatchesOfOneCycleGiveWhatEachGivesAlone) {
  // The middle batch runs in the project root and names the same "src/App.tsx" as the others. If
  // findings were shared by relative path alone, it would wrongly get the file under web. The
  // batches give 1 + 2 + 1 events.
  std::vector<cp::ServiceBatch> batches = {
      batch({"TypeError: one at src/App.tsx:3", "  at lib/util.ts:2"}),
      {board.project, "api", "npm start", {"TypeError: two at src/App.tsx:4 web/src/App.tsx:5", "Error: x at lib/util.ts:6"}},
      batch({"RangeError: three at src/App.tsx:7 lib/gone.ts:1"}),
  };
  // Each batch on its own shares nothing, which makes these events the measure for the joint call.
  std::vector<cp::CulpritEvent> alone;
  for (const cp::ServiceBatch& b : batches) {
    for (cp::CulpritEvent& e : cp::service_events(b, 5)) alone.push_back(std::move(e));
  }
  const std::vector<cp::CulpritEvent> together = cp::service_events(batches, 5);
  ASSERT_EQ(together.size(), 4u);
  // The loop indexes both vectors with one counter, so a difference in size has to stop the test
  // here.
  ASSERT_EQ(together.size(), alone.size());
  for (std::size_t i = 0; i < together.size(); ++i) {
    SCOPED_TRACE(together[i].text);
    EXPECT_EQ(together[i].text, alone[i].text);
    ASSERT_EQ(together[i].frames.size(), alone[i].frames.size());
    for (std::size_t j = 0; j < together[i].frames.size(); ++j) {
      EXPECT_EQ(together[i].frames[j].path, alone[i].frames[j].path);
      EXPECT_EQ(together[i].frames[j].file, alone[i].frames[j].file);
      EXPECT_EQ(together[i].frames[j].line, alone[i].frames[j].line);
    }
  }
  // From the project's folder "src/App.tsx" is no file; "web/src/App.tsx" is.
  ASSERT_EQ(together[1].frames.size(), 1u);
  EXPECT_EQ(together[1].frames[0].file, "web/src/App.tsx");
  // This event comes from the last batch; lib/gone.ts does not exist, which leaves one frame of
  // two references.
  EXPECT_EQ(together[3].frames.size(), 1u);
}

TEST_F(ServiceLines, LinksAndDotsResolveToTheRealFileInsideTheProject) {
  // Lies beside shop, so it is a real file but outside the project.
  board.folder.write("elsewhere/x.ts", "export const y = 2;\n");
  const std::filesystem::path web = board.project / "web";
  // A link's relative target is read from the folder that holds the link: "src" means web/src, and
  // the two steps up in out.ts lead from shop/web to the folder above shop.
  std::filesystem::create_directory_symlink("src", web / "linked");
  std::filesystem::create_symlink("src/App.tsx", web / "alias.ts");
  std::filesystem::create_symlink("../../elsewhere/x.ts", web / "out.ts");
  const std::vector<cp::CulpritEvent> events = cp::service_events(
      batch({"TypeError: one at linked/App.tsx:4", "  at src/../src/App.tsx:6", "  at alias.ts:8", "  at out.ts:9"}), 1);
  ASSERT_EQ(events.size(), 1u);
  const std::string real = (root / "web/src/App.tsx").string();
  ASSERT_EQ(events[0].frames.size(), 3u);  // the link out of the project gives none
  // Three spellings of one file end in the same path and name, yet stay three frames, each with
  // the line number it was given.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[0].frames[i].path, real) << i;
    EXPECT_EQ(events[0].frames[i].file, "src/App.tsx") << i;
  }
  EXPECT_EQ(events[0].frames[0].line, 4u);
  EXPECT_EQ(events[0].frames[1].line, 6u);
  EXPECT_EQ(events[0].frames[2].line, 8u);
}

TEST_F(ServiceLines, AServiceErrorIsTracedToTheAgentThatChangedTheFile) {
  vorod::Session& a = board.add("A", board.project, {{1, "build the app"}});
  // The touched path is relative to web here. It meets the error because both resolve to the same
  // real file, shop/web/src/App.tsx.
  cp::record_touched(a.id(), board.project / "web", {"src/App.tsx"}, 10);
  const std::uint64_t now = times::now_ms();
  // The error line names no file itself; the frame comes from the line after it.
  const std::vector<cp::CulpritEvent> events =
      cp::service_events(batch({"Uncaught TypeError: x is undefined", "    at App (src/App.tsx:12:5)"}), now);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(cp::find_culprit(*board.state, events[0]));
  const std::vector<intel::Suggestion> cards = cp::cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].title, "TypeError in App.tsx: send it to the agent A?");
  // The request writes the frame anew, without the function and column. The printed line "    at
  // App (src/App.tsx:12:5)" does not contain this text, so quoting the log alone would not pass.
  EXPECT_NE(cards[0].request.find("    at src/App.tsx:12"), std::string::npos) << cards[0].request;
  EXPECT_EQ(cards[0].owner, a.id());
}

}  // namespace
