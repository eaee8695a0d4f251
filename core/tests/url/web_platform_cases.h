// core/tests/url/web_platform_cases.h: the web platform's URL cases
// (fixtures/urltestdata.json beside this header), read for the tests of
// every parser of web addresses.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace url_cases {

namespace fs = std::filesystem;

// The folder beside this source: __FILE__ may be relative to the build
// folder, so the tail after any ".." is looked for from the working folder up.
inline fs::path url_fixtures() {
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
inline std::string without_lone_surrogates(const std::string& json) {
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

inline nlohmann::json web_platform_cases() {
  std::ifstream in(url_fixtures() / "urltestdata.json", std::ios::binary);
  EXPECT_TRUE(in) << url_fixtures();
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(without_lone_surrogates(text.str()));
}

}  // namespace url_cases
