// core/usage/codex_files.h: the session files of the Codex CLI that the usage
// scan may read: "rollout-*.jsonl" files with their modification times.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace usage {

using SessionFile = std::pair<std::filesystem::file_time_type, std::filesystem::path>;

// Every entry directly in `folders` whose name begins with "rollout-" and
// ends with ".jsonl", with its modification time (links followed), in the
// order met. Entries, folders or metadata that cannot be read are skipped.
std::vector<SessionFile> codex_session_files(const std::vector<std::filesystem::path>& folders);

}  // namespace usage

namespace limits {

// The file's modification time (symbolic links followed) paired with `path`,
// which moves into the result; none when its metadata cannot be read (a
// link to a missing file among them). Never fails otherwise.
std::optional<usage::SessionFile> modified_time(std::filesystem::path path);

}  // namespace limits
