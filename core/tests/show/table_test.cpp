/*
 * Checks which table columns are flagged for wide or fractional numbers, and how a list of options
 * becomes choices through a reader that the caller passes in. Both parts work on JSON values built
 * in memory and share no state.
 */
#include "core/show/table.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

TEST(WideNumberColumns, FlagsWideOrFractionalNumbers) {
  // Each value gets a row of its own behind a label. Columns from 1 up to, but not including, 2
  // are looked at, so one flag comes back.
  auto column = [](std::vector<Json> values) {
    std::vector<std::vector<Json>> rows;
    for (Json& v : values) rows.push_back({"label", std::move(v)});
    return show::wide_number_columns(rows, 1, 2);
  };
  EXPECT_EQ(column({12, 2024}), std::vector<bool>{false});
  EXPECT_EQ(column({12, 10000}), std::vector<bool>{true});
  EXPECT_EQ(column({1.5}), std::vector<bool>{true});
  EXPECT_EQ(column({-10000}), std::vector<bool>{true});
  // Digits in a text do not count as a number.
  EXPECT_EQ(column({"10000000", true, nullptr}), std::vector<bool>{false});
  EXPECT_EQ(show::wide_number_columns({{1, 2.5, 3}}, 0, 3), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(show::wide_number_columns({{1}}, 1, 1).empty());
  // The row has no second cell, yet that column still gets a flag, false.
  EXPECT_EQ(show::wide_number_columns({{1}}, 0, 2), (std::vector<bool>{false, false}));
}

TEST(CompareOptions, FirstRefusalEndsTheCollection) {
  const show::ChoiceReader read = [](const Json& option) -> Result<show::Choice> {
    if (!option.is_object() || !option.contains("name")) return Error("An option needs a name.");
    return show::Choice{option["name"].get<std::string>(), std::nullopt, {}, {}, false};
  };
  auto both = show::collect_choices({Json::parse(R"({"name":"a"})"), Json::parse(R"({"name":"b"})")}, read);
  ASSERT_TRUE(both) << both.error().text();
  ASSERT_EQ(both->size(), 2u);
  EXPECT_EQ((*both)[1].name, "b");
  // The good option before the refusal is not handed back: the result is the error alone.
  auto refused = show::collect_choices({Json::parse(R"({"name":"a"})"), Json::parse("{}"), Json::parse("3")}, read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "An option needs a name.");
  auto none = show::collect_choices({}, read);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
