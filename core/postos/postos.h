// core/postos/postos.h: the two station files of the home folder and the
// lookups over them. postos.json holds each project's stations (named
// folders on this machine or on fleet machines); posto-rules.json holds the
// rules this machine grants other machines for its folders. Also the test
// that tells a shell command that only reads from any other.
//
// Reading never fails: a missing, unreadable or invalid file (anything but
// one JSON array of whole entries with only white space after it, a key
// repeated or a required key missing) reads as an empty list, silently, and
// the next save replaces it. Writing replaces the whole file through a
// sibling ".json.tmp" renamed over it. Nothing here locks: the daemon
// serialises its own edits of each file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace postos {

struct ProjectPostos;
struct PostoRule;
enum class RunMode : std::uint8_t;

// postos.json in the home folder.
std::filesystem::path stations_path();
// posto-rules.json in the home folder.
std::filesystem::path rules_path();

// Every saved project's stations, in file order.
std::vector<ProjectPostos> load();
// Every rule of posto-rules.json, in file order.
std::vector<PostoRule> load_rules();

// Writes postos.json / posto-rules.json whole. Fails with the cause (a path
// that is not valid UTF-8, the folder, the temporary file or the rename);
// the old file then stays as it was.
Status save(const std::vector<ProjectPostos>& entries);
Status save_rules(const std::vector<PostoRule>& rules);

// Writes `json_text` to `target` through `<stem>.json.tmp` beside it,
// creating the folder first. Fails with "could not write <target>" and the
// cause; after a failed rename the temporary file may remain.
Status write_json(const std::filesystem::path& target, std::string_view json_text);

// Whether `folder` is `base` or lies below it, comparing whole components
// ("/srv/db/" is "/srv/db"; "/srv/dbx" is not below "/srv/db").
bool holds(const std::filesystem::path& base, const std::filesystem::path& folder);

// The entry of the project that holds `folder`: of the saved projects whose
// folder is `folder` or one of its parents, the longest; on a tie the later
// one in the file. None when no project holds it.
std::optional<ProjectPostos> for_folder(const std::filesystem::path& folder);

// The rule deciding what machine `peer` may do in `folder`: of the rules
// that hold the folder and list `peer` exactly (byte for byte), the one with
// the longest path; on a tie the later one in the file. None: no access.
std::optional<PostoRule> rule_for(std::string_view peer, const std::filesystem::path& folder);
// The same over a list already read, for a machine known by several texts
// (its network key and its name): a rule listing any of them counts.
std::optional<PostoRule> rule_for(const std::vector<PostoRule>& rules, std::initializer_list<std::string_view> peer,
                                  const std::filesystem::path& folder);

// The mode of a command-line word: "free", "read", "approval", "closed";
// none for any other word (the case counts).
std::optional<RunMode> parse_run_mode(std::string_view word);
// The command-line word of `mode`.
std::string_view run_mode_word(RunMode mode);

// Whether the shell command line `command` only reads: the risk reader rates
// it safe, it holds no "$", ">", "`" or "<(", and every command in it (cut at
// "&", ";", "|" and line feeds) is one of the table in read_only.cpp in a
// form that reads. A line of nothing but separators and blanks reads.
bool is_read_only(std::string_view command);

}  // namespace postos
