// core/market/files.h: the Store's two small JSON files. Cached is the whole
// of market/latest.json and of each saved registry search: when it was
// written and what was saved. SkillRecord is one entry of
// market/installed.json, the skills the Store installed. Pure functions, any
// thread; the Store service does the reading and writing of the files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace market {

struct Cached {
  std::uint64_t at = 0;        // when it was written, ms since the epoch
  nlohmann::ordered_json body;  // the registry's answer, or name -> latest version
};

// {"at":...,"body":...}, compact.
std::string write_cached(const Cached& cached);
// Fails on text that is not JSON, a repeated key, or a missing "at" or "body"
// (the error names it).
Result<Cached> parse_cached(std::string_view text);

struct SkillRecord {
  std::string id;
  std::string sha256;  // the checked digest of the skill file
  std::vector<std::filesystem::path> files;  // written for it
  std::optional<std::filesystem::path> project;  // none: installed for the user
};

// The array, pretty-printed; fails on a path that is not valid UTF-8.
Result<std::string> write_skill_records(const std::vector<SkillRecord>& records);
// "id", "sha256" and "files" are required; "project" may be absent or null.
Result<std::vector<SkillRecord>> read_skill_records(std::string_view text);

}  // namespace market
