/*
 * Checks the single line of text that cdp::console_line makes from the JSON of a console event. In
 * the first two tests line_of wraps a list of arguments in an event of type log, and the result is
 * compared whole, so spacing and quoting count too. The cases go from plain joining, through
 * format strings, to events without a usable argument list.
 */
#include "core/cdp/console_args.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

// args is spliced in as raw JSON, so it must be a complete array; malformed text makes Json::parse
// throw before console_line is reached.
std::string line_of(const char* args) {
  return cdp::console_line(Json::parse(std::string(R"({"type":"log","args":)") + args + "}"));
}

TEST(ConsoleLine, ArgumentsWithoutAFormatAreJoinedBySpaces) {
  EXPECT_EQ(R"(boom 42 Error: x undefined {"a":[1,true]} null café NaN)",
            line_of(R"([{"type":"string","value":"boom"},
                        {"type":"number","value":42},
                        {"type":"object","subtype":"error","description":"Error: x"},
                        {"type":"undefined"},
                        {"type":"object","value":{"a":[1,true]}},
                        {"type":"object","subtype":"null","value":null},
                        {"type":"string","value":"caf\u00e9"},
                        {"type":"number","unserializableValue":"NaN"}])"));
}

TEST(ConsoleLine, FormatSpecifiersTakeTheArgumentsAfterThem) {
  // All three property values are JSON strings here; the property's type decides the quotes, so s
  // prints as "x" while k prints as a bare 1.
  const char* object = R"({"type":"object","className":"Object","description":"Object","preview":{"type":"object",
      "description":"Object","overflow":false,"properties":[{"name":"k","type":"number","value":"1"},
      {"name":"s","type":"string","value":"x"},{"name":"n","type":"object","value":"Object"}]}})";
  // overflow is true, so the expected text ends in an ellipsis after the one listed element. The
  // delimiter j is needed because Array(3)" holds the two characters that would end a plain raw
  // string.
  const char* array = R"j({"type":"object","subtype":"array","description":"Array(3)","preview":{"type":"object",
      "subtype":"array","description":"Array(3)","overflow":true,"properties":[{"name":"0","type":"number",
      "value":"1"}]}})j";
  // Left open: a case adds the text and the closing quote and brace itself.
  const std::string s = R"({"type":"string","value":")";
  struct Case {
    std::string args;
    const char* line;
  };
  // In the number case 3.7 and -2.5 are cut toward zero to 3 and -2, " 42px" skips its blank and
  // stops at p, "px" has no digits and gives NaN, "1.50e2x" reads as 150, and the bigint 5n loses
  // its n.
  const std::vector<Case> cases = {
      {"[" + s + R"(a %s b %d"},)" + s + R"(x"},{"type":"number","value":3}])", "a x b 3"},
      {"[" + s + R"(%o"},)" + object + "]", R"({k: 1, s: "x", n: Object})"},
      {"[" + s + R"(%O and %o"},)" + object + "," + array + "]", R"({k: 1, s: "x", n: Object} and [1, …])"},
      // parseInt and parseFloat, as the console reads numbers.
      {"[" + s + R"(%d|%i|%d|%d|%f|%f|%i"},{"type":"number","value":3.7},{"type":"number","value":-2.5},)" + s +
           R"( 42px"},)" + s + R"(px"},{"type":"number","value":0.5},)" + s + R"(1.50e2x"},)" +
           R"({"type":"bigint","unserializableValue":"5n"}])",
       "3|-2|42|NaN|0.5|150|5"},
      {"[" + s + R"(%f %d"},{"type":"number","unserializableValue":"-Infinity"},{"type":"boolean","value":true}])",
       "-Infinity NaN"},
      // A style is applied, never shown; %% is one %.
      {"[" + s + R"(%cred%c 100%%"},)" + s + R"(color: red"},)" + s + R"("}])", "red 100%"},
      // Without an argument left a specifier stays; extra arguments follow.
      {"[" + s + R"(%s and %s"},)" + s + R"(one"}])", "one and %s"},
      {"[" + s + R"(%s"},)" + s + R"(one"},)" + s + R"(two"},{"type":"number","value":3}])", "one two 3"},
      {"[" + s + R"(%x %s"},)" + s + R"(y"}])", "%x y"},
      // A lone string is shown as written, and only the first argument formats.
      {"[" + s + R"(100%% %s"}])", "100%% %s"},
      {"[{\"type\":\"number\",\"value\":1}," + s + R"(%s"},)" + s + R"(z"}])", "1 %s z"},
      // An object outside a format shows its members too.
      {"[" + s + R"(got"},)" + object + "]", R"(got {k: 1, s: "x", n: Object})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(c.line, line_of(c.args.c_str()));
  }
}

TEST(ConsoleLine, NoArgumentsNoText) {
  // args is missing, is an object, is empty, or the event itself is an array; none of these may
  // throw.
  for (const char* text : {R"({"type":"error"})", R"({"type":"error","args":{"0":1}})", R"({"args":[]})", "[]"}) {
    EXPECT_EQ("", cdp::console_line(Json::parse(text))) << text;
  }
}

}  // namespace
