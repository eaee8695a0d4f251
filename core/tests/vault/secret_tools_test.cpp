// The vault tools' own decisions: their definitions, the names a call gives,
// the list text, masking of values of any length, and approval reuse.
#include "core/vault/secret_tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/vault/state.h"

namespace {

using Json = nlohmann::ordered_json;
const std::string kMask = "\u2022\u2022\u2022\u2022\u2022\u2022";

TEST(VaultToolDefinitions, AreTheTwoToolsWithTheirArgumentsInOrder) {
  const Json tools = vault::tool_definitions();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["name"], "voro_secret_list");
  // ordered_json keeps keys as they were inserted, so comparing the dumped text also fixes their
  // order.
  EXPECT_EQ(tools[0]["inputSchema"].dump(), R"({"type":"object","properties":{}})");
  EXPECT_EQ(tools[1]["name"], "voro_run_with_secrets");
  const Json& schema = tools[1]["inputSchema"];
  EXPECT_EQ(schema["required"].dump(), R"(["command","secrets"])");
  EXPECT_EQ(schema["properties"]["secrets"].dump(),
            R"j({"type":"array","items":{"type":"string"},"description":"The names of the secrets the command needs (see voro_secret_list)"})j");
  // Two calls must give the same text, byte for byte.
  EXPECT_EQ(tools.dump(), vault::tool_definitions().dump());
}

TEST(VaultSecretNames, ReadsArraysAndSplitsTexts) {
  struct Case {
    const char* label;
    Json argument;
    std::vector<std::string> names;
  };
  // A text is split at commas and spaces and its empty pieces dropped, so "A,,B ,C" gives three
  // names. A tab stays part of the name. An array gives only its texts, and a number or a missing
  // argument gives no names rather than an error.
  const Case cases[] = {
      {"comma and space", "A_KEY, B_KEY", {"A_KEY", "B_KEY"}},
      {"doubled commas", "A,,B ,C", {"A", "B", "C"}},
      {"only separators", " , ,, ", {}},
      {"tab is no separator", "A\tB", {"A\tB"}},
      {"array skips non-texts", Json::array({"A", 3, "B", nullptr}), {"A", "B"}},
      {"number", 5, {}},
      {"missing", Json(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(vault::secret_names(c.argument), c.names);
  }
}

TEST(VaultListText, GivesOneLinePerName) {
  EXPECT_EQ(vault::list_text({"A", "B", "C"}), "- A\n- B\n- C\n");
  EXPECT_EQ(vault::list_text({}), "");
}

TEST(VaultMaskEach, HidesValuesOfEveryLengthLongestFirst) {
  // There is no least length here, unlike in the index, where five characters are too few: even
  // "7" is hidden at each place it occurs.
  EXPECT_EQ(vault::mask_each({"ab"}, "xabyab"), "x" + kMask + "y" + kMask);
  EXPECT_EQ(vault::mask_each({"7"}, "177"), "1" + kMask + kMask);
  // With "ab" replaced first, "abcd" would leave "cd" in sight, so the longer value must go first.
  EXPECT_EQ(vault::mask_each({"ab", "abcd"}, "abcd ab"), kMask + " " + kMask);
  EXPECT_EQ(vault::mask_each({"é"}, "café"), "caf" + kMask);
  // An empty value would match at every position, so it has to be skipped.
  EXPECT_EQ(vault::mask_each({""}, "text"), "text");
  EXPECT_EQ(vault::mask_each({}, ""), "");
}

TEST(VaultApprovalRule, IsDroppedForSubstitutions) {
  const std::optional<std::string> rule = "Bash(curl:*)";
  // A plain variable such as $KEY leaves the rule as it was. The forms below start a further
  // command inside the first one, which a rule for curl says nothing about.
  EXPECT_EQ(vault::approval_rule("curl -H \"$KEY\" x", rule), rule);
  for (const char* command : {"echo $(cat f)", "echo `id`", "diff <(env) f"}) {
    EXPECT_EQ(vault::approval_rule(command, rule), std::nullopt) << command;
  }
  // With no rule to begin with, none is made up.
  EXPECT_EQ(vault::approval_rule("ls", std::nullopt), std::nullopt);
}

TEST(VaultMayReuse, NeedsLowRiskPlainUseAndANameAsAWord) {
  // Each call below changes one thing in this passing one: the first flag, the second flag, the
  // name found only inside the longer API_KEY_2, and the name not found at all.
  EXPECT_TRUE(vault::may_reuse(true, true, "deploy --key $API_KEY", {"API_KEY"}));
  EXPECT_FALSE(vault::may_reuse(false, true, "deploy --key $API_KEY", {"API_KEY"}));
  EXPECT_FALSE(vault::may_reuse(true, false, "deploy --key $API_KEY", {"API_KEY"}));
  EXPECT_FALSE(vault::may_reuse(true, true, "deploy --key $API_KEY_2", {"API_KEY"}));
  EXPECT_FALSE(vault::may_reuse(true, true, "deploy", {"API_KEY"}));
}

TEST(VaultApprovalCovers, NeedsEveryNameAndTheCommandOrTheRule) {
  // An approval holds a command, an optional rule and the secret names it was given for. The first
  // can match by command or by rule, the second only by its exact command.
  const std::vector<vault::SecretApproval> approvals = {{"deploy $A", std::string("Bash(deploy:*)"), {"A"}},
                                                        {"sync $A $B", std::nullopt, {"A", "B"}}};
  EXPECT_TRUE(vault::approval_covers("deploy $A", std::nullopt, {"A"}, approvals));
  // The command differs from the approved one, so the equal rule is what covers it; without that
  // rule the next call fails.
  EXPECT_TRUE(vault::approval_covers("deploy --prod $A", std::string("Bash(deploy:*)"), {"A"}, approvals));
  EXPECT_FALSE(vault::approval_covers("deploy --prod $A", std::nullopt, {"A"}, approvals));
  // The rule matches, but that approval names only A, and the one that names B has another
  // command. Names and command must be covered by the same approval.
  EXPECT_FALSE(vault::approval_covers("deploy $A $B", std::string("Bash(deploy:*)"), {"A", "B"}, approvals));
  // Asking for fewer secrets than were approved is covered; a name outside the approval, such as C
  // below, is not.
  EXPECT_TRUE(vault::approval_covers("sync $A $B", std::nullopt, {"B"}, approvals));
  EXPECT_FALSE(vault::approval_covers("sync $A $B", std::nullopt, {"C"}, approvals));
  EXPECT_FALSE(vault::approval_covers("deploy $A", std::nullopt, {"A"}, {}));
}

}  // namespace
