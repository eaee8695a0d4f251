#include "cli/daemon/portals/portals.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/daemon/portals/loopback.h"
#include "cli/daemon/runtime/log.h"
#include "core/git.h"
#include "core/paths.h"
#include "core/procs.h"
#include "core/slug.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/versioned.h"

namespace portals {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

struct Shared {
  std::mutex mutex;
  bool loaded = false;
  PortalTable table;
  // The blocks this process claimed, each by a lock held on its file.
  std::map<std::uint16_t, UniqueFd> claims;
};

Shared& shared() {
  static Shared s;
  return s;
}

// The blocks of ports every daemon of this user holds, machine-wide: one
// lock file a block, locked while its daemon runs. Two daemons of different
// homes choosing a block at once would otherwise both find the first one
// free, since nothing listens on it yet.
fs::path claims_dir() { return fs::path("/tmp") / ("voro-" + std::to_string(::getuid()) + "-ports"); }

// Claims the block `base` for this process; false when another process of
// this user holds it. Where no claim can be made at all (no folder for it)
// the block is not refused for that: the listening check still stands.
// Called with the table locked.
bool claim(std::uint16_t base) {
  std::map<std::uint16_t, UniqueFd>& claims = shared().claims;
  if (claims.count(base)) return true;
  const fs::path dir = claims_dir();
  if (!paths::ensure_private_dir(dir)) return true;
  const std::string file = (dir / (std::to_string(base) + ".lock")).string();
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return true;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  claims.emplace(base, std::move(fd));
  return true;
}

// A damaged portals.json is set aside rather than replaced by the next save:
// it holds the slugs and ports the user's projects are known by.
PortalTable load_table() {
  std::optional<std::string> note;
  std::optional<PortalTable> read = versioned::decode_or_aside<PortalTable>(
      paths::portals_path(), [](const std::string& text) { return parse_table(text); }, note);
  if (note) vorod::log(*note);
  return read ? std::move(*read) : PortalTable{};
}

// The table, loaded at the first use of its lock in the process.
class Locked {
 public:
  Locked() : lock_(shared().mutex) {
    if (!shared().loaded) {
      shared().table = load_table();
      shared().loaded = true;
      // The stored blocks stay this home's: other daemons keep off them.
      for (const auto& [key, portal] : shared().table.portals) (void)claim(portal.base);
    }
  }
  PortalTable& operator*() { return shared().table; }
  PortalTable* operator->() { return &shared().table; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Called with the table locked, after every change.
void save(const PortalTable& table) {
  Result<std::string> text = table_json(table);
  if (!text) {
    vorod::log("could not save the portals: " + text.error().text());
    return;
  }
  if (Status written = versioned::write_atomic(paths::portals_path(), *text); !written) {
    vorod::log("could not save the portals: " + written.error().text());
  }
}

// `p` without the empty last component a trailing "/" gives.
fs::path without_trailing_slash(const fs::path& p) {
  if (p.has_relative_path() && !p.has_filename()) return p.parent_path();
  return p;
}

// Whether `folder` is `key` or lies inside it, whole components only.
bool inside(const fs::path& folder, const fs::path& key) {
  const fs::path f = without_trailing_slash(folder), k = without_trailing_slash(key);
  auto fi = f.begin();
  for (auto ki = k.begin(); ki != k.end(); ++ki, ++fi) {
    if (fi == f.end() || *fi != *ki) return false;
  }
  return true;
}

std::string path_utf8(const fs::path& p) { return p.string(); }

// 0 when a listener could bind the loopback address of `family` at
// `port`, else the errno of the step that failed.
int try_bind(int family, std::uint16_t port) {
  int err = 0;
  const int fd = bind_loopback(family, port, false, err);
  if (fd >= 0) ::close(fd);
  return err;
}

// Whether something accepts a connection there within 30 ms.
bool answers(int family, std::uint16_t port) {
  const int fd = connect_loopback(family, port, std::chrono::milliseconds(30));
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

bool block_free(std::uint16_t base) {
  for (std::uint16_t p = base; p < base + kBlockSize; ++p) {
    if (!port_free(p)) return false;
  }
  return true;
}

// Called with the table locked.
std::optional<std::uint16_t> free_base(const PortalTable& table) {
  for (std::uint32_t base = kFirstBase; base <= kLastBase; base += kBlockSize) {
    bool used = false;
    for (const auto& [key, portal] : table.portals) used = used || portal.base == base;
    if (used || !block_free(static_cast<std::uint16_t>(base))) continue;
    if (claim(static_cast<std::uint16_t>(base))) return static_cast<std::uint16_t>(base);
  }
  return std::nullopt;
}

bool slug_taken(const PortalTable& table, const std::string& slug) {
  for (const auto& [key, portal] : table.portals) {
    if (portal.slug == slug) return true;
  }
  return false;
}

std::string unique_slug(const PortalTable& table, const std::string& name) {
  const std::string first = text::slug(name);
  std::string slug = first;
  for (int n = 2; slug_taken(table, slug); ++n) slug = first + "-" + std::to_string(n);
  return slug;
}

// What a new portal is named after: the rest of a "voro/" branch, else the
// folder's name.
std::string portal_name(const fs::path& key, const std::optional<std::string>& branch) {
  if (branch && branch->size() >= 5 && branch->starts_with("voro/")) return branch->substr(5);
  const fs::path last = without_trailing_slash(key).filename();
  return utf8::sanitize(last.string());
}

std::optional<Entry> lookup(PortalTable& table, const fs::path& key) {
  auto it = table.portals.find(key);
  if (it == table.portals.end()) return std::nullopt;
  return Entry(it->first, it->second);
}

Result<Portal> portal_from(const Json& value) {
  if (!value.is_object()) return Error("a portal is not an object");
  Portal p;
  auto slug = value.find("slug");
  auto base = value.find("base");
  auto project = value.find("project");
  if (slug == value.end() || !slug->is_string()) return Error("a portal has no \"slug\"");
  if (base == value.end() || !base->is_number_unsigned() || base->get<std::uint64_t>() > 65535) {
    return Error("portal " + slug->get<std::string>() + " has no \"base\" port");
  }
  if (project == value.end() || !project->is_string()) {
    return Error("portal " + slug->get<std::string>() + " has no \"project\"");
  }
  p.slug = slug->get<std::string>();
  p.base = static_cast<std::uint16_t>(base->get<std::uint64_t>());
  p.project = project->get<std::string>();
  if (auto w = value.find("worktree"); w != value.end() && w->is_boolean()) p.worktree = w->get<bool>();
  if (auto c = value.find("command"); c != value.end() && c->is_string()) p.command = c->get<std::string>();
  if (auto t = value.find("share_token"); t != value.end() && t->is_string()) p.share_token = t->get<std::string>();
  return p;
}

}  // namespace

Result<std::string> table_json(const PortalTable& table) {
  Json out = Json::object();
  out["proxy_port"] = table.proxy_port ? Json(*table.proxy_port) : Json(nullptr);
  Json list = Json::object();
  for (const auto& [key, p] : table.portals) {
    Json one = Json::object();
    one["slug"] = p.slug;
    one["base"] = p.base;
    one["project"] = path_utf8(p.project);
    one["worktree"] = p.worktree;
    if (p.command) one["command"] = *p.command;
    if (p.share_token) one["share_token"] = *p.share_token;
    list[path_utf8(key)] = std::move(one);
  }
  out["portals"] = std::move(list);
  try {
    return out.dump(2) + "\n";
  } catch (const Json::exception& e) {
    return Error(std::string("a folder path is not UTF-8: ") + e.what());
  }
}

Result<PortalTable> parse_table(std::string_view text) {
  const Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return Error("not JSON");
  if (!value.is_object()) return Error("not a JSON object");
  PortalTable table;
  if (auto port = value.find("proxy_port"); port != value.end() && !port->is_null()) {
    if (!port->is_number_unsigned() || port->get<std::uint64_t>() > 65535) return Error("\"proxy_port\" is not a port");
    table.proxy_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  }
  if (auto list = value.find("portals"); list != value.end()) {
    if (!list->is_object()) return Error("\"portals\" is not an object");
    for (const auto& [key, one] : list->items()) {
      Result<Portal> portal = portal_from(one);
      if (!portal) return std::move(portal).error().context("portal of " + key);
      table.portals[fs::path(key)] = std::move(*portal);
    }
  }
  return table;
}

bool port_free(std::uint16_t port) {
  const int v6 = try_bind(AF_INET6, port);
  // A machine without the IPv6 loopback is judged on IPv4 alone.
  if (v6 != 0 && v6 != EADDRNOTAVAIL && v6 != EAFNOSUPPORT) return false;
  if (try_bind(AF_INET, port) != 0) return false;
  if (answers(AF_INET, port)) return false;
  return !answers(AF_INET6, port);
}

std::optional<Entry> open(const fs::path& folder) {
  const std::optional<std::string> top = git::output(folder, {"rev-parse", "--show-toplevel"});
  const fs::path key = procs::resolve_path(top && !top->empty() ? fs::path(*top) : folder);
  {
    Locked table;
    if (std::optional<Entry> known = lookup(*table, key)) return known;
  }
  // git runs without the lock; the lookup below catches a thread that made
  // the portal meanwhile.
  const fs::path project = procs::resolve_path(git::common_root(key));
  const std::optional<std::string> branch = git::output(key, {"symbolic-ref", "--short", "HEAD"});
  const std::string name = portal_name(key, branch);

  Locked table;
  if (std::optional<Entry> known = lookup(*table, key)) return known;
  // The search holds the lock so two new portals never take one block.
  const std::optional<std::uint16_t> base = free_base(*table);
  if (!base) {
    vorod::log("no free block of ports for a new portal");
    return std::nullopt;
  }
  Portal portal;
  portal.slug = unique_slug(*table, name);
  portal.base = *base;
  portal.project = project;
  portal.worktree = project != key;
  table->portals[key] = portal;
  vorod::log("portal " + portal.slug + " at " + key.string() + " (ports " + std::to_string(*base) + "\u2013" +
             std::to_string(*base + 8) + ")");
  save(*table);
  return Entry(key, std::move(portal));
}

std::optional<Entry> find(const fs::path& folder) {
  const fs::path resolved = procs::resolve_path(folder);
  Locked table;
  for (const auto& [key, portal] : table->portals) {
    if (inside(resolved, key)) return Entry(key, portal);
  }
  return std::nullopt;
}

std::optional<Portal> get(const fs::path& folder) {
  Locked table;
  auto it = table->portals.find(folder);
  if (it == table->portals.end()) return std::nullopt;
  return it->second;
}

std::optional<Entry> by_slug(std::string_view slug) {
  Locked table;
  for (const auto& [key, portal] : table->portals) {
    if (portal.slug == slug) return Entry(key, portal);
  }
  return std::nullopt;
}

std::vector<Entry> list() {
  Locked table;
  return {table->portals.begin(), table->portals.end()};
}

std::vector<fs::path> close(const fs::path& folder) {
  const fs::path resolved = procs::resolve_path(folder);
  std::vector<fs::path> removed;
  Locked table;
  for (auto it = table->portals.begin(); it != table->portals.end();) {
    if (inside(it->first, resolved)) {
      removed.push_back(it->first);
      shared().claims.erase(it->second.base);
      it = table->portals.erase(it);
    } else {
      ++it;
    }
  }
  if (!removed.empty()) save(*table);
  return removed;
}

std::vector<Entry> prune_missing() {
  std::vector<Entry> removed;
  Locked table;
  for (auto it = table->portals.begin(); it != table->portals.end();) {
    std::error_code ec;
    if (!fs::is_directory(it->first, ec) || ec) {
      removed.emplace_back(it->first, it->second);
      shared().claims.erase(it->second.base);
      it = table->portals.erase(it);
    } else {
      ++it;
    }
  }
  if (!removed.empty()) save(*table);
  return removed;
}

bool set_command(const fs::path& folder, std::optional<std::string> command) {
  Locked table;
  auto it = table->portals.find(folder);
  if (it == table->portals.end()) return false;
  it->second.command = std::move(command);
  save(*table);
  return true;
}

void set_share_token(const fs::path& folder, std::optional<std::string> token) {
  Locked table;
  auto it = table->portals.find(folder);
  if (it == table->portals.end() || it->second.share_token == token) return;
  it->second.share_token = std::move(token);
  save(*table);
}

std::optional<std::uint16_t> proxy_port() {
  Locked table;
  return table->proxy_port;
}

void set_proxy_port(std::optional<std::uint16_t> port) {
  Locked table;
  if (table->proxy_port == port) return;
  table->proxy_port = port;
  save(*table);
}

std::string app_address(std::string_view slug, std::uint16_t port) {
  return "http://" + std::string(slug) + "." + std::string(kDomain) + ":" + std::to_string(port);
}

Pairs environment(const Portal& portal, std::optional<std::uint16_t> proxy) {
  const std::string base = std::to_string(portal.base);
  Pairs out{{"PORT", base},
            {"VITE_PORT", base},
            {"API_PORT", std::to_string(portal.base + 1)},
            {"VORO_PORTS", base + "-" + std::to_string(portal.base + 8)}};
  if (proxy) out.emplace_back("VORO_PREVIEW_URL", app_address(portal.slug, *proxy));
  if (portal.worktree) out.emplace_back("COMPOSE_PROJECT_NAME", "voro-" + portal.slug);
  return out;
}

void reload() {
  std::lock_guard<std::mutex> lock(shared().mutex);
  shared().loaded = false;
  shared().table = {};
  shared().claims.clear();
}

}  // namespace portals
