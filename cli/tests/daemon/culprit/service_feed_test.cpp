// Real dev-service records (their output logs on disk) read by the two
// project watchers: the culprit finder's new lines each cycle, which turn
// an error naming a file an agent changed into its question, and the
// noticed feed's copies, which turn a crash into its card.
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/daemon/culprit/culprit.h"
#include "cli/daemon/noticed/noticed.h"
#include "cli/daemon/services/service.h"
#include "cli/tests/daemon/double/sessions.h"
#include "core/times.h"

namespace {

namespace cp = vorod::culprit;
namespace nt = vorod::noticed;

class ServiceFeed : public ::testing::Test {
 protected:
  ServiceFeed() {
    board.folder.write("shop/src/App.tsx", "export function App() {}\n");
    web = services::make_service(proto::SessionId::random(), board.project, "web", "npm run dev", std::nullopt);
  }
  void print(const std::string& line, std::uint64_t at = times::now_ms()) {
    std::lock_guard<std::mutex> lock(web->mu);
    services::output_log::append(web->log, at, line);
  }

  test_double::Board board;
  services::ServiceHandle web;
};

TEST_F(ServiceFeed, AnErrorOnAFileAnAgentChangedAsksAboutThatAgentInTheNextCycle) {
  vorod::Session& a = board.add("A", board.project, {{1, "build the app"}});
  cp::record_touched(a.id(), board.project, {"src/App.tsx"});
  std::map<proto::SessionId, std::uint64_t> seen;
  print("$ npm run dev");
  print("TypeError: printed before the watcher saw the service at src/App.tsx:3:1");
  // First sight: what was printed before is never examined.
  EXPECT_TRUE(cp::new_service_lines(seen, {web}).empty());
  EXPECT_TRUE(cp::new_service_lines(seen, {web}).empty());

  print("TypeError: x at src/App.tsx:12:5");
  print("    at render (node_modules/react/index.js:1:1)");
  const std::vector<cp::ServiceBatch> batches = cp::new_service_lines(seen, {web});
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].name, "web");
  EXPECT_EQ(batches[0].command, "npm run dev");
  EXPECT_EQ(batches[0].lines, (std::vector<std::string>{"TypeError: x at src/App.tsx:12:5",
                                                         "    at render (node_modules/react/index.js:1:1)"}));
  bool asked = false;
  for (cp::CulpritEvent& e : cp::service_events(batches, times::now_ms())) {
    asked = cp::find_culprit(*board.state, std::move(e)) || asked;
  }
  ASSERT_TRUE(asked);
  const std::vector<intel::Suggestion> cards = cp::cards();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].title, "TypeError in App.tsx: send it to the agent A?");
  EXPECT_EQ(cards[0].owner, a.id());
  EXPECT_TRUE(cp::new_service_lines(seen, {web}).empty());

  // A service no longer listed is forgotten: back, it starts over.
  EXPECT_TRUE(cp::new_service_lines(seen, {}).empty());
  EXPECT_TRUE(seen.empty());
  print("TypeError: y at src/App.tsx:14:1");
  EXPECT_TRUE(cp::new_service_lines(seen, {web}).empty());
}

TEST_F(ServiceFeed, ACopyTakesTheErrorLinesAndTheOutputSinceTheLastStart) {
  services::output_log::set_keep_errors(true);
  print("$ npm run dev");
  print("Error: from the run before");
  print("$ npm run dev");
  print("ready on :3000");
  print("Error: boom");
  const std::uint64_t crashed_at = times::now_ms();
  {
    std::lock_guard<std::mutex> lock(web->mu);
    web->state = proto::ServiceState::Crashed;
    web->exit_code = 1;
    web->since = crashed_at;
  }
  std::vector<nt::ServiceSnapshot> copies = nt::service_snapshots({web});
  services::output_log::set_keep_errors(false);
  ASSERT_EQ(copies.size(), 1u);
  const nt::ServiceSnapshot& copy = copies[0];
  EXPECT_EQ(copy.last_lines, (std::vector<std::string>{"$ npm run dev", "ready on :3000", "Error: boom"}));
  ASSERT_EQ(copy.new_errors.size(), 2u);
  EXPECT_EQ(copy.new_errors[1].second, "Error: boom");
  EXPECT_EQ(copy.state, nt::ServiceState::Crashed);
  EXPECT_EQ(copy.exit_code, 1);
  EXPECT_EQ(copy.slug, "shop");
  EXPECT_EQ(copy.command, "npm run dev");
  // Moved, not copied: the next copy has none.
  EXPECT_TRUE(nt::service_snapshots({web})[0].new_errors.empty());

  // The crash card, once its minute has passed.
  nt::RoundInput in;
  in.on = true;
  in.now = in.mono = crashed_at + 60'000;
  in.services = copies;
  nt::noticed_loop(*board.state, in);
  const std::vector<intel::Suggestion> cards = nt::build_list();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].title, "The dev server of shop crashed");
  EXPECT_EQ(cards[0].detail, "Error: boom");
}

}  // namespace
