/*
 * Decides whether a project takes part in the visual checks and whether a turn's file changes are
 * worth one. The stored switch is read on every call; without a usable one the answer comes from
 * looking at the project's folders, and only that detected answer goes through the cache. A
 * changed switch therefore needs no cache update, but switching off also walks the shared turn
 * entries under their own mutex.
 */
#include "cli/daemon/visual/enabled.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/browser/settings.h"
#include "cli/daemon/runtime/broadcast.h"
#include "cli/daemon/runtime/log.h"
#include "cli/daemon/runtime/state.h"
#include "core/paths.h"
#include "core/proto/server_msg.h"
#include "core/versioned.h"

namespace vorod::visual {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackages[] = {"react", "vue",  "svelte", "next",          "nuxt",     "astro",           "vite",
                                     "@angular/core", "solid-js", "preact", "lit", "@sveltejs/kit", "@remix-run/react"};
constexpr const char* kPages[] = {"index.html", "public/index.html", "src/index.html"};
constexpr const char* kSubfolders[] = {"web", "frontend", "client", "site", "app"};
constexpr std::size_t kAppsEntries = 12;
constexpr auto kCacheFor = std::chrono::seconds(60);
constexpr std::size_t kCachedMost = 256;

// Each name is searched with its quotes in the raw text of package.json, so the file need not
// parse and "react" does not match "react-dom". Without a match an index page can still qualify
// the folder; the error_code overload makes an unreadable path count as no page instead of
// throwing.
bool folder_qualifies(const fs::path& folder) {
  if (std::optional<std::string> pkg = versioned::read_bytes_or_none(folder / "package.json")) {
    for (const char* name : kPackages) {
      if (pkg->find("\"" + std::string(name) + "\"") != std::string::npos) return true;
    }
  }
  std::error_code ec;
  for (const char* page : kPages) {
    if (fs::is_regular_file(folder / page, ec)) return true;
  }
  return false;
}

fs::path setting_file(const fs::path& project) { return paths::project_browser_dir(project) / "visual.json"; }

// Parsing runs with exceptions off: malformed text yields a discarded value that is not an object
// and ends in the error below, as does a missing or non-boolean "on".
Result<bool> decode_setting(std::string_view text) {
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  auto it = j.is_object() ? j.find("on") : j.end();
  if (!j.is_object() || it == j.end() || !it->is_boolean()) return Error("not a visual setting");
  return it->get<bool>();
}

// A damaged setting goes aside (one line in the log) and the default serves.
std::optional<bool> read_setting(const fs::path& project) {
  std::optional<std::string> aside;
  std::optional<bool> on = versioned::decode_or_aside<bool>(setting_file(project), decode_setting, aside);
  if (aside) vorod::log("visual: " + *aside);
  return on;
}

struct Cached {
  bool answer = false;
  std::chrono::steady_clock::time_point at;
};
std::mutex cache_mu;
std::map<std::string, Cached> cache;  // guarded by cache_mu

// Whether `inner` is `outer` or lies below it, by whole components.
bool within(const fs::path& inner, const fs::path& outer) {
  // Normalizing works on the text alone and resolves no links. Comparing components keeps /a/bc
  // out of /a/b.
  auto i = inner.lexically_normal(), o = outer.lexically_normal();
  auto it = i.begin();
  for (auto oc = o.begin(); oc != o.end(); ++oc, ++it) {
    if (oc->empty() && std::next(oc) == o.end()) break;  // a trailing "/"
    if (it == i.end() || *it != *oc) return false;
  }
  return true;
}

}  // namespace

// Name and extension compare in lower case, so Button.Test.TSX has the stem button.test and is
// refused; the folder check at the end uses the path as given.
bool is_ui_file(std::string_view path) {
  std::string name(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = name.substr(dot + 1);
  static constexpr std::string_view kExts[] = {"tsx",  "jsx",  "vue",  "css",  "htm",   "scss",
                                               "sass", "less", "styl", "html", "astro", "svelte"};
  if (std::find(std::begin(kExts), std::end(kExts), ext) == std::end(kExts)) return false;
  const std::string_view stem = std::string_view(name).substr(0, dot);
  for (std::string_view end : {".test", ".spec", ".stories", ".story"}) {
    if (stem.ends_with(end)) return false;
  }
  return path.find("__tests__/") == std::string_view::npos;
}

bool passes_threshold(const std::vector<FileChange>& changes) {
  std::size_t files = 0;
  std::uint64_t lines = 0;
  for (const FileChange& c : changes) {
    if (!is_ui_file(c.path)) continue;
    ++files;
    // Widened to 64 bits before adding; 12 added and 8 removed lines in a single file make 20,
    // which is enough.
    lines += std::uint64_t(c.added) + c.removed;
  }
  return files > 2 || (files >= 1 && lines >= 20);
}

bool looks_like_web_project(const fs::path& project) {
  std::vector<fs::path> folders{project};
  for (const char* sub : kSubfolders) folders.push_back(project / sub);
  std::error_code ec;
  fs::directory_iterator it(project / "apps", ec), end;
  // A missing apps folder sets ec, which ends the loop before its first step and leaves the
  // project and its five subfolders. Entries come in whatever order the file system gives.
  for (std::size_t n = 0; !ec && it != end && n < kAppsEntries; it.increment(ec), ++n) folders.push_back(it->path());
  return std::any_of(folders.begin(), folders.end(), folder_qualifies);
}

bool enabled(const fs::path& project) {
  if (std::optional<bool> on = read_setting(project)) return *on;
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(cache_mu);
    if (auto it = cache.find(project.string()); it != cache.end() && now - it->second.at < kCacheFor) {
      return it->second.answer;
    }
  }
  // Runs without the lock so that disk reads do not hold up other callers; two threads may both
  // detect, and the later one overwrites the entry.
  const bool answer = looks_like_web_project(project);
  std::lock_guard<std::mutex> lock(cache_mu);
  // Requests name any folder: what has expired goes, and past the limit the
  // oldest answer does, so that the cache holds a few projects' answers at most.
  if (cache.size() >= kCachedMost) {
    std::erase_if(cache, [&](const auto& entry) { return now - entry.second.at >= kCacheFor; });
  }
  // Dropping expired entries may not have freed a place; removing one more keeps the size at 256
  // or less after the insert.
  if (cache.size() >= kCachedMost) {
    cache.erase(std::min_element(cache.begin(), cache.end(),
                                 [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
  }
  cache[project.string()] = Cached{answer, now};
  return answer;
}

Status set_enabled(DaemonState* state, const fs::path& project, bool on) {
  const fs::path dir = paths::project_browser_dir(project);
  if (Status made = paths::ensure_private_dir(dir); !made) return made;
  // A failed write returns before the turn entries and the clients are touched, so both follow
  // only a stored switch.
  if (Status wrote = versioned::write_atomic(dir / "visual.json", on ? R"({"on":true})" : R"({"on":false})"); !wrote) {
    return wrote;
  }
  if (!on) {
    std::lock_guard<std::mutex> lock(turns_mu());
    for (auto it = turns().begin(); it != turns().end();) {
      it = !it->second.folder.empty() && within(it->second.folder, project) ? turns().erase(it) : std::next(it);
    }
  }
  if (state) broadcast(*state, proto::ServerMsg{proto::ServerMsg::BrowserSettings{browser::settings_overview(*state)}}, false);
  return {};
}

}  // namespace vorod::visual
