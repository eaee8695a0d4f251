// cli/tests/daemon/journal/cast_text.h: what a recording shows, for tests
// that compare it with what a program printed.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace cast_text {

// The text of a cast's "o" events, in order.
inline std::string output(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line, out;
  while (std::getline(in, line)) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_array() && event.size() == 3 && event[1] == "o") out += event[2].get<std::string>();
  }
  return out;
}

}  // namespace cast_text
