#include "core/browser/tool_list.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/browser/tool_args.h"

namespace {

using Json = nlohmann::ordered_json;

const std::vector<std::string> kNames = {
    "voro_browser_open",    "voro_browser_snapshot", "voro_browser_click",   "voro_browser_fill",
    "voro_browser_press",   "voro_browser_wait",     "voro_browser_screenshot", "voro_browser_eval",
    "voro_browser_errors",  "voro_browser_console",  "voro_browser_network", "voro_browser_inspect",
    "voro_browser_emulate", "voro_browser_matrix",   "voro_browser_mock",    "voro_browser_handoff",
};

const std::string kOpenDescription =
    "Opens a page in Voro's browser, which the user watches live. Without url, opens this agent's app (its portal) "
    "and starts the dev server if it is stopped. url accepts a path (/checkout, in your app), a port (5173), a "
    "portal slug or an address. Replies with the title and status, and the page when it is short.";

const Json* find_tool(const std::vector<Json>& tools, const std::string& name) {
  for (const Json& t : tools) {
    if (t["name"] == name) return &t;
  }
  return nullptr;
}

TEST(browser_guard_tool_list, SixteenToolsInOrderWithTheirKeysInOrder) {
  const std::vector<Json> tools = browser::browser_tool_list({});
  std::vector<std::string> names;
  for (const Json& t : tools) {
    names.push_back(t["name"].get<std::string>());
    std::vector<std::string> keys;
    for (const auto& [key, value] : t.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"})) << t.dump();
    keys.clear();
    for (const auto& [key, value] : t["inputSchema"].items()) keys.push_back(key);
    if (keys.size() == 2) keys.push_back("required");  // absent is fine, misplaced is not
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "properties", "required"})) << t.dump();
    EXPECT_EQ(t["inputSchema"]["type"], "object");
    for (const auto& [arg, schema] : t["inputSchema"]["properties"].items()) {
      EXPECT_EQ(schema.begin().key(), "type") << t["name"] << " " << arg;
    }
  }
  EXPECT_EQ(names, kNames);
}

TEST(browser_guard_tool_list, RequiredOnlyOnToolsThatNeedOne) {
  const std::vector<Json> tools = browser::browser_tool_list({});
  const std::map<std::string, std::string> required = {{"voro_browser_click", "target"},
                                                       {"voro_browser_fill", "fields"},
                                                       {"voro_browser_press", "keys"},
                                                       {"voro_browser_eval", "js"},
                                                       {"voro_browser_handoff", "reason"}};
  for (const Json& t : tools) {
    const std::string name = t["name"];
    auto want = required.find(name);
    if (want == required.end()) {
      EXPECT_FALSE(t["inputSchema"].contains("required")) << name;
    } else {
      EXPECT_EQ(t["inputSchema"]["required"], Json::array({want->second})) << name;
    }
  }
  const Json* errors = find_tool(tools, "voro_browser_errors");
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->dump(),
            R"({"name":"voro_browser_errors","description":"What went wrong since the last navigation: console with )"
            R"(file:line, failed requests and dev server errors. Start here when debugging.","inputSchema":{"type":)"
            R"("object","properties":{}}})");
}

TEST(browser_guard_tool_list, Definitions) {
  const std::vector<Json> tools = browser::browser_tool_list({});
  struct Golden {
    const char* name;
    const char* text;  // the whole definition, or its inputSchema
  } goldens[] = {
      {"voro_browser_snapshot",
       R"({"name":"voro_browser_snapshot","description":"Reads the page as a pruned accessibility tree, with @eN )"
       R"(refs for the other tools. To read and act, prefer this over screenshot.","inputSchema":{"type":"object",)"
       R"("properties":{"find":{"type":"string","description":"Only the lines that contain this, across the whole )"
       R"(page"},"scope":{"type":"string","description":"@eN: only inside this element"},"full":{"type":"boolean",)"
       R"("description":"The whole page, not just the screen"}}}})"},
      {"voro_browser_open",
       R"({"type":"object","properties":{"url":{"type":"string"},"go":{"type":"string","enum":["back","forward",)"
       R"("reload"]},"new_tab":{"type":"boolean"},"tab":{"type":"integer","description":"Tab to show"},"close_tab":)"
       R"({"type":"integer"},"login":{"type":"string","description":"Saved login to use; \"\" enters as a guest"}}})"},
      {"voro_browser_fill",
       R"({"type":"object","properties":{"fields":{"type":"array","items":{"type":"object","properties":{"target":)"
       R"({"type":"string"},"value":{"type":"string"}},"required":["target","value"]}},"submit":{"type":"boolean",)"
       R"("description":"Presses Enter in the last field"},"slowly":{"type":"boolean","description":"Key by key, )"
       R"(for fields that react to every letter"}},"required":["fields"]})"},
      {"voro_browser_wait",
       R"({"type":"object","properties":{"text":{"type":"array","items":{"type":"string"}},"gone":{"type":"string",)"
       R"("description":"Text that must disappear"},"selector":{"type":"string"},"url":{"type":"string",)"
       R"("description":"Part of the address"},"network_idle":{"type":"boolean"},"ms":{"type":"integer",)"
       R"("description":"Only waits this long"},"timeout_ms":{"type":"integer","default":5000,"maximum":60000}}})"},
      {"voro_browser_matrix",
       R"({"type":"object","properties":{"url":{"type":"string","description":"Default: the current page"},)"
       R"("widths":{"type":"array","items":{"type":"integer"},"default":[375,768,1280,1920]},"themes":{"type":)"
       R"("array","items":{"type":"string","enum":["light","dark"]}}}})"},
      {"voro_browser_press",
       R"({"name":"voro_browser_press","description":"Presses keys: \"Enter\", \"Meta+A\", \"Tab Tab\". With a )"
       R"(dialog open, Enter accepts and Escape declines.","inputSchema":{"type":"object","properties":{"keys":)"
       R"({"type":"string"}},"required":["keys"]}})"},
  };
  for (const Golden& g : goldens) {
    const Json* tool = find_tool(tools, g.name);
    ASSERT_NE(tool, nullptr) << g.name;
    const bool whole = std::string_view(g.text).starts_with(R"({"name")");
    EXPECT_EQ((whole ? *tool : (*tool)["inputSchema"]).dump(), g.text) << g.name;
  }
  EXPECT_EQ(browser::default_widths().dump(), "[375,768,1280,1920]");
}

TEST(browser_guard_tool_list, OpenNamesTheSavedLogins) {
  EXPECT_EQ(browser::browser_tool_list({}).front()["description"], kOpenDescription);
  const std::vector<Json> with = browser::browser_tool_list({"work", "admin user"});
  EXPECT_EQ(with.front()["description"], kOpenDescription + " Saved logins of this project: work, admin user.");
  EXPECT_EQ(browser::browser_tool_list({"only"}).front()["description"],
            kOpenDescription + " Saved logins of this project: only.");
  // The logins change nothing else.
  std::vector<Json> without = browser::browser_tool_list({});
  without.front()["description"] = with.front()["description"];
  EXPECT_EQ(without, with);
}

// Every listed tool reaches its own arm of the parser.
TEST(browser_guard_tool_list, EveryToolIsParsed) {
  for (const Json& t : browser::browser_tool_list({})) {
    const std::string name = t["name"];
    Result<std::vector<proto::BrowserCall>> got = browser::parse_browser_tool_args(name, Json::object());
    if (!got) {
      EXPECT_EQ(got.error().text().find("has no tool"), std::string::npos) << name;
    }
  }
}

}  // namespace
