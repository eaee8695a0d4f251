/*
 * Compares a script with the user's approvals by building a key from the main repository's folder
 * and the SHA-256 of the script's bytes, then looking for that exact string in the settings.
 * is_trusted finds the project and hands over to is_trusted_in, which gets the list from
 * approved_keys and the key from script_key. All worktrees that main_repo maps to one repository
 * share its approvals. Callers with many scripts call main_repo and approved_keys once, then
 * key_in_repo for each script. An empty key means an unreadable script and must never count as a
 * match.
 */
#include "core/check/trust.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/digest.h"
#include "core/git.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/versioned.h"

namespace check {
namespace {

std::optional<std::string> read_all(const std::filesystem::path& file) { return versioned::read_bytes_or_none(file); }

// "/p/.voro/run.sh" gives "/p". A relative path with fewer than two folders above the file, such
// as "x/run.sh", has no such parent and is returned itself.
std::filesystem::path project_of(const std::filesystem::path& script) {
  const std::filesystem::path grand = script.parent_path().parent_path();
  return grand.empty() ? script : grand;
}

std::string first_line_of(const std::filesystem::path& file) {
  std::optional<std::string> text = read_all(file);
  if (!text) return {};
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The main repository of a folder that holds ".git", read from git's own
// files without starting git, which costs more than the rest of a tool
// listing: a ".git" folder is a main repository; a ".git" file points to a
// linked worktree's folder, whose "commondir" names the main ".git". None
// when the folder holds no ".git" or the files say something else.
std::optional<std::filesystem::path> main_repo_from_files(const std::filesystem::path& folder) {
  const std::filesystem::path dot_git = folder / ".git";
  std::error_code ec;
  if (std::filesystem::is_directory(dot_git, ec)) return folder;
  if (!std::filesystem::is_regular_file(dot_git, ec)) return std::nullopt;
  const std::string pointer = first_line_of(dot_git);
  if (!pointer.starts_with("gitdir: ")) return std::nullopt;
  // 8 is the length of "gitdir: ". An absolute path on the right of "/" replaces the left side, so
  // both absolute and relative pointers work.
  const std::filesystem::path gitdir = folder / pointer.substr(8);
  const std::string common = first_line_of(gitdir / "commondir");
  if (common.empty()) return std::nullopt;
  // With the pointer at "/r/.git/worktrees/w" and "../.." in "commondir" this gives "/r/.git", so
  // the result is "/r".
  const std::filesystem::path main_git = std::filesystem::canonical(gitdir / common, ec);
  if (ec || main_git.filename() != ".git") return std::nullopt;
  return main_git.parent_path();
}

}  // namespace

std::filesystem::path main_repo(const std::filesystem::path& project) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(project, ec);
  // Links are resolved so that one folder reached by two paths gives one key; a path that cannot
  // be resolved is used as given.
  if (ec) canonical = project;
  // Looks only in this very folder; a project deeper inside a repository is left to git below.
  if (std::optional<std::filesystem::path> known = main_repo_from_files(canonical)) return *known;
  // A linked worktree's common folder is the main repository's .git.
  std::optional<std::string> common =
      git::output(canonical, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (common && !common->empty()) {
    std::filesystem::path dir(*common);
    if (dir.filename() == ".git") {
      std::filesystem::path main = std::filesystem::canonical(dir.parent_path(), ec);
      if (!ec) return main;
    }
  }
  return canonical;
}

std::string trust_key(const std::filesystem::path& project, std::string_view bytes) {
  return main_repo(project).string() + " sha256:" + digest::sha256_hex(bytes);
}

std::string script_key(const std::filesystem::path& project, const std::filesystem::path& script) {
  std::optional<std::string> bytes = read_all(script);
  if (!bytes) return {};
  return trust_key(project, *bytes);
}

bool is_trusted(const std::filesystem::path& script) { return is_trusted_in(project_of(script), script); }

bool is_trusted_in(const std::filesystem::path& project, const std::filesystem::path& script) {
  // Read first, so that an empty list ends the test before any hashing or start of git.
  const std::vector<std::string> keys = approved_keys();
  if (keys.empty()) return false;
  const std::string key = script_key(project, script);
  // Without the test for an empty key, an unreadable script would match an empty string in the
  // list.
  return !key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Settings that are missing, malformed or of another shape give an empty list, which approves
// nothing.
std::vector<std::string> approved_keys() {
  std::vector<std::string> keys;
  std::optional<std::string> settings = read_all(paths::settings_path());
  if (!settings) return keys;
  Result<nlohmann::ordered_json> parsed = json::parse(*settings);
  if (!parsed || !parsed->is_object()) return keys;
  auto list = parsed->find("trusted_scripts");
  if (list == parsed->end() || !list->is_array()) return keys;
  for (const auto& item : *list) {
    if (item.is_string()) keys.push_back(item.get<std::string>());
  }
  return keys;
}

// `repo` goes into the key as written, so it must come from main_repo; the text must also stay
// identical to what trust_key builds.
std::string key_in_repo(const std::filesystem::path& repo, const std::filesystem::path& script) {
  std::optional<std::string> bytes = read_all(script);
  if (!bytes) return {};
  return repo.string() + " sha256:" + digest::sha256_hex(*bytes);
}

}  // namespace check
