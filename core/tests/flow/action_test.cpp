/*
 * Checks how JSON becomes a flow::Action: read_sign_in, read_fill and read_target read one value,
 * while take_action finds the action's key in a step and removes it, leaving the rest of the step
 * to its caller. Objects and positional lists are both accepted, and refusals are compared by
 * their text. The last test goes through proto::from_json_text, since a repeated key can be seen
 * in the text but no longer in a parsed object.
 */
#include "core/flow/action.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/proto/codec.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(FlowAction, SignInAndFillRead) {
  // The unknown key "extra" is ignored, and the absent second field of the sign-in reads as no
  // value.
  auto sign_in = flow::read_sign_in(Json::parse(R"({"at":"/login","password":{"role":"textbox","name":"Password"},"extra":1})"));
  ASSERT_TRUE(sign_in) << sign_in.error().text();
  EXPECT_EQ(*sign_in, (flow::Action::SignIn{"/login", std::nullopt, {"textbox", "Password"}}));

  auto fill = flow::read_fill(Json::parse(R"({"target":{"role":"textbox","name":"Email"},"value":"me"})"));
  ASSERT_TRUE(fill) << fill.error().text();
  EXPECT_EQ(*fill, (flow::Action::Fill{{"textbox", "Email"}, "me", false}));

  auto listed = flow::read_fill(Json::parse(R"([{"role":"textbox","name":"Email"},"me",true])"));
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, (flow::Action::Fill{{"textbox", "Email"}, "me", true}));

  // A list may stop before submit, which then is false, and the target inside it may itself be a
  // list.
  auto short_fill = flow::read_fill(Json::parse(R"([["textbox","Email"],"me"])"));
  ASSERT_TRUE(short_fill) << short_fill.error().text();
  EXPECT_FALSE(short_fill->submit);

  auto target = flow::read_target(Json::parse(R"(["button","Go"])"));
  ASSERT_TRUE(target) << target.error().text();
  EXPECT_EQ(*target, (flow::Target{"button", "Go"}));
}

TEST(FlowAction, Refusals) {
  struct Case {
    const char* name;
    bool fill;
    const char* value;
    const char* error;
  };
  // In list form a fill may leave out its last element, but a sign-in must have all three: two are
  // refused for their number, though the second could be null.
  const Case cases[] = {
      {"fill without value", true, R"({"target":{"role":"textbox","name":"Email"}})", "missing field `value`"},
      {"sign-in without password", false, R"({"at":"x"})", "missing field `password`"},
      {"fill too long", true, R"([{"role":"textbox","name":"Email"},"me",true,1])",
       "invalid length 4, expected fewer elements in array"},
      {"sign-in of two", false, R"(["x",null])", "invalid length 2, expected struct variant Action::SignIn with 3 elements"},
      {"text", false, R"("x")", "invalid type: string \"x\", expected struct variant Action::SignIn"},
      {"number", true, "3", "invalid type: integer `3`, expected struct variant Action::Fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = Json::parse(c.value);
    // This word stays when the value is accepted, so a missing refusal fails the comparison below
    // in a readable way.
    std::string error = "read";
    if (c.fill) {
      if (auto fill = flow::read_fill(value); !fill) error = fill.error().text();
    } else if (auto sign_in = flow::read_sign_in(value); !sign_in) {
      error = sign_in.error().text();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(FlowAction, TakenFromTheStep) {
  struct Case {
    const char* name;
    const char* step;
    flow::Action want;
    const char* left;
  };
  const Case cases[] = {
      {"click leaves the note", R"({"click":{"role":"button","name":"Save"},"note":"x"})",
       flow::Action{flow::Action::Click{{"button", "Save"}}}, R"({"note":"x"})"},
      {"target as a pair", R"({"title":"t","click":["link","Docs"]})", flow::Action{flow::Action::Click{{"link", "Docs"}}},
       R"({"title":"t"})"},
      {"the first action key wins", R"({"open":"/home","click":["link","Docs"]})", flow::Action{flow::Action::Open{"/home"}},
       R"({"click":["link","Docs"]})"},
      {"press", R"({"press":"Enter"})", flow::Action{flow::Action::Press{"Enter"}}, "{}"},
      {"target keys beyond role and name", R"({"click":{"name":"Go","x":1,"role":"button"}})",
       flow::Action{flow::Action::Click{{"button", "Go"}}}, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json step = Json::parse(c.step);
    auto action = flow::take_action(step);
    ASSERT_TRUE(action) << action.error().text();
    EXPECT_EQ(*action, c.want);
    // The dump shows that the key acted on is gone and the others are untouched, even a second
    // action key such as click after open.
    EXPECT_EQ(step.dump(), c.left);
  }
}

TEST(FlowAction, TakeRefusals) {
  // Keys are matched with their case, so "Click" is no action. A target in list form needs two
  // elements, and one or three of them get different errors.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"note":"x","Click":["a","b"]})", "no variant of enum Action found in flattened data"},
      {"[]", "no variant of enum Action found in flattened data"},
      {R"({"click":{"role":"button"}})", "missing field `name`"},
      {R"({"click":["a","b","c"]})", "invalid length 3, expected fewer elements in array"},
      {R"({"click":["a"]})", "invalid length 1, expected struct Target with 2 elements"},
      {R"({"click":"Save"})", "invalid type: string \"Save\", expected struct Target"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto step = json::parse(text);
    ASSERT_TRUE(step) << step.error().text();
    const Json before = *step;
    auto action = flow::take_action(*step);
    ASSERT_FALSE(action);
    EXPECT_EQ(action.error().text(), error);
    // A refusal leaves the step whole, also where the click key was found and its target could not
    // be read.
    EXPECT_EQ(*step, before);
  }
}

TEST(FlowAction, RepeatedFieldIsRefused) {
  auto step = proto::from_json_text<flow::Action>(R"({"sign_in":{"at":"x","at":"y","password":{"role":"a","name":"b"}}})");
  ASSERT_FALSE(step);
  // 20 is the length of the expected words, so whatever follows them in the message is left open.
  EXPECT_EQ(step.error().text().substr(0, 20), "duplicate field `at`");
  auto target = proto::from_json_text<flow::Target>(R"({"role":"a","name":"b","role":"c"})");
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error().text().substr(0, 22), "duplicate field `role`");
}

}  // namespace
