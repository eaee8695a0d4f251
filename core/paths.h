// core/paths.h: where voro keeps its files. Every file or folder under the
// home folder is reached through one helper here. The helpers read the
// environment at every call, cache nothing and create nothing unless they say so.
//
// Paths are byte strings as the system gives them; only helpers that say so turn
// them into text (invalid UTF-8 then reads as U+FFFD). Joining follows the usual
// rules: an absolute component replaces the base, an empty base gives the
// component alone (so an empty VORO_HOME makes every state path relative).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace paths {

using std::filesystem::path;

// HOME when it is set (even empty), else "/tmp".
path home_dir();
// home_dir()/.voro
path default_home();
// VORO_HOME when it is set (even empty), else default_home().
path voro_home();
// Whether voro_home() is default_home(), ignoring repeated or trailing "/".
bool is_default_home();
// home_dir()/.voro-dev, the development edition's home, when the home is the
// default one; else none.
std::optional<path> dev_home();
// The executable of the process `pid`, or none when it cannot be read.
std::optional<path> process_path(int pid);

// Files and folders under the home folder. Session and service ids are given in
// their hyphenated text form.
path settings_path();     // settings.json
path state_path();        // state.json
path daemon_info_path();  // daemon.json
path daemon_lock();       // daemon.lock
path spawn_lock();        // spawn.lock
path log_path();          // vorod.log
path stable_bin();        // bin/voro
path crashes_dir();       // crashes
path sessions_dir();      // sessions
path session_dir(std::string_view session_id);          // sessions/<id>
path hooks_spool_path(std::string_view session_id);     // sessions/<id>/hooks.spool
path session_objects_dir(std::string_view session_id);  // sessions/<id>/objects
path services_dir();      // services
path service_dir(std::string_view service_id);  // services/<id>
path services_path();     // services.json
path portals_path();      // portals.json
path awake_path();        // awake.json
path window_apps_path();  // window-apps.json: desktop apps reopened with a DevTools port
path cloud_path();        // cloud.json
path pilot_path();        // pilot.json
path tasks_path();        // tasks.json
path schedules_path();    // schedules.json
path limits_path();       // limits.json
path probe_dir();         // probe
path router_path();       // router.json
path signals_path();      // signals.json
path conflicts_dir();     // conflicts
path forecast_path();     // forecast.jsonl
path machines_path();     // machines.json
path shipyard_path();     // shipyard.json
path clis_dir();          // clis
path worktrees_dir();     // worktrees
path pipelines_path();    // pipelines.json
path operations_path();   // operations.json
path automations_path();  // automations.json
path orchestrators_dir(); // orchestrators
path orchestrator_path(const path& project);  // orchestrators/<project key>.json
path board_dir(const path& project);          // boards/<project key>.jsonl (a file)
path browser_dir();       // browser
path project_browser_dir(const path& project);  // browser/<project key>
path captures_dir();      // capturas

// Unix-domain socket paths must stay short, so these switch to the short
// prefix when the home folder is deep.
//
// "/tmp/voro-" + real user id + "-" + 8 hex digits of the home folder's bytes.
std::string short_tmp_prefix();
// VORO_SOCKET when set and not empty (unchecked); else <home>/vorod.sock when
// under 100 bytes; else short_tmp_prefix() + ".sock".
path socket_path();
// <home>/pty, or short_tmp_prefix() + "-pty" when a holder socket inside it
// ("/" + 8 hex digits + ".sock") would reach 104 bytes.
path pty_dir();
// pty_dir() joined with the first 8 characters of the session id + ".sock".
path pty_socket(std::string_view session_id);
// project_browser_dir(project)/devtools.sock, the browser holder's socket;
// short_tmp_prefix() + "-browser/" + 8 hex digits of path_hash(project) +
// ".sock" when that would reach 104 bytes.
path browser_socket(const path& project);
// <home>/machines/<name>.sock, or short_tmp_prefix() + "-m-" + name + ".sock"
// when that reaches 100 bytes. The name is used as given.
path remote_machine(std::string_view name);

// Creates `dir` and its missing parents (mode 0777 before the umask; 0700
// for those made inside the home folder, which hold the user's prompts and
// queued texts); an existing folder is fine.
Status create_folders(const path& dir);
// Renames `from` over `to`.
Status rename_file(const path& from, const path& to);

// Makes `dir` a folder only this user can enter: creates it (and missing
// parents) with mode 0700 when missing, tightens its mode to 0700 when looser.
// Fails when it is a symbolic link or not a folder ("<dir> is not a folder"),
// or when another user owns it; such a folder in a shared place like /tmp could
// have been planted to catch our sockets.
Status ensure_private_dir(const path& dir);
// ensure_private_dir(pty_dir()), giving the folder.
Result<path> ensure_pty_dir();
// Makes the home folder private: creates it (missing parents 0777 before the
// umask) with mode 0700, and tightens a folder of ours that others may enter
// to 0700, since it holds what the agents showed on their screens. Unlike
// ensure_private_dir, a home that is a symbolic link to a folder is fine (the
// folder it names is tightened), and a home of another user, or one that is
// the user's own home folder (HOME), is left as it is.
// An empty VORO_HOME (paths relative to the working folder) is left alone.
Status ensure_home();
// Gives every file under `dir` mode 0600 and every folder in it (and `dir`)
// mode 0700, for folders that programs we run fill with their own modes (git
// makes its objects read-only, 0444). With `changed_since` (Unix seconds),
// only folders changed since then are looked into, which is where new
// entries are. Links are not followed, other kinds of files are passed
// over, errors are ignored. How many it changed.
std::size_t make_tree_private(const path& dir, std::optional<std::int64_t> changed_since = std::nullopt);
// Opens `file` for appending, created with mode 0600; a file that an older
// build left readable by others is tightened to 0600 first. The descriptor
// (close-on-exec), or -1 with errno set.
int open_private_append(const path& file);
// Appends `bytes` at `fd` (opened for appending) whole or not at all: when the
// disk takes only part of them, the file is cut back to where it ended, so
// that a line cut short never runs into the next one. For files that only
// this process appends to. Whether all was written; errno tells why not.
bool append_whole(int fd, std::string_view bytes);

// 64-bit FNV-1a over the path's display text.
std::uint64_t path_hash(const path& p);
// slug of the folder's name + "-" + 8 hex digits of path_hash; the path is used
// as given, so two spellings of one folder give two keys.
std::string project_key(const path& project);

// The first usable (regular, executable) file for `name` along the ":"-separated
// `search_list`; a name with "/" is tested alone. None when nothing fits.
std::optional<path> find_executable(std::string_view name, std::string_view search_list);
// The folder or its nearest ancestor (lexically) holding a ".git" entry; else
// the folder itself.
path project_root(const path& dir);
// <project>/.voro/check when it is a regular file with an execute bit.
std::optional<path> check_script(const path& project);

// Points stable_bin() at `program` through a temporary link renamed over it,
// so the stable path always names a complete link. Creates bin/. Does nothing
// when it already points there; fails when `program` is stable_bin() itself.
Status link_stable_bin(const path& program);
// Whether a program at `p` runs from a place that will not last: a translocated
// app or a read-only file system.
bool is_transient(const path& p);
// Moves `p`, which must lie inside a non-default home folder, into <home>/trash
// under its name, or its name + " 1", " 2", ... when taken. Creates trash/.
Status move_to_trash(const path& p);
// `p` with home_dir() written as "~", as display text.
std::string tildify(const path& p);
// The string value of `key` in <bundle>/Contents/Info.plist (XML form only).
std::optional<std::string> info_plist_string(const path& bundle, std::string_view key);
// Whether `p` names one of voro's own program copies (a stable link of either
// edition, or the program inside a Voro app bundle).
bool is_own_program(const path& p);
// Whether `a` and `b` name one folder: the same text, or the same components
// once empty and "." parts are dropped ("/p/app/" is "/p/app").
bool same_path(const path& a, const path& b);

}  // namespace paths
