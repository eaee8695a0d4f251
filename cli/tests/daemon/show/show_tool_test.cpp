// `voro_show` as agents call it: through the gateway of a real daemon, from
// inside a session, with `voro mcp-call`; and the refusals the handler gives
// before a card is built.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/holder/holder.h"
#include "cli/daemon/runtime/state.h"
#include "cli/daemon/show/show.h"
#include "core/paths.h"
#include "core/proto/ids.h"
#include "tests/support/live_daemon.h"
#include "tests/support/temp_home.h"
#include "tests/support/terminal_user.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

using test_support::kPatience;

// Wraps the text in single quotes for sh. An embedded quote closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s', and the JSON and the paths reach the
// command unchanged.
std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error_code overload makes a folder that cannot be opened read as an empty set, so a card
// that was never stored fails the comparison rather than throwing.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code err;
  for (const auto& entry : fs::directory_iterator(folder, err)) names.insert(entry.path().filename().string());
  return names;
}

class ShowTool : public ::testing::Test {
 protected:
  void SetUp() override { test_support::become_terminal_user(); }
  void TearDown() override { holder::end_orphans(); }

  test_support::TempHome home_;
  test_support::TempDir project_{"voro-project"};
};

TEST_F(ShowTool, ACallFromInsideASessionStoresTheCardAndARefusalStoresNothing) {
  const std::string table =
      R"({"name":"voro_show","arguments":{"title":"Sizes","rows":[{"file":"a","kb":15000},{"file":"b","kb":7}]}})";
  const std::string five =
      R"({"name":"voro_show","arguments":{"title":"Pick","options":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"},{"name":"e"}]}})";
  // The session's program makes each call when the test asks for it.
  std::string script;
  // The number ties one call's files together: go0 releases it, out0.json takes its answer and
  // called0 on the screen reports it.
  int n = 0;
  for (const std::string& call : {table, five}) {
    const std::string i = std::to_string(n++);
    script += "while [ ! -e go" + i + " ]; do sleep 0.02; done\n";
    // The echo runs only once mcp-call has exited, so the test can parse the answer file as soon
    // as it sees the word on the screen. The relative names resolve in the project folder, which
    // is the session's cwd.
    script += "printf '%s' " + shell_quoted(call) + " | " + shell_quoted(VORO_BINARY) + " mcp-call > out" + i +
              ".json; echo called" + i + "\n";
  }
  // Keeps the session's program running while the test inspects the screen and the stored files.
  script += "sleep 600\n";
  project_.write("calls.sh", script);

  test_support::LiveDaemon daemon(VORO_BINARY);
  proto::CreateRequest request;
  request.agent.kind = proto::AgentKind::Custom;
  request.agent.command = "exec sh " + shell_quoted((project_.path() / "calls.sh").string());
  request.cwd = project_.path();
  auto created = daemon.create(request);
  ASSERT_TRUE(created) << created.error().text();
  const fs::path shows = home_.path() / "sessions" / created->text() / "shows";

  project_.write("go0", "");
  ASSERT_TRUE(daemon.screen_shows(*created, "called0", kPatience)) << daemon.capture(*created);
  const Json shown = Json::parse(read_all(project_.path() / "out0.json"));
  // The default is true, so an answer without the field fails here. The refusal below uses false
  // for the same reason.
  EXPECT_FALSE(shown.value("isError", true)) << shown.dump();
  const std::string answer = shown["content"][0]["text"];
  const std::string prefix = "Shown in Voro: \"Sizes\" (card ";
  ASSERT_EQ(answer.rfind(prefix, 0), 0u) << answer;
  // Takes exactly 12 characters as the card's id. The full comparison that follows fails if the id
  // is longer or shorter, because ")." must come right after it.
  const std::string id = answer.substr(prefix.size(), 12);
  EXPECT_EQ(answer, prefix + id + ").");
  EXPECT_EQ(names_in(shows), std::set<std::string>{id + ".json"});
  // Objects in the rows become a table: the keys give the columns, 15000 is stored as the text
  // "15,000", and the numeric flags mark kb but not file.
  EXPECT_NE(read_all(shows / (id + ".json"))
                .find(R"("body":{"kind":"table","columns":["file","kb"],"rows":[["a","15,000"],["b","7"]],)"
                      R"("numeric":[false,true],"total":2})"),
            std::string::npos)
      << read_all(shows / (id + ".json"));

  project_.write("go1", "");
  ASSERT_TRUE(daemon.screen_shows(*created, "called1", kPatience)) << daemon.capture(*created);
  const Json refused = Json::parse(read_all(project_.path() / "out1.json"));
  EXPECT_TRUE(refused.value("isError", false)) << refused.dump();
  EXPECT_EQ(refused["content"][0]["text"], "A comparison shows 2 to 4 options, and 5 came.");
  // The first card is still the only file, so the refused call wrote nothing.
  EXPECT_EQ(names_in(shows), std::set<std::string>{id + ".json"});
}

TEST(ShowToolHandler, RefusesWithoutASessionAndBeforeWritingAnything) {
  test_support::TempHome home;
  vorod::DaemonState state;
  // Both calls below pass these same arguments, so the differing refusals come from the session id
  // alone.
  const Json table = Json::parse(R"({"title":"T","rows":[[1]],"columns":["a"]})");
  EXPECT_EQ(show::handle_show_tool(state, std::nullopt, table),
            (show::ShowAnswer{true, "voro_show only works inside an Voro agent."}));
  // The state is fresh and holds no sessions, so a random id stands for one that has ended.
  const proto::SessionId gone = proto::SessionId::random();
  EXPECT_EQ(show::handle_show_tool(state, gone, table),
            (show::ShowAnswer{true, "This session no longer exists in Voro."}));
  // A refusal must not leave a session folder behind as a side effect.
  EXPECT_FALSE(fs::exists(paths::session_dir(gone.text())));
}

}  // namespace
