/*
 * Remembers reopened apps in a table saved as JSON, and tells browsers, Electron apps and native
 * programs apart. The queries and add_app() take the table's lock and run refresh_locked() first,
 * so the file is loaded on first use and ended processes are dropped then, not by a watcher.
 * Changes are written while the lock is held, which keeps the file in step with memory. The hook
 * is stored under the same lock but runs outside it. Telling programs apart and the check for
 * sealed pages use none of this state.
 */
#include "cli/daemon/browser/apps/apps.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/hosts.h"
#include "cli/daemon/browser/registry.h"
#include "cli/daemon/central/electron.h"
#include "cli/daemon/procs/procfs.h"
#include "cli/daemon/runtime/log.h"
#include "core/paths.h"
#include "core/saved_json.h"
#include "core/versioned.h"

namespace electron {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Table {
  std::mutex mu;
  bool loaded = false;
  std::vector<ReopenedApp> apps;  // guarded by mu
  std::function<void(const ReopenedApp&)> hook;  // guarded by mu
};

// Lives to the end of the process: threads may still ask at exit.
Table& table() {
  static Table* t = new Table;
  return *t;
}

// The start time goes along with the pid because Linux reuses pids: a later process may carry the
// same number.
bool alive(const ReopenedApp& app) { return app_alive(app.pid, app.started); }

// The caller must hold the table's lock. A failed write is only logged: the list in memory stays
// in force, and the next change writes it whole again.
void write_locked(const std::vector<ReopenedApp>& apps) {
  Status written = versioned::write_atomic(paths::window_apps_path(), apps_text(apps));
  if (!written) vorod::log("window: could not write window-apps.json: " + written.error().message());
}

// Under the table's lock: loads the file once, then drops the apps that
// ended (writing the file when any did).
void refresh_locked(Table& t) {
  if (!t.loaded) {
    // Set before the read, so a missing or malformed file is tried once and the table then starts
    // empty.
    t.loaded = true;
    const fs::path file = paths::window_apps_path();
    if (std::optional<std::string> text = versioned::read_bytes_or_none(file)) {
      std::string why;
      std::optional<std::vector<ReopenedApp>> read = parse_apps(*text, &why);
      if (read) {
        t.apps = std::move(*read);
      } else {
        // The malformed file is put aside before a later write_locked() could replace it.
        vorod::log(versioned::put_aside(file, why));
      }
    }
  }
  // Only removals happen between the two counts, so a different size is enough to show a change.
  const std::size_t before = t.apps.size();
  std::erase_if(t.apps, [](const ReopenedApp& app) { return !alive(app); });
  if (t.apps.size() != before) write_locked(t.apps);
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of UTF-8 text can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

// Programs that are browsers, by the name of their executable: exactly, or
// followed by "-" or "." (google-chrome-stable, brave-browser, chrome.bin).
constexpr std::string_view kBrowserPrograms[] = {"chromium", "chromium-browser", "chrome", "google-chrome",
                                                 "brave", "brave-browser", "microsoft-edge", "msedge",
                                                 "vivaldi", "vivaldi-bin", "opera", "voro", "voro-app"};
// And by the app name their windows give.
constexpr std::string_view kBrowserNames[] = {"chromium", "google chrome", "brave browser", "brave",
                                              "microsoft edge", "vivaldi", "opera", "voro"};

// Expects `base` in lower case. "chrome.bin" matches "chrome" because a dot follows the prefix,
// while "operator" does not match "opera", since a "t" follows. The size test keeps the index
// inside the string.
bool is_browser_program(const std::string& base) {
  return std::any_of(std::begin(kBrowserPrograms), std::end(kBrowserPrograms), [&](std::string_view p) {
    if (base == p) return true;
    return base.size() > p.size() && base.starts_with(p) && (base[p.size()] == '-' || base[p.size()] == '.');
  });
}

}  // namespace

// The keys written here are the ones parse_apps() asks for, so a change to one needs the same
// change in the other.
std::string apps_text(const std::vector<ReopenedApp>& apps) {
  Json out = Json::array();
  for (const ReopenedApp& app : apps) {
    Json entry = Json::object();
    entry["pid"] = app.pid;
    entry["started"] = app.started;
    entry["port"] = app.port;
    entry["ws"] = app.ws;
    out.push_back(std::move(entry));
  }
  return out.dump(2) + "\n";
}

// Gives the whole list or none: single bad entries are not skipped. `error` may be null when the
// caller does not need the reason.
std::optional<std::vector<ReopenedApp>> parse_apps(std::string_view text, std::string* error) {
  Result<std::vector<ReopenedApp>> read =
      saved_json::read<std::vector<ReopenedApp>>(text, [](const Json& value) {
        if (!value.is_array()) saved_json::fail("invalid type: expected a list of reopened apps");
        std::vector<ReopenedApp> apps;
        for (const Json& entry : value) {
          ReopenedApp app;
          app.pid = saved_json::number<std::int32_t>(saved_json::member(entry, "pid", "Launched"), "pid");
          app.started = saved_json::number<std::uint64_t>(saved_json::member(entry, "started", "Launched"), "started");
          app.port = saved_json::number<std::uint16_t>(saved_json::member(entry, "port", "Launched"), "port");
          app.ws = saved_json::text(saved_json::member(entry, "ws", "Launched"), "ws");
          apps.push_back(std::move(app));
        }
        return apps;
      });
  if (!read) {
    if (error) *error = read.error().text();
    return std::nullopt;
  }
  return std::move(*read);
}

// Returns a copy, so callers work on it without the lock. Even this query may write the file, when
// an app has ended since the last call.
std::vector<ReopenedApp> live_apps() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  refresh_locked(t);
  return t.apps;
}

std::optional<ReopenedApp> live_app(pid_t pid) {
  for (ReopenedApp& app : live_apps()) {
    // Moving is fine here: the entry belongs to the copy that live_apps() returned, not to the
    // table.
    if (app.pid == pid) return std::move(app);
  }
  return std::nullopt;
}

bool is_live(pid_t pid) { return live_app(pid).has_value(); }

void add_app(const ReopenedApp& app) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  // Must come before the write below: on first use it loads the saved apps, which would otherwise
  // be overwritten by a list holding only this one.
  refresh_locked(t);
  // A new entry replaces an older one with the same pid, so live_app() cannot find the outdated
  // one first.
  std::erase_if(t.apps, [&](const ReopenedApp& a) { return a.pid == app.pid; });
  t.apps.push_back(app);
  write_locked(t.apps);
}

// Looks at the folder's direct entries only and stops at the first match. A folder that cannot be
// opened, or an error on the way, ends the search with false instead of an exception.
bool dir_has_match(const fs::path& folder, const std::function<bool(std::string_view name)>& test) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (test(it->path().filename().string())) return true;
  }
  return false;
}

AppKind kind_of_program(const fs::path& exe, std::string_view app_name) {
  const std::string name = lower(app_name);
  // Browsers are ruled out first, so one that has an app.asar beside it still counts as a browser.
  if (is_browser_program(lower(exe.filename().string())) ||
      std::find(std::begin(kBrowserNames), std::end(kBrowserNames), name) != std::end(kBrowserNames)) {
    return AppKind::Browser;
  }
  // An Electron app ships its own code beside the program: resources/app.asar
  // (or an unpacked resources/app/).
  const fs::path resources = exe.parent_path() / "resources";
  std::error_code ec;
  if (!fs::is_directory(resources, ec)) return AppKind::Native;
  const bool packed = dir_has_match(resources, [&](std::string_view entry) {
    // The name alone is not enough: app.asar must be a regular file and app a folder, else the
    // search goes on.
    if (entry == "app.asar") return fs::is_regular_file(resources / "app.asar", ec);
    if (entry == "app") return fs::is_directory(resources / "app", ec);
    return false;
  });
  return packed ? AppKind::Electron : AppKind::Native;
}

AppKind app_kind(pid_t pid, std::string_view app_name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  // Without the program's path only the window's name can decide. The empty path makes the folder
  // lookup relative to the daemon's working directory, so an Electron answer would mean nothing
  // here and becomes Native.
  if (ec) return kind_of_program({}, app_name) == AppKind::Browser ? AppKind::Browser : AppKind::Native;
  return kind_of_program(exe, app_name);
}

bool page_is_sealed(const proto::SessionId& agent, std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
  // Whole origins are compared, so sealing one page's origin covers every path under it.
  const std::string from = browser::origin(url);
  browser::Registry& reg = browser::registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.agents.find(agent);
  if (it == reg.agents.end()) return false;
  const std::vector<std::string>& sealed = it->second.sealed;
  return std::find(sealed.begin(), sealed.end(), from) != sealed.end();
}

void set_new_session_hook(std::function<void(const ReopenedApp&)> hook) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.hook = std::move(hook);
}

void run_new_session_hook(const ReopenedApp& app) {
  std::function<void(const ReopenedApp&)> hook;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    // Copied under the lock and called after its release, so the hook may itself call live_apps()
    // or add_app() without a deadlock. A hook replaced in between can still run once more.
    hook = t.hook;
  }
  if (hook) hook(app);
}

// Leaves the file and the hook alone; the next query loads the file again.
void reset_for_tests() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.loaded = false;
  t.apps.clear();
}

}  // namespace electron
