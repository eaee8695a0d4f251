// core/usage/codex_files.h: the session files of the Codex CLI that the usage
// scan may read: "rollout-*.jsonl" files with their modification times.
#pragma once

#include <filesystem>
#include <utility>
#include <vector>

namespace usage {

using SessionFile = std::pair<std::filesystem::file_time_type, std::filesystem::path>;

// Every entry directly in `folders` whose name begins with "rollout-" and
// ends with ".jsonl", with its modification time (links followed), in the
// order met. Entries, folders or metadata that cannot be read are skipped.
std::vector<SessionFile> codex_session_files(const std::vector<std::filesystem::path>& folders);

}  // namespace usage
