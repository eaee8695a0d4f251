// core/central/memory_index.h: the entries of an agent's memory index
// ("MEMORY.md"), one list line per memory file: "- [Title](file.md) — hook".
// Every other line of the index stays as it is. Pure functions, any thread.
// Reading and writing one line are IndexLine::parse and IndexLine::to_line
// (core/proto/central.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/central.h"

namespace central::memory {

// Every index line of the text with its line number (from 0), in order.
std::vector<std::pair<std::uint32_t, IndexLine>> entries(std::string_view index);
// The first entry for `file` (compared byte for byte).
std::optional<IndexLine> find_entry(std::string_view index, std::string_view file);
// The text without the entries for `file`.
std::string remove_entry(std::string_view index, std::string_view file);
// The text with the first entry for `file` replaced by `entry`, or with it
// appended after the last non-blank line.
std::string upsert_entry(std::string_view index, std::string_view file, const IndexLine& entry);

}  // namespace central::memory
