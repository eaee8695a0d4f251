// The small routines other parts call: a registry package's inputs, pipeline
// file names, the first year a date exists, and the order of devices.
#include "core/central/routines.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

TEST(Routines, RegistryPackageInputs) {
  const nlohmann::json package = nlohmann::json::parse(R"({"environmentVariables": [
    {"name": "BASE", "value": "https://{host}/api"},
    {"name": "ONLY", "value": "{x}"},
    {"name": "PLAIN", "value": "plain text"},
    {"name": "OPEN", "value": "a{b"},
    {"name": "  API_TOKEN  ", "isRequired": true, "description": "  The token.  "},
    {"name": "PASSWORD", "isSecret": false, "default": "d", "value": "v"},
    {"name": "   "}, {"name": 3}, {"value": "x"}, "text"
  ]})");
  const std::vector<market::EnvInput> got = market::env_inputs(package);
  ASSERT_EQ(6u, got.size());
  EXPECT_EQ("https://{}/api", got[0].template_.value_or("-"));
  EXPECT_FALSE(got[0].default_);
  EXPECT_EQ("{}", got[1].template_.value_or("-"));
  EXPECT_FALSE(got[1].default_);
  EXPECT_FALSE(got[2].template_);
  EXPECT_EQ("plain text", got[2].default_.value_or("-"));
  EXPECT_FALSE(got[3].template_);
  EXPECT_EQ("a{b", got[3].default_.value_or("-"));
  EXPECT_EQ("API_TOKEN", got[4].name);
  EXPECT_TRUE(got[4].secret);  // by its name
  EXPECT_TRUE(got[4].required);
  EXPECT_EQ("The token.", got[4].description.value_or("-"));
  EXPECT_TRUE(got[5].secret);  // isSecret false does not hide a secret name
  EXPECT_EQ("d", got[5].default_.value_or("-"));
  EXPECT_FALSE(got[0].secret);
  EXPECT_TRUE(market::env_inputs(nlohmann::json::parse(R"({"environmentVariables": {}})")).empty());
  EXPECT_TRUE(market::env_inputs(nlohmann::json::parse("{}")).empty());
}

TEST(Routines, PipelineFiles) {
  test_support::TempDir dir{"voro-routines"};
  for (const char* name : {"flow.toml", ".toml", "flow.TOML", "flow.toml.bak"}) std::ofstream(dir.path() / name) << "x";
  fs::create_directories(dir.path() / "folder.toml");
  fs::create_symlink(dir.path() / "flow.toml", dir.path() / "link.toml");
  EXPECT_TRUE(pipeline::is_pipeline_file(dir.path() / "flow.toml"));
  EXPECT_TRUE(pipeline::is_pipeline_file(dir.path() / "link.toml"));
  for (const char* name : {".toml", "flow.TOML", "flow.toml.bak", "folder.toml", "missing.toml", ".."}) {
    EXPECT_FALSE(pipeline::is_pipeline_file(dir.path() / name)) << name;
  }
}

TEST(Routines, FirstExistingDate) {
  std::tm leap{};
  leap.tm_year = 2028 - 1900;
  leap.tm_mon = 1;
  leap.tm_mday = 29;
  leap.tm_isdst = -1;
  const std::uint64_t expected = static_cast<std::uint64_t>(std::mktime(&leap)) * 1000;
  EXPECT_EQ(expected, schedule::first_existing_date(2, 29, 2025, 0, 3).value_or(0));
  EXPECT_FALSE(schedule::first_existing_date(2, 29, 2025, 0, 2));
  EXPECT_FALSE(schedule::first_existing_date(4, 31, 2025, 0, 10));
  EXPECT_TRUE(schedule::first_existing_date(12, 31, 2025, 0, 0));
}

TEST(Routines, DeviceOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  for (const Case& c : std::vector<Case>{{"17.2", "18.0", -1}, {"18", "18.0", -1}, {"18.0", "18.0", 0},
                                         {"10.1", "9.9", 1}, {"1.10", "1.9", 1}}) {
    const int got = device::compare_versions(c.a, c.b);
    EXPECT_EQ(c.sign, (got > 0) - (got < 0)) << c.a << " vs " << c.b;
  }
  std::vector<device::Entry> entries = {
      {"iPhone 15", "17.2"}, {"iPad Air", "18.0"}, {"iPhone 16", "18.0"}, {"iPhone 14", "18.0"}};
  device::order_entries(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  EXPECT_EQ((std::vector<std::string>{"iPhone 14", "iPhone 16", "iPhone 15", "iPad Air"}), names);
}

}  // namespace
