// The URL parser against the web platform's own cases: every input, with or
// without a base, gives the expected href and each part, or fails where a
// browser fails.
#include "core/url/url.h"

#include <gtest/gtest.h>

#include "core/tests/url/web_platform_cases.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

namespace fs = std::filesystem;

using url_cases::web_platform_cases;

TEST(browser_rules_url, EveryWebPlatformCase) {
  int checked = 0;
  for (const nlohmann::json& c : web_platform_cases()) {
    if (!c.is_object()) continue;
    ++checked;
    const std::string input = c["input"];
    const std::string base = c["base"].is_string() ? c["base"].get<std::string>() : "";
    SCOPED_TRACE("input " + input + " base " + base);
    const std::optional<url::Url> got = c["base"].is_string() ? url::parse(input, base) : url::parse(input);
    if (c.value("failure", false)) {
      EXPECT_FALSE(got) << got->href();
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->href(), c["href"]);
    if (c.contains("origin")) EXPECT_EQ(got->origin(), c["origin"]);
    EXPECT_EQ(got->scheme + ":", c["protocol"]);
    EXPECT_EQ(got->username, c["username"]);
    EXPECT_EQ(got->password, c["password"]);
    EXPECT_EQ(got->host_port(), c["host"]);
    EXPECT_EQ(got->hostname(), c["hostname"]);
    EXPECT_EQ(got->port ? std::to_string(*got->port) : "", c["port"]);
    EXPECT_EQ(got->path, c["pathname"]);
    EXPECT_EQ(got->search(), c["search"]);
    EXPECT_EQ(got->hash(), c["hash"]);
    // What a parser writes, it reads back the same.
    const std::optional<url::Url> again = url::parse(got->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), got->href());
  }
  // The file holds 601 cases: fewer means a wrong or cut file.
  EXPECT_EQ(checked, 601);
}

}  // namespace
