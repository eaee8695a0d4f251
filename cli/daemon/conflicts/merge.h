// cli/daemon/conflicts/merge.h: merges simulated in memory. git merges
// commits with `merge-tree` and prints file contents with `cat-file --batch`
// while pointed at a private object folder of the forecast that borrows every
// object it reads from the repository and the sessions' restore-point stores
// (git's alternates). No working tree, index or branch is ever written: the
// merged trees land in the private folder only, which may be deleted at any
// time (the next command creates it again).
//
// Every call runs one git process to its end on the calling thread, through
// the process runner with argument lists; its input is written from a short
// thread of its own, so a large batch cannot stall on full pipes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/runner.h"

namespace vorod::conflicts {

// Blob contents above this size are not kept as text.
inline constexpr std::size_t kMaxBlobText = 4194304;

// One path git reported as conflicted, with the stages it named: bit 1 the
// common ancestor's version, bit 2 the left side's, bit 3 the right side's.
struct ConflictedPath {
  std::string path;
  std::uint8_t stages = 0;
  bool operator==(const ConflictedPath&) const = default;
};
inline constexpr std::uint8_t kStage1 = 1u << 1;
inline constexpr std::uint8_t kStage2 = 1u << 2;
inline constexpr std::uint8_t kStage3 = 1u << 3;

struct MergeOutcome {
  std::string tree;  // the merged tree, conflict markers in conflicted files
  std::vector<ConflictedPath> files;  // in the order git first names them
  bool clean = false;
};

struct MergePair {
  std::string left;
  std::string right;
};

struct BlobRequest {
  std::string rev;
  std::string path;
};

struct BlobText {
  enum class Kind { Text, Binary, TooLarge };
  Kind kind = Kind::Text;
  std::string text;  // for Text only; invalid UTF-8 replaced
};
using Blobs = std::map<std::pair<std::string, std::string>, BlobText>;

// <home>/conflicts/<project key>/objects (not created here).
std::filesystem::path objects_dir(const std::filesystem::path& project);

// `git -C <folder>` writing objects into `objects` and reading them there and
// in `alternates` (none at all when one of them holds ":"), with
// GIT_OPTIONAL_LOCKS=0 and LC_ALL=C. Creates `objects` when missing.
runner::Command git_command(const std::filesystem::path& folder, const std::filesystem::path& objects,
                            const std::vector<std::string>& alternates);

// A command's trimmed standard output when git exits with 0; none otherwise.
std::optional<std::string> git_text(const runner::Command& command);

// The records of `merge-tree --stdin -z` output, one per input line.
Result<std::vector<MergeOutcome>> parse_merge_tree(std::string_view out, std::size_t pairs);

// All pairs in one `merge-tree --write-tree --stdin` run; outcome i answers
// pair i. Each revision must be a full hex commit id.
Result<std::vector<MergeOutcome>> merge_tree(const std::filesystem::path& folder, const std::filesystem::path& objects,
                                             const std::vector<std::string>& alternates,
                                             const std::vector<MergePair>& pairs);

// The blobs in one `cat-file --batch` run. A request for a missing object, a
// non-blob, or a path holding a line feed (which the line-framed input
// cannot carry) gets no entry.
Result<Blobs> read_blobs(const std::filesystem::path& folder, const std::filesystem::path& objects,
                         const std::vector<std::string>& alternates, const std::vector<BlobRequest>& requests);

// (major, minor) of `git --version` output; none when unreadable.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_git_version(std::string_view text);
// Runs `git --version`.
std::optional<std::pair<std::uint32_t, std::uint32_t>> git_version();
// "None", or "Some((2, 39))", as the start-up log line shows a version.
std::string version_text(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& version);
// Whether this git runs everything the forecast asks of it (2.39 or newer).
bool version_ok(const std::optional<std::pair<std::uint32_t, std::uint32_t>>& version);

// Whether a path is a file written by a tool (lock files, checksum lists,
// test snapshots), judged by the path alone.
bool is_generated_file(std::string_view path);

// One conflict of a merged text with diff3 markers.
struct ParsedHunk {
  std::uint32_t line = 0;  // 1-based, in side a's version of the file
  std::vector<std::string> before;
  std::vector<std::string> a;
  std::vector<std::string> ancestor;
  std::vector<std::string> b;
  std::vector<std::string> after;
};
std::vector<ParsedHunk> parse_hunks(std::string_view text);

// What one simulated merge means for the forecast.
enum class PairFileKind { Lines, Deleted, Binary };
struct PairFile {
  std::string path;
  PairFileKind kind = PairFileKind::Lines;
  std::uint32_t hunks = 0;  // Lines only, at least 1
  bool operator==(const PairFile&) const = default;
};
struct PairResult {
  std::vector<PairFile> files;
  std::vector<std::string> adjacent;
  std::vector<std::string> generated;
  bool clean() const { return files.empty() && adjacent.empty() && generated.empty(); }
  bool operator==(const PairResult&) const = default;
};

// Appends one PairResult per outcome, in order.
void classify(const std::vector<MergeOutcome>& outcomes, const Blobs& blobs, std::vector<PairResult>& out);

// Whether `id` is a full commit id (40 or 64 lower-case hex digits).
bool full_hex(std::string_view id);

}  // namespace vorod::conflicts
