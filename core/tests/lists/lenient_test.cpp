/*
 * Checks readers that must survive partly bad input: a bad board line or window element is dropped
 * alone and its neighbours are kept in order. The path check at the end is the strict one,
 * deciding by the file name alone.
 */
#include "core/lists/lenient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

TEST(LenientBoard, BadLinesArePassedOverAndTheRestKeptInOrder) {
  // Two of the six lines survive. The "\r" before a newline does no harm, while the last line, cut
  // off inside a string, is skipped like the one that is not JSON.
  const std::string text =
      "{\"at\":1,\"from\":null,\"author\":\"ana\",\"text\":\"one\"}\n"
      "\n"
      "{\"at\":\"soon\",\"author\":\"x\",\"text\":\"wrong type\"}\n"
      "not json\n"
      "{\"at\":2,\"from\":null,\"author\":\"bo\",\"text\":\"two\"}\r\n"
      "{\"at\":3,\"from\":null,\"author\":\"cy\",\"text\":\"cut";
  const std::vector<proto::BoardPost> posts = lenient::board_lines(text);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].text, "one");
  EXPECT_EQ(posts[1].author, "bo");
  EXPECT_TRUE(lenient::board_lines("").empty());
}

TEST(LenientWindows, EachElementIsReadOnItsOwn) {
  // An element needs a whole, non-negative id and a whole pid, which may be negative. Other fields
  // fall back when their type is wrong: app 5 becomes "" and w "wide" becomes 0. The id 4294967297
  // is 2^32 + 1, so it is kept as 1.
  const Json list = Json::parse(R"([
    {"id": 7, "pid": 120, "app": "Notes"},
    {"id": -1, "pid": 5},
    {"id": 8, "pid": 2.5},
    {"id": 9},
    "not an object",
    {"id": 4294967297, "pid": -3, "app": 5, "bundle": "b", "title": "t", "x": 1.5, "y": 2, "w": "wide", "h": 4}
  ])");
  const std::vector<window::WindowInfo> windows = lenient::window_entries(list);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].id, 7u);
  EXPECT_EQ(windows[0].pid, 120);
  EXPECT_EQ(windows[0].app, "Notes");
  EXPECT_EQ(windows[0].bundle, "");
  EXPECT_EQ(windows[0].title, "");
  EXPECT_EQ(windows[0].frame, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(windows[1].id, 1u);  // the low 32 bits
  EXPECT_EQ(windows[1].pid, -3);
  EXPECT_EQ(windows[1].app, "");
  EXPECT_EQ(windows[1].frame, (std::array<float, 4>{1.5f, 2, 0, 4}));
  EXPECT_TRUE(lenient::window_entries(Json::object()).empty());
}

TEST(LenientApp, OnlyABuiltAppIsOpened) {
  struct Case {
    const char* path;
    bool app;
  };
  // The ending must be exactly ".app" with a name before it, and test bundles and their runners
  // are refused despite that ending.
  const Case cases[] = {
      {"build/Debug-iphonesimulator/MyApp.app", true},
      {"MyApp.app", true},
      {"build/MyAppTests.app", false},
      {"build/MyAppUITests-Runner.app", false},
      {".app", false},
      {"build/MyApp.appex", false},
      {"build/MyApp.App", false},
      {"build/..", false},
      {"build/MyApp", false},
  };
  for (const Case& c : cases) EXPECT_EQ(lenient::is_built_app(c.path), c.app) << c.path;
}

}  // namespace
