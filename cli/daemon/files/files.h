// cli/daemon/files/files.h: the files of a project folder that best match a
// few typed letters, offered while the user writes a task. The folder's
// files come from git (tracked and untracked, ignored ones left out) or a
// walk of the folder, kept 15 s.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace files {

inline constexpr std::size_t kMaxFiles = 30000;
inline constexpr std::size_t kMaxResults = 8;

// The text as searches compare it: white space dropped, "-", ".", "/" and
// "_" kept, every other character folded (case, accents) and dropped when
// it folds to a space.
std::string fold_key(std::string_view text);
// How well the path matches the query's key; none when it does not.
std::optional<std::pair<int, std::string>> score(std::string_view query_key, const std::string& path);
// At most 8 of the folder's files, best first.
std::vector<std::string> project_files(const std::filesystem::path& folder, std::string_view query);
// The folder's files, sorted: from git, or a walk outside a repository.
std::vector<std::string> list_files(const std::filesystem::path& folder);
// Forgets the kept lists, for tests.
void reset_cache();

}  // namespace files
