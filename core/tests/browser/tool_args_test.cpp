/*
 * Runs a table of tool calls, each a tool name with JSON arguments, through
 * parse_browser_tool_args and compares the browser actions or the exact error text. gives and
 * fails build the expected side, and one loop goes through all rows. A second test calls the
 * single readers in browser::args with values built in code. Since error texts are compared word
 * for word, changing a message in the parser means changing its rows here.
 */
#include "core/browser/tool_args.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using B = proto::BrowserCall;
using W = proto::WaitFor;
using Calls = std::vector<B>;
using Json = nlohmann::ordered_json;

// What one call should give: its actions, or the error text.
struct Want {
  // One call can give several actions, and their order counts: a login comes before the page it is
  // for, as in Login "work" followed by Open "/a". If the later part is wrong, as with go "up",
  // the whole call fails and no login is returned.
  Calls calls;
  // An empty error marks a row that should succeed, so a success with no actions at all would be
  // written as two empty fields.
  std::string error;
};
Want gives(Calls calls) { return {std::move(calls), {}}; }
Want fails(std::string text) { return {{}, std::move(text)}; }

// Used just for failure messages: it joins the debug text of each action so that a mismatch shows
// both lists in full.
std::string shown(const Calls& calls) {
  std::string out;
  for (const B& c : calls) out += proto::debug_text(c) + "; ";
  return out;
}

// Only the viewport is set and the other settings stay empty. A row that uses it therefore also
// checks that device touches nothing else.
proto::Emulation viewport(std::uint16_t w, std::uint16_t h, bool mobile) {
  // The flag says whether the page sees a touch device. In the table 390 and 999 wide give true
  // and 1280 gives false; the named devices follow suit, with tablet at 820×1180 true and desktop
  // at 1280×800 false.
  return proto::Emulation{.viewport = std::tuple{w, h, mobile}};
}

struct Case {
  // The name may come with or without voro_browser_ in front; the prefix is taken off once, and
  // error texts put it back. That is why voro_browsers_open, which does not match the prefix, is
  // reported with a doubled beginning.
  const char* tool;
  // Raw JSON, parsed when the row runs. A value that is not an object, such as [1, 2] or null,
  // reads as {}: open then works with its defaults, while press reports its missing keys.
  const char* arguments;
  Want want;
};

// Empty values do not count as a condition: "", [], null and false all lead here. A text list
// first loses its empty and non-text entries, so ["", 3] leaves nothing and ends here, while
// ["word", "", 3] waits for "word". ms is different, since 0 is a real value.
const std::string kSayWhat = "say what to wait for: text, gone, selector, url, network_idle or ms";
// Conditions are counted after ms has been read, so a bad ms is reported before a second
// condition. timeout_ms comes later still: alone and malformed, it gives the text above. It is
// 5000 when absent and held between 1 and 60000, so 90000 becomes 60000 and 0 becomes 1.
const std::string kOneThing = "wait for one thing at a time: text, gone, selector, url, network_idle or ms";
// The rows add the device text as it was typed, spaces included, although names are matched
// trimmed and without regard to case. Sizes take x, X or ×, with spaces around the numbers and a
// leading plus; 199 and 10000 are refused as widths. device is checked before theme, so with both
// wrong this is the error given.
const std::string kDevice = "device accepts phone, tablet, desktop or WxH (390x844), not ";

// Rules that recur in the rows: a switch is on for true or "true" and off for anything else, such
// as 1 or "yes". Whole numbers may be text with # or + in front, so " ##7 " is 7. Blank text
// counts as absent, but other text mostly keeps its spaces. Some arguments win over others: go
// over url and tab, find over full, hover over double. A losing argument can still fail the call,
// as tab "x" does beside go. The order of checks shows when two are wrong: bad widths are reported
// before bad themes.
const Case kCases[] = {
    // Names.
    {"voro_browser_open", "{}", gives({B::Open{"", false}})},
    {"open", "{}", gives({B::Open{"", false}})},
    {"voro_browser_", "{}", fails("Voro's browser has no tool voro_browser_")},
    {"voro_browsers_open", "{}", fails("Voro's browser has no tool voro_browser_voro_browsers_open")},
    {"voro_flow_run", "{}", fails("Voro's browser has no tool voro_browser_voro_flow_run")},
    {"voro_browser_clicks", "{}", fails("Voro's browser has no tool voro_browser_clicks")},
    {"nope", "{}", fails("Voro's browser has no tool voro_browser_nope")},
    {"open", "[1, 2]", gives({B::Open{"", false}})},  // not an object: read as {}
    {"press", "null", fails("keys is missing")},

    // open
    {"open", R"({"url": "  /checkout ", "new_tab": "true"})", gives({B::Open{"/checkout", true}})},
    {"open", R"({"url": "5173", "new_tab": 1})", gives({B::Open{"5173", false}})},
    {"open", R"({"url": 5173})", gives({B::Open{"5173", false}})},
    {"open", R"({"go": "back", "url": "/x", "new_tab": true})", gives({B::Back{}})},
    {"open", R"({"go": "forward"})", gives({B::Forward{}})},
    {"open", R"({"go": "reload", "tab": 3})", gives({B::Reload{}})},
    {"open", R"({"go": "Back"})", fails("go accepts back, forward or reload, not Back")},
    {"open", R"({"go": " back"})", fails("go accepts back, forward or reload, not  back")},
    {"open", R"({"go": "", "url": "/a"})", gives({B::Open{"/a", false}})},
    {"open", R"({"tab": "#2"})", gives({B::Tab{2, std::nullopt}})},
    {"open", R"({"tab": " ##7 "})", gives({B::Tab{7, std::nullopt}})},
    {"open", R"({"close_tab": "+3"})", gives({B::Tab{std::nullopt, 3}})},
    {"open", R"({"tab": 1, "close_tab": 2})", gives({B::Tab{1, 2}})},
    {"open", R"({"tab": 4.0})", gives({B::Tab{4, std::nullopt}})},
    {"open", R"({"tab": null, "url": "/a"})", gives({B::Open{"/a", false}})},
    {"open", R"({"tab": ""})", fails("tab must be an integer")},
    {"open", R"({"tab": "#"})", fails("tab must be an integer")},
    {"open", R"({"tab": "7a"})", fails("tab must be an integer")},
    {"open", R"({"tab": "+-7"})", fails("tab must be an integer")},
    {"open", R"({"tab": -1})", fails("tab must be an integer")},
    {"open", R"({"tab": 1.5})", fails("tab must be an integer")},
    {"open", R"({"tab": 1e30})", fails("tab must be an integer")},
    {"open", R"({"tab": true})", fails("tab must be an integer")},
    {"open", R"({"tab": [1]})", fails("tab must be an integer")},
    {"open", R"({"tab": "99999999999999999999"})", fails("tab must be an integer")},
    {"open", R"({"tab": 4294967296})", fails("tab is too large")},
    {"open", R"({"tab": "18446744073709551615"})", fails("tab is too large")},
    {"open", R"({"close_tab": 65536})", fails("close_tab is too large")},  // tabs are counted in 16 bits
    {"open", R"({"tab": "x", "go": "back"})", fails("tab must be an integer")},
    {"open", R"({"tab": 1, "url": "/a"})", fails("use url or tab, one at a time")},
    {"open", R"({"tab": 1, "url": " \u00a0 "})", gives({B::Tab{1, std::nullopt}})},
    {"open", R"({"login": "work", "url": "/a"})", gives({B::Login{"work"}, B::Open{"/a", false}})},
    {"open", R"({"login": " work\t"})", gives({B::Login{"work"}, B::Open{"", false}})},
    {"open", R"({"login": ""})", gives({B::Login{std::nullopt}, B::Open{"", false}})},
    {"open", R"({"login": null, "url": "/a"})", gives({B::Open{"/a", false}})},
    {"open", R"({"login": "work", "go": "back"})", gives({B::Login{"work"}, B::Back{}})},
    {"open", R"({"login": "work", "go": "up"})", fails("go accepts back, forward or reload, not up")},

    // snapshot
    {"snapshot", "{}", gives({B::Snapshot{false, std::nullopt}})},
    {"snapshot", R"({"find": " price ", "full": true})", gives({B::Find{" price "}})},
    {"snapshot", R"({"find": "  ", "full": "true", "scope": " "})", gives({B::Snapshot{true, std::nullopt}})},
    {"snapshot", R"({"scope": " @e3", "full": "yes"})", gives({B::Snapshot{false, " @e3"}})},

    // click
    {"click", R"({"target": "   "})", fails("target is missing")},
    {"click", R"({"double": true})", fails("target is missing")},
    {"click", R"({"target": "@e1", "hover": "true", "double": true})", gives({B::Hover{"@e1"}})},
    {"click", R"({"target": " #buy", "double": true})", gives({B::Click{" #buy", true}})},

    // fill
    {"fill", "{}", fails("fields is missing: a list of {target, value}")},
    {"fill", R"({"fields": {"target": "@e1", "value": "a"}})", fails("fields is missing: a list of {target, value}")},
    {"fill", R"({"fields": []})", fails("fields is empty")},
    {"fill", R"({"fields": [{"target": "@e1", "value": ""}]})", gives({B::Fill{{{"@e1", ""}}, false, false}})},
    {"fill", R"({"fields": [{"target": "@e2", "value": 42}, {"target": "#ok", "value": true}], "submit": true,
                 "slowly": "true"})",
     gives({B::Fill{{{"@e2", "42"}, {"#ok", "true"}}, true, true}})},
    {"fill", R"({"fields": [{"target": " ", "value": "a"}]})", fails("target is missing")},
    {"fill", R"({"fields": ["@e1"]})", fails("target is missing")},
    {"fill", R"({"fields": [{"target": "a", "value": "b"}, {"target": "c"}]})", fails("value is missing")},
    {"fill", R"({"fields": [{"target": "a", "value": null}]})", fails("value is missing")},
    {"fill", R"({"fields": [{"target": "a", "value": ["b"]}]})", fails("value is missing")},

    // press
    {"press", R"({"keys": " "})", fails("keys is missing")},
    {"press", R"({"keys": "Tab Tab"})", gives({B::Press{"Tab Tab"}})},

    // wait
    {"wait", R"({"text": ["word", "", 3]})", gives({B::Wait{W::Text{{"word"}}, 5000}})},
    {"wait", R"({"text": "ok"})", gives({B::Wait{W::Text{{"ok"}}, 5000}})},
    {"wait", R"({"text": ["a", "b"], "gone": ""})", gives({B::Wait{W::Text{{"a", "b"}}, 5000}})},
    {"wait", R"({"text": "ok", "ms": 100})", fails(kOneThing)},
    {"wait", R"({"gone": "x", "network_idle": true})", fails(kOneThing)},
    {"wait", "{}", fails(kSayWhat)},
    {"wait", R"({"text": [], "gone": "", "selector": null, "network_idle": false})", fails(kSayWhat)},
    {"wait", R"({"text": ["", 3]})", fails(kSayWhat)},
    {"wait", R"({"gone": " spinner "})", gives({B::Wait{W::Gone{" spinner "}, 5000}})},
    {"wait", R"({"selector": "#a", "timeout_ms": 90000})", gives({B::Wait{W::Selector{"#a"}, 60000}})},
    {"wait", R"({"url": "/done", "timeout_ms": "#250"})", gives({B::Wait{W::Url{"/done"}, 250}})},
    {"wait", R"({"network_idle": "true"})", gives({B::Wait{W::NetworkIdle{}, 5000}})},
    {"wait", R"({"ms": 10, "timeout_ms": 0})", gives({B::Wait{W::Ms{10}, 1}})},
    {"wait", R"({"ms": 0})", gives({B::Wait{W::Ms{0}, 5000}})},
    {"wait", R"({"ms": "soon"})", fails("ms must be an integer")},
    {"wait", R"({"text": "a", "ms": "soon"})", fails("ms must be an integer")},  // read before the count
    {"wait", R"({"ms": 5, "timeout_ms": "x"})", fails("timeout_ms must be an integer")},
    {"wait", R"({"url": "a", "timeout_ms": 4294967296})", fails("timeout_ms is too large")},
    {"wait", R"({"timeout_ms": "x"})", fails(kSayWhat)},

    // screenshot, eval, errors, console, network, inspect
    {"screenshot", R"({"full_page": true, "target": " "})", gives({B::Screenshot{true, std::nullopt}})},
    {"screenshot", R"({"target": "@e4"})", gives({B::Screenshot{false, "@e4"}})},
    {"eval", "{}", fails("js is missing")},
    {"eval", R"({"js": "1+1"})", gives({B::Eval{"1+1"}})},
    {"errors", R"({"anything": 1})", gives({B::Errors{}})},
    {"console", R"({"filter": "", "all": true})", gives({B::Console{true, false, std::nullopt}})},
    {"console", R"({"filter": " warn ", "errors_only": "true"})", gives({B::Console{false, true, " warn "}})},
    {"network", R"({"body_of": "#4", "failed": true, "filter": "api"})", gives({B::Network{"api", true, false, 4}})},
    {"network", R"({"all": true})", gives({B::Network{std::nullopt, false, true, std::nullopt}})},
    {"network", R"({"body_of": -1})", fails("body_of must be an integer")},
    {"network", R"({"body_of": 70000})", fails("body_of is too large")},
    {"inspect", R"({"target": "  "})", gives({B::Inspect{std::nullopt}})},
    {"inspect", R"({"target": "@e9"})", gives({B::Inspect{"@e9"}})},

    // emulate
    {"emulate", "{}", gives({B::Emulate{{}, false}})},
    {"emulate", R"({"device": "390×844"})", gives({B::Emulate{viewport(390, 844, true), false}})},
    {"emulate", R"({"device": "1280x800"})", gives({B::Emulate{viewport(1280, 800, false), false}})},
    {"emulate", R"({"device": " 999 X +3840 "})", gives({B::Emulate{viewport(999, 3840, true), false}})},
    {"emulate", R"({"device": "TABLET "})", gives({B::Emulate{viewport(820, 1180, true), false}})},
    {"emulate", R"({"device": "Celular"})", gives({B::Emulate{viewport(390, 844, true), false}})},
    {"emulate", R"({"device": "computador", "reset": true})", gives({B::Emulate{viewport(1280, 800, false), true}})},
    {"emulate", R"({"device": "  "})", gives({B::Emulate{{}, false}})},
    {"emulate", R"({"device": "199x800"})", fails(kDevice + "199x800")},
    {"emulate", R"({"device": "10000x800"})", fails(kDevice + "10000x800")},
    {"emulate", R"({"device": "65536x800"})", fails(kDevice + "65536x800")},
    {"emulate", R"({"device": "800x"})", fails(kDevice + "800x")},
    {"emulate", R"({"device": " Watch "})", fails(kDevice + " Watch ")},
    {"emulate", R"({"theme": "dark", "locale": "", "timezone": "America/Sao_Paulo"})",
     gives({B::Emulate{{.theme = proto::Theme::Dark, .locale = "", .timezone = "America/Sao_Paulo"}, false}})},
    {"emulate", R"({"theme": ""})", gives({B::Emulate{{}, false}})},
    {"emulate", R"({"theme": "Dark"})", fails("theme accepts light, dark or system, not Dark")},
    {"emulate", R"({"device": "watch", "theme": "Dark"})", fails(kDevice + "watch")},
    {"emulate", R"({"network": "offline", "reduced_motion": false})",
     gives({B::Emulate{{.reduced_motion = false, .network = proto::NetworkSpeed::Offline}, false}})},
    {"emulate", R"({"reduced_motion": "yes"})", gives({B::Emulate{{.reduced_motion = false}, false}})},
    {"emulate", R"({"reduced_motion": null, "theme": "system"})",
     gives({B::Emulate{{.theme = proto::Theme::System}, false}})},
    {"emulate", R"({"network": "fast"})", fails("network accepts normal, slow or offline, not fast")},

    // matrix
    {"matrix", "{}",
     gives({B::Matrix{std::nullopt, {375, 768, 1280, 1920}, {proto::Theme::Light, proto::Theme::Dark}}})},
    {"matrix", R"({"widths": [390, 3840], "themes": ["dark"], "url": " /pricing "})",
     gives({B::Matrix{"/pricing", {390, 3840}, {proto::Theme::Dark}}})},
    {"matrix", R"({"widths": []})", fails("widths takes from 1 to 6 widths")},
    {"matrix", R"({"widths": [200, 300, 400, 500, 600, 700, 800]})", fails("widths takes from 1 to 6 widths")},
    {"matrix", R"({"widths": [375, "big"]})", fails("widths: \"big\" is not a width between 200 and 3840")},
    {"matrix", R"({"widths": [199, 3841]})", fails("widths: 199 is not a width between 200 and 3840")},
    {"matrix", R"({"widths": [-400]})", fails("widths: -400 is not a width between 200 and 3840")},
    {"matrix", R"({"widths": 375})", fails("widths is a list of widths, like [375, 1280]")},
    {"matrix", R"({"themes": "dark"})", fails("themes is a list: [\"light\", \"dark\"]")},
    {"matrix", R"({"themes": []})", fails("themes is empty")},
    {"matrix", R"({"themes": ["dark", "Light"]})", fails("themes accepts light and dark, not \"Light\"")},
    {"matrix", R"({"themes": ["system"], "widths": [1]})", fails("widths: 1 is not a width between 200 and 3840")},

    // mock
    {"mock", "{}", gives({B::Mock{std::nullopt, std::nullopt, std::nullopt}})},
    {"mock", R"({"state": " SloW "})", gives({B::Mock{proto::MockState::Slow, std::nullopt, std::nullopt}})},
    {"mock", R"({"state": "off", "url": "/x"})",
     fails("url is only for the gallery (without state); to force a state, open the page first")},
    {"mock", R"({"state": " Broken"})",
     fails("state accepts error, empty, slow, huge, offline or off, not broken")},
    {"mock", R"({"url": " /p ", "match": " /api ", "state": " "})", gives({B::Mock{std::nullopt, "/api", "/p"}})},

    // handoff
    {"handoff", R"({"url": "https://a.test"})", fails("reason is missing")},
    {"handoff", R"({"reason": "log in", "url": " "})", gives({B::Handoff{"log in", std::nullopt}})},
    {"handoff", R"({"reason": " 2FA", "url": " https://a.test ", "_withdraw": true})",
     gives({B::Handoff{" 2FA", "https://a.test"}})},
};

// One test covers all rows, and its checks are of the kind that goes on after a failure, so a
// single run lists each row that differs.
TEST(browser_guard_tool_args, Table) {
  for (const Case& c : kCases) {
    // Json::parse throws on malformed text, so a typing mistake in a row's arguments ends the test
    // there instead of showing as a parser error.
    Result<Calls> got = browser::parse_browser_tool_args(c.tool, Json::parse(c.arguments));
    // Tool and arguments together identify the row in messages, as the rows have no names.
    const std::string where = std::string(c.tool) + " " + c.arguments;
    // The two sides differ when success was expected and an error came, or the reverse. This goes
    // first because the branches below read the value or the error and need to know which one is
    // there.
    if (c.want.error.empty() != got.ok()) {
      // Prints what did come back, the actions or the error text, since the expected side can be
      // read from the row.
      ADD_FAILURE() << where << " gave " << (got.ok() ? shown(*got) : got.error().text());
    } else if (got.ok()) {
      // The comparison covers type, fields and order of the actions; both lists are printed
      // because the types alone may look the same.
      EXPECT_EQ(*got, c.want.calls) << where << "\n got: " << shown(*got) << "\nwant: " << shown(c.want.calls);
    } else {
      EXPECT_EQ(got.error().text(), c.want.error) << where;
    }
  }
}

// The readers on values a parsed argument list never holds as such.
TEST(browser_guard_tool_args, ReadersOnBuiltValues) {
  Json a = Json::object();
  // The JSON library stores a parsed 7 as unsigned but a C++ int as signed, so count has to accept
  // both kinds; a negative one is still refused.
  a["n"] = 7;  // a signed integer, as code builds it
  a["neg"] = -7;
  a["f"] = 2.5;
  a["t"] = true;
  // The text is wrapped in an em space and an ideographic space, so trimming has to know Unicode
  // spaces and not just ASCII ones.
  a["s"] = "\u2003 padded\u3000";
  EXPECT_EQ(browser::args::count(a, "n").value(), 7u);
  EXPECT_EQ(browser::args::count(a, "neg").error().text(), "neg must be an integer");
  // A missing key is a success with nothing in it, so callers can tell "not given" from "given but
  // wrong".
  EXPECT_FALSE(browser::args::count(a, "absent").value().has_value());
  // Numbers and switches are turned into text, which is how a url of 5173 or a fill value of 42
  // works in the table.
  EXPECT_EQ(browser::args::text(a, "f"), "2.5");
  EXPECT_EQ(browser::args::text(a, "t"), "true");
  EXPECT_FALSE(browser::args::text(a, "absent").has_value());
  EXPECT_EQ(browser::args::trimmed(a, "s"), "padded");
  // non_blank uses trimming only to decide whether there is any text; what it returns keeps its
  // spaces.
  EXPECT_EQ(browser::args::non_blank(a, "s"), "\u2003 padded\u3000");
  a["s"] = "  MiXeD Ä ";
  // Only ASCII letters are lowered: MiXeD changes and Ä stays.
  EXPECT_EQ(browser::args::trimmed_lower(a, "s"), "mixed Ä");
  // A hand-built text with a bad byte still makes a message.
  a["widths"] = Json::array({std::string("\xff")});
  EXPECT_EQ(browser::args::widths(a, "widths").error().text(),
            "widths: \"\xEF\xBF\xBD\" is not a width between 200 and 3840");
}

}  // namespace
