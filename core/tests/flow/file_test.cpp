// Flow files as hand-editors and the recorder write them: the canonical
// writer, the strict reader, the name rule, and the listing that offers the
// valid files to agents and clients.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/flow/catalogue.h"
#include "core/flow/file.h"
#include "tests/support/temp_home.h"

namespace flow_file_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using flow::Action;

// An open, a sign-in, a fill, a click and a press, with one parameter that has an example and a
// secret one that has none, so the written text and the round trip cover all of these forms. The ñ
// checks that text outside ASCII is written as it is and not as an escape.
flow::Flow checkout() {
  flow::Flow f;
  f.description = "Buys the cart";
  f.site = "http://shop.test:8080";
  f.params = {{"card_name", "Name on card", "Ada Lovelace", false}, {"code", "Code", std::nullopt, true}};
  f.steps = {
      {Action{Action::Open{"/cart"}}, std::nullopt, std::nullopt, std::nullopt},
      {Action{Action::SignIn{"/login", "/account", {"textbox", "Contraseña"}}}, std::nullopt, std::nullopt, "sign in"},
      {Action{Action::Fill{{"textbox", "Name on card"}, "{{card_name}}", true}}, "/paid/", "Thanks, {{card_name}}",
       std::nullopt},
      {Action{Action::Click{{"button", "Pay"}}}, std::nullopt, std::nullopt, std::nullopt},
      {Action{Action::Press{"Enter"}}, std::nullopt, std::nullopt, std::nullopt},
  };
  return f;
}

TEST(browser_flows_file, WritesTheCanonicalFormAndReadsItBack) {
  test_support::TempDir dir;
  const fs::path path = flows::flow_path(dir.path(), "checkout");
  ASSERT_TRUE(flows::write_flow(path, checkout()));
  // No temporary file may stay beside the flow once the write has succeeded.
  EXPECT_FALSE(fs::exists(dir.path() / ".voro/flows/checkout.json.tmp"));
  const std::string text = dir.read(".voro/flows/checkout.json");
  // Fields without a value are left out, and so is secret when it is false, as for card_name. The
  // whole text is compared, so the order of keys, the two-space indentation and the final line
  // break are part of the format.
  EXPECT_EQ(text, R"({
  "description": "Buys the cart",
  "site": "http://shop.test:8080",
  "params": [
    {
      "name": "card_name",
      "field": "Name on card",
      "example": "Ada Lovelace"
    },
    {
      "name": "code",
      "field": "Code",
      "secret": true
    }
  ],
  "steps": [
    {
      "open": "/cart"
    },
    {
      "sign_in": {
        "at": "/login",
        "then": "/account",
        "password": {
          "role": "textbox",
          "name": "Contraseña"
        }
      },
      "note": "sign in"
    },
    {
      "fill": {
        "target": {
          "role": "textbox",
          "name": "Name on card"
        },
        "value": "{{card_name}}",
        "submit": true
      },
      "expect_url": "/paid/",
      "expect_text": "Thanks, {{card_name}}"
    },
    {
      "click": {
        "role": "button",
        "name": "Pay"
      }
    },
    {
      "press": "Enter"
    }
  ]
}
)");
  Result<flow::Flow> back = flows::read_flow(path);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, checkout());

  // Without steps the writer still writes the list; the reader refuses it.
  flow::Flow empty;
  ASSERT_TRUE(flows::write_flow(path, empty));
  EXPECT_EQ(dir.read(".voro/flows/checkout.json"), "{\n  \"steps\": []\n}\n");
  Result<flow::Flow> refused = flows::read_flow(path);
  ASSERT_FALSE(refused);
  // The path stands before the reason, which tells the user which of several files was refused.
  EXPECT_EQ(refused.error().text(), path.string() + ": no steps");
}

TEST(browser_flows_file, ReadsLenientlyWhereTheFormatAllowsAndRefusesTheRest) {
  struct Case {
    const char* what;
    const char* text;
    const char* error;  // "" when it reads
  };
  const Case cases[] = {
      {"nulls read as absent", R"({"site": null, "params": [{"name":"a","field":"A","example":null}], "steps":[{"open":"/"}]})", ""},
      {"unknown keys are ignored", R"({"v": 2, "steps":[{"open":"/","by":"newer","note":"x"}]})", ""},
      {"the first action key acts", R"({"steps":[{"click":["button","Go"],"fill":{"target":["textbox","A"],"value":"x"}}]})", ""},
      {"positional flow and parts", R"(["d", null, null, [["a","A"]], [{"fill":[["textbox","A"],"x"]}]])", ""},
      {"fill without submit", R"({"steps":[{"fill":{"target":{"role":"textbox","name":"A"},"value":"x"}}]})", ""},
      {"sign-in without then", R"({"steps":[{"sign_in":{"at":"/in","password":["textbox","P"]}}]})", ""},
      {"a step of only a note", R"({"steps":[{"note":"x"}]})", "no variant of enum Action found in flattened data"},
      {"fill without value", R"({"steps":[{"fill":{"target":["textbox","A"]}}]})", "missing field `value`"},
      {"sign-in without password", R"({"steps":[{"sign_in":{"at":"/in"}}]})", "missing field `password`"},
      {"no steps key", R"({"description":"x"})", "missing field `steps`"},
      {"a key twice", "{\"steps\":[{\"open\":\"/\"}],\n\"steps\":[]}", "line 2"},
      {"trailing text", R"({"steps":[{"open":"/"}]} x)", "line 1"},
      {"a param without field", R"({"params":[{"name":"a"}],"steps":[{"open":"/"}]})", "missing field `field`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<flow::Flow> got = flows::parse_flow(c.text, "f.json");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(got) << got.error().text();
      continue;
    }
    ASSERT_FALSE(got);
    // The label passed to parse_flow has to start the message; the rest is searched for the
    // expected words and not compared whole.
    EXPECT_TRUE(got.error().text().starts_with("f.json: ")) << got.error().text();
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
  }
  // The table shows that a step with two action keys is read; this shows that the click, written
  // first, is the one that acts.
  Result<flow::Flow> first = flows::parse_flow(
      R"({"steps":[{"click":["button","Go"],"fill":{"target":["textbox","A"],"value":"x"}}]})", "f.json");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->steps[0].action.is<Action::Click>());
  Result<flow::Flow> missing = flows::read_flow("/nonexistent/f.json");
  ASSERT_FALSE(missing);
  // A file that does not exist gives the system's message without the path, unlike a refusal of
  // the content.
  EXPECT_EQ(missing.error().text(), "No such file or directory");
}

TEST(browser_flows_file, NamesBecomeStems) {
  // Letters are lower-cased and lose their accents, and a run of other characters becomes one
  // underscore, with none left at either end. The limit is 40 characters: 39 "x" and the
  // underscore fill it, "yz" is cut off, and the underscore now at the end goes too, leaving 39. A
  // name with nothing to keep gives an empty stem.
  const std::pair<std::string, std::string> cases[] = {
      {"Log in, then pay!", "log_in_then_pay"},
      {"  --Ação rápida--  ", "acao_rapida"},
      {std::string(60, 'a'), std::string(40, 'a')},
      {"\u65e5\u672c", ""},
      {"a__b", "a_b"},
      {std::string(39, 'x') + "-yz", std::string(39, 'x')},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(flows::slug(name), stem) << name;
}

TEST(browser_flows_file, AddressesOnTheSiteBecomeRelative) {
  const std::optional<std::string> site = "http://shop.test:8080";
  EXPECT_EQ(flows::relative_to_base("http://shop.test:8080/cart?x=1", site), "/cart?x=1");
  EXPECT_EQ(flows::relative_to_base("http://shop.test:8080", site), "/");
  // Port 80800 begins with the same text as 8080, so a plain prefix test would turn this address
  // into "0/x". The origin has to match as a whole, scheme included.
  EXPECT_EQ(flows::relative_to_base("http://shop.test:80800/x", site), "http://shop.test:80800/x");
  EXPECT_EQ(flows::relative_to_base("https://shop.test:8080/", site), "https://shop.test:8080/");
  EXPECT_EQ(flows::relative_to_base("http://shop.test:8080/a", std::nullopt), "http://shop.test:8080/a");
  EXPECT_EQ(flows::origin_of("https://a.test:1/b?c"), "https://a.test:1");
  EXPECT_EQ(flows::origin_of("/b"), "");
}

class browser_flows_catalogue : public ::testing::Test {
 protected:
  // Writes the text as given and without write_flow, so that neither the file name nor the content
  // need be valid.
  void put(const fs::path& root, const std::string& file, const std::string& text) {
    fs::create_directories(root / ".voro/flows");
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a listing reads it.
    std::ofstream(root / ".voro/flows" / file) << text;
  }
  std::vector<std::string> names(const std::vector<flows::Entry>& entries) {
    std::vector<std::string> out;
    for (const flows::Entry& e : entries) out.push_back(e.name);
    return out;
  }
  test_support::TempDir a_, b_;
};

constexpr const char* kValid = R"({"steps":[{"open":"/"}]})";

TEST_F(browser_flows_catalogue, ListsOnlyFilesNamedAsFlows) {
  for (const char* file : {"Checkout.json", "check out.json", "checkout.JSON", "checkout.json.tmp", ".json",
                           "checkout.json", "check_out.json", "zeta.json"}) {
    put(a_.path(), file, kValid);
  }
  put(a_.path(), "broken.json", "{");
  // A file is listed when its name is already a stem followed by .json, and the result is sorted:
  // "_" comes before "o" in ASCII, so check_out precedes checkout. broken.json has a good name but
  // no readable flow, and is left out without failing the listing.
  EXPECT_EQ(names(flows::list_flows({a_.path()})), (std::vector<std::string>{"check_out", "checkout", "zeta"}));
  // This root has no .voro/flows folder, which gives an empty list and no error.
  EXPECT_TRUE(flows::list_flows({b_.path()}).empty());
}

TEST_F(browser_flows_catalogue, TheFirstRootWinsUnlessItsFileIsBroken) {
  put(a_.path(), "one.json", R"({"description":"first","steps":[{"open":"/"}]})");
  put(b_.path(), "one.json", R"({"description":"second","steps":[{"open":"/"}]})");
  // Without steps the file is refused by the reader, so it does not hide the valid two.json of the
  // second root.
  put(a_.path(), "two.json", R"({"steps":[]})");
  put(b_.path(), "two.json", R"({"description":"second","steps":[{"open":"/"}]})");
  const std::vector<flows::Entry> listed = flows::list_flows({a_.path(), b_.path()});
  ASSERT_EQ(names(listed), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(listed[0].flow.description, "first");
  EXPECT_EQ(listed[1].flow.description, "second");
  EXPECT_EQ(listed[1].path, b_.path() / ".voro/flows/two.json");
}

TEST_F(browser_flows_catalogue, TheToolNamesEveryFlowAndItsOpenParameters) {
  EXPECT_FALSE(flows::flow_tool_description({}));
  put(a_.path(), "pay.json",
      R"({"description":"Pays","login":"Work","params":[{"name":"who","field":"Who"},{"name":"pin","field":"PIN","secret":true}],"steps":[{"open":"/"},{"open":"/b"}]})");
  put(a_.path(), "secret.json", R"({"params":[{"name":"pin","field":"PIN","secret":true}],"steps":[{"open":"/"}]})");
  put(a_.path(), "long.json", R"({"description":")" + std::string(200, 'd') + R"(","steps":[{"open":"/"}]})");
  // Sorted by name this gives long, pay and secret, the order that the indices 1 and 2 below rely
  // on.
  const std::vector<flows::Entry> listed = flows::list_flows({a_.path()});
  std::optional<Json> tool = flows::flow_tool_description(listed);
  ASSERT_TRUE(tool);
  std::vector<std::string> keys;
  // ordered_json keeps the order of insertion, so this walk checks the order of the keys as well
  // as their names.
  for (auto it = tool->begin(); it != tool->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
  EXPECT_EQ((*tool)["name"], "voro_flow_run");
  const std::string description = (*tool)["description"];
  EXPECT_TRUE(description.starts_with("Runs in your Voro browser a flow the user recorded (in .voro/flows): login, "
                                      "menus and forms without fumbling. Says step by step"));
  const std::string list = description.substr(description.find("Flows: ") + 7);
  const std::string long_line = list.substr(0, list.find("; "));
  EXPECT_TRUE(long_line.starts_with("long() \u2014 ddd"));
  EXPECT_TRUE(long_line.ends_with("d\u2026"));
  // Secret parameters are not named: pay shows who but not pin, and secret shows empty
  // parentheses. A flow without a description has no dash after it.
  EXPECT_EQ(list.substr(long_line.size()), "; pay(who) \u2014 Pays; secret()");
  EXPECT_EQ((*tool)["inputSchema"].dump(),
            R"({"type":"object","properties":{"name":{"type":"string","enum":["long","pay","secret"]},)"
            R"("params":{"type":"object","additionalProperties":{"type":"string"},)"
            R"("description":"Value of each parameter, by name"}},"required":["name"]})");
  const proto::FlowView pay = flows::flow_view(listed[1]);
  EXPECT_EQ(pay, (proto::FlowView{"pay", "Pays", {"who"}, 2, "Work"}));
  EXPECT_TRUE(flows::flow_view(listed[2]).params.empty());

  // Names from f100 to f130 have three digits, so their order as text is their order as numbers.
  // The description names 30 flows, the last of them f129, and counts the remaining one as (+1),
  // while the enum holds all 31, so f130 can still be chosen.
  for (int i = 0; i < 31; ++i) put(b_.path(), "f" + std::to_string(100 + i) + ".json", kValid);
  std::optional<Json> many = flows::flow_tool_description(flows::list_flows({b_.path()}));
  ASSERT_TRUE(many);
  const std::string many_text = (*many)["description"];
  EXPECT_TRUE(many_text.ends_with("; f129(); (+1)")) << many_text;
  EXPECT_EQ((*many)["inputSchema"]["properties"]["name"]["enum"].size(), 31u);
}

TEST(browser_flows_run_args, ReadsTheNameAndTheParameters) {
  struct Case {
    const char* args;
    const char* error;  // "" when read
  };
  // The name must be text that is not blank, and it is trimmed. Null for params counts as none
  // given, but a null value inside it is refused, and so is an object.
  const Case cases[] = {
      {R"({"name":"  "})", "name is missing"},
      {R"({"name":3})", "name is missing"},
      {R"({})", "name is missing"},
      {R"({"name":"pay","params":[1]})", "params is an object: {\"name\": \"value\"}"},
      {R"({"name":"pay","params":{"who":null}})", "parameter who must be text"},
      {R"({"name":"pay","params":{"who":{"a":1}}})", "parameter who must be text"},
      {R"({"name":" pay ","params":null})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Result<proto::BrowserCall::FlowRun> got = flows::parse_run_args(Json::parse(c.args));
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->name, "pay");
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
  Result<proto::BrowserCall::FlowRun> got =
      flows::parse_run_args(Json::parse(R"({"name":"pay","params":{"n":3," b":true,"a":"x y"}})"));
  ASSERT_TRUE(got);
  // A number and a boolean turn into their JSON text. Unlike the flow's name, the keys are not
  // trimmed: the space in " b" stays.
  EXPECT_EQ(got->params, (std::map<std::string, std::string>{{" b", "true"}, {"a", "x y"}, {"n", "3"}}));
}

}  // namespace flow_file_test
