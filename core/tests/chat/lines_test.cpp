#include "core/chat/lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using chat::ChatItem;
using chat::ChatKind;
using chat::ToolView;

ChatItem tool(ToolView view, std::optional<chat::ToolResult> result = std::nullopt, std::string name = "T") {
  return {"k", 0, ChatKind::Tool{{"id", std::move(name), std::move(view), std::move(result)}}};
}

TEST(ChatItemLine, Forms) {
  const std::pair<ChatItem, std::optional<std::string>> cases[] = {
      {{"k", 0, ChatKind::User{"  fix it \n", 0}}, "[user] fix it"},
      {{"k", 0, ChatKind::Assistant{" done "}}, "[agent] done"},
      {{"k", 0, ChatKind::Thinking{"hm"}}, std::nullopt},
      {{"k", 0, ChatKind::Notice{"n"}}, std::nullopt},
      {tool(ToolView::Command{"make test", std::nullopt}, chat::ToolResult{true, " \n", {}, {}, {}}), "[tool] ran: make test"},
      {tool(ToolView::Command{"make test", std::nullopt}, chat::ToolResult{true, "ok", {}, {}, {}}), "[tool] ran: make test\nok"},
      {tool(ToolView::Edit{"src/main.rs", {}, 3, 1, false}), "[tool] edited src/main.rs (+3 \u22121)"},
      {tool(ToolView::Edit{"new.rs", {}, 2, 0, true}), "[tool] created new.rs (+2 \u22120)"},
      {tool(ToolView::Todos{{{"a", chat::TodoState::Done}, {"b", chat::TodoState::Pending}}}), "[tool] plan: a; b"},
      {tool(ToolView::Other{"q: x"}, std::nullopt, "mcp__s__t"), "[tool] mcp__s__t q: x"},
  };
  for (const auto& [item, want] : cases) {
    SCOPED_TRACE(want.value_or("none"));
    EXPECT_EQ(chat::item_line(item), want);
  }
  const auto long_result = chat::item_line(tool(ToolView::Read{"a", std::nullopt}, chat::ToolResult{true, std::string(700, 'x'), {}, {}, {}}));
  ASSERT_TRUE(long_result.has_value());
  EXPECT_EQ(long_result->substr(long_result->find('\n') + 1), std::string(599, 'x') + "…");
}

TEST(ChatItemLine, TodoFromJson) {
  using Json = nlohmann::ordered_json;
  EXPECT_EQ(chat::todo_from_json(Json::parse(R"({"status":"in_progress","activeForm":"   ","content":"Write tests"})")),
            (chat::Todo{"Write tests", chat::TodoState::Active}));
  EXPECT_EQ(chat::todo_from_json(Json::parse(R"({"status":"in_progress","activeForm":" Writing ","content":"W"})")),
            (chat::Todo{"Writing", chat::TodoState::Active}));
  EXPECT_EQ(chat::todo_from_json(Json::parse(R"({"status":"completed","content":"x"})")), (chat::Todo{"x", chat::TodoState::Done}));
  EXPECT_EQ(chat::todo_from_json(Json::parse(R"({"content":7})")), (chat::Todo{"", chat::TodoState::Pending}));
}

}  // namespace
