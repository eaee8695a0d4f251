/*
 * Checks the JSON that the companion views build from chat messages, plan steps, sessions and the
 * model cache. Small inputs are made by hand, passed to one view function, and the result is
 * compared by field or as dumped text. Json is the ordered variant, so a dump or a walk over the
 * items also pins the order of the keys.
 */
#include "core/companion/views.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/models/catalogue.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(CompanionViews, ConversationShowsTheLastHundredOldestFirst) {
  // The sizes lie on both sides of the limit of 100. With 150 messages the view keeps 51 to 150,
  // so the front is 150 - 99 = 51; with 100 nothing is dropped and it is 1.
  for (std::size_t n : {0u, 99u, 100u, 150u}) {
    std::vector<proto::ChatMessage> messages;
    for (std::size_t i = 1; i <= n; ++i) {
      messages.push_back({i, i % 2 ? proto::Speaker::User : proto::Speaker::Orchestrator, "m" + std::to_string(i)});
    }
    const Json view = companion::conversation_view(messages);
    ASSERT_EQ(view.size(), std::min<std::size_t>(n, 100)) << n;
    // front() and back() are undefined on an empty array.
    if (n == 0) continue;
    EXPECT_EQ(view.front()["at"], n > 100 ? n - 99 : 1) << n;
    EXPECT_EQ(view.back().dump(), R"({"at":)" + std::to_string(n) + R"(,"from":")" +
                                      (n % 2 ? "user" : "orchestrator") + R"(","text":"m)" + std::to_string(n) +
                                      "\"}");
  }
}

TEST(CompanionViews, PlanStepsInLowerCase) {
  const proto::SessionId agent = *proto::SessionId::parse("3f2a0000-0000-4000-8000-000000000001");
  const Json view = companion::plan_view({{"a", proto::StepState::Blocked, std::nullopt},
                                          {"b", proto::StepState::Doing, agent}});
  EXPECT_EQ(view.dump(), R"([{"title":"a","state":"blocked","agent":null},)"
                         R"({"title":"b","state":"doing","agent":"3f2a0000-0000-4000-8000-000000000001"}])");
}

TEST(CompanionViews, SessionListKeepsItsLength) {
  const std::vector<proto::SessionInfo> sessions(3);
  const Json view = companion::session_list(sessions, [&](const proto::SessionInfo& s) -> std::optional<Json> {
    // The element is recognised by its address, so the view has to hand the callback the vector's
    // own elements; with copies no entry would become null.
    if (&s == &sessions[1]) return std::nullopt;
    return Json::object();
  });
  ASSERT_EQ(view.size(), 3u);
  EXPECT_TRUE(view[1].is_null());
  EXPECT_TRUE(view[0].is_object());
}

TEST(CompanionViews, CliCatalogueLeavesOutShellAndCustom) {
  const models::ModelCache cache;
  // Comparing with an empty array also rules out null as the result when every kind is left out.
  EXPECT_EQ(companion::cli_catalogue({proto::AgentKind::Shell, proto::AgentKind::Custom}, cache), Json::array());
  const Json view = companion::cli_catalogue({proto::AgentKind::Codex, proto::AgentKind::Shell}, cache);
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view[0]["kind"], "Codex");
  EXPECT_EQ(view[0]["label"], std::string(proto::label(proto::AgentKind::Codex)));
  const std::vector<models::PickOption> options = models::model_options(cache, proto::AgentKind::Codex);
  ASSERT_EQ(view[0]["models"].size(), options.size());
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Json& m = view[0]["models"][i];
    EXPECT_EQ(m["label"], options[i].label);
    // An option without a value still gets its "value" key, holding null.
    EXPECT_EQ(m["value"].is_null(), !options[i].value);
    EXPECT_EQ(m["efforts"].size(), models::effort_options(cache, proto::AgentKind::Codex, options[i].value).size());
    std::vector<std::string> keys;
    for (auto& [key, value] : m.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"value", "label", "detail", "efforts"}));
  }
}

}  // namespace
