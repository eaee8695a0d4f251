// cli/daemon/central/writer.h: every change the Central makes to an agent's
// files. A client's changes become a plan first (the exact new texts, masked
// diffs and findings, nothing written); only an apply of that plan writes,
// atomically file by file, reads every written file back, and puts all back
// as it was on any failure. The history keeps the state before and after each
// apply, so an operation can be undone or one file restored to a version.
//
// Runs on the `central` thread only; it takes no lock: that one thread is
// what keeps plans and applies from overlapping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/central/checks.h"
#include "core/proto/central.h"
#include "core/result.h"

namespace writer {

using Path = std::filesystem::path;
using central::ItemId;

// What an edit does to its path.
struct Write {
  std::string text;  // the whole new content
};
struct Trash {};
struct Link {
  Path target;  // stored as given, never resolved
};
struct Unlink {};  // removes a symbolic link, nothing else
struct Untrash {
  Path source;  // its place in a Central trash folder
};
using EditAction = std::variant<Write, Trash, Link, Unlink, Untrash>;

// How a written file is checked: not at all, or with the name of its folder
// (none for a file without one).
struct Validation {
  std::optional<std::string> folder;
};

struct FileEdit {
  EditAction action;
  Path path;
  std::optional<Validation> check;  // none: trash and link edits, undo writes
  central::Format format;
  central::Tool tool = central::Tool::Claude;
  central::Kind kind = central::Kind::ConfigFile;
};

// A file as the plan read it; `fingerprint` means something only when it existed.
struct FileCheck {
  Path path;
  bool existed = false;
  std::uint64_t fingerprint = 0;
};

struct PendingPlan {
  central::Plan plan;
  std::vector<FileEdit> edits;    // in the order they are carried out
  std::string label;              // names the operation in the history
  std::vector<ItemId> items;      // the items touched, repeats kept
  std::vector<FileCheck> checks;  // one per edit
};

// A save whose base is older than the file: the file now and a three-way
// merge, both with their secrets masked.
struct PlanConflict {
  std::string id;
  std::string theirs;
  std::optional<std::string> merged;
  std::uint64_t fingerprint = 0;
  bool clean = false;
};

struct Failed {
  std::string message;
};

using PlanOutcome = std::variant<PendingPlan, Failed, PlanConflict>;

// The text last served for an item with that fingerprint.
using BaseTextLookup = std::function<std::optional<std::string>(const ItemId&, std::uint64_t)>;

// What a plan needs besides its changes.
struct PlanInput {
  Path home;  // the user's home folder
  const std::vector<central::Item>* items = nullptr;
  BaseTextLookup base_text;
  std::function<std::uint64_t()> now_ms;  // the memory notes' "modified" stamp; the wall clock when empty
};

// Checks every change in order and computes the new texts; writes nothing
// but the temporary folder of a stale save's merge.
PlanOutcome plan(const PlanInput& input, const std::vector<central::Change>& changes);

// The step shown for one edit: the masked line diff of a write.
central::Step step_of(const FileEdit& edit);

// A check of each edit's path as it is now.
std::vector<FileCheck> checks_of(const std::vector<FileEdit>& edits);

// The label of a plan from its titles: the one title, or all joined by " · ".
std::string join_titles(const std::vector<std::string>& titles);

// ---- JSON entries

// Removes the value at `path` from the document's text, with the comma and
// white space that tie it to a neighbour; a group, event or list that the
// removal empties goes too (an emptied object keeps "{}"). Every other byte
// stays, except that a file written in the two-space layout comes out as that
// layout prints it. None when the path addresses nothing; an error naming the
// file, line and column when the text is not strict JSON.
Result<std::optional<std::string>> json_remove(std::string_view text, const std::vector<std::string>& path,
                                               std::string_view file);

// Hook commands of other programs found in a JSON document.
struct OwnedEntry {
  std::string json;  // compact, members in written order
  central::Owner owner;
};
// None when the text is not strict JSON.
std::optional<std::vector<OwnedEntry>> owned_entries(std::string_view text);

// ---- new files

// Claude's folder name for a project: every character but an ASCII letter or
// digit becomes "-".
std::string claude_project_slug(const Path& project);
// A Create's name with white space, trailing ".md" and then ".toml" removed.
std::string clean_name(std::string_view name);
// Where a new file of this tool and kind goes; none for a pair the Central
// cannot create, an error message when a project is needed and missing or
// not absolute.
std::variant<Path, Failed, std::monostate> create_path(central::Tool tool, central::Kind kind, const Path& home,
                                                       const std::optional<Path>& project, std::string_view name);

// ---- folders

using central::FolderSnapshot;
// Every file under `folder` (links followed, each real folder walked once)
// with its fingerprint, sorted by relative path; none when a file cannot be
// read or there are more than 2000.
std::optional<FolderSnapshot> folder_snapshot(const Path& folder);

// ---- applying

// Where apply leaves its trash and how it reads the clock; tests replace the
// seams to make a step fail.
struct ApplyInput {
  Path home;     // the user's home folder
  Path central;  // <Voro home>/central, holding "lixeira"
  Path history;  // the open history
};

// Carries out the plan: the history's version before, or an error whose
// chain says what failed (and that all was put back when something was
// written).
Result<std::string> apply(const ApplyInput& input, const PendingPlan& plan);

// Replaces the whole file through a temporary file beside it and a rename;
// its mode, owner and group stay. A link is written through, so it stays a
// link.
Status write_file(const Path& path, std::string_view bytes);
// Moves a file or folder; never over something at `to`; across file systems
// through "/bin/cp -Rp" and removal of the source.
Status move_path(const Path& from, const Path& to);

// Seams for the fault tests: each hook, when set, runs before the real step
// and fails it with its error.
struct Faults {
  std::function<Status(const Path&)> before_rename;        // write_file's rename
  std::function<Status(const Path&, const Path&)> rename;  // move_path's rename (EXDEV to force the copy)
  std::function<Status(const Path&)> before_link;
  std::function<void(const Path&)> after_edits;  // may change a written file before it is read back
};
Faults& faults();

// ---- undo and restore

Result<PendingPlan> plan_undo(const Path& history, std::string_view version);
Result<PendingPlan> plan_restore(const std::vector<central::Item>& items, const Path& history, const ItemId& id,
                                 std::string_view version);

}  // namespace writer
