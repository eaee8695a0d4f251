// The Node adapter's value texts over remote objects as Node's inspector
// sends them (recorded with "generatePreview": true).
#include "cli/dap_node/values.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

struct Case {
  const char* name;
  const char* remote;
  const char* text;
};

const Case kCases[] = {
    {"string with a quote, JSON form", R"j({"type":"string","value":"say \"hi\"\n"})j", R"("say \"hi\"\n")"},
    {"string without a value", R"j({"type":"string"})j", ""},
    {"string in console form inside a preview",
     R"j({"type":"object","className":"Object","description":"Object","objectId":"1",
         "preview":{"type":"object","description":"Object","overflow":false,
         "properties":[{"name":"s","type":"string","value":"it's \"x\"\t\u0001"}]}})j",
     R"j({s: "it's \"x\"\t\u{1}"})j"},
    {"function, first line cut at 60",
     R"j({"type":"function","className":"Function","description":"function aVeryLongFunctionNameThatGoesOnAndOn(alpha, beta, gamma) {\n  return alpha;\n}","objectId":"2"})j",
     "ƒ function aVeryLongFunctionNameThatGoesOnAndOn(alpha, beta, …"},
    {"function without description", R"j({"type":"function"})j", "ƒ "},
    {"plain object", R"j({"type":"object","description":"Object","preview":{"type":"object","description":"Object",
         "overflow":false,"properties":[{"name":"a","type":"number","value":"1"},{"name":"b","type":"number","value":"2"}]}})j",
     "{a: 1, b: 2}"},
    {"class instance", R"j({"type":"object","className":"Point","description":"Point","preview":{"type":"object",
         "description":"Point","overflow":false,"properties":[{"name":"x","type":"number","value":"1"},
         {"name":"y","type":"number","value":"2"}]}})j",
     "Point {x: 1, y: 2}"},
    {"array", R"j({"type":"object","subtype":"array","className":"Array","description":"Array(3)","preview":{
         "type":"object","subtype":"array","description":"Array(3)","overflow":false,"properties":[
         {"name":"0","type":"number","value":"1"},{"name":"1","type":"number","value":"2"},
         {"name":"2","type":"number","value":"3"}]}})j",
     "Array(3) [1, 2, 3]"},
    {"map", R"j({"type":"object","subtype":"map","className":"Map","description":"Map(1)","preview":{"type":"object",
         "subtype":"map","description":"Map(1)","overflow":false,"properties":[],"entries":[
         {"key":{"type":"number","description":"1","overflow":false,"properties":[]},
          "value":{"type":"number","description":"2","overflow":false,"properties":[]}}]}})j",
     "Map(1) {1 => 2}"},
    {"set", R"j({"type":"object","subtype":"set","className":"Set","description":"Set(2)","preview":{"type":"object",
         "subtype":"set","description":"Set(2)","overflow":false,"properties":[],"entries":[
         {"value":{"type":"number","description":"1","overflow":false,"properties":[]}},
         {"value":{"type":"number","description":"2","overflow":false,"properties":[]}}]}})j",
     "Set(2) {1, 2}"},
    {"overflow", R"j({"type":"object","description":"Object","preview":{"type":"object","description":"Object",
         "overflow":true,"properties":[{"name":"a","type":"number","value":"1"}]}})j",
     "{a: 1, …}"},
    {"array overflow", R"j({"type":"object","subtype":"array","description":"Array(200)","preview":{"type":"object",
         "subtype":"array","description":"Array(200)","overflow":true,"properties":[{"name":"0","type":"number","value":"0"}]}})j",
     "Array(200) [0, …]"},
    {"nested object in a preview", R"j({"type":"object","description":"Object","preview":{"type":"object",
         "description":"Object","overflow":false,"properties":[{"name":"o","type":"object","value":"Object"},
         {"name":"","type":"number","value":"5"}]}})j",
     "{o: Object, : 5}"},
    {"null", R"j({"type":"object","subtype":"null","value":null})j", "null"},
    {"object without preview or description", R"j({"type":"object","objectId":"9"})j", "Object"},
    {"object without preview", R"j({"type":"object","className":"Date","description":"Tue Dec 01 2026"})j",
     "Tue Dec 01 2026"},
    {"symbol", R"j({"type":"symbol","description":"Symbol(tag)","objectId":"3"})j", "Symbol(tag)"},
    {"bigint", R"j({"type":"bigint","unserializableValue":"12n","description":"12n"})j", "12n"},
    {"number", R"j({"type":"number","value":41,"description":"41"})j", "41"},
    {"number without description", R"j({"type":"number","value":2.5})j", "2.5"},
    {"NaN", R"j({"type":"number","unserializableValue":"NaN","description":"NaN"})j", "NaN"},
    {"boolean", R"j({"type":"boolean","value":true})j", "true"},
    {"undefined", R"j({"type":"undefined"})j", "undefined"},
    {"no type", R"j({})j", ""},
    {"description of the wrong type", R"j({"type":"object","description":7})j", "Object"},
};

TEST(DapNodeValues, TextsOfRecordedRemoteObjects) {
  for (const Case& c : kCases) {
    EXPECT_EQ(dap_node::value_text(Json::parse(c.remote)), c.text) << c.name;
  }
}

TEST(DapNodeValues, ConsoleFormEscapes) {
  EXPECT_EQ(dap_node::console_quote(std::string("a\0b\\c\r", 6)), R"("a\0b\\c\r")");
  EXPECT_EQ(dap_node::console_quote("\u2028é"), "\"\\u{2028}é\"");
}

}  // namespace
