/*
 * Checks how the JSON description of a page element becomes text: a heading to read, a selector
 * and css to find the element by, a line of style facts, and the component it belongs to. Members
 * that are missing, empty or of the wrong type are left out and not refused. The second argument
 * is null in every call, so these cases cover only what the element itself supplies.
 */
#include "core/inspect/element_facts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

TEST(ElementFacts, HeadingSelectorAndTheCssAsAgentsFindTheElement) {
  struct Case {
    const char* name;
    const char* element;
    const char* heading;
    // The best handle available wins: role with name, role alone, the name as text, the css, and
    // last the tag. With none of them the selector is empty, though the heading still reads
    // "<div>".
    const char* selector;
    // Left empty when the css already serves as the selector, so that it is not given twice.
    std::optional<std::string> css;
  } cases[] = {
      {"a named button with an id", R"j({"role":"button","name":"Save","tag":"button","css":"#save"})j",
       "button \u201CSave\u201D", R"j(role=button[name="Save"])j", "#save"},
      {"a bare span", R"j({"role":null,"name":null,"tag":"span"})j", "<span>", "span", std::nullopt},
      {"a div named by its text, quotes escaped only in the selector",
       R"j({"tag":"div","name":"Say \"hi\" \\ now","css":"div > p:nth-of-type(2)"})j",
       "<div> \u201CSay \"hi\" \\ now\u201D", R"j(text="Say \"hi\" \\ now")j", "div > p:nth-of-type(2)"},
      {"a role of its own is its own word", R"j({"role":"tab","tag":"div","css":"#t"})j", "tab", "role=tab", "#t"},
      {"neither role nor name: the css, not repeated", R"j({"tag":"div","css":"main > div"})j", "<div>", "main > div",
       std::nullopt},
      {"empty texts count as missing", R"j({"role":"","name":"","tag":"i","css":""})j", "<i>", "i", std::nullopt},
      {"members of the wrong type count as missing", R"j({"role":5,"name":["x"],"css":7})j", "<div>", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const inspect::InspectedElement got = inspect::element_facts(Json::parse(c.element), Json());
    EXPECT_EQ(got.heading, c.heading) << c.name;
    EXPECT_EQ(got.selector, c.selector) << c.name;
    EXPECT_EQ(got.css, c.css) << c.name;
  }
}

TEST(ElementFacts, StyleFactsInTheirOrder) {
  struct Case {
    const char* name;
    // The texts contain a bracket followed by a quote, as in "rgb(17, 17, 17)", which would end a
    // plain raw string early; hence the j delimiter.
    const char* element;
    // The parts come in a fixed order with a middle dot between them. The first two box numbers
    // are the size, so [320,48,10,20] gives 320 by 48. Border parts that are not text turn empty
    // but keep their spaces, which is why the last case ends in two.
    const char* facts;
  } cases[] = {
      {"all of them",
       R"j({"tag":"button","box":[320,48,10,20],"color":"rgb(17, 17, 17)","bg":"rgb(255, 255, 255)","font":"16px/600",)j"
       R"j("family":"Inter","pad":"0px 12px","radius":"6px","border":["1px","solid","rgb(0, 0, 0)"]})j",
       "320\u00D748 \u00B7 color #111 on #fff \u00B7 16px/600 Inter \u00B7 padding 0px 12px \u00B7 radius 6px \u00B7 "
       "border 1px solid #000"},
      {"zero padding and radius say nothing", R"j({"pad":"0px 0px 0px 0px","radius":"0px"})j", ""},
      {"a box of three, or one not whole, gives no size", R"j({"box":[1,2,3]})j", ""},
      {"", R"j({"box":[1.5,2,3,4]})j", ""},
      {"a color without a background", R"j({"color":"transparent"})j", "color transparent"},
      {"a font without a family", R"j({"font":"12px/400","family":""})j", "12px/400"},
      {"a border of other parts", R"j({"border":["2px",3,null]})j", "border 2px  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(inspect::element_facts(Json::parse(c.element), Json()).facts, c.facts) << c.name << " " << c.element;
  }
}

TEST(ElementFacts, TheComponentIsTheFirstOfTheChain) {
  // The first entry is taken although its file is in node_modules, and it gives no location.
  const inspect::InspectedElement got =
      inspect::element_facts(Json::parse(R"j({"tag":"div","chain":[{"name":"Button","file":"node_modules/ui/b.js"},)j"
                                         R"j({"name":"Form"}]})j"),
                             Json());
  EXPECT_EQ(got.component, "Button");
  EXPECT_FALSE(got.location);
  EXPECT_FALSE(inspect::element_facts(Json::parse(R"j({"chain":[]})j"), Json()).component);
  // A first entry without a name gives no component, the same as an empty chain.
  EXPECT_FALSE(inspect::element_facts(Json::parse(R"j({"chain":[{"file":"x"}]})j"), Json()).component);
}

TEST(CssColorHex, NumbersBecomeHexDigits) {
  struct Case {
    const char* color;
    const char* hex;
  } cases[] = {
      {"rgba(255, 255, 255, 0.5)", "#fff"}, {"rgb(17, 34, 51)", "#123"},   {"rgb(18 52 86 / 0.4)", "#123456"},
      {"rgb(254.9, 0.4, 16)", "#fe0010"}, {"rgb(255.5, -3, 0.4)", "#f00"},   {"rgb(300, 0, 0)", "#f00"},    {"transparent", "transparent"},
      {"rgb(1, 2)", "rgb(1, 2)"},           {"color(srgb 1 0.5 0)", "color(srgb 1 0.5 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(inspect::css_color_hex(c.color), c.hex) << c.color;
}

}  // namespace
