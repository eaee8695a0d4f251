// The values a replay gives a flow's parameters and the placeholders filled
// with them.
#include <gtest/gtest.h>

#include "core/flow/params.h"

namespace flow_params_test {

flow::Flow with_params(std::vector<flow::Param> params) {
  flow::Flow f;
  f.params = std::move(params);
  return f;
}

TEST(browser_flows_params, ResolvesGivenExampleOrSecretAndRefusesTheRest) {
  const flow::Flow flow = with_params(
      {{"who", "Name", "Ada", false}, {"pin", "PIN", std::nullopt, true}, {"city", "City", std::nullopt, false}});
  struct Case {
    std::map<std::string, std::string> given;
    std::string error;  // "" when resolved
  };
  const Case cases[] = {
      {{{"city", "Paris"}, {"zip", "1"}}, "the flow has no parameter zip; its parameters: who, pin, city"},
      {{}, "parameter city is missing (field \u201cCity\u201d)"},
  };
  for (const Case& c : cases) {
    Result<flows::Resolved> got = flows::resolve_params(flow, c.given);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.error);
  }
  Result<flows::Resolved> got = flows::resolve_params(flow, {{"city", "Paris"}});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (flows::Resolved{{"city", "Paris"}, {"pin", std::nullopt}, {"who", "Ada"}}));

  Result<flows::Resolved> none = flows::resolve_params(with_params({}), {{"b", "1"}, {"a", "2"}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "this flow has no parameters, and a was given");
  EXPECT_TRUE(flows::resolve_params(with_params({}), {}));
}

TEST(browser_flows_params, FillsKnownPlaceholdersAndStopsAtASecretWithoutValue) {
  const flows::Resolved params = {{"who", "Ada"}, {"pin", std::nullopt}};
  struct Case {
    const char* text;
    const char* filled;
    std::optional<std::string> needs_user;
  };
  const Case cases[] = {
      {"Hi {{who}}, {{ who }}!", "Hi Ada, Ada!", std::nullopt},
      {"{{other}} stays", "{{other}} stays", std::nullopt},
      {"open {{who", "open {{who", std::nullopt},
      {"{{who}} {{pin}} {{who}}", "Ada {{pin}} {{who}}", "pin"},
  };
  for (const Case& c : cases) {
    const flows::Filled got = flows::fill_params(c.text, params);
    EXPECT_EQ(got.text, c.filled) << c.text;
    EXPECT_EQ(got.needs_user, c.needs_user) << c.text;
  }
}

}  // namespace flow_params_test
