// windows.json as the daemon writes and reads it, and what the desktop
// helper's replies are taken to say.
#include "cli/daemon/window/grants.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cli/daemon/window/helper.h"

namespace {

window::WindowInfo zenity() {
  window::WindowInfo w;
  w.id = 4194311;
  w.pid = 321;
  w.app = "Zenity";
  w.bundle = "zenity";
  w.title = "Formulário";
  w.frame = {10, 20, 300.5f, 200};
  return w;
}

TEST(WindowGrants, WriteReadsBackAndANonFiniteFrameIsNullThenZero) {
  window::WindowInfo w = zenity();
  w.frame[2] = std::numeric_limits<float>::quiet_NaN();
  const std::string text = windows::grants_text({{"b-agent", zenity()}, {"a-agent", w}});
  EXPECT_NE(text.find("\"v\": 1"), std::string::npos) << text;
  EXPECT_LT(text.find("a-agent"), text.find("b-agent")) << "sorted by key";
  EXPECT_NE(text.find("null"), std::string::npos) << text;
  auto back = windows::parse_grants(text);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ(back->at("b-agent"), zenity());
  EXPECT_EQ(back->at("a-agent").frame[2], 0.0f) << "one bad frame loses no grant";
  EXPECT_EQ(back->at("a-agent").title, "Formulário");
}

TEST(WindowGrants, ReadsTheShortAndArrayFormsAndRefusesDamagedFiles) {
  struct Case {
    const char* text;
    int grants;  // -1: not a grants file
  };
  const Case cases[] = {
      {R"({"v":1,"grants":{"k":{"id":1,"pid":2,"app":"A"}}})", 1},
      {R"({"v":1,"grants":{"k":[1,2,"A","b","t",[0,0,null,4]]}})", 1},
      {R"([1,{"k":{"id":1,"pid":-2,"app":"A"}}])", 1},
      {R"({"v":1})", 0},
      {R"({"v":1,"grants":{"k":{"pid":2,"app":"A"},"j":{"id":1,"pid":2,"app":7}}})", 0},
      {R"({"grants":{"k":{"id":1,"pid":2,"app":"A"}}})", -1},
      {R"({"v":2,"grants":{}})", -1},
      {R"({"v":1,"grants":{}} trailing)", -1},
      {"", -1},
      {"[1]", -1},
  };
  for (const Case& c : cases) {
    auto got = windows::parse_grants(c.text);
    if (c.grants < 0) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(static_cast<int>(got->size()), c.grants) << c.text;
    }
  }
  auto short_form = windows::parse_grants(R"({"v":1,"grants":{"k":{"id":1,"pid":2,"app":"A"}}})");
  ASSERT_TRUE(short_form);
  const window::WindowInfo& w = short_form->at("k");
  EXPECT_EQ(w.bundle, "");
  EXPECT_EQ(w.frame, (std::array<float, 4>{0, 0, 0, 0}));
  const std::string rewritten = windows::grants_text(*short_form);
  for (const char* key : {"\"bundle\"", "\"title\"", "\"frame\""}) {
    EXPECT_NE(rewritten.find(key), std::string::npos) << key;
  }
}

TEST(WindowHelperReply, TheFirstJsonLineDecides) {
  using windows::WindowFailure;
  struct Case {
    const char* out;
    std::string message;  // empty: a result
  };
  const Case cases[] = {
      {"log line\n{\"t\":\"windows\",\"windows\":[]}\n{\"t\":\"error\",\"message\":\"late\"}\n", ""},
      {"{\"t\":\"error\",\"code\":\"gone\",\"message\":\"no\"}\r\n",
       "the granted window closed; ask for another with voro_window_list and request"},
      {"{\"t\":\"error\",\"code\":\"x\",\"message\":\"it broke\"}\n", "it broke"},
      {"{\"t\":\"error\",\"message\":3}\n", "voro-ai failed"},
      {"{\"t\":\"state\",\"state\":\"granted\",\"screen\":true}\n", ""},
      {"", "voro-ai did not respond"},
      {"not json\n", "voro-ai did not respond"},
  };
  for (const Case& c : cases) {
    windows::HelperResult<windows::Json> r = windows::read_reply(c.out);
    if (c.message.empty()) {
      EXPECT_TRUE(std::holds_alternative<windows::Json>(r)) << c.out;
    } else {
      ASSERT_TRUE(std::holds_alternative<WindowFailure>(r)) << c.out;
      EXPECT_EQ(std::get<WindowFailure>(r).message(), c.message) << c.out;
    }
  }
  windows::HelperResult<windows::Json> denied = windows::read_reply("{\"t\":\"state\",\"state\":\"denied\"}\n");
  ASSERT_TRUE(std::holds_alternative<WindowFailure>(denied));
  const auto* p = std::get_if<WindowFailure::PermissionMissing>(&std::get<WindowFailure>(denied).kind);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "tela") << "no name means the screen";
}

TEST(WindowHelperReply, ListEntriesMissingANameAreDroppedAndFramesDefaultToZero) {
  const windows::Json reply = windows::Json::parse(R"({"t":"windows","screen":true,"windows":[
    {"id":5,"pid":7,"app":"A","bundle":"a","title":"T","y":2,"w":30,"h":40},
    {"id":6,"pid":7,"app":"A","bundle":"a"},
    {"id":-1,"pid":7,"app":"A","bundle":"a","title":""},
    {"id":8,"pid":"7","app":"A","bundle":"a","title":""}]})");
  std::vector<window::WindowInfo> got = windows::windows_of(reply);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, 5u);
  EXPECT_EQ(got[0].frame, (std::array<float, 4>{0, 2, 30, 40}));
  const window::WindowAccess a = windows::access_of(reply);
  EXPECT_TRUE(a.screen);
  EXPECT_FALSE(a.accessibility);
  EXPECT_TRUE(a.checked);
}

}  // namespace
