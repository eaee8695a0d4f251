// cli/daemon/central/history.h: the catalogue's private history, a git
// repository of its own under <Voro home>/central/history. Each version is
// one commit: the recorded files under files/ at their absolute paths, a
// manifest.json describing the version, and a message whose last line
// "Voro-Kind: <kind>" says what made it. Only the Central thread uses it.
//
// git runs through the process runner with no user or system configuration,
// no hooks and literal pathspecs, so nothing on the machine changes what a
// command does; a git run that takes more than 30 s is killed and fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/proto/central.h"
#include "core/result.h"

namespace central_history {

using Path = std::filesystem::path;

// One recorded path, and whether something was at it before the change.
struct FileState {
  Path path;
  bool existed = false;
};

// What manifest.json says of one version.
struct Manifest {
  std::string kind;  // "base", "op", "after" or "external"
  std::string label;
  std::uint64_t at = 0;  // ms since the Unix epoch
  std::vector<std::string> items;
  std::vector<FileState> files;
  std::vector<std::pair<Path, Path>> trash;
  std::vector<std::pair<Path, Path>> links;
};

// The address every version is committed under.
inline constexpr std::string_view kCommitEmail = "central@voro.invalid";

// Makes `central_dir`/history (both 0700) and a repository in it when it has
// none; the history folder, or why it could not.
Result<Path> open(const Path& central_dir);

// Runs `git <args>` in the history: its trimmed standard output, or "git
// <first arg>: <trimmed standard error>"; "failed to run git" when it cannot
// start or was killed after 30 s.
Result<std::string> git(const Path& history, const std::vector<std::string>& args);

// Where `path` is kept in the work tree: files/ and the path less its
// leading "/"; none for a path with a ".." component.
std::optional<Path> place_of(const Path& history, const Path& path);

// Whether `path` as it is now differs from what the work tree keeps of it (a
// link is kept as the text naming its target, never followed); false for a
// path the history refuses.
bool changed_since_recorded(const Path& history, const Path& path);

// Copies each of `paths` (as it is now, its absence included) into the work
// tree, writes the manifest and commits; the new commit. Refuses a path
// with ".." anywhere in it, and replaces a file that stands where a folder
// of files/ must go.
Result<std::string> record(const Path& history, const std::vector<Path>& paths, const Manifest& manifest);

// Whether `version` may be handed to git: 7 to 64 lowercase hex digits.
bool is_version_text(std::string_view version);

// The bytes `path` had in `version`; none when the version is not a version
// text, or git does not know the file there.
std::optional<std::string> file_at(const Path& history, std::string_view version, const Path& path);

// The absolute paths the version's commit changed; empty when git fails.
std::vector<Path> files_at(const Path& history, std::string_view version);

// The newest `count` versions of kind "external", newest first.
std::vector<std::string> external_versions(const Path& history, std::uint32_t count);

// The newest version before `version` that changed `path`.
std::optional<std::string> previous_version(const Path& history, std::string_view version, const Path& path);

// The newest `count` versions that changed `path`, newest first; empty when
// git fails.
std::vector<central::Version> versions(const Path& history, const Path& path, std::uint32_t count = 50);

// The manifest of `version`; none when the version is unknown or its
// manifest.json is not one.
std::optional<Manifest> manifest_at(const Path& history, std::string_view version);

// manifest.json read back: an object of the shape manifest_json writes,
// white space after it allowed.
std::optional<Manifest> parse_manifest(std::string_view json);

// The manifest as manifest.json holds it.
std::string manifest_json(const Manifest& manifest);

// The commit message of a version: its subject ("Before <label>" for "op",
// else the label), an empty line and the "Voro-Kind:" line.
std::string commit_message(const Manifest& manifest);

}  // namespace central_history
