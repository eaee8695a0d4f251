#include "core/cdp/console_args.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

TEST(ConsoleArgs, EachArgumentBecomesOneText) {
  const Json params = Json::parse(R"({"type":"error","args":[
      {"type":"string","value":"boom"},
      {"type":"number","value":42},
      {"type":"object","subtype":"error","description":"Error: x"},
      {"type":"undefined"},
      {"type":"object","value":{"a":[1,true]}},
      {"type":"object","value":null,"description":"null"},
      {"type":"string","value":"caf\u00e9"}]})");
  EXPECT_EQ((std::vector<std::string>{"boom", "42", "Error: x", "", R"({"a":[1,true]})", "null", "café"}),
            cdp::console_texts(params));
}

TEST(ConsoleArgs, NoArgumentsNoTexts) {
  for (const char* text : {R"({"type":"error"})", R"({"type":"error","args":{"0":1}})", "[]"}) {
    EXPECT_TRUE(cdp::console_texts(Json::parse(text)).empty()) << text;
  }
}

}  // namespace
