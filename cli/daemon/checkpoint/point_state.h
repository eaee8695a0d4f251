// cli/daemon/checkpoint/point_state.h: what a store remembers of its last
// restore point, so that the next one can skip git's passes when nothing
// changed and start from the last private index when only some files did.
//
// Kept beside the objects: the private index git left after the point's
// write-tree (its entries carry the file times git last checked and its
// cache-tree the point's folders) and a small state file naming the point's
// tree, HEAD and untracked files and the project index and settings files as
// they were. The saved index is trusted only as git trusts an index: an entry
// whose file's status data differ, or whose time is not older than the index
// file itself, counts as changed. Any doubt answers "changed", never
// "unchanged". One writer per store (the checkpoint worker).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorod::checkpoint {

struct RepoPaths;  // repo_paths.h

// The status data of a file that say whether it was rewritten.
struct FileStamp {
  bool present = false;
  std::uint64_t dev = 0, ino = 0, size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  std::uint32_t mode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const std::filesystem::path& file);

// The stamps of the files outside the work tree that change how git lists
// or hashes files: the repository's and the user's config, exclude and
// attribute files. `git_dir` holds the project's index.
std::string settings_stamps(const RepoPaths& repo, const std::filesystem::path& git_dir);

struct PointState {
  std::string tree;
  std::optional<std::string> head;
  bool cut = false;
  FileStamp project_index;
  std::string settings;
  std::vector<std::string> kept;  // the untracked files taken in, as listed
};

// <store>/point-index and <store>/point-state.
std::filesystem::path saved_index(const RepoPaths& repo);
std::optional<PointState> load_point_state(const RepoPaths& repo);
// Moves `index` into place as the saved index and writes the state beside
// it; a failure only leaves no state (the next point takes the long way).
void save_point_state(const RepoPaths& repo, const std::filesystem::path& index, const PointState& state);
void drop_point_state(const RepoPaths& repo);

// What the saved index tells against the project's index it came from.
struct SavedCheck {
  // The saved index holds every project entry and every kept file, so it
  // may stand in for a fresh copy of the project's index.
  bool reusable = false;
  // Every file the point holds is as git last saw it, and every tracked
  // file the point left out as deleted is still gone.
  bool unchanged = false;
  // The saved index's stale entries (see stale_entries), when looked at.
  std::optional<std::vector<std::string>> stale;
};
// `hex_len` is the length of an object id in hex (40 or 64); `check_disk`
// false skips the status pass (only `reusable` is answered).
// The entries of an index file that git's `add -u` would hash again or take
// out, in the index's order: the file's status data differ from the entry's,
// its time is not older than the index file's, it is gone, or a folder
// stands in its place. None when only git's own pass can tell (a split or
// sparse index, unmerged or marked entries, submodules, a link in front of a
// folder, a repository where a file was). `hex_len` as below.
std::optional<std::vector<std::string>> stale_entries(const std::filesystem::path& index, const std::string& top,
                                                      std::size_t hex_len);

SavedCheck check_saved_index(const std::filesystem::path& saved, const std::filesystem::path& project_index,
                             const std::string& top, const std::vector<std::string>& kept, std::size_t hex_len,
                             bool check_disk);

}  // namespace vorod::checkpoint
