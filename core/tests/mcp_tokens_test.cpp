// What a server's tool definitions cost the agents, in tokens.
#include "core/mcp/tokens.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::ordered_json;

// A tool without description or schema whose counted form,
// {"name":"...","description":null,"inputSchema":null}, is `bytes` long.
ordered_json tool_of_bytes(std::size_t bytes, char letter = 'a') {
  // The size asked for must be at least this, or the unsigned subtraction wraps to a huge length.
  constexpr std::size_t kBare = 49;  // the form above with an empty name
  return ordered_json{{"name", std::string(bytes - kBare, letter)}};
}

std::vector<ordered_json> tools_totalling(std::size_t bytes) {
  std::vector<ordered_json> tools;
  char letter = 'a';
  // Splits a large total so that sums over several tools are covered: 4200 gives seven tools of
  // 500 and one of 700. The letters keep the names distinct.
  for (; bytes > 1000; bytes -= 500) tools.push_back(tool_of_bytes(500, letter++));
  tools.push_back(tool_of_bytes(bytes, letter));
  return tools;
}

TEST(ToolTokens, EstimateByTotalBytes) {
  struct Case {
    std::size_t bytes;
    std::uint64_t tokens;
  };
  // These fit a quarter of the bytes, rounded to tens below 1000 tokens and to hundreds from
  // there: 50 gives 12 and so 10, 4019 gives 1004 and so 1000, 4200 gives 1050 and so 1100.
  const Case cases[] = {{50, 10}, {400, 100}, {3999, 1000}, {4000, 1000}, {4019, 1000}, {4200, 1100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.tokens, market::tool_tokens(tools_totalling(c.bytes), {}));
  }
}

TEST(ToolTokens, DisabledAndNamelessToolsCostNothing) {
  const std::vector<ordered_json> tools = {tool_of_bytes(200, 'a'), tool_of_bytes(200, 'b')};
  EXPECT_EQ(0u, market::tool_tokens({}, {}));
  // A 200-byte tool has a name of 200 - 49 = 151 letters, which is how it is disabled here; one
  // left enabled costs 200 / 4 = 50.
  EXPECT_EQ(0u, market::tool_tokens(tools, {std::string(151, 'a'), std::string(151, 'b')}));
  EXPECT_EQ(50u, market::tool_tokens(tools, {std::string(151, 'a')}));
  EXPECT_EQ(0u, market::tool_tokens({ordered_json{{"description", "no name"}}, ordered_json{{"name", 5}}, "x"}, {}));
}

TEST(ToolTokens, CountsOnlyNameDescriptionAndSchema) {
  ordered_json plain = {{"name", "search"}, {"description", "Search the issues"}, {"inputSchema", {{"type", "object"}}}};
  // The same counted fields in another order, plus a title that alone would add about 1000 tokens.
  ordered_json annotated = {{"annotations", {{"readOnlyHint", true}}},
                            {"inputSchema", {{"type", "object"}}},
                            {"title", std::string(4000, 't')},
                            {"description", "Search the issues"},
                            {"name", "search"}};
  EXPECT_EQ(20u, market::tool_tokens({plain}, {}));  // 83 bytes
  EXPECT_EQ(20u, market::tool_tokens({annotated}, {}));
}

}  // namespace
