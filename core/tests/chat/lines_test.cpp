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

ChatItem user(std::string text) { return {"k", 0, ChatKind::User{std::move(text), 0}}; }
ChatItem said(std::string text) { return {"k", 0, ChatKind::Assistant{std::move(text)}}; }

TEST(ChatExcerpt, FirstRequestThenTheNewestLinesThatFit) {
  const ChatItem thinking{"k", 0, ChatKind::Thinking{"hm"}};
  // Lines: "[user] task" (11 bytes), "[agent] aaaa" and "[agent] bbbb" (12 each).
  const std::vector<ChatItem> talk = {user("task"), thinking, said("aaaa"), said("bbbb")};
  struct Case {
    const char* name;
    std::vector<ChatItem> items;
    std::size_t budget;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, 100, ""},
      {"all fit, the thinking item makes the gap mark", talk, 100, "[user] task\n[…]\n[agent] aaaa\n[agent] bbbb"},
      {"all fit, every item has a line", {user("task"), said("aaaa")}, 100, "[user] task\n[agent] aaaa"},
      {"only the newest fits", talk, 11 + 13, "[user] task\n[…]\n[agent] bbbb"},
      {"nothing fits", talk, 11, "[user] task\n"},
      {"no request", {said("aaaa"), said("bbbb")}, 13, "[agent] bbbb"},
      {"the request is not repeated", {said("x"), user("task"), said("aaaa")}, 100, "[user] task\n[…]\n[agent] aaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chat::excerpt(c.items, c.budget), c.want);
  }
  // A request cut to 2000 characters no longer stops the walk at its full line.
  const std::string huge(2100, 'q');
  EXPECT_EQ(chat::excerpt({user(huge), said("a")}, 10000),
            "[user] " + std::string(1992, 'q') + "…\n[user] " + huge + "\n[agent] a");
}

}  // namespace
