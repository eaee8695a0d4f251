// The guide to the tools in the initialize answer: a sentence that names a
// tool is said only when the agent's list holds that tool.
#include "cli/mcp/guide.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// Builds tool lists by name and checks the text that the guide function makes from them. One test
// gives every kind of tool and pins the full wording through its length and its main passages; a
// table then leaves tools out and checks which sentences appear and which do not. A last test
// feeds lists without a usable name. The names decide the text, so each description is the same
// filler.
Json tools_named(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const std::string& name : names) list.push_back({{"name", name}, {"description", "d"}});
  return list;
}

bool has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// The browser sentence needs all of these. A case below leaves out two of them and expects no word
// about the browser.
const std::vector<std::string> kBrowser = {"voro_browser_open", "voro_browser_snapshot", "voro_browser_errors",
                                           "voro_browser_handoff"};
const std::vector<std::string> kAgentMode = {"voro_spawn_agent", "voro_plan_set", "voro_show", "voro_ask",
                                             "voro_ask_agent"};

// The first list is taken by value, so the shared constants stay as they are when a case adds to
// them.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(McpGuide, WithEveryToolItIsTheWholeGuide) {
  // Besides the two sets, this has one tool for each remaining sentence: the HTTP tool, a
  // project__ name, a name with another server's prefix, and the two device tools that the device
  // sentence mentions.
  const std::string guide = mcp::guide_for(tools_named(plus(
      plus(kAgentMode, kBrowser), {"voro_http", "project__test", "tracker__create_issue", "voro_device_run",
                                   "voro_device_snapshot"})));
  const std::string device =
      " voro_device_* is this agent's iPhone/Android, which the user watches live: voro_device_run builds and opens "
      "the app; read the screen with voro_device_snapshot (screenshot only for the visuals).";
  // The device sentence must come last, right after the worktree advice, so that it can be cut off
  // below and the rest measured alone.
  ASSERT_TRUE(guide.ends_with("same repository." + device)) << guide;
  // The fixed length catches a change in the parts of the text that no passage below quotes. A
  // deliberate change of wording has to update the number.
  const std::string fixed = guide.substr(0, guide.size() - device.size());
  // Counted in bytes, the ellipsis three of them.
  EXPECT_EQ(1139u, fixed.size());
  // The 1 taken off is the space that joins the sentence to the text before it.
  EXPECT_EQ(193u, device.size() - 1);
  EXPECT_TRUE(fixed.starts_with("Voro runs coding agents in parallel, each in its own terminal. Whenever a request"));
  // These passages run across the joints between sentences, so they also pin the order, the
  // semicolons and the "and" before the last item.
  EXPECT_TRUE(has(fixed, "read what they did; voro_show to show the user images, tables, charts and diagrams; "
                         "voro_ask to ask the user something with options, wherever they are; and voro_ask_agent to "
                         "ask another agent without interrupting it. voro_browser_* is Voro's browser"));
  EXPECT_TRUE(has(fixed, "ask with voro_browser_handoff. voro_http calls this Mac's APIs (instead of curl), with vault "
                         "secrets as {{secret:NAME}} and the project's saved requests by name. project__* tools are "
                         "this project's scripts; <server>__* tools come from the MCP servers installed in Voro. "
                         "Prefer worktree=true"));
}

TEST(McpGuide, ASentenceComesOnlyWithTheToolsItNames) {
  struct Case {
    const char* name;
    std::vector<std::string> tools;
    // Pieces that must appear, and below them pieces that must not. An unsaid piece may be the
    // mere start of a name: "voro_browser_" rules out the whole family at once.
    std::vector<std::string> said;
    std::vector<std::string> unsaid;
  };
  // Several cases check the grammar as well as the presence. Without the spawn tool the list of
  // uses starts at voro_show, so the text must read "Use voro_show"; with voro_ask_agent as the
  // last item it must read "; and voro_ask_agent". With only the plan tool there is nothing to
  // list, so "Use " may not appear.
  const std::vector<Case> cases = {
      {"a fresh project without a session",
       plus(kAgentMode, {"voro_remember", "voro_recall", "voro_debug"}),
       {"Use these tools to delegate", "; and voro_ask_agent to ask another agent without interrupting it.",
        "Prefer worktree=true"},
       {"voro_http", "voro_browser_", "project__", "<server>__", "voro_device_", "{{secret"}},
      {"a session's browser", plus(kAgentMode, kBrowser), {"voro_browser_* is Voro's browser"}, {"voro_http"}},
      {"one browser tool short", plus(kAgentMode, {"voro_browser_open", "voro_browser_snapshot"}), {},
       {"voro_browser_"}},
      {"the HTTP tool", plus(kAgentMode, {"voro_http"}), {"voro_http calls this Mac's APIs"}, {}},
      {"agents may not spawn", {"voro_plan_set", "voro_show", "voro_ask", "voro_ask_agent"},
       {"Use voro_show to show the user images, tables, charts and diagrams; voro_ask"},
       {"delegate", "worktree"}},
      {"the orchestrator", {"voro_spawn_agent", "voro_plan_set", "voro_reply"},
       {"Use these tools to delegate tasks to other agents (Claude Code, Codex\u2026), follow them and read what they "
        "did. ",
        "Prefer worktree=true"},
       {"voro_show", "voro_ask", "voro_ask_agent"}},
      {"only a server's tools", plus(kAgentMode, {"tracker__create_issue"}),
       {"interrupting it. <server>__* tools come from the MCP servers installed in Voro. Prefer"}, {"project__"}},
      {"only the project's tools", plus(kAgentMode, {"project__test"}),
       {"project__* tools are this project's scripts. Prefer"}, {"<server>__"}},
      {"nothing but the plan", {"voro_plan_set"}, {"your progress."}, {"Use ", "worktree"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string guide = mcp::guide_for(tools_named(c.tools));
    // The opening names no tool, so it has to be there in every case.
    EXPECT_TRUE(guide.starts_with("Voro runs coding agents in parallel, each in its own terminal.")) << guide;
    for (const std::string& piece : c.said) EXPECT_TRUE(has(guide, piece)) << piece << "\n" << guide;
    for (const std::string& piece : c.unsaid) EXPECT_FALSE(has(guide, piece)) << piece << "\n" << guide;
  }
}

TEST(McpGuide, AListOfNoToolsLeavesTheOpeningAlone) {
  // An empty array, a null, and an array whose entries are a number, an object with a name that is
  // not a string, and an object without a name. Such entries must be skipped without throwing, and
  // the result must have no trailing space.
  for (const Json& tools : {Json::array(), Json(), Json::parse(R"([7, {"name": 3}, {"description": "x"}])")}) {
    EXPECT_EQ("Voro runs coding agents in parallel, each in its own terminal.", mcp::guide_for(tools)) << tools.dump();
  }
}

}  // namespace
