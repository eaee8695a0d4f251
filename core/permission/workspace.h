// core/permission/workspace.h: the place an agent works, as every describer
// of permission requests sees it, and the helpers that resolve, show and
// judge the paths a request names. Nothing here touches the file system
// except the workspace's own `ignored` test and the home folder's name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proto/session_parts.h"

namespace permission {

struct Workspace {
  // The folder the agent works in; relative paths resolve against it.
  std::string cwd;
  // The repository root, when cwd's project folder holds a ".git".
  std::optional<std::string> root;
  // The session runs in a worktree of its own.
  bool in_worktree = false;
  // Whether git ignores any of these absolute paths. The daemon fills it
  // (git -C <root> check-ignore -- <paths>); left empty it answers false.
  std::function<bool(const std::vector<std::string>&)> ignored;
};

// The home folder: HOME, or "/tmp" when it is unset.
std::string home_folder();

// `path` against `folder` ("~/", "$HOME" and "~" expanded), normalised
// lexically; nothing is read from disk.
std::string resolve_path(const std::optional<std::string>& folder, std::string_view path);
// The workspace's root, else its cwd.
const std::string& base_folder(const Workspace& ws);
// Component-wise prefix: /tmp/a is under /tmp, /tmpx is not.
bool is_under(std::string_view path, std::string_view folder);
// The text shown for a path: relative to the base folder ("the project
// folder" for the base itself), else with the home folder as "~".
std::string show_path(const Workspace& ws, std::string_view path);
// "outside the worktree" or "outside the project", translated.
std::string outside_phrase(bool in_worktree);
// The outside phrase, or "in a folder that cannot be predicted" as soon as a
// target is empty or relative.
std::string targets_phrase(bool in_worktree, const std::vector<std::string>& targets);
// Whether the session's restore points could bring these paths back.
Undo undo_for_paths(const Workspace& ws, const std::vector<std::string>& paths);
// The path is the base folder itself.
bool same_folder(const Workspace& ws, std::string_view path);
// The path lies in /tmp and its kin while the project does not.
bool is_scratch(const Workspace& ws, std::string_view path);
// The file may hold passwords or keys (.env, id_rsa, *.pem, ~/.ssh/...).
bool may_hold_passwords(std::string_view path);
// The host of a URL (may be empty).
std::string url_host(std::string_view url);

// The sentence under a request that says whether it can be taken back.
std::string undo_sentence(Undo undo);

}  // namespace permission
