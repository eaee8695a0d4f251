#include "desktop-helper/out.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace {

using helper::Json;
namespace jt = helper::json_text;
namespace out = helper::out;

TEST(HelperLine, KindFirstPairsInOrderAbsentIsNull) {
  EXPECT_EQ(out::line("x"), R"({"t":"x"})");
  EXPECT_EQ(out::line("k", {{"b", 1}, {"a", Json()}}), R"({"t":"k","b":1,"a":null})");
}

TEST(HelperJson, EncodesByTheHelpersRules) {
  struct Case {
    Json value;
    std::string want;
  };
  const Case cases[] = {
      {Json::object({{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})"},
      {0.0, "0.0"},
      {2.5, "2.5"},
      {1440.0, "1440.0"},
      {3, "3"},
      {-7, "-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {Json::array({true, false, nullptr, "a"}), R"([true,false,null,"a"])"},
      {"\n\t\"\\\x01\xC3\xA9/", "\"\\n\\t\\\"\\\\\\u0001\xC3\xA9/\""},
      {"", "\"\""},
      // Stray bytes never make a line invalid.
      {std::string("a\xFF"), "\"a\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jt::encode(c.value), c.want) << c.want;
}

TEST(HelperJson, DoublesReadBackExactly) {
  for (double d : {0.1, 1.0 / 3.0, 1e-7, 123456789.125, 1e300, -2.5e-300, 0.000012}) {
    std::string text = jt::encode(d);
    EXPECT_EQ(Json::parse(text).get<double>(), d) << text;
  }
}

TEST(HelperJson, ObjectOnlyForAnObject) {
  EXPECT_TRUE(jt::object("{}"));
  EXPECT_TRUE(jt::object(R"({"a":[1,2]})"));
  EXPECT_FALSE(jt::object("[1,2]"));
  EXPECT_FALSE(jt::object("{bad"));
  EXPECT_FALSE(jt::object(R"({"a":1,})"));
  EXPECT_FALSE(jt::object("{/*c*/}"));
  EXPECT_FALSE(jt::object(""));
}

}  // namespace
