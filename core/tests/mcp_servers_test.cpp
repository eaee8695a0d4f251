/*
 * Checks how the list of MCP servers is stored under the home folder and how ids and tool names
 * are derived from free text. The storage tests redirect the home with a scoped object, which has
 * to exist before the first load or save because the paths follow it. They go through the real
 * file and look at its bytes and mode bits as well as the values read back. The naming tests are
 * tables of plain inputs and need no such home.
 */
#include "core/mcp/servers.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace {

TEST(McpRegistry, TheFolderFollowsVoroHome) {
  test_support::ScopedEnv home("VORO_HOME", "/x");
  EXPECT_EQ(std::filesystem::path("/x/mcp"), mcp::dir());
}

TEST(McpRegistry, AMissingFileIsAnEmptyListAndABrokenOneAnError) {
  test_support::TempHome home;
  auto missing = mcp::load_servers();
  ASSERT_TRUE(missing) << missing.error().text();
  EXPECT_TRUE(missing->empty());

  struct Case {
    const char* text;
    bool readable;
    std::size_t servers;
  };
  // An empty file is an error although a missing one is not. Unknown keys are ignored, while a key
  // given twice makes the whole file unreadable, not just its record.
  const Case cases[] = {
      {"{}", true, 0},
      {R"({"servers":[{"id":"a","name":"A","note":"dropped"}],"other":1})", true, 1},
      {"[]", false, 0},
      {"", false, 0},
      {"{\"servers\":[]} x", false, 0},
      // A record that does not read drops alone; the daemon keeps a copy.
      {R"({"servers":[{"id":"a","name":"A"},{"id":"b"}]})", true, 1},
      {R"({"servers":[{"id":"a","id":"b","name":"A"}]})", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    home.write("mcp/servers.json", c.text);
    auto loaded = mcp::load_servers();
    ASSERT_EQ(c.readable, loaded.ok());
    if (c.readable) {
      EXPECT_EQ(c.servers, loaded->size());
    } else {
      EXPECT_NE(std::string::npos, loaded.error().text().find("servers.json is unreadable"));
    }
  }
}

TEST(McpRegistry, SavesAPrivateFileThatReadsBackAndWritesTheSameBytesTwice) {
  test_support::TempHome home;
  ASSERT_TRUE(mcp::save_servers({}));
  EXPECT_EQ("{\n  \"servers\": []\n}", home.read("mcp/servers.json"));

  proto::McpServer server;
  server.id = "tracker";
  server.name = "Issue Tracker";
  server.env = {{"B", "2"}, {"A", "1"}};
  ASSERT_TRUE(mcp::save_servers({server}));
  const std::string first = home.read("mcp/servers.json");
  ASSERT_TRUE(mcp::save_servers({server}));
  EXPECT_EQ(first, home.read("mcp/servers.json"));
  EXPECT_LT(first.find("\"A\""), first.find("\"B\""));
  EXPECT_NE(std::string::npos, first.find("\"url\": null"));

  auto loaded = mcp::load_servers();
  ASSERT_TRUE(loaded);
  ASSERT_EQ(1u, loaded->size());
  EXPECT_EQ(server, (*loaded)[0]);

  struct stat st {};
  ASSERT_EQ(0, ::stat(mcp::servers_path().c_str(), &st));
  // The mask drops the file type bits that st_mode also holds. The folder below needs the execute
  // bit as well, or its owner could not enter it.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, ::stat(mcp::dir().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

TEST(McpRegistry, ServerIdsComeFromTheName) {
  struct Case {
    const char* name;
    std::vector<std::string> taken;
    const char* id;
  };
  // Only letters and digits stay, lowered and cut to 20. A name with none gives mcp, and some
  // names get mcp instead or appended, as Agent and Voro show. With notes and notes2 taken, the
  // next free number makes notes3.
  const Case cases[] = {
      {"Issue Tracker", {}, "issuetracker"},
      {"My-Server 2", {}, "myserver2"},
      {"!!!", {}, "mcp"},
      {"Agent", {}, "mcp"},
      {"Voro", {}, "voromcp"},
      {"project", {}, "projectmcp"},
      {"Notes", {"notes", "notes2"}, "notes3"},
      {"abcdefghijklmnopqrstuvwxyzabcd", {}, "abcdefghijklmnopqrst"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.id, mcp::unique_server_id(c.name, c.taken)) << c.name;
}

TEST(McpRegistry, SecretLookingNames) {
  // The match is inside the name and ignores case, so MONKEY counts for its KEY.
  for (const char* name : {"SERVICE_TOKEN", "api_key", "Db_Password", "COOKIE_JAR", "MONKEY", "AUTHOR"}) {
    EXPECT_TRUE(mcp::is_secret_env_name(name)) << name;
  }
  for (const char* name : {"PATH", "HOME", "NODE_ENV"}) EXPECT_FALSE(mcp::is_secret_env_name(name)) << name;
}

TEST(McpRegistry, ToolNames) {
  EXPECT_EQ("tracker__create_issue", mcp::tool_name("tracker", "create_issue"));
  EXPECT_EQ("tracker__list_files", mcp::tool_name("tracker", "list files"));
  // The accented letter leaves its base e; the two-byte letter and the dot become one underscore
  // each, so replacement goes by character, not by byte.
  EXPECT_EQ("a__e__", mcp::tool_name("a", "é" "\xD0\xB6" "."));
  // 3 + 50 = 53 bytes is still kept whole. One letter more gives 48 bytes of cut name and
  // underscore plus 5 that depend on the full name, so 51 and 52 letters still end up different.
  const std::string exact = "s__" + std::string(50, 'x');
  EXPECT_EQ(exact, mcp::tool_name("s", std::string(50, 'x')));
  const std::string longer = mcp::tool_name("s", std::string(51, 'x'));
  ASSERT_EQ(53u, longer.size());
  EXPECT_EQ("s__" + std::string(44, 'x') + "_", longer.substr(0, 48));
  EXPECT_NE(longer, mcp::tool_name("s", std::string(52, 'x')));
}

TEST(McpRegistry, GatewayTools) {
  // The trailing underscore belongs to the prefix: voro_browser alone is not a gateway tool.
  for (const char* name : {"voro_browser_click", "voro_device_tap", "voro_window_list", "voro_remember", "voro_ask"}) {
    EXPECT_TRUE(mcp::is_gateway_tool(name)) << name;
  }
  for (const char* name : {"voro_send", "voro_spawn_agent", "voro_browser", "voro_flow_runs"}) {
    EXPECT_FALSE(mcp::is_gateway_tool(name)) << name;
  }
}

}  // namespace
