// What a saved flow may carry into the repository: the vault's values and
// what the secret finder flags never land in its file.
#include <gtest/gtest.h>

#include "core/flow/mask.h"
#include "core/vault/index.h"

namespace flow_mask_test {

TEST(browser_flows_mask, DropsFlaggedExamplesAndMasksTexts) {
  const std::string token = "ghp_abcdefghij0123456789abcdefghij0123";
  const vault::SecretIndex index = vault::index_values({"correct-horse-battery"});
  flow::Flow f;
  f.description = "Deploys with " + token;
  f.params = {{"who", "Name", "Ada", false},
              {"pass", "Pass phrase", "correct-horse-battery", false},
              {"key", "Key", token, false}};
  f.steps = {{flow::Action{flow::Action::Click{{"button", "Go"}}}, std::nullopt,
              "Signed in with correct-horse-battery", "note " + token}};
  flows::mask_for_repository(f, index);
  EXPECT_EQ(f.params[0], (flow::Param{"who", "Name", "Ada", false}));
  EXPECT_EQ(f.params[1], (flow::Param{"pass", "Pass phrase", std::nullopt, true}));
  EXPECT_EQ(f.params[2], (flow::Param{"key", "Key", std::nullopt, true}));
  const std::string text = flows::flow_text(f);
  EXPECT_EQ(text.find(token), std::string::npos) << text;
  EXPECT_EQ(text.find("correct-horse-battery"), std::string::npos) << text;
  EXPECT_NE(text.find("\"note\": \"note "), std::string::npos) << text;
}

}  // namespace flow_mask_test
