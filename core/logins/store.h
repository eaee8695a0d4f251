// core/logins/store.h: a project's saved logins on disk and in memory.
//
// Files, in the project's browser folder (0700): logins.json, the list
// (core/logins/records.h), and logins/<id>.bin, each login's `Stowed`
// sealed (core/logins/seal.h) under a label of its project and id, so that a
// file copied to another project or login does not open.
//
// The logins cache: one process-wide map from a project folder to its
// `Meta`, filled from logins.json on first use (a missing file reads as no
// logins; a damaged one is set aside, with a line in the log, and reads as
// none) and changed only through this module, which writes
// logins.json after each change. Its lock is never held while a jar is
// sealed, opened or written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logins/records.h"
#include "core/proto/browser.h"
#include "core/result.h"

namespace logins {

// The longest login name, in characters.
inline constexpr std::size_t kMaxName = 40;

std::filesystem::path logins_path(const std::filesystem::path& project);
std::filesystem::path jar_path(const std::filesystem::path& project, std::string_view id);
// The associated data of a login's sealed file: a fixed word, the project
// key and the id, joined by spaces.
std::string login_label(const std::string& project_key, std::string_view id);

// The list file at `file`; none when it cannot be read or does not decode.
std::optional<Meta> read_file(const std::filesystem::path& file);
// Writes the project's logins.json (its browser folder made and set to 0700
// first); the old file stays when it fails.
Status write_file(const std::filesystem::path& project, const Meta& meta);

// The login's sealed jar, opened. Fails with the read error, the sealing
// module's ("could not open: wrong key or a file from elsewhere", "not a
// file sealed by Voro") or the decoding error.
Result<Stowed> load(const std::filesystem::path& project, std::string_view id);
// Seals `stowed` into the login's file (its folder made 0700 first).
Status save_jar(const std::filesystem::path& project, std::string_view id, const Stowed& stowed);

// The stored spelling of the project's login named `name`, or none.
std::optional<std::string> find(const std::filesystem::path& project, std::string_view name);
// The project's login marked default, or none.
std::optional<std::string> default_login(const std::filesystem::path& project);
// The project's logins as clients see them, in the list's order.
std::vector<proto::LoginView> views(const std::filesystem::path& project);
// Whether the cookies of the project's shared browser were moved into a
// login once already; marking it writes logins.json (a failed write keeps
// the mark in memory).
bool jar_moved(const std::filesystem::path& project);
void mark_jar_moved(const std::filesystem::path& project);
// The stored names of the project's logins, in the list's order.
std::vector<std::string> project_logins(const std::filesystem::path& project);

// The position of the first entry named `name` (same_name); fails with
// "There is no saved login “NAME”".
Result<std::size_t> index_of(const std::vector<Entry>& entries, std::string_view name);

// A user's change of the project's logins (rename, default, delete), written
// to logins.json; the translated sentence that tells it. A deleted login's
// sealed file goes (a failure to remove it is ignored) and its values are
// no longer masked. Fails with "There is no saved login “NAME”", "A name of
// 1 to 40 letters", "There is already a login “NAME”", "not a login change"
// or the writing error (the change then stays in memory).
Result<std::string> change(const std::filesystem::path& project, const proto::BrowserChange& request);

// One black-box record of kind browser for a change of the project's
// logins: now, `message`, the project, and the local user as its author.
void audit(const std::filesystem::path& project, const std::string& message);

// At daemon start: every project's logins.json under the home's browser
// folder into the cache, each login's jar opened so that its values are
// masked; a jar that does not open is told through `log` ("the login NAME
// of PROJECT did not open: ...") and stays listed.
void load_all(const std::function<void(const std::string&)>& log);

struct Stored {
  std::string name;  // as kept: white space made regular
  bool is_new = false;
};

// Keeps `capture` as the project's login `name` for `sites`: a login of the
// same name takes it in (merge) and keeps its id and default mark; a new
// one gets a fresh id and is the default when it is the project's first.
// The entry's sites are its old ones and `sites`, sorted, without repeats.
// The save goes to the black box ("saved the login NAME (SITES)").
// Fails with "Give the login a name", "A shorter name, up to 40 letters",
// "Nothing to save: this page kept no login", or the sealing or writing
// error (a failed jar leaves the list as it was).
Result<Stored> store_login(const std::filesystem::path& project, std::string_view name, const Stowed& capture,
                           const std::vector<std::string>& sites);

// The jar of the project's login `name`, ready for an agent's new browser
// context: each "voro-app" cookie once per app host (that of `app_origin`,
// then the stored one) without "sourcePort", and the "voro-app" storage
// under `app_origin` and then the stored origin; with neither, they are
// left out. Fails with "there is no saved login “NAME” in this project" or
// load()'s error.
Result<Jar> jar_for_agent(const std::filesystem::path& project, std::string_view name,
                          const std::optional<std::string>& app_origin);

// Folds the cookies just read from an agent's browser that belong to the
// login `name` into its sealed jar, at most once per 30 s of `now_ms` per
// login, and stamps its updated_at when something changed. Reports nothing.
void refresh_from_browser(const std::filesystem::path& project, std::string_view name,
                          const std::vector<Json>& cookies);
void refresh_from_browser_at(const std::filesystem::path& project, std::string_view name,
                             const std::vector<Json>& cookies, std::uint64_t now_ms);

}  // namespace logins
