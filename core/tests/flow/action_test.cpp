#include "core/flow/action.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/proto/codec.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(FlowAction, SignInAndFillRead) {
  auto sign_in = flow::read_sign_in(Json::parse(R"({"at":"/login","password":{"role":"textbox","name":"Password"},"extra":1})"));
  ASSERT_TRUE(sign_in) << sign_in.error().text();
  EXPECT_EQ(*sign_in, (flow::Action::SignIn{"/login", std::nullopt, {"textbox", "Password"}}));

  auto fill = flow::read_fill(Json::parse(R"({"target":{"role":"textbox","name":"Email"},"value":"me"})"));
  ASSERT_TRUE(fill) << fill.error().text();
  EXPECT_EQ(*fill, (flow::Action::Fill{{"textbox", "Email"}, "me", false}));

  auto listed = flow::read_fill(Json::parse(R"([{"role":"textbox","name":"Email"},"me",true])"));
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, (flow::Action::Fill{{"textbox", "Email"}, "me", true}));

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
    std::string error = "read";
    if (c.fill) {
      if (auto fill = flow::read_fill(value); !fill) error = fill.error().text();
    } else if (auto sign_in = flow::read_sign_in(value); !sign_in) {
      error = sign_in.error().text();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST(FlowAction, RepeatedFieldIsRefused) {
  auto step = proto::from_json_text<flow::Action>(R"({"sign_in":{"at":"x","at":"y","password":{"role":"a","name":"b"}}})");
  ASSERT_FALSE(step);
  EXPECT_EQ(step.error().text().substr(0, 20), "duplicate field `at`");
}

}  // namespace
