#include "core/flow/vars.h"

#include <gtest/gtest.h>

namespace {

TEST(FlowVars, FillsNamesInTheOrderOfTheirNames) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {{{"a", "{{b}}"}, {"b", "x"}}, "{{a}}", "x"},        // a later name brought in is filled
      {{{"a", "x"}, {"b", "{{a}}"}}, "{{b}}", "{{a}}"},    // an earlier one stays
      {{{"a", "1"}}, "{{c}}", "{{c}}"},
      {{{"a", "1"}}, "{{ a }} {{A}}", "{{ a }} {{A}}"},
      {{{"a", "1"}}, "{{a}}{{a}}", "11"},
      {{}, "{{a}} as is", "{{a}} as is"},
  };
  for (const Case& c : cases) EXPECT_EQ(flows::substitute_vars(c.vars, c.text), c.expected) << c.text;
}

}  // namespace
