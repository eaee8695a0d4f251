// DevTools call frames read as the stack of a console entry.
#include "cli/daemon/browser/page_log.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

TEST(StackFrame, WhatACallFrameGives) {
  struct Case {
    const char* frame;
    bool kept;
    std::int32_t line, column;
    const char* function;
  } cases[] = {
      {R"({"url":"http://a/x.js","functionName":"f","lineNumber":11,"columnNumber":4})", true, 11, 4, "f"},
      {R"({"url":"","lineNumber":1})", false, 0, 0, ""},
      {R"({"lineNumber":1})", false, 0, 0, ""},
      {R"({"url":7})", false, 0, 0, ""},
      {R"({"url":"http://a/x.js","lineNumber":-1,"columnNumber":12.0})", true, 0, 0, ""},
      {R"({"url":"http://a/x.js","lineNumber":"3","functionName":null})", true, 0, 0, ""},
      {R"({"url":"http://a/x.js","lineNumber":4294967298})", true, 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frame);
    const std::optional<browser::StackFrame> f = page::stack_frame(Json::parse(c.frame));
    ASSERT_EQ(f.has_value(), c.kept);
    if (!f) continue;
    EXPECT_EQ(f->line, c.line);
    EXPECT_EQ(f->column, c.column);
    EXPECT_EQ(f->function, c.function);
  }
  // Seven frames, the second without an address: a stack of five keeps the
  // first, third, fourth, fifth and sixth.
  Json frames = Json::array();
  for (int i = 1; i <= 7; ++i) {
    Json f = {{"url", i == 2 ? "" : "http://a/" + std::to_string(i) + ".js"}, {"lineNumber", i}};
    frames.push_back(f);
  }
  std::vector<std::int32_t> lines;
  for (const browser::StackFrame& f : console::stack_frames(frames)) lines.push_back(f.line);
  EXPECT_EQ(lines, (std::vector<std::int32_t>{1, 3, 4, 5, 6}));
}

}  // namespace
