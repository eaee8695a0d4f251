// core/vault/store.h: the private folder of named entries that keeps the
// user's keys and tokens, and vault.json, the list of each project's secret
// names (never their values).
//
// Every entry is opened through handles that do not follow links: a folder or
// entry owned by another user, a link or anything but a regular file is
// refused with an error naming it, so a file planted beside our keys can
// neither feed us a value nor catch one. A mode looser than owner-only is
// tightened on the handle and reported through `notes`, which callers log.
// Errors and notes show names and counts, never values.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vault {

using std::filesystem::path;
// Named text values, kept in byte order of their names.
using Map = std::map<std::string, std::string>;
// Lines for the caller's log: what was repaired or set aside, and where.
using Notes = std::vector<std::string>;

// Error codes of the store, beside errno values.
inline constexpr int kInvalidInput = -1801;
inline constexpr int kInvalidData = -1802;

// The home folder joined with "secrets".
path secrets_dir();

// 1 to 160 bytes of a-z, 0-9, "-", "." and "_", starting with a-z or 0-9.
bool is_valid_name(std::string_view name);
// 1 to 100 bytes of ASCII letters, digits and "_", not starting with a digit.
bool is_variable_name(std::string_view name);
// slug of the folder's last component, "-", 16 hex digits of its path hash.
std::string project_key(const path& project);

// The entry's text exactly as stored; none when it is absent or empty.
Result<std::optional<std::string>> read_named_file(const path& folder, std::string_view name,
                                                   Notes* notes = nullptr);
// True for a non-empty regular file of ours that is not a link; never fails.
bool secret_file_exists(const path& folder, std::string_view name);
// The vault map of the entry, empty when it is absent.
Result<Map> load(const path& folder, std::string_view name, Notes* notes = nullptr);
// Replaces the entry with `bytes` (mode 0600), the folder synced after.
Status write_file(const path& folder, std::string_view name, std::string_view bytes);
// Writes the map compactly, or removes the entry when the map is empty.
Status store(const path& folder, std::string_view name, const Map& map);
// Removes the entry; an absent entry is fine.
Status remove_file(const path& folder, std::string_view name);
// Creates the entry only when it does not exist yet: true when this call
// created it, false when it was there (its content untouched).
Result<bool> write_named_file(const path& folder, std::string_view name, std::string_view bytes);

// True when a key for `provider` is available: an entry of that name, or for
// "openrouter" and "openai" a non-blank OPENROUTER_API_KEY / OPENAI_API_KEY.
bool has_provider_key(std::string_view provider);
// True when `name` occurs in `text` as a whole identifier: neither neighbour
// is an ASCII letter, digit or "_".
bool mentions(std::string_view text, std::string_view name);

// vault.json: for each project folder, the names of its secrets.
struct VaultList {
  std::map<path, std::vector<std::string>> projects;
  // The project's names, empty when it has none.
  std::vector<std::string> names_of(const path& project) const;
};

// The home folder joined with "vault.json".
path list_path();
// The list in `file`; empty when it is missing or cannot be read.
VaultList read_list(const path& file);
// The list as start-up takes it: an unreadable file is set aside as
// <file>.bad-<ms> (noted with its line and column) and gives an empty list;
// a missing file while `secrets` holds "vault." entries gives the list kept in
// <file>.bak.
VaultList load_list(const path& file, const path& secrets, Notes& notes);
// Writes the list to `file` (0600), keeping the previous one as <file>.bak.
Status write_list(const path& file, const VaultList& list);

}  // namespace vault
