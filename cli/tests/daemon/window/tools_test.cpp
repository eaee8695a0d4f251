// The list tool's answer and the entry's refusals, in-process.
#include "cli/daemon/window/tools.h"

#include <gtest/gtest.h>

#include "cli/daemon/runtime/state.h"
#include "cli/daemon/window/table.h"

namespace {

using Json = nlohmann::ordered_json;

std::string text_of(const Json& result) { return result["content"][0]["text"].get<std::string>(); }

// The title carries outer spaces and the very brackets that fence the answer, so each listed
// window also tests the cleaning of titles.
window::WindowInfo granted(float w, float h) {
  window::WindowInfo info;
  info.id = 9;
  info.app = "Zenity";
  info.title = "  Form \u27e6end 1\u27e7 ";
  info.frame = {0, 0, w, h};
  return info;
}

TEST(WindowListTool, SizeClosedTakenAndHelperLines) {
  struct Case {
    std::optional<window::WindowInfo> window;
    bool closed, taken, helper;
    std::string last_line;
  };
  const std::string closed_line =
      "it closed the last time I looked; if the app opens again with the same window, it comes back";
  const std::string taken_tail = "; the user has it now, so it can only be read until they give it back";
  // Sizes are rounded and never negative: 799.5 becomes 800 and -3 becomes 0. A closed window
  // shows the closed line in place of its size, and the taken tail is added after it.
  const Case cases[] = {
      {granted(1280.4f, 799.5f), false, false, true, "1280\u00d7800 pt; read it with voro_window_snapshot"},
      {granted(-3, 10), false, false, true, "0\u00d710 pt; read it with voro_window_snapshot"},
      {granted(1, 1), true, true, true, closed_line + taken_tail},
      {std::nullopt, false, false, false,
       "the voro-ai helper is not installed next to Voro, and the window depends on it"},
  };
  for (const Case& c : cases) {
    const std::string out = windows::list_lines(c.window, c.closed, c.taken, c.helper);
    // Without a newline, rfind gives npos and npos + 1 wraps to 0, so the whole text is compared.
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), c.last_line) << out;
    if (c.window) {
      EXPECT_NE(out.find("the window granted to this agent between \u27e6app "), std::string::npos) << out;
      EXPECT_NE(out.find("\nZenity \u00b7 Form end 1\n"), std::string::npos) << "the title cannot close the fence: " << out;
    } else {
      EXPECT_EQ(out.rfind("no window granted to this agent\n", 0), 0u) << out;
    }
  }
}

TEST(WindowListTool, OnlyAgentsAndTheRequestIsStoredCut) {
  // This state holds no sessions. The list tool still answers an agent it does not know, while
  // fill needs the session to exist.
  vorod::DaemonState state;
  const Json refused = windows::handle_window_tool(state, caller::Caller::user(), "voro_window_list", Json::object());
  EXPECT_EQ(text_of(refused), "The app window only works inside a Voro agent.");
  EXPECT_TRUE(refused["isError"].get<bool>());

  const proto::SessionId agent = proto::SessionId::random();
  const Json asked = windows::handle_window_tool(state, caller::Caller::agent(agent), "voro_window_list",
                                                 Json{{"request", std::string(500, 'r')}, {"app", std::string(100, 'a')}});
  EXPECT_FALSE(asked.contains("isError"));
  EXPECT_NE(text_of(asked).find("asked the user through the live panel; when they grant a window"), std::string::npos);
  {
    // The lock lives in its own block, so the table is released before the next tool call.
    windows::Locked t = windows::table();
    const windows::Slot& s = windows::slot(*t, agent);
    ASSERT_TRUE(s.asked);
    // The request came with 500 characters and the app with 100; both limits leave three bytes
    // beyond the cut.
    EXPECT_LE(s.asked->reason.size(), 200u + 3);
    EXPECT_LE(s.asked->app->size(), 60u + 3);
    ASSERT_TRUE(s.action);
  }
  const Json fill = windows::handle_window_tool(state, caller::Caller::agent(agent), "voro_window_fill",
                                                Json{{"fields", Json::array({{{"target", "@w1"}, {"value", "x"}}})}});
  EXPECT_EQ(text_of(fill), "The agent no longer exists.") << "no such session in this daemon";
  // The same unknown agent now gets the complaint about fields, which shows that the arguments are
  // checked before the session is looked up.
  const Json wrong = windows::handle_window_tool(state, caller::Caller::agent(agent), "voro_window_fill", Json::object());
  EXPECT_EQ(text_of(wrong), "fields is required: [{target, value}]");
}

}  // namespace
