/*
 * Keeps each project's list of saved logins in memory, backed by logins.json, and each login's
 * cookies and storage in a sealed file of its own, named by the login's id. Lookups and changes
 * reach the list through one cache entry per project, held under cache_mu; sealed jars are loaded
 * and written outside that lock, so functions copy an entry or its id, let go, and find the login
 * again by id afterwards. A capture or refresh is merged into the stored jar, sealed, and then
 * noted in the list. Writing a jar also renews the login's mask values.
 */
#include "core/logins/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "core/keyed_locks.h"
#include "core/audit/record.h"
#include "core/i18n.h"
#include "core/logins/masks.h"
#include "core/logins/seal.h"
#include "core/paths.h"
#include "core/proto/ids.h"
#include "core/times.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace logins {
namespace {

namespace fs = std::filesystem;

// Names login files in their label, apart from every other sealed file.
constexpr std::string_view kLoginWord = "vorologin";
constexpr std::uint64_t kRefreshEvery = 30000;  // ms

// Also held while logins.json is written, so files are written in the order of the changes. It is
// not recursive: find, default_login, views and the like take it themselves and must not be called
// with it held.
std::mutex cache_mu;
// Each table is made at its first use, not at the start of every voro
// process, and never destroyed.
std::map<fs::path, Meta>& cache() {  // guarded by cache_mu
  static auto* table = new std::map<fs::path, Meta>();
  return *table;
}

// One save of a project's logins at a time: two saves of one new name make
// one login, not two.
std::shared_ptr<std::mutex> save_lock_of(const fs::path& project) {
  static auto* saves = new KeyedLocks<fs::path>();
  return saves->of(project);
}

std::mutex refresh_mu;
// Keyed by id rather than name, so a rename does not restart the wait between refreshes.
std::map<std::string, std::uint64_t>& refreshed() {  // by login id; guarded by refresh_mu
  static auto* times = new std::map<std::string, std::uint64_t>();
  return *times;
}

std::optional<std::string> slurp(const fs::path& file) {
  return versioned::read_bytes_or_none(file);
}

// The project's entry of the cache, read from its file on first use; cache_mu held.
Meta& project_entry(const fs::path& project) {
  // The returned reference points into the map, where later insertions do not move it, but other
  // threads may change the entry as soon as cache_mu is released.
  auto it = cache().find(project);
  if (it != cache().end()) return it->second;
  // A damaged list goes aside whole, so that the next save cannot write
  // fewer logins over it.
  std::optional<std::string> aside;
  std::optional<Meta> read = versioned::decode_or_aside<Meta>(logins_path(project), decode_meta, aside);
  if (aside) audit::log_line("browser: " + *aside);
  // No file and a damaged one both end as an empty list, which is cached too, so the file is not
  // read again. The project is filled in because it is written to logins.json, where load_all
  // takes it from to find the jars.
  if (!read) {
    read = Meta{};
    read->project = project;
  }
  return cache().emplace(project, std::move(*read)).first->second;
}

// The pointer leads into meta.logins: it holds until that vector changes or cache_mu is released.
// Null when no name matches.
const Entry* by_name(const Meta& meta, std::string_view name) {
  for (const Entry& e : meta.logins) {
    if (same_name(e.name, name)) return &e;
  }
  return nullptr;
}

// The chmod runs on a folder that already existed as well, and sets the mode whatever the umask.
// It touches the last folder of the path alone; parents made on the way keep their default mode.
Status private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(dir.string() + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0) return errno_error(dir.string(), errno);
  return {};
}

std::string fresh_id() {
  return proto::Uuid::random().hex();
}

}  // namespace

fs::path logins_path(const fs::path& project) { return paths::project_browser_dir(project) / "logins.json"; }

// Built from the id, so renaming a login leaves its sealed file where it is.
fs::path jar_path(const fs::path& project, std::string_view id) {
  return paths::project_browser_dir(project) / "logins" / (std::string(id) + ".bin");
}

// The associated data a jar is sealed under, "vorologin <project key> <id>". It must come out byte
// for byte the same in save_jar and load: another word, order or spacing would leave the jars
// already on disk unopenable.
std::string login_label(const std::string& project_key, std::string_view id) {
  std::string label(kLoginWord);
  label += ' ';
  label += project_key;
  label += ' ';
  label += id;
  return label;
}

// Missing and undecodable files both give nullopt, and a damaged file stays where it is; setting
// it aside is left to project_entry.
std::optional<Meta> read_file(const fs::path& file) {
  std::optional<std::string> text = slurp(file);
  if (!text) return std::nullopt;
  Result<Meta> meta = decode_meta(*text);
  if (!meta) return std::nullopt;
  return std::move(*meta);
}

// Callers in this file hold cache_mu when `meta` is the cached entry, so the list cannot change
// while it is encoded.
Status write_file(const fs::path& project, const Meta& meta) {
  Result<std::string> text = encode_meta(meta);
  if (!text) return std::move(text).error();
  VORO_TRY_STATUS(private_dir(paths::project_browser_dir(project)));
  return versioned::write_atomic(logins_path(project), *text);
}

Result<Stowed> load(const fs::path& project, std::string_view id) {
  const fs::path file = jar_path(project, id);
  std::optional<std::string> sealed = slurp(file);
  if (!sealed) return errno_error(file.string(), errno ? errno : ENOENT);
  Result<std::string> plain = open(login_label(paths::project_key(project), id), *sealed);
  if (!plain) return std::move(plain).error();
  return decode_stowed(*plain);
}

// Replaces the whole jar, so a caller that wants to keep older cookies merges first. The mask
// values change after the write has succeeded; a failure before that leaves them as they were.
Status save_jar(const fs::path& project, std::string_view id, const Stowed& stowed) {
  const fs::path file = jar_path(project, id);
  VORO_TRY_STATUS(private_dir(file.parent_path()));
  Result<std::string> plain = encode_stowed(stowed);
  if (!plain) return std::move(plain).error();
  const std::string key = paths::project_key(project);
  Result<std::string> sealed = seal(login_label(key, id), *plain);
  if (!sealed) return std::move(sealed).error();
  VORO_TRY_STATUS(versioned::write_atomic(file, *sealed));
  set_mask_values(mask_label(key, id), mask_values(stowed));
  return {};
}

// Gives the name as it is stored, not as it was typed: with a login "Work", asking for " work"
// returns "Work".
std::optional<std::string> find(const fs::path& project, std::string_view name) {
  std::lock_guard<std::mutex> lock(cache_mu);
  const Entry* e = by_name(project_entry(project), name);
  if (!e) return std::nullopt;
  return e->name;
}

std::optional<std::string> default_login(const fs::path& project) {
  std::lock_guard<std::mutex> lock(cache_mu);
  for (const Entry& e : project_entry(project).logins) {
    if (e.default_) return e.name;
  }
  return std::nullopt;
}

bool jar_moved(const fs::path& project) {
  std::lock_guard<std::mutex> lock(cache_mu);
  return project_entry(project).jar_moved;
}

void mark_jar_moved(const fs::path& project) {
  std::lock_guard<std::mutex> lock(cache_mu);
  Meta& meta = project_entry(project);
  meta.jar_moved = true;
  (void)write_file(project, meta);  // kept in memory when the write fails
}

std::vector<std::string> project_logins(const fs::path& project) {
  std::lock_guard<std::mutex> lock(cache_mu);
  std::vector<std::string> out;
  for (const Entry& e : project_entry(project).logins) out.push_back(e.name);
  return out;
}

// A position rather than a pointer, because change erases by position and compares it with the
// other indexes.
Result<std::size_t> index_of(const std::vector<Entry>& entries, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (same_name(entries[i].name, name)) return i;
  }
  return Error(i18n::translate("There is no saved login “%{name}”", {{"name", std::string(name)}}));
}

// Each branch edits the cached list and prepares the message; the list is then written once for
// all of them. The audit record is made after cache_mu is released, and not at all when a step
// fails.
Result<std::string> change(const fs::path& project, const proto::BrowserChange& request) {
  using C = proto::BrowserChange;
  std::string message;
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    Meta& meta = project_entry(project);
    if (const auto* rename = request.get_if<C::RenameLogin>()) {
      const std::string to = normalize_name(rename->to);
      if (to.empty() || utf8::count(to) > kMaxName) {
        return Error(i18n::translate("A name of 1 to %{max} letters", {{"max", kMaxName}}));
      }
      Result<std::size_t> at = index_of(meta.logins, rename->from);
      if (!at) return std::move(at).error();
      for (std::size_t i = 0; i < meta.logins.size(); ++i) {
        // The login being renamed is left out of the comparison, so "work" can become "Work"
        // although both count as the same name.
        if (i != *at && same_name(meta.logins[i].name, to)) {
          return Error(i18n::translate("There is already a login “%{name}”", {{"name", to}}));
        }
      }
      // Made before the assignment below, since it needs the old name.
      message = i18n::translate("renamed the login %{old} to %{new}", {{"old", meta.logins[*at].name}, {"new", to}});
      meta.logins[*at].name = to;
    } else if (const auto* chosen = request.get_if<C::DefaultLogin>()) {
      if (!chosen->login) {
        for (Entry& e : meta.logins) e.default_ = false;
        message = i18n::translate("new agents sign in without a login");
      } else {
        Result<std::size_t> at = index_of(meta.logins, *chosen->login);
        if (!at) return std::move(at).error();
        // Sets the flag on the chosen login and clears it on the others in one pass, so two
        // defaults cannot remain.
        for (std::size_t i = 0; i < meta.logins.size(); ++i) meta.logins[i].default_ = i == *at;
        message = i18n::translate("new agents sign in as %{name}", {{"name", meta.logins[*at].name}});
      }
    } else if (const auto* gone = request.get_if<C::DeleteLogin>()) {
      Result<std::size_t> at = index_of(meta.logins, gone->login);
      if (!at) return std::move(at).error();
      // A copy, because erase moves the later entries down and the id and name are still needed
      // after it.
      const Entry entry = meta.logins[*at];
      meta.logins.erase(meta.logins.begin() + static_cast<std::ptrdiff_t>(*at));
      std::error_code ignored;
      // A jar that is already gone does not stop the deletion, as the error is ignored.
      fs::remove(jar_path(project, entry.id), ignored);
      set_mask_values(mask_label(paths::project_key(project), entry.id), {});
      message = i18n::translate("deleted the login %{name}", {{"name", entry.name}});
    } else {
      return Error(i18n::translate("not a login change"));
    }
    VORO_TRY_STATUS(write_file(project, meta));
  }
  audit(project, message);
  return message;
}

// Within this function `audit::` still means the namespace: the lookup of a name before `::`
// passes over functions.
void audit(const fs::path& project, const std::string& message) {
  audit::Event event;
  event.at = times::now_ms();
  event.kind = audit::Kind::Browser;
  event.what = message;
  event.project = project;
  event.by = audit::local_user();
  audit::record(std::move(event));
}

// Fills the cache and the mask values from the lists on disk. Folders without a readable list are
// passed over. The project path comes from inside each list, not from the folder's name, as it is
// needed for the cache key and the jar labels.
void load_all(const std::function<void(const std::string&)>& log) {
  std::error_code error;
  fs::directory_iterator folders(paths::browser_dir(), error);
  if (error) return;
  for (const fs::directory_entry& item : folders) {
    std::optional<Meta> meta = read_file(item.path() / "logins.json");
    if (!meta) continue;
    const std::string key = paths::project_key(meta->project);
    for (const Entry& e : meta->logins) {
      Result<Stowed> stowed = load(meta->project, e.id);
      // A login whose jar does not open stays in the list; it is logged and gets no mask values
      // here.
      if (!stowed) {
        log("the login " + e.name + " of " + meta->project.string() + " did not open: " + stowed.error().text());
        continue;
      }
      set_mask_values(mask_label(key, e.id), mask_values(*stowed));
    }
    // Taken after the jars have been opened, so lookups do not wait for the decryption, and
    // released at the end of each round. A list already cached for this project is replaced.
    std::lock_guard<std::mutex> lock(cache_mu);
    cache()[meta->project] = std::move(*meta);
  }
}

std::vector<proto::LoginView> views(const fs::path& project) {
  std::lock_guard<std::mutex> lock(cache_mu);
  std::vector<proto::LoginView> out;
  for (const Entry& e : project_entry(project).logins) out.push_back({e.name, e.sites, e.updated_at, e.default_});
  return out;
}

// Saves a capture under a name, either as a new login or folded into the one that has that name.
// The checks run on the normalized name, so "  a  b " counts as the 3 letters of "a b".
Result<Stored> store_login(const fs::path& project, std::string_view typed, const Stowed& capture,
                           const std::vector<std::string>& sites) {
  const std::string name = normalize_name(typed);
  if (name.empty()) return Error(i18n::translate("Give the login a name"));
  if (utf8::count(name) > kMaxName) {
    return Error(i18n::translate("A shorter name, up to %{max} letters", {{"max", kMaxName}}));
  }
  if (capture.jar.cookies.empty() && capture.jar.storage.empty()) {
    return Error(i18n::translate("Nothing to save: this page kept no login"));
  }
  // The shared pointer is declared before the guard and so destroyed after it, which keeps the
  // mutex alive until it is unlocked. This lock is taken before cache_mu; taking them the other
  // way round elsewhere could deadlock.
  const std::shared_ptr<std::mutex> saving = save_lock_of(project);
  std::lock_guard<std::mutex> one_save(*saving);
  Entry entry;
  bool is_new = false;
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    const Meta& meta = project_entry(project);
    if (const Entry* found = by_name(meta, name)) {
      entry = *found;
    } else {
      is_new = true;
      entry.id = fresh_id();
      // The first login of an empty list becomes the default; later ones do not.
      entry.default_ = meta.logins.empty();
    }
  }
  Stowed kept = capture;
  if (!is_new) {
    Result<Stowed> stored = load(project, entry.id);
    // The capture goes second because merge lets its second argument win for the same cookie or
    // origin. When the old jar does not open, the capture alone is kept under the same id.
    kept = merge(stored ? *stored : Stowed{}, capture);
  }
  // The jar is written before the list, so a failure here returns with the list unchanged and no
  // new entry pointing to a jar that was not written.
  VORO_TRY_STATUS(save_jar(project, entry.id, kept));
  // The set joins old and new sites without repeats and in byte order: stored ["b"] with new ["a",
  // "b"] gives ["a", "b"].
  std::set<std::string> all(entry.sites.begin(), entry.sites.end());
  all.insert(sites.begin(), sites.end());
  entry.name = name;
  entry.sites.assign(all.begin(), all.end());
  entry.updated_at = times::now_ms();
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    Meta& meta = project_entry(project);
    // Looked up again by id, since the list may have been renamed, reordered by a deletion or
    // reloaded while cache_mu was free. A login no longer there is appended.
    auto same = std::find_if(meta.logins.begin(), meta.logins.end(), [&](const Entry& e) { return e.id == entry.id; });
    if (same != meta.logins.end()) {
      *same = entry;
    } else {
      meta.logins.push_back(entry);
    }
    VORO_TRY_STATUS(write_file(project, meta));
  }
  std::string sites_text;
  for (const std::string& site : entry.sites) sites_text += (sites_text.empty() ? "" : ", ") + site;
  audit(project, i18n::translate("saved the login %{name} (%{sites})", {{"name", name}, {"sites", sites_text}}));
  return Stored{name, is_new};
}

// Turns a stored jar into one an agent's browser can use: whatever was stowed under "voro-app" is
// copied to the app's present address and to the one it had when saved. Everything else passes
// unchanged.
Result<Jar> jar_for_agent(const fs::path& project, std::string_view name,
                          const std::optional<std::string>& app_origin) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    const Entry* e = by_name(project_entry(project), name);
    if (!e) {
      return Error(
          i18n::translate("there is no saved login “%{name}” in this project", {{"name", std::string(name)}}));
    }
    id = e->id;
  }
  Result<Stowed> stowed = load(project, id);
  if (!stowed) return std::move(stowed).error();
  std::vector<std::string> hosts;
  std::vector<std::string> origins;
  if (app_origin) {
    if (std::string host = host_of(*app_origin); !host.empty()) hosts.push_back(std::move(host));
    origins.push_back(*app_origin);
  }
  if (stowed->app_host) hosts.push_back(*stowed->app_host);
  if (stowed->app_origin) origins.push_back(*stowed->app_origin);
  Jar out;
  for (const Json& cookie : stowed->jar.cookies) {
    auto domain = cookie.find("domain");
    if (domain == cookie.end() || !domain->is_string() || domain->get_ref<const std::string&>() != kAppPlaceholder) {
      out.cookies.push_back(cookie);
      continue;
    }
    for (const std::string& host : hosts) {
      Json copy = cookie;
      copy["domain"] = host;
      // The port recorded with the cookie belongs to where it was first set, and the app may now
      // be served on another.
      copy.erase("sourcePort");
      out.cookies.push_back(std::move(copy));
    }
  }
  for (const auto& [origin, items] : stowed->jar.storage) {
    if (origin != kAppPlaceholder) {
      out.storage[origin] = items;
      continue;
    }
    // Assigning by origin makes a repeated origin harmless: the second assignment writes the same
    // items again.
    for (const std::string& to : origins) out.storage[to] = items;
  }
  return out;
}

void refresh_from_browser(const fs::path& project, std::string_view name, const std::vector<Json>& cookies) {
  refresh_from_browser_at(project, name, cookies, times::now_ms());
}

// Folds the browser's current cookies into a login's jar, at most once per kRefreshEvery for each
// login. It reports nothing: an unknown name, a jar that does not open or a failed write just ends
// it. The time is a parameter, so the caller decides what "now" is.
void refresh_from_browser_at(const fs::path& project, std::string_view name, const std::vector<Json>& cookies,
                             std::uint64_t now_ms) {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    const Entry* e = by_name(project_entry(project), name);
    if (!e) return;
    entry = *e;
  }
  {
    std::lock_guard<std::mutex> lock(refresh_mu);
    std::uint64_t& last = refreshed()[entry.id];
    // The subtraction is unsigned, so a clock that went back is counted as 0 ms passed instead of
    // wrapping to a huge number.
    const std::uint64_t since = now_ms >= last ? now_ms - last : 0;
    // Zero is what a new map entry starts with and means no refresh yet. With last = 100000, a
    // call at 120000 returns (20000 ms passed) and one at 130000 goes on.
    if (last != 0 && since < kRefreshEvery) return;
    // Set before the work, so an attempt that fails or finds nothing new also starts the wait
    // again.
    last = now_ms;
  }
  Result<Stowed> stored = load(project, entry.id);
  if (!stored) return;
  Jar fresh;
  for (const Json& cookie : cookies) {
    if (cookie_in_sites(cookie, entry.sites, stored->app_host)) fresh.cookies.push_back(cookie);
  }
  Stowed stowed = stow(fresh);
  // merge takes the fresh host and origin when they are given; clearing them keeps those stored
  // with the login.
  stowed.app_host.reset();
  stowed.app_origin.reset();
  const Stowed merged = merge(*stored, stowed);
  // An equal count with each merged cookie found among the stored ones means nothing new, and the
  // jar is not sealed and written again. Storage needs no comparison, because `fresh` carries none
  // and merge leaves the stored one.
  bool changed = merged.jar.cookies.size() != stored->jar.cookies.size();
  for (const Json& c : merged.jar.cookies) {
    if (changed) break;
    changed = std::find(stored->jar.cookies.begin(), stored->jar.cookies.end(), c) == stored->jar.cookies.end();
  }
  if (!changed) return;
  if (!save_jar(project, entry.id, merged)) return;
  std::lock_guard<std::mutex> lock(cache_mu);
  Meta& meta = project_entry(project);
  for (Entry& e : meta.logins) {
    // Matched by id because the login may have been renamed since its entry was copied; if it has
    // been deleted, no entry is touched.
    if (e.id == entry.id) e.updated_at = times::now_ms();
  }
  (void)write_file(project, meta);
}

}  // namespace logins
