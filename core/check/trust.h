// core/check/trust.h: the user's approval of a project's scripts. A script of
// a repository runs only when its exact bytes were approved for that
// repository: settings.json's "trusted_scripts" holds the approvals as keys
// "<main repository folder> sha256:<digest>". The desktop app writes that
// list; this module only reads it, afresh for every test.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace check {

// The folder of the main repository of `project`: for a linked worktree the
// repository it belongs to, else the folder in canonical form (unchanged when
// that fails).
std::filesystem::path main_repo(const std::filesystem::path& project);

// "<main repository folder> sha256:<64 lower-case hex digits of `bytes`>".
std::string trust_key(const std::filesystem::path& project, std::string_view bytes);

// The key of the script's current bytes in `project`; empty when the script
// cannot be read.
std::string script_key(const std::filesystem::path& project, const std::filesystem::path& script);

// Whether settings.json approves the script's current bytes; its project is
// the parent of the folder that holds it. No when either file cannot be read.
bool is_trusted(const std::filesystem::path& script);
// The same for a script of `project` kept deeper down (.voro/tools/<name>).
bool is_trusted_in(const std::filesystem::path& project, const std::filesystem::path& script);

// The same test for many scripts at once: the settings are read once by
// approved_keys() and the main repository found once by main_repo().
std::vector<std::string> approved_keys();
std::string key_in_repo(const std::filesystem::path& repo, const std::filesystem::path& script);

}  // namespace check
