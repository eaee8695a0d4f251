// Finding a recorded step's element among a page's elements, and naming it.
#include "core/flow/match.h"

#include <gtest/gtest.h>

namespace flow_match_test {

using flows::TargetMatch;
using Kind = TargetMatch::Kind;

TEST(FlowTargetMatch, TakesTheExactElementElseTheOnlySimilarOneAndNeverGuesses) {
  struct Case {
    const char* what;
    flow::Target target;
    std::vector<flows::Candidate> candidates;
    TargetMatch want;
  };
  const std::vector<Case> cases = {
      {"exact, the first of two", {"button", "Save"}, {{"link", "Save"}, {"button", "Save"}, {"button", "Save"}},
       {Kind::Exact, 1}},
      {"a name of punctuation only matches exactly or not at all", {"button", "…!"}, {{"button", "!…"}}, {}},
      {"another role of the family", {"button", "Sign in"}, {{"link", "sign in"}}, {Kind::Similar, 0}},
      {"a role of another family", {"button", "Sign in"}, {{"checkbox", "Sign in"}}, {}},
      {"the first pass decides", {"button", "Save"}, {{"button", "SAVE"}, {"button", "Save copy"}},
       {Kind::Similar, 0}},
      {"two alike in the first pass", {"button", "Pay now"}, {{"button", "PAY NOW"}, {"button", "pay now!"}},
       {Kind::Ambiguous, 2}},
      {"containment needs three bytes, the words do not", {"button", "OK"}, {{"button", "OK button"}},
       {Kind::Similar, 0}},
      {"half the target's words", {"button", "Create new project"},
       {{"button", "Project new"}, {"button", "Project settings"}}, {Kind::Similar, 0}},
      {"a slider is only a slider", {"slider", "Volume"}, {{"spinbutton", "Volume"}}, {}},
      {"accents fold", {"button", "Café"}, {{"link", "cafe"}}, {Kind::Similar, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(flows::match_target(c.target, c.candidates), c.want);
  }
}

TEST(FlowTargetMatch, NamesTheTargetByItsKind) {
  EXPECT_EQ(flows::describe_target({"searchbox", "Find"}), "field \u201cFind\u201d");
  EXPECT_EQ(flows::describe_target({"radio", "Card"}), "option \u201cCard\u201d");
  EXPECT_EQ(flows::describe_target({"slider", "Volume"}), "slider \u201cVolume\u201d");
  EXPECT_EQ(flows::normalize_name("  Olá,   MUNDO! "), "ola mundo");
}

}  // namespace flow_match_test
