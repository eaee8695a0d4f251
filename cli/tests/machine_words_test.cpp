// The user's machine as the texts name it: off macOS every shown text calls
// it a computer, from the message tables to the command help and the tool
// descriptions; Apple's own names stay.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/ask/question.h"
#include "core/browser/tool_list.h"
#include "core/i18n.h"
#include "core/runner.h"
#include "core/window/tools.h"
#include "tests/support/temp_home.h"

namespace {

using i18n::Lang;
using i18n::Os;

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c & 0x80) != 0; }

// Where `text` still calls the machine a Mac: the word on its own, outside
// the names kept; npos when nowhere.
std::size_t bare_mac(std::string_view text) {
  for (std::size_t at = text.find("Mac"); at != std::string_view::npos; at = text.find("Mac", at + 1)) {
    if (at > 0 && letter(text[at - 1])) continue;
    if (at + 3 < text.size() && letter(text[at + 3])) continue;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("Mac App Store") || rest.starts_with("Mac Catalyst")) continue;
    return at;
  }
  return std::string_view::npos;
}

TEST(MachineWords, EveryMessageRowNamesAComputerOffMacOs) {
  std::size_t rows_with_mac = 0;
  for (const i18n::Table* table : {&i18n::core_table, &i18n::cli_table}) {
    for (std::size_t i = 0; i < table->size; ++i) {
      const i18n::Row& row = table->rows[i];
      const std::pair<std::string_view, Lang> texts[] = {{row.en, Lang::En}, {row.es, Lang::Es}, {row.pt, Lang::PtBr}};
      rows_with_mac += bare_mac(row.en) != std::string_view::npos;
      for (const auto& [text, lang] : texts) {
        SCOPED_TRACE(std::string(text));
        const std::string shown = i18n::machine_words(text, lang, Os::Other);
        EXPECT_EQ(std::string_view::npos, bare_mac(shown)) << shown;
        EXPECT_EQ(i18n::placeholders(text), i18n::placeholders(shown));
        EXPECT_EQ(text, i18n::machine_words(text, lang, Os::MacOs));
      }
    }
  }
  // The tables do name the machine, so the check above saw real rows.
  EXPECT_GT(rows_with_mac, 20u);
}

// The command help that named the machine, as the program prints it here.
TEST(MachineWords, TheHelpNamesNoMacHere) {
  if (i18n::kThisOs == Os::MacOs) GTEST_SKIP() << "macOS keeps the Mac";
  test_support::TempHome home;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"awake", "--help"}, {"logout", "--help"}}) {
    Result<runner::Finished> ran =
        runner::run(runner::Command{.program = VORO_BINARY, .args = args, .timeout = std::chrono::seconds(30)});
    ASSERT_TRUE(ran) << ran.error().text();
    SCOPED_TRACE(args.front());
    EXPECT_EQ(0, ran->code.value_or(-1)) << ran->err;
    EXPECT_EQ(std::string::npos, bare_mac(ran->out)) << ran->out;
    EXPECT_FALSE(ran->out.empty());
  }
}

TEST(MachineWords, TheToolDescriptionsNameNoMacHere) {
  if (i18n::kThisOs == Os::MacOs) GTEST_SKIP() << "macOS keeps the Mac";
  std::vector<nlohmann::ordered_json> tools = browser::browser_tool_list({});
  for (nlohmann::ordered_json& tool : window::window_tool_definitions()) tools.push_back(std::move(tool));
  auto [ask_user, ask_agent] = ask::tool_definitions();
  tools.push_back(std::move(ask_user));
  tools.push_back(std::move(ask_agent));
  bool computer = false;
  for (const nlohmann::ordered_json& tool : tools) {
    const std::string text = tool.dump();
    EXPECT_EQ(std::string::npos, bare_mac(text)) << text;
    computer = computer || text.find("this computer") != std::string::npos;
  }
  EXPECT_TRUE(computer);
}

}  // namespace
