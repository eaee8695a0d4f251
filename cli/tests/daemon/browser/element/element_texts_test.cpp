// The pure parts of the element actions: which selectors read the value
// attribute, how a fill's steps are worded, the change lines and their
// block, and the numbers sent with mouse events.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/daemon/browser/tools/element_changes.h"
#include "cli/daemon/browser/tools/element_input.h"
#include "cli/daemon/browser/tools/element_ready.h"
#include "cli/daemon/browser/tools/element_target.h"
#include "cli/daemon/browser/tools/fill.h"

namespace {

// The table pins how an attribute name is matched: letter case is ignored, and CSS escapes and
// comments are resolved before comparing. The refused rows hold a longer name, an id, "value"
// standing as another attribute's value, and a comment that never closes.
TEST(browser_element_texts, ValueSelectors) {
  struct Case {
    const char* selector;
    bool reads;
  };
  const Case cases[] = {
      {"input[value^=\"a\"]", true},
      {"input[ value ^= \"a\" ]", true},
      {"INPUT[VALUE=\"a\"]", true},
      {"input[\\76 alue=\"a\"]", true},      // an escape of its first letter, the blank after it dropped
      {"input[\\56 ALUE$=\"a\"]", true},
      {"input[*|value*=\"a\"]", true},       // behind a namespace prefix
      {"input[v/* x */alue~=\"a\"]", true},  // a comment inside the name
      {"input[value]", true},
      {"input[val\\ue|=\"a\"]", true},
      {"input[valuex=\"a\"]", false},
      {"input[value-x=\"a\"]", false},
      {"input#value", false},
      {"input[name=value]", false},
      {"input[value/* unclosed", false},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed selector says which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(tools::reads_value_attribute(c.selector), c.reads) << c.selector;
}

TEST(browser_element_texts, FillSummaryGroupsRunsOfOneVerb) {
  using Steps = std::vector<tools::FillStep>;
  EXPECT_EQ(tools::fill_summary(Steps{{"filled", "a"}, {"filled", "b"}, {"filled", "c"}}), "filled a, b and c");
  // Only neighbours with the same verb are merged. The second "filled" comes after a "checked", so
  // it starts a run of its own and the summary keeps the order of the steps.
  EXPECT_EQ(tools::fill_summary(Steps{{"filled", "a"}, {"checked", "b"}, {"filled", "c"}}),
            "filled a, checked b, filled c");
  // A step with an empty verb carries its whole wording in its text: it is printed as it stands
  // and ends the run before it.
  EXPECT_EQ(tools::fill_summary(Steps{{"filled", "a"}, {"filled", "b"}, {"", "c was already checked"}, {"chose", "d"}}),
            "filled a and b, c was already checked, chose d");
}

TEST(browser_element_texts, ChangeLines) {
  snapshot::ElementIndex before = {
      {3, {"button", "Save", ""}},
      {5, {"checkbox", "News", " checked"}},
      {7, {"link", "Old", ""}},
      {9, {"heading", "Title", ""}},
  };
  // Node 2 is listed last here, yet its line is expected before that of node 11: within each kind
  // the lines follow the node number. Node 9 is equal on both sides and yields no line.
  snapshot::ElementIndex after = {
      {3, {"button", "Saved", " disabled"}},
      {5, {"checkbox", "News", ""}},
      {9, {"heading", "Title", ""}},
      {11, {"heading", "New", ""}},
      {2, {"link", "Fresh", ""}},
  };
  snapshot::RefTable refs;
  const std::vector<std::string> lines = tools::compare_elements(before, after, refs);
  ASSERT_EQ(lines.size(), 5u);
  // The table starts empty and compare_elements fills it. Reading the number back leaves the
  // numbering open, while at() throws if the node got no reference.
  EXPECT_EQ(lines[0], "appeared: link \"Fresh\" @e" + std::to_string(refs.by_node.at(2)));
  EXPECT_EQ(lines[1], "appeared: heading \"New\"");
  // The brackets hold only what differed before: here the name, as the old state was empty; for
  // the checkbox below, the state, as its name stayed.
  EXPECT_EQ(lines[2], "changed: button \"Saved\" @e" + std::to_string(refs.by_node.at(3)) + " disabled (was \"Save\")");
  EXPECT_EQ(lines[3], "changed: checkbox \"News\" @e" + std::to_string(refs.by_node.at(5)) + " (was checked)");
  EXPECT_EQ(lines[4], "gone: link \"Old\" @e" + std::to_string(refs.by_node.at(7)));
  EXPECT_FALSE(refs.by_node.count(11));  // a heading gets no reference
}

TEST(browser_element_texts, ChangeBlockLimits) {
  std::vector<std::string> twelve(12, "appeared: link \"x\" @e1");
  const std::string block = tools::change_block(twelve);
  // Each line brings its own leading newline, so twelve lines make twelve; one more element
  // replaces the whole list with a single sentence.
  EXPECT_EQ(std::count(block.begin(), block.end(), '\n'), 12);
  std::vector<std::string> thirteen(13, "appeared: link \"x\" @e1");
  EXPECT_EQ(tools::change_block(thirteen), "\nthe page changed a lot (13 elements): take a snapshot");
  std::vector<std::string> long_lines(5, std::string(150, 'a'));
  // The length is limited too, and lines are dropped whole: two take 302 characters with their
  // newlines, a third would make 453.
  EXPECT_EQ(tools::change_block(long_lines), "\n" + long_lines[0] + "\n" + long_lines[1] + "\n…");
  EXPECT_EQ(tools::change_block({}), "");
}

TEST(browser_element_texts, MouseNumbers) {
  // JSON has no NaN or infinity, so such a coordinate is written as null. Comparing the dumped
  // text also fixes the order of the keys.
  EXPECT_EQ(input::mouse_params("mousePressed", 2, 1.5, std::nan("")).dump(),
            R"({"type":"mousePressed","x":1.5,"y":null,"button":"left","buttons":1,"clickCount":2})");
  EXPECT_EQ(input::mouse_params("mouseMoved", 0, 0, std::numeric_limits<double>::infinity()).dump(),
            R"({"type":"mouseMoved","x":0.0,"y":null,"button":"none","buttons":0,"clickCount":0})");
  EXPECT_EQ(tools::point_args(3, std::nan("")).dump(), R"([{"value":3.0},{"value":null}])");
  // Halves round away from zero on both sides.
  EXPECT_EQ(tools::whole_pixel(2.5), 3);
  EXPECT_EQ(tools::whole_pixel(-2.5), -3);
  EXPECT_EQ(tools::whole_pixel(std::nan("")), 0);
  // A double beyond the 64-bit range has no defined conversion to an integer, so the result stops
  // at the nearest limit.
  EXPECT_EQ(tools::whole_pixel(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(tools::whole_pixel(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace
