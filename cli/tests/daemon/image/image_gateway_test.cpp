// voro_image at the gateway: listed for a session only while some provider
// can generate, and the call's id and caller checked before the handler.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/access/caller.h"
#include "cli/daemon/ai/quick.h"
#include "cli/daemon/gateway/catalogue.h"
#include "cli/daemon/image/image.h"
#include "cli/daemon/session/session.h"
#include "tests/support/temp_home.h"

namespace image_gateway {
namespace {

using Json = nlohmann::ordered_json;

// One agent session registered in a state of its own, with the gateway called directly. Whether a
// provider can generate depends on the environment and on state shared by the process, so each
// test starts and ends by resetting it.
class ImageGateway : public ::testing::Test {
 protected:
  ImageGateway() {
    project_ = home_.path() / "site";
    std::filesystem::create_directories(project_);
    proto::SessionInfo info;
    info.id = proto::SessionId::random();
    info.agent.kind = proto::AgentKind::OpenCode;
    info.cwd = project_;
    info.project = project_;
    id_ = info.id;
    // Held to the end of the constructor, which covers the write to the map.
    std::lock_guard lock(state_->sessions_mu);
    state_->sessions[id_] = std::make_shared<vorod::Session>(info);
  }
  // Reset before as well as after, so that neither an earlier test nor this one decides what the
  // next one sees.
  void SetUp() override { image::reset_provider_state(); }
  void TearDown() override { image::reset_provider_state(); }

  // Builds the context and the catalogue anew each time, so a change of the environment between
  // two calls shows.
  bool lists_image() {
    const gateway::ToolContext ctx = gateway::tool_context(*state_, id_, project_);
    const Json tools = Json::parse(gateway::catalogue(state_, ctx));
    return std::any_of(tools.begin(), tools.end(), [](const Json& t) { return t["name"] == "voro_image"; });
  }
  // The caller is the only identity given; the separate session argument stays empty.
  Json call(const caller::Caller& who, const Json& arguments) {
    return Json::parse(gateway::call_tool(state_, who, std::nullopt, project_, "voro_image", arguments.dump()));
  }

  test_support::TempHome home_;
  std::filesystem::path project_;
  vorod::StateHandle state_ = std::make_shared<vorod::DaemonState>();
  proto::SessionId id_;
};

TEST_F(ImageGateway, ListedOnlyWithAProviderAndWithoutABump) {
  {
    // Takes the variable away, so a key in the tester's own environment cannot make the tool
    // appear. The braces end this before the key is set below.
    test_support::ScopedEnv none("OPENROUTER_API_KEY", std::nullopt);
    EXPECT_FALSE(lists_image());
  }
  test_support::ScopedEnv key("OPENROUTER_API_KEY", "sk-test");
  EXPECT_TRUE(lists_image());
  // The listing stored the code; neither it nor the unchanged check bumps.
  image::note_availability();
  // The generation file is what tells tool servers to list again; its absence means no bump.
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "mcp" / "generation"));
}

// The order of the checks shows in the messages: a bad id or caller gets its own text, and only a
// call past both is told about its missing purpose.
TEST_F(ImageGateway, TheIdAndTheCallerAreCheckedFirst) {
  const caller::Caller agent = caller::Caller::agent(id_);
  // The id fails by its characters, by its length of 41 and by its type. Purpose and prompt are
  // given in each row, so nothing else can be the cause.
  const std::pair<Json, std::string> refused[] = {
      {Json{{"_id", "not valid!"}, {"purpose", "icon"}, {"prompt", "x"}}, "Invalid voro_image call."},
      {Json{{"_id", std::string(41, 'a')}, {"purpose", "icon"}, {"prompt", "x"}}, "Invalid voro_image call."},
      {Json{{"_id", 7}, {"purpose", "icon"}, {"prompt", "x"}}, "Invalid voro_image call."},
  };
  for (const auto& [arguments, text] : refused) {
    const Json result = call(agent, arguments);
    EXPECT_EQ(result["content"][0]["text"], text) << arguments.dump();
    EXPECT_EQ(result["isError"], true);
  }
  // Carries no id at all, so the refusal can only come from the caller.
  const Json outsider = call(caller::Caller::user(), Json{{"purpose", "icon"}, {"prompt", "x"}});
  EXPECT_EQ(outsider["content"][0]["text"], "voro_image only works inside a Voro agent.");
  // A well-formed call reaches the handler, whose argument check answers.
  const Json handled = call(agent, Json{{"_id", "abc123"}});
  // The id abc123 passed, and the handler found no purpose.
  EXPECT_EQ(handled["content"][0]["text"], "purpose is missing: icon, favicon, og or image.");
  // Arguments refused by the handler leave no job file behind.
  EXPECT_FALSE(std::filesystem::exists(image::job_path("abc123")));
}

}  // namespace
}  // namespace image_gateway
