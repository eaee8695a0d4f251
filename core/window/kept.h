// core/window/kept.h: four small helpers kept beside the window code for
// other features: a text's non-blank lines, a line added to a tool result,
// the list of extra folders, and whether git tracks a memory item's files.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"

namespace memory {
struct Memory;
}

namespace text {
// The lines of `text` (ending at "\n"), each trimmed of white space, a "\r"
// included; blank ones left out.
std::vector<std::string> nonblank_lines(std::string_view text);
}  // namespace text

namespace result {
// The same kind of result, its text followed by "\n" and `line`.
Result<std::string> append_line(Result<std::string> result, std::string_view line);
}  // namespace result

namespace paths {
// Adds `candidate` to `folders` when it is a readable directory that is
// neither `base` (as text or as a path) nor the same path as one already there.
void push_folder(const std::filesystem::path& base, std::vector<std::filesystem::path>& folders,
                 const std::filesystem::path& candidate);
}  // namespace paths

namespace git {
// Answers of `git ls-files` by project folder and path, each with the time it
// was asked; replaced when older than an hour, never removed.
struct TrackedCache {
  std::mutex mu;
  std::unordered_map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>> answers;
};
// Whether git tracks `path` in `folder`.
using TrackedAsk = std::function<bool(const std::filesystem::path& folder, const std::string& path)>;

// Whether a preference naming files names one git tracks in `folder`; every
// other item, and one naming no file, counts as tracked. Asks git at most
// once an hour for each folder and path, in a process-wide cache.
bool is_tracked_cached(const std::filesystem::path& folder, const memory::Memory& item);
// The same with its cache, clock and question to git given.
bool is_tracked_cached(TrackedCache& cache, const std::filesystem::path& folder, const memory::Memory& item,
                       std::chrono::steady_clock::time_point now, const TrackedAsk& ask);
}  // namespace git
