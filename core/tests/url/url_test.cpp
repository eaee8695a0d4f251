// The URL parser against the web platform's own cases: every input, with or
// without a base, gives the expected href and each part, or fails where a
// browser fails.
#include "core/url/url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The folder beside this source: __FILE__ may be relative to the build
// folder, so the tail after any ".." is looked for from the working folder up.
fs::path url_fixtures() {
  fs::path tail;
  for (const fs::path& part : fs::path(__FILE__).parent_path() / "fixtures")
    if (part != ".." && part != ".") tail /= part;
  if (fs::path(__FILE__).is_absolute()) return fs::path(__FILE__).parent_path() / "fixtures";
  for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::is_directory(dir / tail)) return dir / tail;
    if (dir == dir.parent_path()) break;
  }
  return tail;
}

// The cases hold lone surrogates ("\uD800"), which no UTF-8 text can: each
// becomes U+FFFD, as it does when a browser takes the text.
std::string without_lone_surrogates(const std::string& json) {
  auto unit = [&](std::size_t at) -> int {
    if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
    return std::stoi(json.substr(at + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\') {
      out += json[i];
      continue;
    }
    const int u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && unit(i + 6) >= 0xDC00 && unit(i + 6) <= 0xDFFF) {
      out += json.substr(i, 12);
      i += 11;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += json.substr(i, 2);
      i += 1;
    }
  }
  return out;
}

nlohmann::json web_platform_cases() {
  std::ifstream in(url_fixtures() / "urltestdata.json", std::ios::binary);
  EXPECT_TRUE(in) << url_fixtures();
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(without_lone_surrogates(text.str()));
}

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
