#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/central/conversions.h"
#include "tests/support/temp_home.h"

namespace {

TEST(central_conversions, EditPairs) {
  const auto input = nlohmann::json::parse(R"({"edits": [{"old_string": "a", "new_string": "b"}, {"old_string": 3}, 7]})");
  const std::vector<std::pair<std::string, std::string>> want{{"a", "b"}, {"", ""}, {"", ""}};
  EXPECT_EQ(want, chat::edit_pairs(input));
  EXPECT_TRUE(chat::edit_pairs(nlohmann::json::parse(R"({"file": "x"})")).empty());
}

TEST(central_conversions, Slugs) {
  EXPECT_EQ("mac-mini--2-", machines::dash_slug("Mac Mini (2)"));
  EXPECT_EQ("caf-", machines::dash_slug("Caf\u00e9"));
}

TEST(central_conversions, NoteDistinctKeepsTheFirstTwenty) {
  std::vector<std::string> seen;
  device::NameSample sample;
  for (int i = 0; i < 25; ++i) device::note_distinct("n" + std::to_string(i), seen, sample);
  for (int i = 0; i < 5; ++i) device::note_distinct("n" + std::to_string(i), seen, sample);
  EXPECT_EQ(25u, sample.count);
  ASSERT_EQ(20u, sample.names.size());
  EXPECT_EQ("n19", sample.names.back());
}

TEST(central_conversions, Headers) {
  using Header = std::optional<std::pair<std::string, std::string>>;
  EXPECT_EQ((Header{{"X-Trace", "abc"}}), http::header_from_line("X-Trace:  abc "));
  EXPECT_EQ(std::nullopt, http::header_from_line("no colon"));
  EXPECT_EQ((Header{{"", "v"}}), http::header_from_line(": v"));
  EXPECT_EQ((Header{{"A", "b: c"}}), http::header_from_json(nlohmann::json("A: b: c")));
  EXPECT_EQ(std::nullopt, http::header_from_json(nlohmann::json(3)));
}

TEST(central_conversions, DirEntryStamp) {
  test_support::TempDir dir;
  const auto path = dir.path() / "tool.sh";
  std::ofstream(path) << "echo hi\n";
  const auto stamp = tools::dir_entry_stamp(std::filesystem::directory_entry(path));
  ASSERT_TRUE(stamp);
  EXPECT_EQ("tool.sh", stamp->name);
  EXPECT_EQ(8u, stamp->stamp & 0xFFFFFFFFFFu);
  EXPECT_GT(stamp->modified_ns, 0u);
  EXPECT_EQ(std::nullopt, tools::dir_entry_stamp(std::filesystem::directory_entry(dir.path() / "gone")));
}

TEST(central_conversions, RegistryPackages) {
  const auto npm_sse = nlohmann::json::parse(R"({"registryType": "npm", "identifier": "x", "transport": {"type": "sse"}})");
  EXPECT_EQ(std::nullopt, market::registry_package(npm_sse, "1.0.0"));
  const auto pypi = nlohmann::json::parse(
      R"({"registryType": " pypi ", "identifier": " tool ", "packageArguments": [{"type": "positional", "value": " --fast "},
          {"type": "positional", "value": "", "default": "-q"}, {"type": "named", "value": "--x"}, {"value": "--y"}],
          "environmentVariables": [{"name": "API_KEY", "isSecret": true}]})");
  const auto package = market::registry_package(pypi, "2.1.0");
  ASSERT_TRUE(package);
  EXPECT_EQ("pypi", package->registry_type);
  EXPECT_EQ("tool", package->identifier);
  EXPECT_EQ("2.1.0", package->version);
  EXPECT_EQ((std::vector<std::string>{"--fast", "-q"}), package->args);
  ASSERT_EQ(1u, package->env.size());
  EXPECT_EQ("API_KEY", package->env[0].name);
  EXPECT_TRUE(package->fixed_env.empty());
  const auto stdio = nlohmann::json::parse(
      R"({"registryType": "oci", "identifier": "img", "version": "3", "transport": {"type": "stdio"}})");
  EXPECT_EQ("3", market::registry_package(stdio, "1")->version);
  EXPECT_EQ(std::nullopt, market::registry_package(nlohmann::json::parse(R"({"registryType": "cargo", "identifier": "c"})"), "1"));
  EXPECT_EQ(std::nullopt, market::registry_package(nlohmann::json::parse(R"({"registryType": "npm", "identifier": " "})"), "1"));
}

}  // namespace
